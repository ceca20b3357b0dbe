// Quirehold, the platform's versioned store of agent instructions and skills: its client, a raw
// request with the platform's headers, the probe that tells whether an agent's repo exists and
// is managed by vyr, and the link from a repo to its platform agent after a deploy.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http_client_builder.hpp"
#include "quillmere/platform_client.hpp"
#include "terminal.hpp"

namespace vyr::quillmere {

// The tag that marks a repo vyr manages.
inline constexpr std::string_view kManagedRepoTag = "managed-cindrals";

struct QuireholdClient {
  // The platform API base, without trailing "/".
  std::string base_url;
  std::string api_key;
  std::optional<std::string> workspace_id;
  // 30-second total time-out.
  http::Client http;
  // "/api/v1/platform/quirehold" on a self-hosted platform, else "/v1/platform/quirehold".
  // Store paths are "{path_prefix}/repos/-/{repo}/...", "-" naming the caller's own owner.
  std::string path_prefix;
  // Tags added to a repo the instruction sync creates; empty unless the caller sets them (the
  // build runner's prepare step does).
  std::vector<std::string> repo_tags;
};

enum class QuireholdRepoState { Absent, Managed, Unmanaged };

// Requests to the origins of `credentials` carry them (the platform client's: in the local
// layout Quirehold is on the endpoint's own server). Throws Error: "Quirehold base URL is
// required" (empty), "Quirehold base URL is invalid" (with the reason), "Quirehold base URL must
// use http or https", "failed to build Quirehold HTTP client" (with the builder's error).
QuireholdClient new_quirehold_client(HttpClientFactory& factory, std::string_view base_url,
                                     std::string_view host_url, std::string api_key,
                                     std::optional<std::string> workspace_id,
                                     const std::vector<http::OriginCredentials>& credentials = {});

// The base followed by `path`, with the platform's headers (no auth scheme). Returns the
// status and body whatever the status; throws the HTTP client's Error with the context
// "{METHOD} {path} request failed".
PlatformAnswer quirehold_raw_request(const QuireholdClient& client, http::Method method, std::string_view path,
                                     const QueryPairs& query, const std::optional<Json>& body);
PlatformAnswer quirehold_request(const QuireholdClient& client, http::Method method, std::string_view path,
                                 const std::optional<Json>& body = std::nullopt);

// GET "/api/v1/repos/-/{repo}": Absent on 404, the ApiError of any other non-2xx status,
// Managed when the answer's repo carries the managed tag, else Unmanaged.
QuireholdRepoState probe_quirehold_repo(const QuireholdClient& client, std::string_view repo);

// Bounds on the repo listing, so that a server that ignores the offset cannot keep it going.
struct RepoListLimits {
  std::size_t page_size = 100;
  std::size_t max_pages = 1000;
};

// The handle of every agent repo of the caller that is not archived, in listing order: pages
// of GET "/api/v1/repos" (repo_type agent, is_archived false, limit, offset) until a page is
// short or the answer's "total" is reached. Throws the ApiError of a non-2xx answer, the
// decoding error, "Quirehold repo list repeated a page at offset {}" or "Quirehold repo list did
// not end after {} pages".
std::vector<std::string> list_agent_repo_handles(const QuireholdClient& client, const RepoListLimits& limits = {});

// DELETE "{path_prefix}/repos/-/{repo}/directories" (the handle escaped): true when deleted,
// false when it was already gone (404); the ApiError of any other non-2xx answer.
bool delete_quirehold_repo(const QuireholdClient& client, std::string_view repo);

// The text member `field` (an empty text counts), else the Error "{what}: response missing
// string field '{field}'".
std::string required_json_string(const Json& value, std::string_view field, std::string_view what);

// What a failed link means: deploy warns and goes on; the build runner's prepare fails.
enum class LinkFailure { Warn, Fail };

// Tags the platform agent whose runtime binding source is `source_id` onto the repo, so that the
// platform shows the repo with its agent. With Warn, every failure becomes the warning line
// "Could not link Quirehold repo '{repo}' to its Quillmere agent: {error}. Deploy will
// continue." and only a failed write of that line throws; with Fail, the failure throws with the
// context "failed to link Quirehold repo '{repo}' to its Quillmere agent".
void link_quirehold_repo(const Terminal& terminal, const PlatformClient& platform, const QuireholdClient& quirehold,
                         std::string_view source_id, std::string_view repo, LinkFailure on_failure = LinkFailure::Warn);

}  // namespace vyr::quillmere
