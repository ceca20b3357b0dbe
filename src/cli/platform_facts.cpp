/*
 * Gathers telemetry facts about the platform for a parsed command without asking the user
 * anything, and no failure along the way stops the run. platform_facts_inputs maps each command's
 * arguments to a PlatformFactsInputs; gather_platform_facts then reads the dotenv file, works out
 * the platform URLs and a stored key, builds an identity client and fills identity facts. When
 * only a deployment name is known, it looks the deployment id up in a second thread beside the
 * identity request.
 */
#include "cli/platform_facts.hpp"

#include <thread>

#include "compile/agent_definition.hpp"
#include "compile/compile.hpp"
#include "compile/deployment_name.hpp"
#include "compile/project_layout.hpp"
#include "env.hpp"
#include "quillmere/credential_cache.hpp"
#include "quillmere/deployments.hpp"
#include "quillmere/identity.hpp"
#include "quillmere/platform_urls.hpp"
#include "quillmere/workspaces.hpp"
#include "util/overloaded.hpp"
#include "util/text.hpp"
#include "util/url.hpp"

namespace vyr::cli {

namespace {

// Every connection verb but catalog carries the same path, host and workspace fields.
PlatformFactsInputs with_common(const args::ConnectionCommonArgs& common) {
  return {.path = common.path, .host_url = common.host_url, .workspace_id = common.workspace_id};
}

compile::AgentEnvironment to_compile_environment(args::AgentEnvironment environment) {
  switch (environment) {
    case args::AgentEnvironment::Development: return compile::AgentEnvironment::Development;
    case args::AgentEnvironment::Staging: return compile::AgentEnvironment::Staging;
    case args::AgentEnvironment::Production: return compile::AgentEnvironment::Production;
  }
  // Reached only by a value outside the three enumerators.
  return compile::AgentEnvironment::Production;
}


// The deployment's name and, with an agent environment, its agent id; none when the name
// cannot be learned without asking.
std::optional<compile::DeploymentName> deployment_name_of(const PlatformFactsInputs& inputs, const Environment& env) {
  // Any Error, such as no project or a bad name, gives none here instead of reaching the caller.
  try {
    std::string base;
    if (inputs.name) {
      base = compile::normalize_name(*inputs.name);
    } else {
      // Unlike `vyr logs`, this only discovers the project and does not check its runtime.
      compile::ProjectLayout layout = compile::discover_project(inputs.path);
      base = compile::agent_name_of_project(layout, compile::extractor_python(layout, env));
    }
    std::optional<compile::AgentEnvironment> environment;
    if (inputs.agent_environment) environment = to_compile_environment(*inputs.agent_environment);
    return compile::deployment_name_for_environment(base, environment);
  } catch (const Error&) {
    return std::nullopt;
  }
}

// dev and chat fall back to .env.local only when .env is not found: with just .env.local present,
// that file is read. The error_code keeps exists from throwing; an error there also counts as not
// found.
std::filesystem::path facts_env_file(const PlatformFactsInputs& inputs) {
  std::filesystem::path dotenv = inputs.path / ".env";
  if (!inputs.local_env_fallback) return dotenv;
  std::error_code ec;
  if (std::filesystem::exists(dotenv, ec)) return dotenv;
  return inputs.path / ".env.local";
}

// QUILLMERE_API_KEY, else the cached session key of the API base; none when a legacy key
// variable stands in for the first or nothing is found.
std::optional<std::string> key_without_asking(const DotenvMap& dotenv, const Environment& env,
                                              const std::string& api_url, Clock& clock) {
  // The key is taken from the dotenv map or the environment first.
  if (auto key = lookup_env_value("QUILLMERE_API_KEY", dotenv, env)) return key;
  // With only the legacy variable set, the answer is none, and the cached session key is not
  // tried.
  if (lookup_env_value("ORVANE_API_KEY", dotenv, env)) return std::nullopt;
  // The cached key is checked against the current time in Unix seconds.
  return quillmere::cached_session_key(quillmere::open_sign_in_store(api_url, env), unix_seconds(clock.now()));
}

}  // namespace

// Deploy and delete name a deployment the same way: by name, or by agent environment.
template <typename Args>
PlatformFactsInputs named_deployment_inputs(const Args& a) {
  // names_deployment tells gather_platform_facts to work out the deployment name.
  return PlatformFactsInputs{.path = a.path,
                             .host_url = a.host_url,
                             .workspace_id = a.workspace_id,
                             .names_deployment = true,
                             .name = a.name,
                             .agent_environment = a.agent_environment};
}

// Init, channels, connections catalog and evals init give empty inputs, so no name is looked for
// and the current directory's files are not asked for a host or workspace.
PlatformFactsInputs platform_facts_inputs(const args::Cli& cli) {
  return std::visit(
      Overloaded{
          [](const args::InitArgs&) { return PlatformFactsInputs{}; },
          [](const args::BuildArgs& a) { return PlatformFactsInputs{.path = a.path}; },
          [](const args::DevArgs& a) { return PlatformFactsInputs{.path = a.path, .local_env_fallback = true}; },
          [](const args::ChatArgs& a) { return PlatformFactsInputs{.path = a.path, .local_env_fallback = true}; },
          [](const args::DeployArgs& a) { return named_deployment_inputs(a); },
          [](const args::PrepareArgs& a) {
            // Prepare gives its deployment id directly, so no look-up is needed.
            return PlatformFactsInputs{.path = a.path, .host_url = a.host_url, .deployment_id = a.deployment_id};
          },
          [](const args::ConnectionArgs& a) {
            return std::visit(Overloaded{[](const args::ConnectionCatalogArgs&) { return PlatformFactsInputs{}; },
                                         [](const auto& v) { return with_common(v.common); }},
                              a.command);
          },
          [](const args::ChannelArgs&) { return PlatformFactsInputs{}; },
          [](const args::LogsArgs& a) {
            // Logs names a deployment but has no agent environment, so its name carries no agent
            // id.
            return PlatformFactsInputs{.path = a.path,
                                       .host_url = a.host_url,
                                       .workspace_id = a.workspace_id,
                                       .names_deployment = true,
                                       .name = a.name};
          },
          [](const args::DeleteArgs& a) { return named_deployment_inputs(a); },
          [](const args::EvalArgs& a) {
            return std::visit(
                Overloaded{[](const args::EvalInitArgs&) { return PlatformFactsInputs{}; },
                           [](const args::EvalCompileArgs& v) { return PlatformFactsInputs{.path = v.path}; }},
                a.command);
          },
      },
      cli.command);
}

// Only a web URL with a non-empty host gives an origin; anything else, including an unparsable
// base, gives none.
std::optional<std::string> host_origin(std::string_view api_base) {
  auto url = parse_url(api_base);
  if (!url || !url->is_web() || url->host.empty()) return std::nullopt;
  return url->origin();
}

void gather_platform_facts(const args::Cli& cli, const Environment& env, HttpClientFactory& http, Clock& clock,
                           telemetry::TelemetryFacts& facts) {
  // With facts.wanted false, nothing is read or sent.
  if (!facts.wanted) return;
  const PlatformFactsInputs inputs = platform_facts_inputs(cli);
  std::optional<compile::DeploymentName> deployment;
  // Only deploy, delete and logs try to learn a name.
  if (inputs.names_deployment) deployment = deployment_name_of(inputs, env);

  // Telemetry never stops a run: a dotenv file the command itself will refuse gives no facts.
  DotenvMap dotenv;
  try {
    dotenv = load_dotenv(facts_env_file(inputs));
  } catch (const Error&) {
  }
  // Set from inputs, so it holds only prepare's id at this point.
  facts.deployment_id = inputs.deployment_id;
  if (deployment) facts.deployment_name = deployment->name;
  quillmere::PlatformUrls urls;
  try {
    urls = quillmere::command_platform_urls(dotenv, env, inputs.host_url);
  } catch (const Error&) {
    // A URL setting the command itself refuses gives no facts.
    return;
  }

  facts.quillmere_host_url = host_origin(urls.api_url);

  std::optional<std::string> key = key_without_asking(dotenv, env, urls.api_url, clock);
  // Without a stored key, only the URL and name facts are kept; no sign-in is started.
  if (!key) return;
  std::optional<quillmere::PlatformClient> identity;
  try {
    auto workspace = quillmere::workspace_id_setting(inputs.workspace_id, dotenv, env);
    auto client = quillmere::new_platform_client(http, urls.host_url, urls.api_url, std::move(*key),
                                                 std::move(workspace), std::move(urls.credentials));
    identity = quillmere::new_identity_client(client, http);
  } catch (const Error&) {
    return;
  }

  // A known id, or no name to look up, needs only the identity facts.
  if (facts.deployment_id) {
    quillmere::fill_identity_facts(facts, *identity, http);
    return;
  }
  if (!deployment) {
    quillmere::fill_identity_facts(facts, *identity, http);
    return;
  }
  std::optional<quillmere::AgentTarget> target;
  // A target is passed only when both the agent id and the environment are known.
  if (deployment->agent_id && deployment->environment) {
    target = quillmere::AgentTarget{*deployment->agent_id, *deployment->environment};
  }
  std::optional<std::string> found;
  {
    // The look-up runs beside the identity request, so that the two together take at most about
    // one second. lookup_deployment_id never throws.
    std::jthread lookup([&] { found = quillmere::lookup_deployment_id(*identity, deployment->name, target); });
    quillmere::fill_identity_facts(facts, *identity, http);
  }
  if (found) facts.deployment_id = std::move(found);
}

}  // namespace vyr::cli
