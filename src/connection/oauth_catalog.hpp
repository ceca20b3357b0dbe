// The built-in catalog of well-known OAuth services that `connections create --oauth` fills a
// provider registration from, and that `connections catalog` lists. No request lists it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "terminal.hpp"

namespace vyr::connection {

struct OAuthCatalogEntry {
  // The name --oauth accepts (lower case, hyphenated).
  std::string_view service;
  std::string_view display_name;
  std::string_view authorization_url;
  std::string_view token_url;
  // "client_secret_basic" or "client_secret_post".
  std::string_view token_endpoint_auth_method;
  // Fixed extra query parameters of the authorization request, in order.
  std::vector<std::pair<std::string_view, std::string_view>> authorization_params;
  // Requested when the user names no scope.
  std::vector<std::string_view> default_scopes;
  // The service's page where a developer registers an OAuth client.
  std::string_view client_registration_url;
};

// The 24 rows in listing order.
std::span<const OAuthCatalogEntry> oauth_catalog();

// The first row whose service equals `name` trimmed, ignoring ASCII case.
const OAuthCatalogEntry* find_catalog_service(std::string_view name);

// The 24 service names in listing order.
std::vector<std::string> catalog_service_names();

// Writes the catalog to standard output: a table (SERVICE, NAME, DEFAULT SCOPES, REGISTER AT)
// or, with `json`, a pretty JSON array of the rows. A reader that went away ends it quietly;
// another write failure throws "failed to write the OAuth catalog to stdout".
void print_catalog(const Terminal& terminal, bool json);

}  // namespace vyr::connection
