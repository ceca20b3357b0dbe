/*
 * Checks that Uuid::parse accepts a fixed set of textual forms and rejects near misses, and that
 * random_v4 yields version 4, RFC-variant identifiers that do not repeat across a small sample.
 */
#include "util/uuid.hpp"

#include <set>

#include <gtest/gtest.h>

namespace vyr {
namespace {

TEST(Uuid, ParsesTheUsualFormsAndNothingElse) {
  const std::string canonical = "123e4567-e89b-42d3-a456-426614174000";
  // Upper case, no hyphens, braces and a urn:uuid: prefix must all normalise to the lower-case
  // hyphenated form.
  for (const std::string text : {"123e4567-e89b-42d3-a456-426614174000", "123E4567-E89B-42D3-A456-426614174000",
                                 "123e4567e89b42d3a456426614174000", "{123e4567-e89b-42d3-a456-426614174000}",
                                 "urn:uuid:123e4567-e89b-42d3-a456-426614174000"}) {
    auto uuid = Uuid::parse(text);
    ASSERT_TRUE(uuid) << text;
    EXPECT_EQ(uuid->to_string(), canonical) << text;
  }
  // Rejected: empty, one digit short or long, wrong separator, non-hex digit, misplaced hyphen,
  // leading space, unmatched brace.
  for (const std::string text : {"", "123e4567-e89b-42d3-a456-42661417400", "123e4567-e89b-42d3-a456-4266141740000",
                                 "123e4567_e89b-42d3-a456-426614174000", "123e4567-e89b-42d3-a456-42661417400g",
                                 "123e4567-e89b42d3-a456-4266141740000", " 123e4567-e89b-42d3-a456-426614174000",
                                 "{123e4567-e89b-42d3-a456-426614174000"}) {
    EXPECT_FALSE(Uuid::parse(text)) << text;
  }
}

TEST(Uuid, RandomIsVersion4VariantRfcAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto text = Uuid::random_v4().to_string();
    // Index 14 is the version digit.
    EXPECT_EQ(text[14], '4') << text;
    // Index 19 carries the variant bits 10xx, so only 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    seen.insert(text);
  }
  // Fifty distinct strings means no repeat in this sample.
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace vyr
