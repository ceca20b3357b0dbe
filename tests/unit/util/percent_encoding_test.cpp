#include "util/percent_encoding.hpp"

#include <gtest/gtest.h>

namespace vyr {
namespace {

TEST(PercentEncoding, FileUrlsKeepSlashesAndEncodeTheRest) {
  EXPECT_EQ(file_url("/tmp/build/__runtime__"), "file:///tmp/build/__runtime__");
  EXPECT_EQ(file_url("/home/me/My Agent/#1/50%?"), "file:///home/me/My%20Agent/%231/50%25%3F");
  EXPECT_EQ(file_url("/caf\xC3\xA9"), "file:///caf%C3%A9");
  EXPECT_EQ(percent_encode("a b/c~", ""), "a%20b%2Fc~");
}

}  // namespace
}  // namespace vyr

namespace vyr {
namespace {

TEST(PercentEncoding, FormBodies) {
  EXPECT_EQ(form_urlencode({}), "");
  EXPECT_EQ(form_urlencode({{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}, {"client_id", "quillmere-cli"}}),
            "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&client_id=quillmere-cli");
  EXPECT_EQ(form_urlencode({{"q", "a b&c=d~*"}, {"empty", ""}, {"caf\xC3\xA9", "+"}}),
            "q=a+b%26c%3Dd%7E*&empty=&caf%C3%A9=%2B");
}

TEST(PercentEncoding, FormTextsReadBack) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const Pairs pairs = {{"q", "a b&c=d~*"}, {"empty", ""}, {"caf\xC3\xA9", "+"}};
  EXPECT_EQ(form_urldecode(form_urlencode(pairs)), pairs);
  // A bad escape stays as written; a part without "=" is a name; empty parts are skipped.
  EXPECT_EQ(form_urldecode("a=%zz%4&&flag&b=%41%2"), (Pairs{{"a", "%zz%4"}, {"flag", ""}, {"b", "A%2"}}));
}

}  // namespace
}  // namespace vyr
