// Internal to channel resolution: the inputs every provider's step reads, the checks that the
// GitHub and Linear channels share, and the per-provider steps.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "deploy/trigger_channels.hpp"
#include "util/error.hpp"

namespace vyr::deploy::channel_steps {

struct Inputs {
  const ChannelManifests& manifests;
  bool wait;
  const std::filesystem::path& project_root;
  const std::vector<std::string>& build_files;
  compile::ProjectLanguage language;
  std::string_view deployment_name;
};

// The one entry whose raw provider value is the string `provider`, or null when there is none.
// Throws "An agent can have only one {label} channel (found: a, b)." for two or more.
const ChannelManifests::value_type* single_provider_entry(const ChannelManifests& manifests,
                                                          std::string_view provider, std::string_view label);

// Reads the entry with `read` under "{label} channel configuration is invalid." and runs the
// checks every app channel shares: name, transport, required lists and the events path.
template <class Manifest>
Manifest read_app_channel(const ChannelManifests::value_type& entry, std::string_view label,
                          Manifest (*read)(const Json&)) {
  Manifest m = with_context(fmt::format("{} channel configuration is invalid.", label), [&] { return read(entry.second); });
  if (m.name != entry.first) throw error_msg("Channel name must match its manifest key.");
  if (m.transport) throw error_msg(fmt::format("{} channels receive events directly and must not set a transport.", label));
  if (!m.required_permissions.empty() || !m.required_env.empty()) {
    throw error_msg(fmt::format("{} channel configuration must not declare requiredPermissions or requiredEnv.", label));
  }
  const auto& path = m.events_path;
  if (!path.starts_with('/') || path.find("://") != std::string::npos || path.find('?') != std::string::npos) {
    throw error_msg(fmt::format("{} channel events path must be an absolute path on the Runhall.", label));
  }
  return m;
}

// Sorts and removes duplicates.
void sort_unique(std::vector<std::string>& items);

std::optional<ResolvedGitHubChannel> resolve_github(const Inputs& in);
std::optional<ResolvedLinearChannel> resolve_linear(const Inputs& in);

}  // namespace vyr::deploy::channel_steps
