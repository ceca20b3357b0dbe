/*
 * Tests detect_installation and runtime_version against environments built by env_of, with a temp
 * directory holding empty runtime entry files for each channel. detect_installation trims the
 * channel name before matching it and requires the bundled runtime path variable. It also requires
 * the channel's entry file to exist as a regular file. Each failure is checked for its exact error
 * chain text and for staying unclassified. runtime_version falls back to a default for unset,
 * blank or non-UTF-8 values.
 */
#include "installation.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace vyr {
namespace {

using Vars = std::map<std::string, std::optional<std::string>>;

// Each pair goes through Environment::with in key order. A nullopt value is passed on as is, and
// the version test expects it to read as unset.
Environment env_of(const Vars& vars) {
  Environment env;
  for (const auto& [k, v] : vars) env = env.with(k, v);
  return env;
}

TEST(DetectInstallation, AcceptsBothChannelsWithTheirRuntimeEntry) {
  test::TempDir dir;
  dir.write("npm/runtime/index.js", "");
  dir.write("pypi/runtime.py", "");
  // "  npm\n" still selects npm because the value is trimmed. The runtime path comes back as
  // given, meaning the directory and not its entry file.
  auto npm = detect_installation(
      env_of({{"VYR_INSTALL_CHANNEL", "  npm\n"}, {"VYR_BUNDLED_RUNTIME_PATH", (dir / "npm").string()}}));
  EXPECT_EQ(npm.channel, InstallChannel::Npm);
  EXPECT_EQ(npm.bundled_runtime_path, dir / "npm");
  auto pypi = detect_installation(
      env_of({{"VYR_INSTALL_CHANNEL", "pypi"}, {"VYR_BUNDLED_RUNTIME_PATH", (dir / "pypi").string()}}));
  EXPECT_EQ(pypi.channel, InstallChannel::Pypi);
}

TEST(DetectInstallation, ErrorsNameWhatIsWrong) {
  test::TempDir dir;
  dir.write("npm/runtime/index.js", "");
  dir.write("pypi/runtime.py", "");
  // The npm entry path exists here but is a directory, so the check must demand a regular file.
  std::filesystem::create_directories(dir / "npm-dir/runtime/index.js");
  const std::string npm = (dir / "npm").string();
  const std::string npm_dir = (dir / "npm-dir").string();
  const std::string not_set_channel =
      "VYR_INSTALL_CHANNEL is not set; run vyr through the installed managed-cindrals npm or PyPI package";
  struct Case {
    const char* name;
    Vars vars;
    std::string want;
  };
  // Unset and non-UTF-8 channels share one message and differ only in the cause after the colon.
  // Matching is case-sensitive. An invalid value is shown trimmed, with quotes and control
  // characters escaped, and a blank one trims to "". The channel is checked before the runtime
  // path, and the reinstall hint follows the channel.
  const std::vector<Case> cases = {
      {"channel unset", {{"VYR_BUNDLED_RUNTIME_PATH", npm}}, not_set_channel + ": environment variable not found"},
      {"channel not UTF-8",
       {{"VYR_INSTALL_CHANNEL", "np\xff"}},
       not_set_channel + ": environment variable is not valid UTF-8"},
      {"channel in capitals",
       {{"VYR_INSTALL_CHANNEL", "NPM"}, {"VYR_BUNDLED_RUNTIME_PATH", npm}},
       "invalid VYR_INSTALL_CHANNEL value \"NPM\" (expected \"npm\" or \"pypi\")"},
      {"channel with a quote and a control character",
       {{"VYR_INSTALL_CHANNEL", " a\"b\x01 "}},
       "invalid VYR_INSTALL_CHANNEL value \"a\\\"b\\u{1}\" (expected \"npm\" or \"pypi\")"},
      {"channel blank", {{"VYR_INSTALL_CHANNEL", "  "}}, "invalid VYR_INSTALL_CHANNEL value \"\" (expected \"npm\" or \"pypi\")"},
      {"runtime path unset (npm)",
       {{"VYR_INSTALL_CHANNEL", "npm"}},
       "VYR_BUNDLED_RUNTIME_PATH is not set; reinstall it with `npm install -g managed-cindrals`: environment variable "
       "not found"},
      {"runtime path unset (pypi)",
       {{"VYR_INSTALL_CHANNEL", "pypi"}},
       "VYR_BUNDLED_RUNTIME_PATH is not set; reinstall it with `pip install managed-cindrals`: environment variable "
       "not found"},
      {"pypi runtime without runtime.py",
       {{"VYR_INSTALL_CHANNEL", "pypi"}, {"VYR_BUNDLED_RUNTIME_PATH", npm}},
       "the managed-cindrals installation is incomplete: bundled runtime not found at " + npm + " (expected " + npm +
           "/runtime.py); reinstall it with `pip install managed-cindrals`"},
      {"npm entry that is a directory",
       {{"VYR_INSTALL_CHANNEL", "npm"}, {"VYR_BUNDLED_RUNTIME_PATH", npm_dir}},
       "the managed-cindrals installation is incomplete: bundled runtime not found at " + npm_dir + " (expected " +
           npm_dir + "/runtime/index.js); reinstall it with `npm install -g managed-cindrals`"},
  };
  for (const auto& c : cases) {
    try {
      detect_installation(env_of(c.vars));
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.chain_text(), c.want) << c.name;
      EXPECT_EQ(classify_error_chain(e), ErrorCategory::Unclassified) << c.name;
    }
  }
}

TEST(RuntimeVersion, NonBlankValueAsItStandsElseDefault) {
  struct Case {
    std::optional<std::string> value;
    std::string want;
  };
  // A value with text comes back untrimmed, so "1.2.3 " stays as it is. Unset, empty, blank or
  // invalid UTF-8 gives "0.0.1".
  const std::vector<Case> cases = {
      {std::nullopt, "0.0.1"}, {"", "0.0.1"}, {"   ", "0.0.1"}, {"1.2.3 ", "1.2.3 "}, {"\xff", "0.0.1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runtime_version(env_of({{"VYR_RUNTIME_VERSION", c.value}})), c.want);
  }
}

}  // namespace
}  // namespace vyr
