// Answers of the deployment-host API for the fake server: deployment lists and log pages.
// Paths are relative to the deployment-host base (the fake server's base URL in tests).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_server.hpp"

namespace vyr::test::deployments {

inline constexpr const char* kListPath = "/v2/deployments";

// PUT path of the build-artifact report of a revision.
std::string build_artifacts_path(const std::string& deployment_id, const std::string& revision_id);

// POST path of a deployment's log pages.
std::string logs_path(const std::string& deployment_id);

// {"id": id, "name": name}, with `extra` members after them.
Json deployment(const std::string& id, const std::string& name, const Json& extra = Json::object());

// A list answer: {"resources": [...]}.
Answer list(std::vector<Json> resources);

// One log entry; members left out when none. A timestamp is Unix milliseconds or a text.
Json log_entry(const std::optional<std::string>& id, const std::optional<Json>& timestamp,
               const std::optional<std::string>& level, const std::string& message);
// {"logs": [...], "next_offset": null}.
Answer log_page(std::vector<Json> entries);

}  // namespace vyr::test::deployments
