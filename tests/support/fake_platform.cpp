/*
 * Simulates the platform's REST API in memory for a FakeServer. Once it is constructed, every
 * request the server hands over is routed by method and percent-decoded path segments to one
 * handler per area: deployments, repos, sandboxes with snapshots, registries, crons, and
 * connections with apps. Each area keeps its records in a std::map, so listings come back in key
 * order. Create and delete requests change those maps, so later requests, state() and the
 * accessors all see the change. Tests can seed records with the add_ methods before running a
 * program and read the outcome afterwards.
 */
#include "support/fake_platform.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace vyr::test {

namespace {

// The path's segments, each percent-decoded.
std::vector<std::string> segments(std::string_view path) {
  // Splits on '/' first and then decodes each segment on its own, so an encoded slash (%2F) stays
  // inside its segment.
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view raw = path.substr(at, slash - at);
    std::string part;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // Only a '%' followed by two hex digits is decoded; any other '%' is kept as it is.
      if (raw[i] == '%' && i + 2 < raw.size() && hex_digit_value(raw[i + 1]) >= 0 &&
          hex_digit_value(raw[i + 2]) >= 0) {
        // Example: %2F gives 2*16+15 = 47, the '/' character.
        part += static_cast<char>(hex_digit_value(raw[i + 1]) * 16 + hex_digit_value(raw[i + 2]));
        i += 2;
      } else {
        part += raw[i];
      }
    }
    // Empty segments are dropped, so "/v2/deployments" and "//v2/deployments/" both give [v2,
    // deployments].
    if (slash > at) parts.push_back(std::move(part));
    at = slash + 1;
  }
  return parts;
}

std::string query_value(const RecordedRequest& request, const std::string& name) {
  // The first pair with that name wins; a missing name gives "".
  for (const auto& [key, value] : RecordedRequest::form_pairs(request.query)) {
    if (key == name) return value;
  }
  return "";
}

std::size_t query_number(const RecordedRequest& request, const std::string& name, std::size_t fallback) {
  std::string text = query_value(request, name);
  // A missing or empty value gives the fallback; non-numeric text makes std::stoul throw.
  return text.empty() ? fallback : std::stoul(text);
}

bool starts(const std::vector<std::string>& parts, std::initializer_list<std::string_view> head) {
  // A path shorter than the head can't match, and this also keeps the indexing below in range.
  if (parts.size() < head.size()) return false;
  std::size_t i = 0;
  for (auto word : head) {
    if (parts[i++] != word) return false;
  }
  return true;
}

Answer ok(const Json& body) { return Answer::json_of(200, body); }
Answer not_found() { return Answer::json(404, R"({"detail":"not found"})"); }
Answer no_content() { return Answer::empty(204); }

// The values of `items` whose "name" contains `needle`, one page of them.
Json page_of(const std::map<std::string, Json>& items, const std::string& needle, std::size_t offset, std::size_t limit) {
  Json page = Json::array();
  std::size_t seen = 0;
  for (const auto& [key, item] : items) {
    // An item without a name counts as "", which only an empty needle matches; an empty needle
    // matches every item.
    if (item.value("name", "").find(needle) == std::string::npos) continue;
    // The offset counts matching items only: with matches a, b, c, d, offset 1 and limit 2 give b
    // and c.
    if (seen++ < offset) continue;
    if (page.size() == limit) break;
    page.push_back(item);
  }
  return page;
}

std::vector<std::string> keys_of(const std::map<std::string, Json>& items) {
  std::vector<std::string> keys;
  for (const auto& [key, item] : items) keys.push_back(key);
  return keys;
}

// The text member `field` of every item, in key order.
std::vector<std::string> field_of(const std::map<std::string, Json>& items, const char* field) {
  std::vector<std::string> values;
  // at() throws if an item lacks the field; the add_ methods set name and slug on every record
  // they make.
  for (const auto& [key, item] : items) values.push_back(item.at(field).get<std::string>());
  return values;
}

}  // namespace

FakePlatform::FakePlatform(FakeServer& server) : m_server(server), m_base(server.base_url()) {
  // The handler captures this, so the server calls back into this object; answer() returns nullopt
  // for requests it does not model.
  m_server.respond_with([this](const RecordedRequest& request) { return answer(request); });
}

// Hands the server a null handler in place of the one that points at this object.
FakePlatform::~FakePlatform() { m_server.respond_with(nullptr); }

// Counters are per kind and start at 1: the first deployment is dep-1 and the first snapshot is
// snap-1.
std::string FakePlatform::next_id(const std::string& kind) { return kind + "-" + std::to_string(++m_counters[kind]); }

