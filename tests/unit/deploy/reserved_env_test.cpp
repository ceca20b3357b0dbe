/*
 * Checks the reserved-name table, which must hold each name once and keep its two end entries, and
 * the filter that drops empty values and reserved names before variables are forwarded.
 */
#include "deploy/reserved_env.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vyr::deploy {
namespace {

TEST(ReservedEnv, TableHasNoDuplicatesAndKeepsItsEnds) {
  std::set<std::string_view> unique(reserved_env_names.begin(), reserved_env_names.end());
  EXPECT_EQ(unique.size(), reserved_env_names.size());
  EXPECT_EQ(reserved_env_names.front(), "VYR_BUILD_ARTIFACTS_TOKEN");
  EXPECT_EQ(reserved_env_names.back(), "VYR_GITHUB_WEBHOOK_ELSEWHERE");
}

TEST(ReservedEnv, ForwardsNonEmptyUnreservedValuesInNameOrder) {
  std::map<std::string, std::string> vars = {
      {"A_EMPTY", ""},
      {"B_SPACE", " "},
      {"PATH", "/bin"},
      {"QUILLMERE_API_KEY", "k"},
      {"QUILLMERE_ENDPOINT", "https://x"},
      {"QUILLMERE_WORKSPACE_ID", "ws"},
      {"VYR_HANDOFF_SECRET", "s"},
      {"vyr_handoff_secret", "lower"},
      {"Z_PORT", "1"},
  };
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Matching is case-sensitive, so the lower-case copy of a reserved name is kept, and a single
  // space counts as a value; pairs come out in byte order, upper-case names first.
  EXPECT_EQ(forwardable_env_vars(vars),
            (Pairs{{"B_SPACE", " "}, {"QUILLMERE_WORKSPACE_ID", "ws"}, {"Z_PORT", "1"}, {"vyr_handoff_secret", "lower"}}));
}

}  // namespace
}  // namespace vyr::deploy
