// The Sealwick names of the GitHub and Linear apps that deploy sets up for a deployment, and of
// the secrets and choices stored with them: "vyr/github-app/{deployment id}" and
// "vyr/linear-app/{deployment id}", each optionally followed by a suffix that begins with "/".
// Slugs compare byte for byte: no trimming, no case folding.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vyr::quillmere {

inline constexpr std::string_view kGitHubAppPrefix = "vyr/github-app/";
inline constexpr std::string_view kLinearAppPrefix = "vyr/linear-app/";

inline constexpr std::string_view kWebhookSecretSuffix = "/webhook-secret";
inline constexpr std::string_view kBotIdSuffix = "/bot-id";
// Followed directly by the 16-hex-digit fingerprint of the webhook URL kept elsewhere.
inline constexpr std::string_view kWebhookElsewhereSuffix = "/webhook-elsewhere/";

// The App's own slug: the prefix followed directly by the deployment id, put in unchanged.
std::string app_connection_slug(std::string_view prefix, std::string_view deployment_id);

// A credential slug: the App slug followed directly by `suffix`.
std::string app_connection_slug_with_suffix(std::string_view prefix, std::string_view deployment_id,
                                            std::string_view suffix);

struct AppConnectionMatch {
  std::string id;
  std::string slug;
};

// For each suffix in order, the first connection (in list order) whose slug equals the
// credential slug of that suffix; suffixes without one are left out. `Connection` is any
// record with `id` and `slug` texts, such as the workspace's connection summaries.
template <class Connection>
std::vector<AppConnectionMatch> app_connection_ids(const std::vector<Connection>& connections,
                                                   std::string_view prefix, std::string_view deployment_id,
                                                   const std::vector<std::string_view>& suffixes) {
  std::vector<AppConnectionMatch> found;
  for (auto suffix : suffixes) {
    std::string slug = app_connection_slug_with_suffix(prefix, deployment_id, suffix);
    for (const auto& connection : connections) {
      if (connection.slug == slug) {
        found.push_back({connection.id, std::move(slug)});
        break;
      }
    }
  }
  return found;
}

// Every connection, in list order, whose slug begins with the "/webhook-elsewhere/" credential
// prefix of the deployment's GitHub App.
template <class Connection>
std::vector<const Connection*> webhook_elsewhere_connections(const std::vector<Connection>& connections,
                                                             std::string_view deployment_id) {
  const std::string prefix = app_connection_slug_with_suffix(kGitHubAppPrefix, deployment_id, kWebhookElsewhereSuffix);
  std::vector<const Connection*> found;
  for (const auto& connection : connections) {
    if (std::string_view(connection.slug).starts_with(prefix)) found.push_back(&connection);
  }
  return found;
}

}  // namespace vyr::quillmere