std::string FakePlatform::next_uuid() {
  // Connections and apps share one counter; the first id ends in 000000000001, zero-padded to 12
  // digits.
  return fmt::format("00000000-0000-4000-8000-{:012d}", ++m_uuids);
}

std::string FakePlatform::add_deployment(const std::string& name, const Json& extra) {
  std::string id = next_id("dep");
  // The url is the fake server's base, so requests to a deployed runtime come back here; members
  // of extra overwrite these.
  Json record = {{"id", id}, {"name", name}, {"url", m_base}};
  for (const auto& [key, value] : extra.items()) record[key] = value;
  m_deployments[id] = record;
  return id;
}

void FakePlatform::add_repo(const std::string& handle, const std::vector<std::string>& tags) {
  // Keyed by handle, so adding a handle again replaces the repo and empties its files; without a
  // commit_hash, directory reads report c0.
  m_repos[handle] = {{"repo_handle", handle}, {"tags", tags}, {"files", Json::object()}};
}

void FakePlatform::add_sandbox(const std::string& name, const std::string& status) {
  // Keyed by name; the dataplane URL leads to /dp on this server, whose execute call always
  // answers exit code 0.
  m_sandboxes[name] = {{"name", name}, {"status", status}, {"dataplane_url", m_base + "/dp"}};
}

std::string FakePlatform::add_snapshot(const std::string& name, bool in_use) {
  std::string id = next_id("snap");
  m_snapshots[id] = {{"id", id}, {"name", name}, {"status", "ready"}, {"tags", Json::array({"latest"})}};
  // A snapshot marked in use refuses DELETE with 409.
  if (in_use) m_snapshots_in_use.insert(id);
  return id;
}

void FakePlatform::add_registry(const std::string& name) {
  // Keyed by name, though each add draws a new reg- id; the registry routes look records up by
  // that name.
  m_registries[name] = {{"id", next_id("reg")}, {"name", name}, {"url", "registry.example/team"}};
}

std::string FakePlatform::add_cron(const Json& metadata) {
  std::string id = next_id("cron");
  // Each cron is stored under a fresh id, with its metadata as given.
  m_crons[id] = {{"cron_id", id}, {"metadata", metadata}};
  return id;
}

std::string FakePlatform::add_connection(const std::string& slug) {
  std::string id = next_uuid();
  m_connections[id] = {{"id", id}, {"slug", slug}, {"credential", {{"kind", "secret"}}}};
  return id;
}

std::string FakePlatform::add_app(const std::string& owner_id, const std::string& provider, const std::string& slug,
                                  const Json& extra) {
  std::string id = next_uuid();
  // owner_id is what the app listing filters on; extra members may overwrite it and the other
  // fields.
  Json app = {{"id", id}, {"provider", provider}, {"slug", slug}, {"owner_id", owner_id}};
  for (const auto& [key, value] : extra.items()) app[key] = value;
  m_apps[id] = app;
  return id;
}

// Deployments are cut down to id and name, and crons are kept whole; the other areas give only
// their map keys, which are names for repos, sandboxes and registries but ids for snapshots,
// connections and apps.
Json FakePlatform::state() const {
  Json crons = Json::array();
  for (const auto& [id, cron] : m_crons) crons.push_back(cron);
  Json deployments = Json::array();
  for (const auto& [id, d] : m_deployments) deployments.push_back({{"id", id}, {"name", d.at("name")}});
  return {{"deployments", deployments},         {"repos", keys_of(m_repos)},
          {"sandboxes", keys_of(m_sandboxes)}, {"snapshots", keys_of(m_snapshots)},
          {"registries", keys_of(m_registries)}, {"crons", crons},
          {"connections", keys_of(m_connections)}, {"apps", keys_of(m_apps)}};
}

// In id order as std::map sorts text, so dep-10 comes before dep-2.
std::vector<std::string> FakePlatform::deployment_names() const { return field_of(m_deployments, "name"); }

std::vector<std::string> FakePlatform::repos() const { return keys_of(m_repos); }
std::vector<std::string> FakePlatform::sandboxes() const { return keys_of(m_sandboxes); }
std::vector<std::string> FakePlatform::registries() const { return keys_of(m_registries); }
std::size_t FakePlatform::crons() const { return m_crons.size(); }

std::vector<std::string> FakePlatform::snapshot_names() const { return field_of(m_snapshots, "name"); }
std::vector<std::string> FakePlatform::connection_slugs() const { return field_of(m_connections, "slug"); }

