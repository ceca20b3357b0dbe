/*
 * Tests JsonRecord reading one fixed three-field schema from parsed JSON, given either as an
 * object or as a positional array, and checks the exact error text for missing, mistyped, unknown
 * and excess fields. It also checks that parse_json_unique_keys refuses a key repeated within one
 * object. Each record case goes through read, which turns either the values read or the caught
 * error into a single comparable string.
 */
#include "util/json_record.hpp"

#include <gtest/gtest.h>

#include "support/error_text.hpp"

namespace vyr {
namespace {

// name must be present; note may be null or absent and then reads as no value; tags may be absent
// and then reads as an empty list, but null tags are refused.
constexpr JsonField kFields[] = {
    {"name", Presence::Required},
    {"note", Presence::Optional},
    {"tags", Presence::Defaulted},
};

// Reads the three fields; the text says what was read, or the error.
std::string read(const char* json, UnknownKeys unknown = UnknownKeys::Refuse) {
  Json value = parse_json(json);
  std::string out;
  auto error = test::error_text([&] {
    JsonRecord r(value, "Sample", kFields, unknown);
    auto tags = r.string_list("tags");
    out = r.string("name") + "|" + r.optional_string("note").value_or("<none>") + "|" + std::to_string(tags.size());
  });
  // An empty error text means the lambda finished without throwing, so out holds the joined
  // fields; otherwise the error text is returned instead.
  return error.empty() ? out : error;
}

TEST(JsonRecord, ReadsObjectsAndArraysWithTheReadersMessages) {
  struct Case {
    const char* json;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"name":"a","note":"n","tags":["x","y"]})", "a|n|2"},
           {R"({"name":"a","note":null})", "a|<none>|0"},
           {R"({"note":"n"})", "missing field `name`"},
           {R"({"name":"a","tags":null})", "invalid type: null, expected a sequence"},
           {R"({"name":"a","tags":[1]})", "invalid type: integer `1`, expected a string"},
           {R"({"name":true})", "invalid type: boolean `true`, expected a string"},
           {R"({"name":"a","extra":1})", "unknown field `extra`, expected one of `name`, `note`, `tags`"},
           {R"("text")", "invalid type: string \"text\", expected struct Sample"},
           {R"(["a","n",["t"]])", "a|n|1"},
           // An array may stop before a defaulted field, not before an optional one.
           {R"(["a","n"])", "a|n|0"},
           {R"(["a"])", "invalid length 1, expected struct Sample with 3 elements"},
           {R"(["a","n",[],4])", "invalid length 4, expected fewer elements in array"},
       }) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(read(c.json), c.want);
  }
  // With UnknownKeys::Ignore the same input that was refused above reads cleanly, and the extra
  // key has no effect on the result.
  EXPECT_EQ(read(R"({"name":"a","extra":1})", UnknownKeys::Ignore), "a|<none>|0");
}

// The list of expected keys reads as `a` alone for one field and as `a` or `b` for two, unlike the
// comma-separated form used for three fields.
TEST(JsonRecord, UnknownFieldListsOneOrTwoKeysPlainly) {
  constexpr JsonField one[] = {{"a", Presence::Required}};
  constexpr JsonField two[] = {{"a", Presence::Required}, {"b", Presence::Optional}};
  Json value = parse_json(R"({"z":1})");
  EXPECT_EQ(test::error_text([&] { JsonRecord(value, "One", one, UnknownKeys::Refuse); }),
            "unknown field `z`, expected `a`");
  EXPECT_EQ(test::error_text([&] { JsonRecord(value, "Two", two, UnknownKeys::Refuse); }),
            "unknown field `z`, expected `a` or `b`");
}

TEST(ParseJsonUniqueKeys, RefusesAKeyRepeatedInOneObjectOnly) {
  EXPECT_EQ(test::error_text([] { parse_json_unique_keys(R"({"a":1,"b":{"c":1,"c":2}})"); }),
            "duplicate field `c`");
  EXPECT_EQ(test::error_text([] { parse_json_unique_keys(R"({"a":1,"a":1})"); }), "duplicate field `a`");
  // The same key in sibling and nested objects is fine.
  auto value = parse_json_unique_keys(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})");
  // Reading 2 from the second array element shows the whole document was parsed and kept, even
  // though `a` appears in several objects.
  EXPECT_EQ(value["b"][1]["a"], 2);
}

}  // namespace
}  // namespace vyr
