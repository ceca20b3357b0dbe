// The Apps that Sealwick holds for a deployment (a GitHub App, a Linear app): listed by their
// owner and deleted by id, for the channel set-ups and for `vyr delete`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/platform_client.hpp"
#include "util/json.hpp"

namespace vyr::quillmere {

// An App's address on its provider's site.
struct AppMetadata {
  std::string slug;
  std::string html_url;
  bool operator==(const AppMetadata&) const = default;
};

// One App registered with Sealwick. Members it does not name are ignored.
struct SealwickApp {
  std::string id;
  // "github", ...; empty when not given.
  std::string provider;
  // "manifest", "existing", ...; empty when not given.
  std::string source;
  std::string slug;
  // The provider's own id of the App; none while the App exists only at Sealwick.
  std::optional<std::string> app_id;
  // The webhook URL Sealwick last set for the App (the manifest's "webhook_url"); empty when
  // there is no manifest or no URL in it.
  std::string manifest_webhook_url;
  std::optional<AppMetadata> app_metadata;
  // Apps that earlier failed attempts left at the provider, oldest first.
  std::vector<AppMetadata> stranded_apps;
  std::optional<std::string> connection_id;
  bool operator==(const SealwickApp&) const = default;
};

// Reads one App record. Throws the reader's error (a missing "id" or "slug", a member of the
// wrong type, a member named twice) without context.
SealwickApp sealwick_app_from_json(const Json& value);

// The Apps whose owner is `owner_id`; none when Sealwick answered 404 (no App listing on this
// platform). Throws the request errors, or "failed to decode the agent's apps".
std::optional<std::vector<SealwickApp>> list_sealwick_apps(const PlatformClient& client, std::string_view owner_id);

// "/v1/sealwick/apps/{id}". Throws the error of uuid_path_segment.
std::string sealwick_app_path(std::string_view app_id);

// DELETE of the App: true when deleted, false when Sealwick answered 404.
bool delete_sealwick_app(const PlatformClient& client, std::string_view app_id);

}  // namespace vyr::quillmere