std::optional<Answer> FakePlatform::answer(const RecordedRequest& request) {
  // Exact paths are matched first; after that, the first matching segment prefix picks the area
  // handler.
  const auto parts = segments(request.path);
  const std::string& m = request.method;
  if (m == "GET" && request.path == "/auth/public") return ok({{"qm_user_id", "u-1"}, {"organization_id", "o-1"}});
  if (m == "GET" && request.path == "/api/v1/workspaces") return ok(Json::array());
  if (m == "GET" && (request.path == "/api/v1/orgs/current" || request.path == "/api/v1/agents")) return not_found();
  // Any PUT under /bucket, such as an upload URL from the deployments handler, gets an empty 200.
  if (m == "PUT" && starts(parts, {"bucket"})) return Answer::empty(200);
  if (m == "POST" && request.path == "/dp/execute") return ok({{"exit_code", 0}});
  if (starts(parts, {"v2", "deployments"})) return deployments(request, parts);
  if (starts(parts, {"api", "v2", "sandboxes", "registries"})) return registries(request, parts);
  if (starts(parts, {"v2", "sandboxes"})) return sandboxes(request, parts);
  if (starts(parts, {"runs", "crons"})) return crons(request, parts);
  if (starts(parts, {"v1", "sealwick"})) return sealwick(request, parts);
  // The repo routes and the directory routes under both quirehold prefixes share one handler.
  if (starts(parts, {"api", "v1", "repos"}) || starts(parts, {"v1", "platform", "quirehold"}) ||
      starts(parts, {"api", "v1", "platform", "quirehold"})) {
    return quirehold(request, parts);
  }
  return std::nullopt;
}

std::optional<Answer> FakePlatform::deployments(const RecordedRequest& request, const std::vector<std::string>& parts) {
  const std::string& m = request.method;
  // Two segments means the /v2/deployments collection itself.
  if (parts.size() == 2) {
    if (m == "GET") {
      std::string name = query_value(request, "name_contains");
      std::string agent = query_value(request, "agent_id");
      std::string environment = query_value(request, "agent_environment");
      Json resources = Json::array();
      for (const auto& [id, d] : m_deployments) {
        // With agent_id set, both agent_id and agent_environment must equal the query values, and
        // an absent environment matches only records with an empty one; otherwise name_contains is
        // a substring test, and an empty one lists every deployment.
        bool match = agent.empty() ? d.value("name", "").find(name) != std::string::npos
                                   : d.value("agent_id", "") == agent && d.value("agent_environment", "") == environment;
        if (match) resources.push_back(d);
      }
      return ok({{"resources", resources}});
    }
    if (m == "POST") {
      Json body = request.json();
      std::string id;
      if (body.contains("agent")) {
        const Json& target = body["agent"];
        std::string env = target.value("environment", "");
        std::string agent = target.value("agent_id", "");
        // Production takes the agent id as the name and other environments take agent-environment,
        // so agent a1 in staging becomes a1-staging.
        id = add_deployment(env == "production" ? agent : agent + "-" + env,
                            {{"agent_id", agent}, {"agent_environment", env}});
      } else {
        // A body with neither agent nor name creates a deployment named "".
        id = add_deployment(body.value("name", ""));
      }
      return Answer::json_of(201, m_deployments[id]);
    }
    return std::nullopt;
  }
  auto it = m_deployments.find(parts[2]);
  // An unknown id gives 404 whatever the method or subpath.
  if (it == m_deployments.end()) return not_found();
  const std::string id = parts[2];
  if (parts.size() == 3) {
    // PATCH changes nothing and returns the stored record.
    if (m == "GET" || m == "PATCH") return ok(it->second);
    if (m == "DELETE") {
      m_deployments.erase(it);
      return no_content();
    }
    return std::nullopt;
  }
  // Here parts has at least four segments, since two and three are handled above.
  if (m == "POST" && parts[3] == "upload-url") {
    // The upload URL leads back to this server's /bucket/<id>, which answer() accepts.
    return ok({{"upload_url", m_base + "/bucket/" + id}, {"object_path", "gs://bucket/" + id}});
  }
  if (m == "GET" && parts[3] == "revisions") {
    // Every deployment lists one revision, rev-1, and any revision id reports DEPLOYED.
    if (parts.size() == 4) return ok({{"resources", Json::array({Json{{"id", "rev-1"}}})}});
    return ok({{"id", parts[4]}, {"status", "DEPLOYED"}});
  }
  return std::nullopt;
}

