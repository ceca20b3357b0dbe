/*
 * Maps a model text to one fixed row of provider data. An alias before the first colon picks the
 * row directly; otherwise a table of name prefixes yields an alias, which is looked up among the
 * rows the same way. Both tables are scanned linearly in order and the first match wins, so
 * reordering either can change the row a model gets.
 */
#include "compile/model_providers.hpp"

#include <algorithm>
#include <utility>

namespace vyr::compile {

const std::vector<ModelProvider>& model_providers() {
  // A function-local static, built once on first call (thread-safe by the language), so the row
  // pointers the lookups hand out stay valid for the rest of the program.
  static const std::vector<ModelProvider> rows = {
      {{"openai", "azure_openai", "azure-openai"}, "@orvane/openai", "^1.5.5", "orvane-openai", ">=1.4.2",
       "OPENAI_API_KEY"},
      {{"quillmere"}, "@orvane/openai", "^1.5.5", "orvane-openai", ">=1.4.2", std::nullopt},
      {{"anthropic"}, "@orvane/anthropic", "^1.5.1", "orvane-anthropic", ">=1.5.4", "ANTHROPIC_API_KEY"},
      {{"cohere"}, "@orvane/cohere", "^1.1.0", "orvane-cohere", ">=0.6.0", "COHERE_API_KEY"},
      {{"google-vertexai", "google_vertexai", "google", "google-vertexai-web", "google_anthropic_vertex"},
       "@orvane/google-vertexai", "^2.2.0", "orvane-google-vertexai", ">=3.2.4", std::nullopt},
      {{"google-genai", "google_genai"}, "@orvane/google-genai", "^2.2.0", "orvane-google-genai", ">=4.3.2",
       "GOOGLE_API_KEY"},
      {{"ollama"}, "@orvane/ollama", "^1.3.0", "orvane-ollama", ">=1.1.0", std::nullopt},
      {{"mistralai", "mistral"}, "@orvane/mistralai", "^1.2.0", "orvane-mistralai", ">=1.1.6", "MISTRAL_API_KEY"},
      {{"groq"}, "@orvane/groq", "^1.3.1", "orvane-groq", ">=1.1.3", "GROQ_API_KEY"},
      {{"bedrock", "aws", "bedrock_converse"}, "@orvane/aws", "^1.4.2", "orvane-aws", ">=1.7.0", std::nullopt},
      {{"deepseek"}, "@orvane/deepseek", "^1.1.3", "orvane-deepseek", ">=1.1.0", "DEEPSEEK_API_KEY"},
      {{"xai"}, "@orvane/xai", "^1.4.3", "orvane-xai", ">=1.3.0", "XAI_API_KEY"},
      {{"perplexity"}, "@orvane/perplexity", "^0.3.0", "orvane-perplexity", ">=1.4.0", "PPLX_API_KEY"},
      {{"fireworks"}, "@orvane/fireworks", "^0.2.3", "orvane-fireworks", ">=1.5.2", "FIREWORKS_API_KEY"},
      {{"together"}, "@orvane/together-ai", "^0.2.3", "orvane-together", ">=0.4.0", "TOGETHER_AI_API_KEY"},
  };
  return rows;
}

namespace {

const ModelProvider* by_alias(std::string_view alias) {
  const auto& rows = model_providers();
  auto it = std::find_if(rows.begin(), rows.end(), [&](const ModelProvider& row) {
    // Exact, case-sensitive comparison; null means no row lists the alias.
    return std::find(row.aliases.begin(), row.aliases.end(), alias) != row.aliases.end();
  });
  return it == rows.end() ? nullptr : &*it;
}

// The provider a bare model name implies, by how it begins; first match wins.
std::optional<std::string_view> inferred_provider(std::string_view model) {
  static const std::vector<std::pair<std::vector<std::string_view>, std::string_view>> prefixes = {
      {{"gpt-3", "gpt-4", "gpt-5", "o1", "o3", "o4"}, "openai"},
      {{"claude"}, "anthropic"},
      {{"command"}, "cohere"},
      {{"accounts/fireworks"}, "fireworks"},
      {{"gemini"}, "google-vertexai"},
      {{"amazon."}, "bedrock"},
      {{"mistral"}, "mistralai"},
      {{"deepseek"}, "deepseek"},
      {{"grok"}, "xai"},
      {{"sonar", "pplx"}, "perplexity"},
  };
  // Each group's prefixes are tried before the next group's, and the first prefix the model starts
  // with decides, so overlapping prefixes resolve by table position.
  for (const auto& [starts, provider] : prefixes) {
    for (auto start : starts) {
      if (model.starts_with(start)) return provider;
    }
  }
  return std::nullopt;
}

}  // namespace

const ModelProvider* lookup_model_provider(std::string_view model) {
  // Only the text before the first colon is tried as an alias; a model starting with a colon tries
  // an empty alias, which no row lists. When the prefix names no row, inference runs on the whole
  // text, colon included: "custom:gpt-4" finds no row for "custom" and starts with no listed
  // prefix, so the result is null.
  if (auto colon = model.find(':'); colon != std::string_view::npos) {
    if (const auto* row = by_alias(model.substr(0, colon))) return row;
  }
  auto provider = inferred_provider(model);
  return provider ? by_alias(*provider) : nullptr;
}

}  // namespace vyr::compile
