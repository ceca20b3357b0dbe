#include "agent_name.hpp"

#include <gtest/gtest.h>

#include "util/error.hpp"

namespace vyr {
namespace {

TEST(ValidateAgentName, AcceptsTheRuleAndNamesTheOffence) {
  struct Case {
    std::string name;
    std::string error;  // empty: valid
  };
  const std::vector<Case> cases = {
      {"a", ""},
      {"A-1_b", ""},
      {"support-bot", ""},
      {"", "agent `name` in agent.ts must be a non-empty string"},
      {"1bot", "agent `name` in agent.ts must start with an ASCII letter (got \"1bot\")"},
      {"-bot", "agent `name` in agent.ts must start with an ASCII letter (got \"-bot\")"},
      {"\xc3\xa9t\xc3\xa9", "agent `name` in agent.ts must start with an ASCII letter (got \"\xc3\xa9t\xc3\xa9\")"},
      {"my bot", "agent `name` in agent.ts must match [a-zA-Z][a-zA-Z0-9_-]* (got \"my bot\")"},
      {"caf\xc3\xa9", "agent `name` in agent.ts must match [a-zA-Z][a-zA-Z0-9_-]* (got \"caf\xc3\xa9\")"},
      {"a.b", "agent `name` in agent.ts must match [a-zA-Z][a-zA-Z0-9_-]* (got \"a.b\")"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      validate_agent_name(c.name, "agent.ts");
    } catch (const Error& e) {
      got = e.chain_text();
    }
    EXPECT_EQ(got, c.error) << c.name;
  }
}

}  // namespace
}  // namespace vyr