std::optional<Answer> FakePlatform::quirehold(const RecordedRequest& request, const std::vector<std::string>& parts) {
  const std::string& m = request.method;
  // "/api/v1/repos" (listing, create) and "/api/v1/repos/-/{handle}" (probe).
  if (starts(parts, {"api", "v1", "repos"})) {
    if (parts.size() == 3 && m == "GET") {
      std::size_t offset = query_number(request, "offset", 0);
      std::size_t limit = query_number(request, "limit", 100);
      Json repos = Json::array();
      std::size_t seen = 0;
      for (const auto& [handle, repo] : m_repos) {
        // Repos before the offset or past the limit are skipped, but total counts all repos; 5
        // repos with offset 2 and limit 2 give the third and fourth, with total 5.
        if (seen++ < offset || repos.size() == limit) continue;
        repos.push_back({{"repo_handle", handle}});
      }
      return ok({{"repos", repos}, {"total", m_repos.size()}});
    }
    if (parts.size() == 3 && m == "POST") {
      Json body = request.json();
      std::string handle = body.value("repo_handle", "");
      // A taken handle gives 409 and leaves the existing repo as it was.
      if (m_repos.contains(handle)) return Answer::json(409, R"({"detail":"exists"})");
      add_repo(handle, body.value("tags", std::vector<std::string>{}));
      return Answer::json_of(201, {{"repo_handle", handle}});
    }
    // Five segments, /api/v1/repos/-/{handle}, with the handle last.
    if (parts.size() == 5 && m == "GET") {
      auto it = m_repos.find(parts[4]);
      if (it == m_repos.end()) return not_found();
      return ok({{"repo", {{"id", "repo-" + parts[4]}, {"name", parts[4]}, {"tags", it->second["tags"]}}}});
    }
    return std::nullopt;
  }
  // "{prefix}/repos/-/{handle}/directories[/commits]".
  std::size_t at = parts[0] == "api" ? 4 : 3;
  if (parts.size() < at + 4 || parts[at] != "repos" || parts[at + 3] != "directories") return std::nullopt;
  auto it = m_repos.find(parts[at + 2]);
  if (it == m_repos.end()) return not_found();
  Json& repo = it->second;
  if (parts.size() == at + 4) {
    // Reads report c0 as the commit until the first commit sets one.
    if (m == "GET") return ok({{"commit_hash", repo.value("commit_hash", "c0")}, {"files", repo["files"]}});
    if (m == "DELETE") {
      m_repos.erase(it);
      return ok(Json::object());
    }
    return std::nullopt;
  }
  if (m == "POST" && parts[at + 4] == "commits") {
    const Json files = request.json().value("files", Json::object());
    // Files merge by path, so a committed path overwrites the stored one and all others are kept;
    // the new hash comes from one commit counter shared by all repos.
    for (const auto& [path, file] : files.items()) repo["files"][path] = file;
    repo["commit_hash"] = next_id("commit");
    return ok({{"commit_hash", repo["commit_hash"]}});
  }
  return std::nullopt;
}

std::optional<Answer> FakePlatform::sandboxes(const RecordedRequest& request, const std::vector<std::string>& parts) {
  const std::string& m = request.method;
  // The path needs at least v2/sandboxes/<kind>.
  if (parts.size() < 3) return std::nullopt;
  const std::string& kind = parts[2];
  if (kind == "boxes") {
    if (parts.size() == 3 && m == "GET") {
      return ok({{"sandboxes", page_of(m_sandboxes, query_value(request, "name_contains"),
                                       query_number(request, "offset", 0), query_number(request, "limit", 100))}});
    }
    if (parts.size() == 3 && m == "POST") {
      std::string name = request.json().value("name", "");
      // An existing name is replaced by a fresh record with add_sandbox's default status.
      add_sandbox(name);
      return ok(m_sandboxes[name]);
    }
    if (parts.size() == 4 && parts[3] == "batch-delete" && m == "POST") {
      Json deleted = Json::array();
      Json skipped = Json::array();
      // Each name is either deleted or reported as skipped; a name listed twice is deleted once
      // and then skipped as not found.
      for (const auto& name : request.json().value("names", std::vector<std::string>{})) {
        if (m_sandboxes.erase(name)) {
          deleted.push_back(name);
        } else {
          skipped.push_back({{"name", name}, {"reason", "not found"}});
        }
      }
      return ok({{"deleted", deleted}, {"skipped", skipped}});
    }
    if (parts.size() == 4 && m == "DELETE") return m_sandboxes.erase(parts[3]) ? no_content() : not_found();
    if (parts.size() == 5 && parts[4] == "snapshot" && m == "POST") {
      // Snapshotting needs an existing sandbox, and the new snapshot is never marked in use.
      if (!m_sandboxes.contains(parts[3])) return not_found();
      std::string id = add_snapshot(request.json().value("name", ""));
      return ok(m_snapshots[id]);
    }
    return std::nullopt;
  }
  if (kind == "snapshots") {
    if (parts.size() == 3 && m == "GET") {
      return ok({{"snapshots", page_of(m_snapshots, query_value(request, "name_contains"),
                                       query_number(request, "offset", 0), query_number(request, "limit", 100))}});
    }
    if (parts.size() == 3 && m == "POST") {
      std::string id = add_snapshot(request.json().value("name", ""));
      return ok(m_snapshots[id]);
    }
    // Only /v2/sandboxes/snapshots/<id> remains, looked up by snapshot id.
    if (parts.size() != 4) return std::nullopt;
    auto it = m_snapshots.find(parts[3]);
    if (it == m_snapshots.end()) return not_found();
    if (m == "GET") return ok(it->second);
    if (m == "DELETE") {
      // An in-use snapshot answers 409 and stays.
      if (m_snapshots_in_use.contains(parts[3])) return Answer::json(409, R"({"detail":"in use"})");
      m_snapshots.erase(it);
      return no_content();
    }
  }
  return std::nullopt;
}

