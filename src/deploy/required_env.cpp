/*
 * Checks that the variables a project's connectors and channels declare will reach the deployment.
 * A name first counts if it is configured locally, meaning it is in the deployment entries or has
 * a non-empty `.env` value. Otherwise it is looked up among the platform's workspace secrets.
 * ensure_env_configured is the single per-name check, and it throws on anything but Present. The
 * two manifest walkers collect names into sorted sets and run that check for each, with one
 * exception: a Slack channel's signing secret and bot token are looked up separately and can only
 * cause a warning. Every workspace lookup is handed the same mutable `check.secrets`.
 * resolve_requirements runs the compile emit step, under a spinner only when connectors or
 * channels exist.
 */
#include "deploy/required_env.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "cli_output/log_lines.hpp"
#include "cli_output/spinner.hpp"
#include "deploy/spinner_step.hpp"
#include "quillmere/platform_urls.hpp"
#include "util/text.hpp"
#include "util/url.hpp"
#include "util/utf8.hpp"

namespace vyr::deploy {

namespace {

using Kind = quillmere::WorkspaceSecretStatus::Kind;

// The string elements of a manifest's requiredEnv.
std::vector<std::string> required_env_of(const Json& manifest) {
  // A manifest that is not an object, or has no array under requiredEnv, yields an empty list.
  // Non-string items are skipped silently, and duplicates are kept for the caller's set to merge.
  std::vector<std::string> out;
  if (!manifest.is_object()) return out;
  auto it = manifest.find("requiredEnv");
  if (it == manifest.end() || !it->is_array()) return out;
  for (const auto& item : *it) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// Only the exact, case-sensitive string "slack" under "provider" counts; a missing or non-string
// provider means not Slack.
bool is_slack_manifest(const Json& manifest) {
  if (!manifest.is_object()) return false;
  auto it = manifest.find("provider");
  return it != manifest.end() && it->is_string() && it->get<std::string>() == "slack";
}

}  // namespace

bool env_configured_locally(std::string_view name, const DotenvMap& env_map, const std::vector<DeploySecret>& entries) {
  // A deployment entry matches by name alone, even with an empty value, while the `.env` map needs
  // a non-empty value. For example, "KEY=" in `.env` with no entry is not configured locally.
  if (std::any_of(entries.begin(), entries.end(), [&](const DeploySecret& e) { return e.name == name; })) return true;
  auto it = env_map.find(std::string(name));
  return it != env_map.end() && !it->second.empty();
}

void ensure_env_configured(const EnvCheck& check, std::string_view name, std::string_view reason) {
  if (env_configured_locally(name, check.env_map, check.entries)) return;
  // The spinner is created only after the local check fails, so locally configured names print
  // nothing.
  cli_output::Spinner spinner(check.terminal, fmt::format("Checking that {} is configured", name));
  auto status = quillmere::check_workspace_secret(std::string(name), check.client, check.secrets);
  const std::string env_path = (check.project_dir / ".env").string();
  // All four kinds are handled, and every kind except Present marks the spinner failed before
  // throwing.
  switch (status.kind) {
    case Kind::Present:
      spinner.succeed(fmt::format("{} found in Quillmere workspace secrets", name));
      return;
    case Kind::Missing:
      spinner.fail(fmt::format("{} is not configured", name));
      throw error_msg(fmt::format(
          "{0}. {1} is not set in {2} and not configured as a Quillmere workspace secret.\nAdd `{1}=...` to {2}, or add "
          "it under Settings > Workspaces > Secrets in Quillmere ({3}), then deploy again. Values exported in your "
          "shell are not read.",
          reason, name, env_path, shown_url(quillmere::web_app_url(check.host_url))));
    // Here the message offers only the `.env` route and leaves out the workspace-secret advice.
    case Kind::Unavailable:
      spinner.fail(fmt::format("{} is not configured", name));
      throw error_msg(fmt::format(
          "{0}. {1} is not set in {2}.\nAdd `{1}=...` to {2}, then deploy again. Values exported in your shell are not "
          "read.",
          reason, name, env_path));
    case Kind::Failed: {
      // Control characters in the error chain are escaped with line breaks kept, and a Failed
      // status carrying no error reads "unknown error".
      std::string cause = status.error ? escape_control_chars(status.error->chain_text(), LineBreaks::Keep)
                                       : std::string("unknown error");
      spinner.fail(fmt::format("Could not verify {} ({})", name, cause));
      throw error_msg(fmt::format(
          "{0}. {1} is not set in {2}, and Quillmere workspace secrets could not be checked ({3}).\nAdd `{1}=...` to "
          "{2}, then deploy again. Values exported in your shell are not read.",
          reason, name, env_path, cause));
    }
  }
}

void check_connector_required_env(const EnvCheck& check, const compile::ConnectorManifests& manifests) {
  // The set merges a name declared by several connectors and orders names bytewise, so the first
  // missing name in that order is the one reported.
  std::set<std::string> names;
  for (const auto& [connector, manifest] : manifests) {
    for (auto& name : required_env_of(manifest)) names.insert(std::move(name));
  }
  for (const auto& name : names) ensure_env_configured(check, name, kConnectorRequirementsReason);
}

void check_channel_required_env(const EnvCheck& check, const compile::ChannelManifests& manifests) {
  std::set<std::string> slack_names;
  std::set<std::string> required;
  for (const auto& [channel, manifest] : manifests) {
    bool slack = is_slack_manifest(manifest);
    for (auto& name : required_env_of(manifest)) {
      // Only these two names, and only on a Slack-provider manifest, are diverted. The same names
      // in a non-Slack channel go through the throwing check, and a name declared by both kinds of
      // channel lands in both sets.
      if (slack && (name == "SLACK_SIGNING_SECRET" || name == "SLACK_BOT_TOKEN")) {
        slack_names.insert(std::move(name));
      } else {
        required.insert(std::move(name));
      }
    }
  }
  // Stays true unless some Slack secret comes back Missing or Unavailable.
  bool slack_configured = true;
  // A list that could not be read says nothing about whether the secrets are there.
  std::optional<std::string> unchecked;
  for (const auto& name : slack_names) {
    if (env_configured_locally(name, check.env_map, check.entries)) continue;
    auto status = quillmere::check_workspace_secret(name, check.client, check.secrets);
    // A Failed lookup records its cause, the last one winning, but leaves slack_configured
    // untouched.
    if (status.kind == Kind::Failed) {
      unchecked = status.error ? escape_control_chars(status.error->chain_text(), LineBreaks::Keep)
                               : std::string("unknown error");
    } else if (status.kind != Kind::Present) {
      slack_configured = false;
    }
  }
  // The throwing checks run after all Slack lookups, so a throw here happens after those lookups
  // and prevents any Slack warning.
  for (const auto& name : required) ensure_env_configured(check, name, kChannelRequirementsReason);
  // "Not configured" outranks "could not check": with one Slack secret missing and another
  // unreadable, only the first warning is shown.
  if (!slack_configured) {
    cli_output::log_warning(check.terminal,
                            "Slack is not configured yet. The agent will deploy with normal Slack events disabled.");
  } else if (unchecked) {
    cli_output::log_warning(check.terminal,
                            fmt::format("Could not check whether Slack is configured, because Quillmere workspace "
                                        "secrets could not be checked ({}). Without SLACK_SIGNING_SECRET and "
                                        "SLACK_BOT_TOKEN, the agent deploys with normal Slack events disabled.",
                                        *unchecked));
  }
}

compile::EmitRequirements resolve_requirements(const Terminal& terminal, const compile::ProjectLayout& layout,
                                               const compile::CompiledProject& compiled, const Environment& env) {
  // For example, two MCP modules and one channel module give "2 connector(s) and 1 channel(s)".
  std::vector<std::string> parts;
  if (!compiled.mcp_modules.empty()) parts.push_back(fmt::format("{} connector(s)", compiled.mcp_modules.size()));
  if (!compiled.channel_modules.empty()) parts.push_back(fmt::format("{} channel(s)", compiled.channel_modules.size()));
  // With neither kind declared, the emit runs without a spinner and its errors pass through
  // unchanged.
  if (parts.empty()) return compile::emit_channel_requirements(layout, compiled, env);
  cli_output::Spinner spinner(terminal, "Resolving connector and channel requirements");
  auto emitted = finish_spinner_step(spinner, "Could not resolve connector and channel requirements",
                                     [&] { return compile::emit_channel_requirements(layout, compiled, env); });
  spinner.succeed(fmt::format("Resolved requirements for {}", join(parts, " and ")));
  return emitted;
}

}  // namespace vyr::deploy
