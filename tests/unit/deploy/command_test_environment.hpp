// The process environment of the in-process deploy and delete command tests.
#pragma once

#include "env.hpp"
#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"

namespace vyr::test {

// The stand-in tools first on PATH, npm's log, vyr's state and HOME under the test's folder,
// telemetry off.
inline Environment command_test_environment(const TempDir& tmp) {
  return Environment()
      .with("PATH", (fixtures_dir() / "bin").string() + ":/usr/local/bin:/usr/bin:/bin")
      .with("VYR_TEST_NPM_LOG", (tmp / "npm.log").string())
      .with("VYR_STATE_DIR", (tmp / "state").string())
      .with("VYR_TELEMETRY_DISABLED", "1")
      .with("HOME", tmp.path().string());
}

}  // namespace vyr::test
