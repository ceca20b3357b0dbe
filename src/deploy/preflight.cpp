/*
 * Runs deploy's preflight checks in a fixed order: the agent model's provider key, the ingress
 * secret of a trusted-backend identity, sandbox access when a sandbox is declared, and the memory
 * declaration. check_model_provider_key splits models in two. Gateway models need their Provider
 * Secret among the workspace secrets, looked up through the EnvCheck's client and shared cache.
 * Any other model needs its API-key variable set locally. probe_sandbox_access sorts a probe
 * failure into three cases (server unreachable, refused, anything else) so the message says which
 * one happened.
 */
#include "deploy/preflight.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cli_output/spinner.hpp"
#include "compile/model_providers.hpp"
#include "deploy/sandbox_bake.hpp"
#include "quillmere/api_error.hpp"
#include "quillmere/platform_urls.hpp"
#include "quillmere/sandboxes.hpp"
#include "util/url.hpp"

namespace vyr::deploy {

namespace {

// gateway_provider_secret cuts off exactly this many characters, so a caller must already have
// checked that the model starts with it.
constexpr std::string_view kGatewayPrefix = "quillmere:";

// Passed to ensure_env_configured as the reason when the ingress secret is missing; it tells the
// user how to generate one and which header clients send it in.
constexpr std::string_view kIngressReason =
    "This project declares identity with trusted_backend ingress, which requires an ingress secret (generate with "
    "`openssl rand -hex 32`; clients send it as `x-vyr-ingress-secret`)";

}  // namespace

void probe_sandbox_access(const quillmere::PlatformClient& client) {
  try {
    quillmere::probe_sandbox_api(client);
  } catch (Error& e) {
    // A cancellation is rethrown unchanged, so an interrupt is never reported as a sandbox
    // problem.
    if (is_cancelled(e)) throw;
    if (quillmere::failed_to_reach_server(e)) {
      throw std::move(e).context(
          fmt::format("could not reach the Quillmere platform API at {} to check sandbox access",
                      shown_url(quillmere::platform_api_url(client))));
    }
    // Only the server's refusal says that the organization lacks sandbox access; a server fault
    // or an unreadable answer says nothing about it.
    const auto* refusal = e.find<quillmere::ApiError>();
    // Only a 4xx status counts as a refusal. For example, 403 gives the "unavailable for this
    // organization" message, while 500 or an error without an ApiError gives the generic one.
    if (!refusal || refusal->status() < 400 || refusal->status() >= 500) {
      throw std::move(e).context("could not check sandbox access");
    }
    throw std::move(e).context(
        "project declares a managed sandbox, but sandbox access is unavailable for this organization");
  }
}

std::optional<std::string_view> gateway_provider_secret(std::string_view model) {
  // Exempt models are matched on the full identifier, prefix included, before any parsing, so an
  // exempt model never reaches the unsupported-provider throw.
  if (std::find(kGatewayExemptModels.begin(), kGatewayExemptModels.end(), model) != kGatewayExemptModels.end()) {
    return std::nullopt;
  }
  std::string_view rest = model.substr(kGatewayPrefix.size());
  auto slash = rest.find('/');
  // Both the provider and the model part must be non-empty. For "quillmere:openai/gpt", rest is
  // "openai/gpt" and slash is 6, so provider is "openai". "quillmere:openai/" and "quillmere:/x"
  // fail this test and are thrown as unsupported.
  if (slash != std::string_view::npos && slash > 0 && slash + 1 < rest.size()) {
    std::string_view provider = rest.substr(0, slash);
    // The first row whose provider matches gives the secret; a provider missing from the table
    // falls through to the throw.
    for (const auto& row : kGatewayProviderKeys) {
      if (row.provider == provider) return row.secret;
    }
  }
  throw error_msg(fmt::format(
      "The agent model '{}' uses Quillmere Gateway, but its provider is not supported. Use a supported "
      "`quillmere:<provider>/<model>` identifier, then configure that provider under Settings > Integrations > "
      "Provider Secrets in Quillmere before deploying.",
      model));
}

void check_model_provider_key(const EnvCheck& check, const std::optional<std::string>& model) {
  if (!model) return;
  if (model->starts_with(kGatewayPrefix)) {
    auto secret = gateway_provider_secret(*model);
    if (!secret) return;
    cli_output::Spinner spinner(check.terminal, fmt::format("Checking that {} is configured", *secret));
    // Goes through check.secrets, the WorkspaceSecrets cache that the caller shares across checks.
    auto status = quillmere::check_workspace_secret(std::string(*secret), check.client, check.secrets);
    using Kind = quillmere::WorkspaceSecretStatus::Kind;
    const std::string lead = fmt::format(
        "The agent model '{}' uses Quillmere Gateway and requires {} in Quillmere workspace Provider Secrets", *model,
        *secret);
    // Every case settles the spinner with succeed or fail before returning or throwing, so the
    // spinner never stays open.
    switch (status.kind) {
      case Kind::Present:
        spinner.succeed(fmt::format("{} found in Quillmere workspace Provider Secrets", *secret));
        return;
      case Kind::Missing:
        spinner.fail(fmt::format("{} is not configured", *secret));
        throw error_msg(fmt::format(
            "{}. Add `{}` under Settings > Integrations > Provider Secrets in Quillmere ({}), then deploy again.", lead,
            *secret, shown_url(quillmere::web_app_url(check.host_url))));
      case Kind::Unavailable:
        spinner.fail("Could not check Quillmere workspace Provider Secrets");
        throw error_msg(lead + ", but Provider Secrets are unavailable for this host.");
      case Kind::Failed:
        spinner.fail("Could not check Quillmere workspace Provider Secrets");
        throw error_msg(fmt::format("{}, but Provider Secrets could not be checked ({}).", lead,
                                    status.error ? status.error->chain_text() : std::string("unknown error")));
    }
    return;
  }
  const auto* provider = compile::lookup_model_provider(*model);
  // A model the provider table does not know, or whose provider names no key variable, passes
  // without a check.
  if (!provider || !provider->api_key_env) return;
  std::string_view variable = *provider->api_key_env;
  // The variable counts as configured when it is among the deployment's entries or in the `.env`
  // map; only then does the check pass.
  if (env_configured_locally(variable, check.env_map, check.entries)) return;
  const std::string env_path = (check.project_dir / ".env").string();
  throw error_msg(fmt::format("The agent model '{0}' requires {1} in {2}. Add `{1}=...` to {2}, then deploy again.",
                              *model, variable, env_path));
}

void check_ingress_secret(const EnvCheck& check, const std::optional<compile::IdentitySummary>& identity) {
  if (!identity || identity->auth != compile::IdentityAuthKind::Backend) return;
  ensure_env_configured(check, "VYR_INGRESS_SECRET", kIngressReason);
}

PreflightResult run_preflight(const EnvCheck& check, const compile::ProjectLayout& layout, const ChildCommand& python,
                              const compile::AgentDefinition& agent) {
  // The key checks run before anything that talks to the sandbox API or reads memory, so a missing
  // key fails first.
  check_model_provider_key(check, agent.model);
  check_ingress_secret(check, compile::extract_identity_summary(layout, python));
  PreflightResult result;
  result.declares_sandbox = find_sandbox_recipe(layout, [&] { return agent.is_factory; });
  // The sandbox API is probed only when a sandbox is declared, so projects without one never
  // depend on it.
  if (result.declares_sandbox) probe_sandbox_access(check.client);
  result.memory = compile::extract_memory_layers(layout, python);
  return result;
}

}  // namespace vyr::deploy
