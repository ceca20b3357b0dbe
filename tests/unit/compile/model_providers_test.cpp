/*
 * Checks the table that maps a model string to its provider row: which row a string resolves to,
 * and which package, version range and key variable a row carries. Rows are identified by their
 * 1-based position, so reordering the table changes every expected number here.
 */
#include "compile/model_providers.hpp"

#include <gtest/gtest.h>

namespace vyr::compile {
namespace {

// The row number (1-based, table order) that lookup gives, or 0 for none.
int row_of(std::string_view model) {
  const ModelProvider* row = lookup_model_provider(model);
  // The pointer difference only means something because lookup returns an address inside the table
  // that model_providers() exposes; the third row, at offset 2, gives 3.
  return row ? static_cast<int>(row - model_providers().data()) + 1 : 0;
}

TEST(ModelProviders, Lookup) {
  struct Case {
    const char* model;
    int row;
  };
  // A bare model name and the same name behind its provider prefix reach the same row. An unknown
  // prefix gives 0 even when the part after it would match bare. An empty prefix gives 0, while a
  // known prefix with an empty name still matches. Matching neither folds case nor trims spaces.
  std::vector<Case> cases = {
      {"anthropic:claude-sonnet-4", 3}, {"claude-sonnet-4", 3},        {"azure_openai:my-deployment", 1},
      {"azure-openai:x", 1},            {"quillmere:some-model", 2},   {"gemini-2.5-pro", 5},
      {"google_genai:gemini-2.5-pro", 6}, {"google:gemini", 5},        {"ollama:llama3", 7},
      {"llama3", 0},                    {"foo:gpt-4o", 0},             {"foo:claude-3", 0},
      {"gpt-oss-120b", 0},              {"gpt-4o", 1},                 {"gpt-5.6-terra", 1},
      {"o4-mini", 1},                   {"o2-mini", 0},                {"Claude-3", 0},
      {" claude-3", 0},                 {"accounts/fireworks/models/x", 14}, {"amazon.nova-pro", 10},
      {"bedrock_converse:x", 10},       {"command-r", 4},              {"mistral-large", 8},
      {"mistral:x", 8},                 {"deepseek-chat", 11},         {"grok-4", 12},
      {"sonar-pro", 13},                {"pplx-70b", 13},              {"together:meta-llama", 15},
      {"groq:llama", 9},                {"xai:grok", 12},              {"", 0},
      {"openai:", 1},                   {":gpt-4", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(row_of(c.model), c.row) << c.model;
}

TEST(ModelProviders, RowsCarryPackagesAndKeys) {
  const auto& rows = model_providers();
  // Fifteen rows, so rows[14] below is the last one.
  ASSERT_EQ(rows.size(), 15u);
  const ModelProvider& anthropic = *lookup_model_provider("anthropic:x");
  EXPECT_EQ(anthropic.npm_package, "@orvane/anthropic");
  EXPECT_EQ(anthropic.npm_range, "^1.5.1");
  EXPECT_EQ(anthropic.pypi_package, "orvane-anthropic");
  EXPECT_EQ(anthropic.pypi_requirement, ">=1.5.4");
  EXPECT_EQ(anthropic.api_key_env, "ANTHROPIC_API_KEY");
  EXPECT_EQ(lookup_model_provider("quillmere:x")->api_key_env, std::nullopt);
  EXPECT_EQ(lookup_model_provider("quillmere:x")->npm_package, "@orvane/openai");
  EXPECT_EQ(rows[14].npm_package, "@orvane/together-ai");
  EXPECT_EQ(rows[14].api_key_env, "TOGETHER_AI_API_KEY");
}

}  // namespace
}  // namespace vyr::compile
