// Answers of Quirehold and of the platform's agent look-up for the fake server. Paths are
// relative to the platform API base (the fake server's base URL in tests).
#pragma once

#include <string>
#include <vector>

#include "support/fake_server.hpp"

namespace vyr::test::quirehold {

inline constexpr const char* kAgentsPath = "/api/v1/agents";
inline constexpr const char* kTaggingsPath = "/api/v1/workspaces/current/taggings";

// The GET path of a repo of the caller's own owner.
std::string repo_path(const std::string& repo);

// {"repo": {"id": id, "name": ..., "tags": tags}}.
Answer repo(const std::string& id, const std::vector<std::string>& tags);

// {"items": [{"id": "agent-1", "tag_value_id": ...}]}, or an empty list without a tag value.
Answer agents_with_tag(const std::string& tag_value_id);

// The directory read of a repo that holds what one commit wrote into an empty repo: the file
// entries of `commit_body` (a commit request's body; deleted paths left out) at `commit_hash`.
Answer directory_after_commit(const Json& commit_body, const std::string& commit_hash);

}  // namespace vyr::test::quirehold

namespace vyr::test::quirehold {

// Optional answers for everything a deploy does around its build when the project needs nothing
// new remotely: the repo `repo` exists and is managed, holds no files and takes a commit; the
// deployed runtime (the server itself) has no crons and takes new ones; there are no recipe
// snapshots. Answers scripted on the same routes before these are used first.
void serve_quiet_remote_state(FakeServer& server, const std::string& repo);

}  // namespace vyr::test::quirehold
