// The build runner's secrets file: which files and JSON texts are taken, and that no message
// shows a value.
#include "deploy/prepare_env.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/error_text.hpp"
#include "support/temp_dir.hpp"

namespace vyr::deploy {
namespace {

namespace fs = std::filesystem;

TEST(PrepareEnv, AcceptedObjects) {
  struct Case {
    std::string text;
    DotenvMap want;
  };
  for (const auto& c : std::vector<Case>{
           {"{}", {}},
           // Sorted by name; an empty value is a value; a reserved entry is dropped whatever it holds.
           {R"({"ZED":"z","ALPHA":"","QUILLMERE_API_KEY":7,"VYR_HANDOFF_SECRET":{"x":1}})", {{"ALPHA", ""}, {"ZED", "z"}}},
           {"\n  {\"QUILLMERE_WORKSPACE_ID\": \"ws-2\"}\n", {{"QUILLMERE_WORKSPACE_ID", "ws-2"}}},
       }) {
    test::TempDir tmp;
    auto path = tmp.write("secrets.json", c.text);
    EXPECT_EQ(read_env_json(path), c.want) << c.text;
  }
}

TEST(PrepareEnv, RefusedTextsNeverShowAValue) {
  const std::string secret = "sk-live-0123456789";
  struct Case {
    std::string text;
    std::string want;  // after the path
  };
  for (const auto& c : std::vector<Case>{
           {R"(["A","B"])", " must hold a JSON object of env var names to values"},
           {R"("just text")", " must hold a JSON object of env var names to values"},
           {R"({"A":")" + secret, " is not valid JSON: syntax error at byte 25"},
           {R"({"A":")" + secret + R"(" "B":"x"})", " is not valid JSON: syntax error at byte 29"},
           {R"({"A":")" + secret + R"(","A":"other"})", " names env var A twice"},
           // The name is shown as the parser's own repeated-name message shows one.
           {R"({"A\nerror: b\u001b[31m":")" + secret + R"(","A\nerror: b\u001b[31m":"x"})",
            " names env var A\\x0aerror: b\\x1b[31m twice"},
           {"", " is not valid JSON: syntax error at byte 1"},
           {"{\"A\":\"\xff" + secret + "\"}", " is not valid JSON: syntax error at byte 7"},
       }) {
    test::TempDir tmp;
    auto path = tmp.write("secrets.json", c.text);
    auto message = test::error_text([&] { read_env_json(path); });
    EXPECT_EQ(message, path.string() + c.want) << c.text;
    EXPECT_EQ(message.find(secret), std::string::npos);
  }
  // A value that is no string stops the walk at the first such entry, by name only.
  test::TempDir tmp;
  auto path = tmp.write("secrets.json", R"({"VYR_HANDOFF_SECRET":1,"MAX_ITEMS":8080,"ALSO":true})");
  EXPECT_EQ(test::error_text([&] { read_env_json(path); }), "env var MAX_ITEMS must be a string");
  // Its name is shown as a repeated one is.
  path = tmp.write("named.json", R"({"A\nerror: b\u001b[31m":1})");
  EXPECT_EQ(test::error_text([&] { read_env_json(path); }), "env var A\\x0aerror: b\\x1b[31m must be a string");
}

TEST(PrepareEnv, OnlyARegularFileWithinTheLimitIsRead) {
  test::TempDir tmp;
  auto shown = [&](const char* name) { return (tmp / name).string(); };
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  fs::create_directory(tmp / "dir");
  tmp.write("big.json", R"({"A":"0123456789"})");
  tmp.write("target.json", R"({"A":"a"})");
  fs::create_symlink(tmp / "target.json", tmp / "link.json");

  EXPECT_EQ(test::error_text([&] { read_env_json(tmp / "fifo"); }), "failed to read " + shown("fifo") + ": not a regular file");
  EXPECT_EQ(test::error_text([&] { read_env_json(tmp / "dir"); }), "failed to read " + shown("dir") + ": not a regular file");
  EXPECT_EQ(test::error_text([&] { read_env_json(tmp / "big.json", 10); }),
            "failed to read " + shown("big.json") + ": larger than 10 bytes");
  EXPECT_EQ(test::error_text([&] { read_env_json(tmp / "missing.json"); }).rfind("failed to read " + shown("missing.json") + ": ", 0), 0u);
  // The build runner may hand over a link to its file.
  EXPECT_EQ(read_env_json(tmp / "link.json"), (DotenvMap{{"A", "a"}}));
}

}  // namespace
}  // namespace vyr::deploy
