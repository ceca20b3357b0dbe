/*
 * Checks the two naming steps for deployments: normalize_name, which turns free text into a
 * lowercase hyphenated slug or refuses it, and deployment_name_for_environment, which derives a
 * per-environment name from an agent ID. Each case is passed through error_text, so a thrown error
 * and a returned value can be compared as one string.
 */
#include "compile/deployment_name.hpp"

#include <gtest/gtest.h>

#include "extract_test_support.hpp"

namespace vyr::compile {
namespace {

using test::error_text;

TEST(NormalizeName, SlugsAndRefusals) {
  struct Case {
    std::string text;
    std::string want;  // the slug, or "error: ..."
  };
  // The rows trace the slug rules: runs of other characters become one hyphen, and hyphens at
  // either end drop ("  spaced   out  " gives "spaced-out"). Non-ASCII bytes act as separators
  // ("café" gives "caf"). "a- b" is accepted, while "a--b" and "a -b" are refused with the slug to
  // write instead.
  const Case cases[] = {
      {"Research Assistant", "research-assistant"},
      {"My_Agent!", "my-agent"},
      {"  spaced   out  ", "spaced-out"},
      {"a- b", "a-b"},
      {"2024", "2024"},
      {"Grüße Bot", "gr-e-bot"},
      {"café", "caf"},
      {"a--b", "error: name \"a--b\" is ambiguous after normalization; use a-b explicitly"},
      {"a -b", "error: name \"a -b\" is ambiguous after normalization; use a-b explicitly"},
      {"-a", "a"},
      // Kelvin sign and dotted capital I lower-case to ASCII letters in full Unicode lower-casing.
      {"a\xE2\x84\xAA", "error: name \"a\xE2\x84\xAA\" is ambiguous after normalization; use a explicitly"},
      {"\xC4\xB0x", "error: name \"\xC4\xB0x\" is ambiguous after normalization; use x explicitly"},
      {"!!!", "error: name must contain at least one ASCII letter or digit"},
      {"", "error: name must contain at least one ASCII letter or digit"},
      {"日本", "error: name must contain at least one ASCII letter or digit"},
  };
  for (const auto& c : cases) {
    std::string got;
    // A throwing normalization puts "error: " plus its message into got, so one EXPECT_EQ covers
    // both outcomes.
    if (auto error = error_text([&] { got = normalize_name(c.text); }); !error.empty()) got = "error: " + error;
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(DeploymentName, PerEnvironment) {
  // Staging and Development append the environment as a suffix, Production keeps the agent ID as
  // it is, and the second field records the agent ID.
  EXPECT_EQ(deployment_name_for_environment("my-agent", AgentEnvironment::Staging),
            (DeploymentName{"my-agent-staging", "my-agent", AgentEnvironment::Staging}));
  EXPECT_EQ(deployment_name_for_environment("my-agent", AgentEnvironment::Development),
            (DeploymentName{"my-agent-development", "my-agent", AgentEnvironment::Development}));
  EXPECT_EQ(deployment_name_for_environment("my-agent", AgentEnvironment::Production),
            (DeploymentName{"my-agent", "my-agent", AgentEnvironment::Production}));
  // With no environment the text is not validated: "Any Text!" would fail the rule below, yet
  // comes back as the name with both optional fields empty.
  EXPECT_EQ(deployment_name_for_environment("Any Text!", std::nullopt), (DeploymentName{"Any Text!", std::nullopt, std::nullopt}));
  EXPECT_EQ(deployment_name_for_environment(std::string(63, 'a'), AgentEnvironment::Production).name, std::string(63, 'a'));

  const std::string rule = " must be 1-63 lowercase letters, digits, or hyphens, start with a letter, and end with a letter or digit";
  // Each bad ID breaks one clause of the rule: uppercase, empty, leading digit, trailing hyphen,
  // underscore, and 64 characters, one more than the 63 accepted above.
  for (std::string bad : {std::string("My-Agent"), std::string(""), std::string("1abc"), std::string("abc-"),
                          std::string("a_b"), std::string(64, 'a')}) {
    EXPECT_EQ(error_text([&] { deployment_name_for_environment(bad, AgentEnvironment::Staging); }),
              "agent ID \"" + bad + "\"" + rule)
        << bad;
  }
}

}  // namespace
}  // namespace vyr::compile