std::optional<Answer> FakePlatform::registries(const RecordedRequest& request, const std::vector<std::string>& parts) {
  const std::string& m = request.method;
  // Four segments means the registries collection, where POST creates a registry by name.
  if (parts.size() == 4 && m == "POST") {
    std::string name = request.json().value("name", "");
    add_registry(name);
    return ok(m_registries[name]);
  }
  if (parts.size() != 5) return std::nullopt;
  // The last segment is looked up as a registry name, not the reg- id.
  auto it = m_registries.find(parts[4]);
  if (it == m_registries.end()) return not_found();
  // PATCH returns the record unchanged.
  if (m == "GET" || m == "PATCH") return ok(it->second);
  if (m == "DELETE") {
    m_registries.erase(it);
    return no_content();
  }
  return std::nullopt;
}

std::optional<Answer> FakePlatform::crons(const RecordedRequest& request, const std::vector<std::string>& parts) {
  const std::string& m = request.method;
  // Search reads offset and limit from the JSON body, not the query, and answers with a bare array
  // in cron id order.
  if (parts.size() == 3 && parts[2] == "search" && m == "POST") {
    Json body = request.json();
    std::size_t offset = body.value("offset", std::size_t{0});
    std::size_t limit = body.value("limit", std::size_t{100});
    Json page = Json::array();
    std::size_t seen = 0;
    for (const auto& [id, cron] : m_crons) {
      if (seen++ < offset || page.size() == limit) continue;
      page.push_back(cron);
    }
    return ok(page);
  }
  // Two segments: POST /runs/crons creates a cron from the body's metadata.
  if (parts.size() == 2 && m == "POST") {
    std::string id = add_cron(request.json().value("metadata", Json::object()));
    return ok(m_crons[id]);
  }
  if (parts.size() == 3 && m == "DELETE") return m_crons.erase(parts[2]) ? no_content() : not_found();
  return std::nullopt;
}

std::optional<Answer> FakePlatform::sealwick(const RecordedRequest& request, const std::vector<std::string>& parts) {
  const std::string& m = request.method;
  if (parts.size() < 3) return std::nullopt;
  const std::string& kind = parts[2];
  // Every listing is a single page holding all items and a null next_cursor.
  auto page = [](const std::map<std::string, Json>& items) {
    Json list = Json::array();
    for (const auto& [id, item] : items) list.push_back(item);
    return ok({{"items", list}, {"next_cursor", nullptr}});
  };
  // No OAuth providers are ever listed.
  if (kind == "oauth-providers" && m == "GET") return page({});
  // Only connections and apps have records; any other kind gets nullopt.
  std::map<std::string, Json>* items = kind == "connections" ? &m_connections : kind == "apps" ? &m_apps : nullptr;
  if (!items) return std::nullopt;
  if (parts.size() == 3 && m == "GET") {
    if (kind == "connections") return page(m_connections);
    // Apps come back as a bare array holding only those whose owner_id equals the query's; an
    // absent owner_id query matches only apps with an empty one.
    std::string owner = query_value(request, "owner_id");
    Json apps = Json::array();
    for (const auto& [id, app] : m_apps) {
      if (app.value("owner_id", "") == owner) apps.push_back(app);
    }
    return ok(apps);
  }
  // DELETE by id works for both connections and apps.
  if (parts.size() == 4 && m == "DELETE") return items->erase(parts[3]) ? no_content() : not_found();
  return std::nullopt;
}

}  // namespace vyr::test
