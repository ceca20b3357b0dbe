#include "quillmere/env_file_update.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/error_text.hpp"
#include "support/file_modes.hpp"
#include "support/temp_dir.hpp"

namespace vyr::quillmere {
namespace {

TEST(EnvFileUpdate, ReplacesTheLastAssignmentAndKeepsEveryOtherByte) {
  struct Case {
    const char* name;
    std::string before;  // "<none>" for no file
    std::string after;
  };
  const Case cases[] = {
      {"missing file", "<none>", "QUILLMERE_API_KEY=new\n"},
      {"empty file", "", "QUILLMERE_API_KEY=new\n"},
      {"appended after a last line without a line break", "A=1", "A=1\nQUILLMERE_API_KEY=new\n"},
      {"export and blanks around =", "# keys\n  export QUILLMERE_API_KEY = old\nB=2\n",
       "# keys\nQUILLMERE_API_KEY=new\nB=2\n"},
      {"the last of two assignments, the one the reader uses", "QUILLMERE_API_KEY=first\nX=1\nQUILLMERE_API_KEY=second\n",
       "QUILLMERE_API_KEY=first\nX=1\nQUILLMERE_API_KEY=new\n"},
      {"carriage returns of other lines kept", "A=1\r\nQUILLMERE_API_KEY=old\r\nB=\"two words\"\r\n",
       "A=1\r\nQUILLMERE_API_KEY=new\r\nB=\"two words\"\r\n"},
      {"a value over several lines replaced whole, a look-alike line inside it untouched",
       "A=1\nQUILLMERE_API_KEY=\"old\nQUILLMERE_API_KEY=inside\"\nB=2\n", "A=1\nQUILLMERE_API_KEY=new\nB=2\n"},
      {"comments and look-alikes untouched", "#QUILLMERE_API_KEY=x\nQUILLMERE_API_KEY_2=y\n",
       "#QUILLMERE_API_KEY=x\nQUILLMERE_API_KEY_2=y\nQUILLMERE_API_KEY=new\n"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    auto path = dir / ".env";
    if (c.before != "<none>") test::write_text(path, c.before);
    upsert_env_var(path, "QUILLMERE_API_KEY", "new");
    EXPECT_EQ(test::read_text(path), c.after) << c.name;
    EXPECT_EQ(test::permission_bits(path), 0600u) << c.name;
  }
}

TEST(EnvFileUpdate, TheSameValueWritesNothing) {
  test::TempDir dir;
  auto path = dir.write(".env", "export QUILLMERE_API_KEY='same'\n");
  ::chmod(path.c_str(), 0644);
  struct stat before{};
  ::stat(path.c_str(), &before);
  upsert_env_var(path, "QUILLMERE_API_KEY", "same");
  struct stat after{};
  ::stat(path.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(test::permission_bits(path), 0644u);
}

TEST(EnvFileUpdate, FilesThatMustNotBeRewrittenAreLeftAlone) {
  test::TempDir dir;
  auto target = dir.write("shared.env", "A=1\n");
  std::filesystem::create_symlink(target, dir / "link.env");
  std::filesystem::create_directory(dir / "dir.env");
  ::mkfifo((dir / "fifo.env").c_str(), 0600);
  auto big = dir.write("big.env", std::string((1 << 20) + 1, '#'));
  auto locked = dir.write("locked.env", "SECRET=keep\n");
  ::chmod(locked.c_str(), 0);
  struct Case {
    std::filesystem::path path;
    std::string reason;
  };
  const Case cases[] = {
      {dir / "link.env", "it is a symbolic link"},
      {dir / "dir.env", "it is not a regular file"},
      {dir / "fifo.env", "it is not a regular file"},
      {big, "it is larger than 1 MiB"},
      {locked, "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    // Root reads any file: its override is dropped for the call.
    test::with_file_modes_enforced([&] {
      EXPECT_EQ(test::error_text([&] { upsert_env_var(c.path, "QUILLMERE_API_KEY", "k"); }),
                "failed to write " + c.path.string() + ": " + c.reason);
    });
  }
  EXPECT_EQ(test::read_text(target), "A=1\n");
  ::chmod(locked.c_str(), 0600);
  EXPECT_EQ(test::read_text(locked), "SECRET=keep\n");
}

TEST(EnvFileUpdate, GatewayKeyIsMirroredOnlyIntoABlankDeclaration) {
  struct Case {
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"QUILLMERE_GATEWAY_API_KEY=\n", "QUILLMERE_GATEWAY_API_KEY=k\n"},
      {"QUILLMERE_GATEWAY_API_KEY=\"  \"\n", "QUILLMERE_GATEWAY_API_KEY=k\n"},
      {"QUILLMERE_GATEWAY_API_KEY=mine\n", "QUILLMERE_GATEWAY_API_KEY=mine\n"},
      {"OTHER=1\n", "OTHER=1\n"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    auto path = dir.write(".env", c.before);
    mirror_gateway_key(path, "k");
    EXPECT_EQ(test::read_text(path), c.after) << c.before;
  }
  EXPECT_TRUE(env_map_has_value({{"A", " x "}}, "A"));
  EXPECT_FALSE(env_map_has_value({{"A", "  "}}, "A"));
  EXPECT_FALSE(env_map_has_value({}, "A"));
}

}  // namespace
}  // namespace vyr::quillmere
