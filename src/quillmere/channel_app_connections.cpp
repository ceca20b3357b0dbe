/*
 * Builds slugs by plain concatenation of the prefix, the deployment id and an optional suffix; no
 * separator is added, so the prefixes carry their own trailing "/".
 */
#include "quillmere/channel_app_connections.hpp"

namespace vyr::quillmere {

std::string app_connection_slug(std::string_view prefix, std::string_view deployment_id) {
  std::string slug(prefix);
  slug += deployment_id;
  return slug;
}

std::string app_connection_slug_with_suffix(std::string_view prefix, std::string_view deployment_id,
                                            std::string_view suffix) {
  return app_connection_slug(prefix, deployment_id) + std::string(suffix);
}

}  // namespace vyr::quillmere
