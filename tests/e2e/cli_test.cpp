// The command line as a user meets it: the real binary, output piped.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "support/run_vyr.hpp"

namespace vyr::test {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string kRootAbout = "Compile and deploy a code-first Cindral to a managed Tessarine runtime on Quillmere.\n";
const std::string kMoreInformation = "\nFor more information, try '--help'.\n";

TEST(CliE2e, NoArgumentsPrintsRootHelpOnStderr) {
  auto r = run_vyr(std::vector<std::string>{});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind(kRootAbout + "\nUsage: vyr <COMMAND>\n", 0), 0u) << r.err;
  EXPECT_EQ(r.err, run_vyr({"--help"}).out);
}

TEST(CliE2e, VersionFlags) {
  std::regex shape(R"(vyr 1\.4\.0 \([0-9a-f]{7} [0-9]{4}-[0-9]{2}-[0-9]{2}\)\n)");
  for (const char* flag : {"--version", "-V", "-v"}) {
    VyrRun run;
    run.args = {flag};
    run.env["VYR_RUNTIME_VERSION"] = "1.4.0";
    auto r = run_vyr(run);
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_EQ(r.err, "") << flag;
    EXPECT_TRUE(std::regex_match(r.out, shape)) << flag << ": " << r.out;
  }
}

TEST(CliE2e, UnknownCommandIsAUsageError) {
  auto r = run_vyr({"delpoy"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: unrecognized subcommand 'delpoy'\n"
            "\n"
            "  tip: a similar subcommand exists: 'deploy'\n"
            "\n"
            "Usage: vyr <COMMAND>\n" +
                kMoreInformation);
}

struct HelpPage {
  const char* name;
  std::vector<std::string> args;
};

// Runs each page with VYR_INSTALL_CHANNEL set to `channel` ("unset" leaves it out) and
// compares it with tests/golden/help/<page>.<channel>.txt.
void expect_golden_pages(const std::vector<HelpPage>& pages, const std::string& channel) {
  for (const auto& page : pages) {
    VyrRun run;
    run.args = page.args;
    run.env["VYR_INSTALL_CHANNEL"] = channel == "unset" ? std::nullopt : std::optional<std::string>(channel);
    auto r = run_vyr(run);
    auto golden = source_dir() / "tests/golden/help" / (std::string(page.name) + "." + channel + ".txt");
    EXPECT_EQ(r.status, 0) << golden;
    EXPECT_EQ(r.err, "") << golden;
    EXPECT_EQ(r.out, read_file(golden)) << golden;
  }
}

// To refresh after a deliberate change, from the worktree root:
//   for each page and channel, build/vyr <args> > tests/golden/help/<page>.<channel>.txt
// (VYR_INSTALL_CHANNEL=npm|pypi, or unset), then read every diff against the documented
// texts before committing.
TEST(CliE2e, HelpPagesMatchGoldenFiles) {
  // The pages whose sections differ by install channel, in every channel.
  const std::vector<HelpPage> by_channel = {
      {"root-short", {"-h"}},
      {"root-long", {"--help"}},
      {"deploy", {"deploy", "--help"}},
      {"connections", {"connections", "--help"}},
      {"connections-create", {"connections", "create", "--help"}},
      {"connections-list", {"connections", "list", "--help"}},
  };
  for (const char* channel : {"npm", "pypi", "unset"}) expect_golden_pages(by_channel, channel);

  // Every other page once: its texts, value names, defaults, aliases and layout.
  expect_golden_pages(
      {
          {"init-short", {"init", "-h"}},
          {"init-long", {"init", "--help"}},
          {"build", {"build", "--help"}},
          {"dev", {"dev", "--help"}},
          {"chat", {"chat", "--help"}},
          {"deploy-short", {"deploy", "-h"}},
          {"prepare", {"prepare", "--help"}},
          {"logs", {"logs", "--help"}},
          {"delete", {"delete", "--help"}},
          {"connections-create-short", {"connections", "create", "-h"}},
          {"connections-get", {"connections", "get", "--help"}},
          {"connections-delete", {"connections", "delete", "--help"}},
          {"connections-catalog", {"connections", "catalog", "--help"}},
          {"channels", {"channels", "--help"}},
          {"channels-init", {"channels", "init", "--help"}},
          {"channels-init-slack", {"channels", "init", "slack", "--help"}},
          {"evals", {"evals", "--help"}},
          {"evals-init", {"evals", "init", "--help"}},
          {"evals-compile", {"evals", "compile", "--help"}},
      },
      "unset");
}

}  // namespace
}  // namespace vyr::test
