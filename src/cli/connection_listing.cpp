/*
 * Turns connection summaries into text for standard output: either a pretty JSON array of objects
 * or an aligned table with escaped cells. Both go through one stdout listing writer. The table
 * sizes each padded column from its heading and the longest escaped cell.
 */
#include "cli/connection_listing.hpp"

#include <algorithm>

#include "cli_output/stdout_listing.hpp"
#include "util/json.hpp"
#include "util/utf8.hpp"

namespace vyr::cli {

namespace {

// Shown in the APP column when a connection has no OAuth app.
constexpr std::string_view kEmDash = "\xE2\x80\x94";

// oauth_provider_id is always present as a key, written as null when unset. The app slug, service
// and owner policy are left out when unset. An empty list gives an empty array.
std::string connections_json(const std::vector<quillmere::ConnectionSummary>& connections) {
  Json array = Json::array();
  for (const auto& c : connections) {
    Json entry = Json::object();
    entry["connection_id"] = c.connection_id;
    entry["slug"] = c.slug;
    entry["display_name"] = c.display_name;
    entry["kind"] = c.kind;
    entry["oauth_provider_id"] = c.oauth_provider_id ? Json(*c.oauth_provider_id) : Json();
    entry["created_at"] = c.created_at;
    entry["updated_at"] = c.updated_at;
    if (c.oauth_app_slug) entry["oauth_app_slug"] = *c.oauth_app_slug;
    if (c.service) entry["service"] = *c.service;
    if (c.owner_policy) entry["owner_policy"] = *c.owner_policy;
    array.push_back(std::move(entry));
  }
  return dump_json_pretty(array);
}

// Column widths start at the heading lengths: SLUG 4, KIND 4, APP 3, CREATED 7. A missing app
// keeps APP at 3. For example, slugs "gh" and "slack-bot" make SLUG 9 wide. UPDATED is last and
// unpadded.
std::string connections_table(const std::vector<quillmere::ConnectionSummary>& connections) {
  // Sealwick's text may reach a terminal here: no control character passes.
  struct Row {
    std::string slug, kind, app, created, updated;
  };
  std::vector<Row> rows;
  std::size_t slug_width = 4, kind_width = 4, app_width = 3, created_width = 7;
  for (const auto& c : connections) {
    Row row{escape_control_chars(c.slug), escape_control_chars(c.kind),
            c.oauth_app_slug ? escape_control_chars(*c.oauth_app_slug) : std::string(kEmDash),
            escape_control_chars(c.created_at), escape_control_chars(c.updated_at)};
    slug_width = std::max(slug_width, row.slug.size());
    kind_width = std::max(kind_width, row.kind.size());
    app_width = std::max(app_width, c.oauth_app_slug ? row.app.size() : std::size_t{3});
    created_width = std::max(created_width, row.created.size());
    rows.push_back(std::move(row));
  }
  auto line = [&](std::string_view slug, std::string_view kind, std::string_view app, std::string_view created,
                  std::string_view updated) {
    return pad_to_chars(slug, slug_width) + "  " + pad_to_chars(kind, kind_width) + "  " +
           pad_to_chars(app, app_width) + "  " + pad_to_chars(created, created_width) + "  " + std::string(updated) +
           "\n";
  };
  std::string out = line("SLUG", "KIND", "APP", "CREATED", "UPDATED");
  for (const auto& r : rows) out += line(r.slug, r.kind, r.app, r.created, r.updated);
  return out;
}

}  // namespace

// With `json` the output is always an array, even for a single connection.
void print_connections(const Terminal& terminal, const std::vector<quillmere::ConnectionSummary>& connections,
                       bool json) {
  cli_output::write_stdout_listing(terminal, json ? connections_json(connections) : connections_table(connections),
                                   "failed to write connections to stdout");
}

}  // namespace vyr::cli
