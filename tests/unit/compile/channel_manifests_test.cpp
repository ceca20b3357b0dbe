/*
 * Tests for reading the build directory's channel-manifests.json into a map ordered by channel
 * name, for the errors on malformed or unreadable files, and for the narrow header read from one
 * manifest object.
 */
#include "compile/channel_manifests.hpp"

#include <gtest/gtest.h>

#include "support/error_text.hpp"
#include "support/temp_dir.hpp"

namespace vyr::compile {
namespace {

// With no file present the read gives an empty map instead of failing. Once the file is written,
// keys come back sorted, so "alpha" comes first even though "zeta" comes first in the text.
TEST(ChannelManifestsFile, ReadsAnObjectKeyedByChannelInNameOrder) {
  test::TempDir build;
  EXPECT_TRUE(read_channel_manifests(build.path()).empty());

  build.write("channel-manifests.json", R"({"zeta": {"name": "zeta"}, "alpha": {"name": "alpha"}})");
  auto manifests = read_channel_manifests(build.path());
  ASSERT_EQ(manifests.size(), 2u);
  EXPECT_EQ(manifests.begin()->first, "alpha");
  EXPECT_EQ(manifests.at("zeta")["name"], "zeta");
}

TEST(ChannelManifestsFile, RefusesWhatIsNotAJsonObject) {
  struct Case {
    std::string text;
    std::string want_prefix;
  };
  test::TempDir build;
  auto path = (build / "channel-manifests.json").string();
  // Each case checks only the start of the message through rfind(prefix, 0) == 0, because the
  // parser's detail after the colon is not fixed. The array is refused for its shape, and the
  // truncated and empty texts are refused by the parser.
  for (const auto& c : std::vector<Case>{{"[]", "channel-manifests.json must be a JSON object"},
                                         {"{\"a\":", "failed to parse " + path + ": "},
                                         {"", "failed to parse " + path + ": "}}) {
    SCOPED_TRACE(c.text);
    build.write("channel-manifests.json", c.text);
    EXPECT_EQ(test::error_text([&] { read_channel_manifests(build.path()); }).rfind(c.want_prefix, 0), 0u);
  }
  // Replacing the file with a directory of the same name makes the read itself fail, and that must
  // surface as a read error rather than a parse error.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_EQ(test::error_text([&] { read_channel_manifests(build.path()); }).rfind("failed to read " + path + ": ", 0), 0u);
}

TEST(ChannelManifestHeader, ReadsNameProviderAndOptionalTransportOnly) {
  // Fields other than name, provider and transport, such as eventsPath, are ignored, and an absent
  // transport stays nullopt rather than becoming an empty string.
  auto header = read_channel_manifest_header(parse_json(R"({"name":"gh","provider":"github","eventsPath":"/x"})"));
  EXPECT_EQ(header.name, "gh");
  EXPECT_EQ(header.provider, "github");
  EXPECT_EQ(header.transport, std::nullopt);
  EXPECT_EQ(read_channel_manifest_header(parse_json(R"({"name":"s","provider":"slack","transport":"trigger_server"})"))
                .transport,
            "trigger_server");
  // A missing provider and a non-string provider give different messages, and both are compared
  // whole.
  EXPECT_EQ(test::error_text([] { read_channel_manifest_header(parse_json(R"({"name":"s"})")); }),
            "missing field `provider`");
  EXPECT_EQ(test::error_text([] { read_channel_manifest_header(parse_json(R"({"name":"s","provider":1})")); }),
            "invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace vyr::compile
