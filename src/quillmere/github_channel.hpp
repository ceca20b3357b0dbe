// The GitHub App of a deployment as Sealwick's status call reports it: the App itself, its
// installations and the installation requests that wait for an owner.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vyr::quillmere {

struct GitHubAccount {
  std::string login;
  // "Organization", "User", ...; empty when not given.
  std::string type;
};

struct GitHubApp {
  std::uint64_t id = 0;
  std::string slug;
  std::string name;
  GitHubAccount owner;
  // Permission name → access level word, in name order.
  std::map<std::string, std::string> permissions;
  // Webhook events the App subscribes to, in the order given.
  std::vector<std::string> events;
  std::optional<std::uint64_t> bot_id;
  std::optional<std::string> webhook_url;
};

struct GitHubInstallation {
  std::uint64_t id = 0;
  GitHubAccount account;
  // "all" or "selected"; empty when not given.
  std::string repository_selection;
  // "owner/name" entries, in the order given.
  std::vector<std::string> repositories;
  bool repositories_truncated = false;
  // The permissions the installation has accepted: name → access level word.
  std::map<std::string, std::string> permissions;
  std::optional<std::string> suspended_at;
  std::optional<std::string> settings_url;
};

struct GitHubInstallationRequest {
  GitHubAccount account;
  std::optional<GitHubAccount> requester;
};

struct GitHubChannelStatus {
  GitHubApp app;
  std::vector<GitHubInstallation> installations;
  std::vector<GitHubInstallationRequest> installation_requests;
};

}  // namespace vyr::quillmere
