// Deploy's preflight checks that a deployment would start with what its model and its identity
// need: the model provider's key, and the ingress secret of a trusted-backend identity.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "child.hpp"
#include "compile/agent_definition.hpp"
#include "compile/identity_declaration.hpp"
#include "compile/memory_declaration.hpp"
#include "deploy/required_env.hpp"

namespace vyr::deploy {

// Gateway models that need no Provider Secret.
inline constexpr std::array<std::string_view, 1> kGatewayExemptModels = {"quillmere:moonshotai/kimi-k3"};

struct GatewayProviderKey {
  std::string_view provider;
  std::string_view secret;
};
// The Provider Secret each gateway provider needs, searched in this order.
inline constexpr std::array<GatewayProviderKey, 7> kGatewayProviderKeys = {{
    {"anthropic", "ANTHROPIC_API_KEY"},
    {"baseten", "BASETEN_API_KEY"},
    {"bedrock", "AWS_BEARER_TOKEN_BEDROCK"},
    {"fireworks", "FIREWORKS_API_KEY"},
    {"gemini", "GOOGLE_API_KEY"},
    {"openai", "OPENAI_API_KEY"},
    {"vertex", "VERTEX_SERVICE_ACCOUNT_JSON"},
}};

// The Provider Secret of a "quillmere:{provider}/{model}" gateway model; none for an exempt
// model. Throws the unsupported-provider Error for a gateway model without a known provider or
// without a model part. Only for models that start with "quillmere:".
std::optional<std::string_view> gateway_provider_secret(std::string_view model);

// Nothing to check without a model. A gateway model's Provider Secret must be among the
// workspace secrets (under a spinner); any other model's API-key variable must be among the
// deployment's variables or set in the `.env` map. Throws Error with the advice to add it.
void check_model_provider_key(const EnvCheck& check, const std::optional<std::string>& model);

// A trusted-backend identity needs VYR_INGRESS_SECRET configured (ensure_env_configured);
// anything else needs nothing.
void check_ingress_secret(const EnvCheck& check, const std::optional<compile::IdentitySummary>& identity);

struct PreflightResult {
  // The project declares a managed sandbox (and the sandbox API answered).
  bool declares_sandbox = false;
  std::optional<compile::MemoryDeclaration> memory;
};

// Probes the sandbox API. Throws the probe's Error with a context that says what failed: a
// refusal of the server (HTTP 4xx) is "project declares a managed sandbox, but sandbox access is
// unavailable for this organization"; a request that never reached the server names the
// platform API address; any other failure is "could not check sandbox access".
void probe_sandbox_access(const quillmere::PlatformClient& client);

// The preflight of deploy and prepare, in order: the model provider's key, the ingress secret,
// sandbox access when the project declares a sandbox (probe_sandbox_access), then the memory
// declaration. Throws the first Error.
PreflightResult run_preflight(const EnvCheck& check, const compile::ProjectLayout& layout, const ChildCommand& python,
                              const compile::AgentDefinition& agent);

}  // namespace vyr::deploy
