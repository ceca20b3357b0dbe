// Answers of the platform's sandbox service for the fake server. Paths are relative to the
// platform API base (the fake server's base URL in tests).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/fake_server.hpp"

namespace vyr::test::sandboxes {

inline constexpr const char* kSnapshotsPath = "/v2/sandboxes/snapshots";
inline constexpr const char* kBoxesPath = "/v2/sandboxes/boxes";

// {"id": id, "name": name, "status": status}, members left out when none.
Json snapshot(const std::string& id, const std::optional<std::string>& name,
              const std::optional<std::string>& status = std::nullopt);
Answer snapshot_answer(const std::string& id, const std::optional<std::string>& status);
// {"snapshots": [...]}.
Answer snapshot_page(std::vector<Json> snapshots);
// `count` snapshots named "{prefix}{first}", "{prefix}{first + 1}", ...
std::vector<Json> numbered_snapshots(const std::string& prefix, int first, int count);

// One bake of a recipe from a Docker image that goes well: the sandbox probe (answered every
// time), the base snapshot "b1", the builder `builder` (removed before and after) with its data
// plane at "{server}/dp" where the setup script exits 0, and the captured snapshot "s1". The
// snapshot list is left to the caller.
void serve_image_bake(FakeServer& server, const std::string& builder);

}  // namespace vyr::test::sandboxes
