// The GitHub App of a deployment as Sealwick's status call reports it: the App itself, its
// installations and the installation requests that wait for an owner. Also the two calls on
// the App once it is registered: its status, and pointing its webhook at the deployment.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quillmere/platform_client.hpp"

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

// What the status call found. It never fails: every failure is one of these cases.
struct GitHubChannelCheck {
  enum class Kind {
    // The App as GitHub reports it.
    Found,
    // Sealwick holds the App, but GitHub has not created it yet.
    NotCreated,
    // Sealwick answered 403 or 404.
    NoApp,
    // Sealwick answered 422: GitHub refused the stored App credentials.
    CredentialsRejected,
    // Anything else; `reason` says what.
    Unchecked,
  };
  Kind kind = Kind::Unchecked;
  // Found: the "bot_id" of the answer's "app_metadata" (a decimal text), kept apart from the
  // App's own bot_id.
  std::optional<std::uint64_t> metadata_bot_id;
  // Found only.
  std::optional<GitHubChannelStatus> status;
  // Unchecked only.
  std::string reason;
};

// Reads the status answer. Throws the reader's error for a shape that is not the record's
// (a missing required member, a wrong type, null where it is not optional).
GitHubChannelCheck github_channel_check_from_json(const Json& answer);

// GET of the App (its Sealwick id, a UUID) with "include=repositories". Blocks for one request,
// which `should_cancel` may cut (the check is then Unchecked).
GitHubChannelCheck fetch_github_channel_status(const PlatformClient& client, std::string_view app_id,
                                               const std::function<bool()>& should_cancel = {});

// PATCH of the App with the manifest's "webhook_url" and "overwrite_external": true. Throws
// "the GitHub App is not set up yet" without an App id (nothing is sent), else the request's
// errors unchanged.
void set_github_app_webhook(const PlatformClient& client, const std::optional<std::string>& app_id,
                            std::string_view webhook_url);

}  // namespace vyr::quillmere
