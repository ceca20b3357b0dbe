/*
 * Checks the coding-agent table: the order of kCodingAgentKinds and, for each kind, its display
 * name, executable and the arguments built around a prompt.
 */
#include "init/coding_agents.hpp"

#include <gtest/gtest.h>

namespace vyr::init {
namespace {

TEST(CodingAgents, TableInListOrder) {
  struct Row {
    std::string_view name, executable;
    std::vector<std::string> args;
  };
  const std::vector<Row> expected = {
      {"Cindrals Code", "veskor", {"-m", "P"}}, {"Claude Code", "claude", {"P"}},
      {"Codex", "codex", {"P"}},               {"Cursor", "cursor-agent", {"P"}},
      {"Droid", "droid", {"P"}},               {"Gemini CLI", "gemini", {"-i", "P"}},
      {"opencode", "opencode", {"--prompt", "P"}}, {"Pi", "pi", {"P"}},
  };
  // The size check keeps the loop from indexing past either list.
  ASSERT_EQ(kCodingAgentKinds.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    auto kind = kCodingAgentKinds[i];
    EXPECT_EQ(agent_display_name(kind), expected[i].name);
    EXPECT_EQ(agent_executable_name(kind), expected[i].executable);
    // With the prompt P, some agents take it as a bare argument and others after a flag.
    EXPECT_EQ(agent_arguments(kind, "P"), expected[i].args);
  }
}

// A prompt with spaces and a newline stays one argument, neither split nor quoted.
TEST(CodingAgents, PromptStaysOneArgument) {
  EXPECT_EQ(agent_arguments(CodingAgentKind::ClaudeCode, "two words\nand a line"),
            std::vector<std::string>{"two words\nand a line"});
}

}  // namespace
}  // namespace vyr::init
