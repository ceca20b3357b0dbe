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
