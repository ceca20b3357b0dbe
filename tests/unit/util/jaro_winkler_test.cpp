/*
 * Checks jaro_winkler against a table of string pairs and expected scores, within 0.0001, calling
 * it in both argument orders so the score must not depend on order.
 */
#include "util/jaro_winkler.hpp"

#include <gtest/gtest.h>

namespace vyr {
namespace {

TEST(JaroWinkler, KnownValues) {
  struct Case {
    const char* a;
    const char* b;
    double want;
  };
  // Two empty strings score 1.0, one empty string scores 0.0, and strings sharing no characters
  // also score 0.0.
  const Case cases[] = {
      {"MARTHA", "MARHTA", 0.9611},  // one transposition
      {"DWAYNE", "DUANE", 0.8400},
      {"DIXON", "DICKSONX", 0.8133},
      {"same", "same", 1.0},
      {"", "", 1.0},
      {"abc", "", 0.0},
      {"abc", "xyz", 0.0},
      {"init", "int", 0.9333},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(jaro_winkler(c.a, c.b), c.want, 0.0001) << c.a << " / " << c.b;
    EXPECT_NEAR(jaro_winkler(c.b, c.a), c.want, 0.0001) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace vyr
