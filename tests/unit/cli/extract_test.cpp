#include "cli/extract.hpp"

#include <gtest/gtest.h>

#include "util/error.hpp"

namespace vyr::cli {
namespace {

cmdline::MatchedLevel level(std::string name, std::vector<cmdline::MatchedArg> args = {}) {
  return cmdline::MatchedLevel{std::move(name), std::move(args)};
}

cmdline::MatchedArg value(std::string id, std::string v) {
  return cmdline::MatchedArg{std::move(id), "", 0, false, {std::move(v)}, cmdline::ValueSource::CommandLine};
}

// A tree and records that drift apart fail with the record's own messages, not wrong values.
TEST(ExtractCli, DriftBetweenTreeAndRecordsIsAnError) {
  struct Case {
    const char* name;
    cmdline::ParseResult result;
    std::string message;
  };
  std::vector<Case> cases = {
      {"no subcommand", {{level("vyr")}}, "a subcommand is required but one was not provided"},
      {"group without verb", {{level("vyr"), level("connections")}}, "a subcommand is required but one was not provided"},
      {"channels init without provider",
       {{level("vyr"), level("channels"), level("init")}},
       "a subcommand is required but one was not provided"},
      {"unknown top level", {{level("vyr"), level("publish")}}, "the subcommand 'publish' wasn't recognized"},
      {"unknown verb", {{level("vyr"), level("evals"), level("run")}}, "the subcommand 'run' wasn't recognized"},
      {"unknown provider",
       {{level("vyr"), level("channels"), level("init"), level("discord")}},
       "the subcommand 'discord' wasn't recognized"},
      {"path without default", {{level("vyr"), level("build")}}, "the following required argument was not provided: path"},
      {"deployment type without default",
       {{level("vyr"), level("deploy", {value("path", "."), value("wait_timeout_seconds", "1800")})}},
       "the following required argument was not provided: deployment_type"},
      {"slug missing",
       {{level("vyr"), level("connections"), level("get", {value("path", ".")})}},
       "the following required argument was not provided: slug"},
      {"flag missing",
       {{level("vyr"), level("init", {value("name", "x")})}},
       "the following required argument was not provided: coding_agent"},
      {"revision missing",
       {{level("vyr"), level("prepare", {value("path", "."), value("deployment_id", "d")})}},
       "the following required argument was not provided: revision_id"},
  };
  for (const auto& c : cases) {
    try {
      extract_cli(c.result);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.chain_text(), c.message) << c.name;
    }
  }
}

TEST(ExtractCli, NumbersOutsideTheFieldWidthAreRefused) {
  cmdline::ParseResult result{{level("vyr"), level("dev", {value("path", "."), value("port", "70000")})}};
  EXPECT_THROW(extract_cli(result), Error);
}

}  // namespace
}  // namespace vyr::cli
