// Model providers: from a model text to the integration package the build installs and the
// API-key variable the deployment checks.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace vyr::compile {

// One provider row; fixed data.
struct ModelProvider {
  std::vector<std::string_view> aliases;
  std::string_view npm_package;
  std::string_view npm_range;
  std::string_view pypi_package;
  std::string_view pypi_requirement;
  // None for providers that need no key (the platform gateway, Vertex AI, Ollama, Bedrock).
  std::optional<std::string_view> api_key_env;
};

// The fifteen providers, in table order.
const std::vector<ModelProvider>& model_providers();

// The provider of `model`: the alias before the first colon when it names one, else the
// provider its name implies ("claude…" is Anthropic, "gemini…" Vertex AI, …); null when
// neither. Case-sensitive, untrimmed.
const ModelProvider* lookup_model_provider(std::string_view model);

}  // namespace vyr::compile
