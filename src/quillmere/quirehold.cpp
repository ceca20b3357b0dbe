/*
 * Talks to Quirehold through a QuireholdClient that new_quirehold_client checks and builds. Every
 * request then goes through quirehold_raw_request, which joins the client's base URL with a path
 * and gives transport failures a context naming the method and path. probe_quirehold_repo reads
 * one repo and checks its tags, list_agent_repo_handles pages through the listing, and
 * delete_quirehold_repo removes a repo's directories under the client's path prefix.
 * link_quirehold_repo asks the platform for the agent bound to a source id, reads the repo's id
 * from Quirehold and posts a tagging that joins the two; its LinkFailure decides whether a failure
 * warns or throws. Non-2xx answers become ApiErrors built from their bodies, except the 404s that
 * probe and delete read as an absent repo.
 */
#include "quillmere/quirehold.hpp"

#include <chrono>

#include "cli_output/log_lines.hpp"
#include "quillmere/api_error.hpp"
#include "quillmere/path_segment.hpp"
#include "quillmere/platform_urls.hpp"
#include "util/url.hpp"
#include "util/utf8.hpp"

namespace vyr::quillmere {

namespace {

// Any 2xx counts: 204 passes, while 199 and 300 do not.
bool is_success_status(std::uint16_t status) { return status >= 200 && status < 300; }

// The handle goes through encode_path_segment as a single path segment, and '-' stands for the
// caller's own owner.
std::string repo_path(std::string_view repo) { return "/api/v1/repos/-/" + encode_path_segment(repo); }

// True only for an object whose "repo" member is an object with a "tags" array holding exactly
// kManagedRepoTag. A body that is not JSON, or has any other shape, counts as untagged instead of
// failing, so the probe reports Unmanaged.
bool has_managed_tag(std::string_view body) {
  Json value;
  try {
    value = parse_json(body);
  } catch (const Error&) {
    return false;
  }
  if (!value.is_object()) return false;
  auto repo = value.find("repo");
  if (repo == value.end() || !repo->is_object()) return false;
  auto tags = repo->find("tags");
  if (tags == repo->end() || !tags->is_array()) return false;
  // Tags that are not strings are skipped, not rejected.
  for (const Json& tag : *tags) {
    if (tag.is_string() && tag.get_ref<const std::string&>() == kManagedRepoTag) return true;
  }
  return false;
}

// Returns quietly when there is nothing to link: no lookup result, no items, a first item that is
// not an object, or a missing or null tag_value_id. A malformed answer throws, and
// link_quirehold_repo turns that into a warning or a failure.
void link_repo(const PlatformClient& platform, const QuireholdClient& quirehold, std::string_view source_id,
               std::string_view repo) {
  const std::string api_base = platform_api_url(platform);
  auto agents = platform_lookup(platform, api_base, http::Method::Get, "/api/v1/agents",
                                {{"runtime_binding_source_id", std::string(source_id)}, {"source_type", "VYR"}});
  // An empty result from platform_lookup ends the link without error.
  if (!agents) return;
  auto items = agents->is_object() ? agents->find("items") : agents->end();
  if (!agents->is_object() || items == agents->end() || !items->is_array()) {
    throw error_msg("Agent lookup response has no items array");
  }
  // Only the first agent is used when several share the source id.
  if (items->empty()) return;
  const Json& first = items->front();
  if (!first.is_object()) return;
  auto tag = first.find("tag_value_id");
  if (tag == first.end() || tag->is_null()) return;
  // A tag that is present must be a non-empty string; a number or "" is an error here, not a skip.
  if (!tag->is_string() || tag->get_ref<const std::string&>().empty()) {
    throw error_msg("Agent lookup response has an invalid tag_value_id");
  }

  PlatformAnswer answer = quirehold_request(quirehold, http::Method::Get, repo_path(repo));
  if (!is_success_status(answer.status)) throw api_error_from_body(answer.status, answer.body);
  Json repo_json = decode_json_body(answer.body, "Quirehold repo");
  // With no "repo" member a null Json is passed on, so required_json_string throws "Quirehold
  // repo: response missing string field 'id'".
  const Json repo_member = repo_json.is_object() && repo_json.contains("repo") ? repo_json["repo"] : Json();
  const std::string repo_id = required_json_string(repo_member, "id", "Quirehold repo");

  Json tagging = Json::object();
  // The tag value is copied as the lookup gave it, and the resource is the repo's id, not its
  // handle.
  tagging["tag_value_id"] = *tag;
  tagging["resource_type"] = "agent";
  tagging["resource_id"] = repo_id;
  PlatformAnswer tagged =
      quirehold_request(quirehold, http::Method::Post, "/api/v1/workspaces/current/taggings", tagging);
  if (!is_success_status(tagged.status)) throw api_error_from_body(tagged.status, tagged.body);
}

}  // namespace

QuireholdClient new_quirehold_client(HttpClientFactory& factory, std::string_view base_url,
                                     std::string_view host_url, std::string api_key,
                                     std::optional<std::string> workspace_id,
                                     const std::vector<http::OriginCredentials>& credentials) {
  if (base_url.empty()) throw error_msg("Quirehold base URL is required");
  auto parsed = parse_url(base_url);
  // A string that parse_url cannot read gets the reason "not an absolute URL" under the
  // invalid-URL context.
  if (!parsed) throw error_msg("not an absolute URL").context("Quirehold base URL is invalid");
  if (!parsed->is_web()) throw error_msg("Quirehold base URL must use http or https");
  std::optional<http::Client> http;
  try {
    http.emplace(build_http_client(factory, std::chrono::seconds(30), credentials));
  } catch (Error& e) {
    throw std::move(e).context("failed to build Quirehold HTTP client");
  }
  std::string base(base_url);
  while (base.ends_with('/')) base.pop_back();
  // The prefix depends on whether the host URL ends in an API host segment. In this file only
  // delete_quirehold_repo uses it; the other calls use fixed "/api/v1/..." paths.
  std::string prefix = ends_in_api_host_segment(host_url) ? "/api/v1/platform/quirehold" : "/v1/platform/quirehold";
  // repo_tags starts empty.
  return {std::move(base), std::move(api_key), std::move(workspace_id), std::move(*http), std::move(prefix), {}};
}

PlatformAnswer quirehold_raw_request(const QuireholdClient& client, http::Method method, std::string_view path,
                                     const QueryPairs& query, const std::optional<Json>& body) {
  // Any Error from the send carries the method and path, e.g. "GET /api/v1/repos request failed".
  return with_context(std::string(http::method_name(method)) + " " + std::string(path) + " request failed", [&] {
    return send_platform_request(client.http, method, client.base_url + std::string(path), client.api_key,
                                 client.workspace_id, query, body, false);
  });
}

PlatformAnswer quirehold_request(const QuireholdClient& client, http::Method method, std::string_view path,
                                 const std::optional<Json>& body) {
  return quirehold_raw_request(client, method, path, {}, body);
}

QuireholdRepoState probe_quirehold_repo(const QuireholdClient& client, std::string_view repo) {
  PlatformAnswer answer = quirehold_request(client, http::Method::Get, repo_path(repo));
  // 404 is read as a repo that does not exist, before the general status check would turn it into
  // an error.
  if (answer.status == 404) return QuireholdRepoState::Absent;
  if (!is_success_status(answer.status)) throw api_error_from_body(answer.status, answer.body);
  return has_managed_tag(answer.body) ? QuireholdRepoState::Managed : QuireholdRepoState::Unmanaged;
}

std::vector<std::string> list_agent_repo_handles(const QuireholdClient& client, const RepoListLimits& limits) {
  std::vector<std::string> handles;
  std::size_t offset = 0;
  std::string previous_page;
  for (std::size_t pages = 0;; ++pages) {
    // This check runs before each request, so max_pages bounds the requests: with the default
    // 1000, the 1001st round throws instead of sending.
    if (pages == limits.max_pages) {
      throw error_msg("Quirehold repo list did not end after " + std::to_string(limits.max_pages) + " pages");
    }
    PlatformAnswer answer = quirehold_raw_request(client, http::Method::Get, "/api/v1/repos",
                                                  {{"repo_type", "agent"},
                                                   {"is_archived", "false"},
                                                   {"limit", std::to_string(limits.page_size)},
                                                   {"offset", std::to_string(offset)}},
                                                  std::nullopt);
    if (!is_success(answer.status)) throw api_error_from_body(answer.status, answer.body);
    Json value = decode_json_body(answer.body, "/api/v1/repos");
    const Json* repos = nullptr;
    if (value.is_object()) {
      auto it = value.find("repos");
      if (it != value.end() && it->is_array()) repos = &*it;
    }
    // A missing or non-array "repos" counts as an empty page, which is short and ends the listing.
    const std::size_t count = repos ? repos->size() : 0;
    std::string this_page;
    if (repos) {
      for (const Json& repo : *repos) {
        auto handle = repo.is_object() ? repo.find("repo_handle") : repo.end();
        // Entries without a string repo_handle are left out of the result but still count toward
        // the page size and the offset.
        if (handle == repo.end() || !handle->is_string()) continue;
        // The page's handles joined by newlines form its fingerprint for the repeat check below.
        this_page += handle->get<std::string>() + '\n';
        handles.push_back(handle->get<std::string>());
      }
    }
    // A short page is the last one, and it is never checked for a repeat.
    if (count < limits.page_size) break;
    // A full page equal to the one before means the offset had no effect; without this check the
    // loop would run up to max_pages.
    if (this_page == previous_page) {
      throw error_msg("Quirehold repo list repeated a page at offset " + std::to_string(offset) +
                      "; the server ignores paging");
    }
    previous_page = std::move(this_page);
    offset += count;
    auto total = value.find("total");
    // Stops without another request once the reported total is no more than the number read. With
    // page_size 100, a total of 100 ends after the first page, while a total of 150 asks for
    // offset 100 and ends on that short page of 50.
    if (total != value.end() && total->is_number() && !(total->get<double>() > static_cast<double>(offset))) break;
  }
  return handles;
}

bool delete_quirehold_repo(const QuireholdClient& client, std::string_view repo) {
  // Unlike the probe, the delete uses the client's path prefix and targets the repo's directories.
  PlatformAnswer answer = quirehold_request(
      client, http::Method::Delete, client.path_prefix + "/repos/-/" + encode_path_segment(repo) + "/directories");
  // A repo that is already gone returns false instead of failing, so a second delete does not
  // throw.
  if (answer.status == 404) return false;
  if (!is_success(answer.status)) throw api_error_from_body(answer.status, answer.body);
  return true;
}

std::string required_json_string(const Json& value, std::string_view field, std::string_view what) {
  // Only a string member is accepted. An empty string is returned as it is, while a number or null
  // falls through to the error.
  if (value.is_object()) {
    auto it = value.find(field);
    if (it != value.end() && it->is_string()) return it->get<std::string>();
  }
  throw error_msg(std::string(what) + ": response missing string field '" + std::string(field) + "'");
}

void link_quirehold_repo(const Terminal& terminal, const PlatformClient& platform, const QuireholdClient& quirehold,
                         std::string_view source_id, std::string_view repo, LinkFailure on_failure) {
  // Only Error is caught; other exceptions pass through whatever on_failure is.
  try {
    link_repo(platform, quirehold, source_id, repo);
  } catch (Error& e) {
    // The repo is named after the deployment, which `vyr prepare` reads from the platform.
    const std::string shown_repo = escape_control_chars(repo);
    // With Fail the error keeps its chain under the new context. With Warn the chain is logged
    // with line breaks kept and other control characters escaped.
    if (on_failure == LinkFailure::Fail) {
      throw std::move(e).context("failed to link Quirehold repo '" + shown_repo + "' to its Quillmere agent");
    }
    cli_output::log_warning(terminal, "Could not link Quirehold repo '" + shown_repo +
                                          "' to its Quillmere agent: " +
                                          escape_control_chars(e.chain_text(), LineBreaks::Keep) +
                                          ". Deploy will continue.");
  }
}

}  // namespace vyr::quillmere
