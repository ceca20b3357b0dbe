#include "util/json.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "support/error_text.hpp"

namespace vyr {
namespace {

const std::string kTooDeep = "arrays and objects nested more than 512 levels deep";

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += R"({"k":)";
  return text + "1" + std::string(depth, '}');
}

// {"k0":0,"k1":1,...} with `count` members, open at the end for more.
std::string wide_object_start(int count) {
  std::string text = "{";
  for (int i = 0; i < count; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  return text;
}

TEST(ParseJson, RefusesNestingPastTheLimitWhileReading) {
  const std::size_t limit = kMaxJsonNesting;
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"arrays at the limit", nested_arrays(limit), ""},
      {"arrays one deeper", nested_arrays(limit + 1), kTooDeep},
      {"objects at the limit", nested_objects(limit), ""},
      {"objects one deeper", nested_objects(limit + 1), kTooDeep},
      {"both at the limit", "[" + nested_objects(limit - 1) + "]", ""},
      {"both one deeper", R"({"a":[)" + nested_objects(limit - 1) + "]}", kTooDeep},
      {"brackets in a string", "[\"" + std::string(10000, '[') + "\"]", ""},
      {"never closed", std::string(100000, '['), kTooDeep},
      // A deep first member and more after it: growing the object copied the deep value,
      // recursing once per level until the stack ran out.
      {"a deep first member", R"({"a":)" + nested_arrays(100000) + R"(,"b":1,"c":2,"d":3})", kTooDeep},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::error_text([&] { parse_json(c.text); }), c.error) << c.name;
    EXPECT_EQ(test::error_text([&] { parse_json_unique_keys(c.text); }), c.error) << c.name << ", unique keys";
  }
}

TEST(ParseJson, BuildsTheValueTheLibraryReaderBuilds) {
  // A repeated key keeps its first place and takes the last value, in a small object and in
  // one wide enough to find its keys through an index.
  const std::string wide = wide_object_start(100) + R"("k7":"again","k70":[null],"k100":{}})";
  for (const std::string& text : std::vector<std::string>{"1", "-2", "18446744073709551615", "1.5e3", "\"s\\u00e9\"", "null", "true", "[]",
                                 "{}", R"( {"b":[1,{"c":[]}],"a":{},"d":false} )", R"({"a":1,"b":2,"a":[3]})", wide}) {
    Json ours = parse_json(text);
    Json reference = Json::parse(text);
    EXPECT_EQ(ours, reference) << text;
    EXPECT_EQ(ours.dump(), reference.dump()) << text;
  }
}

TEST(ParseJson, SyntaxErrorsQuoteTheTextOnlyWhenAsked) {
  JsonReadOptions unquoted;
  unquoted.quote_input = false;
  struct Case {
    std::string text;
    std::string quoted;
    std::string unquoted;
  };
  const std::vector<Case> cases = {
      {"[1,", "parse error at line 1, column 4: syntax error while parsing value - unexpected end of input; expected "
              "'[', '{', or a literal",
       "syntax error at byte 4"},
      {R"({"a":"secret} )", "parse error at line 1, column 15: syntax error while parsing value - invalid string: "
                            "missing closing quote; last read: '\"secret} '",
       "syntax error at byte 15"},
      {"{} x", "parse error at line 1, column 4: syntax error while parsing value - invalid literal; last read: "
               "'{} x'; expected end of input",
       "syntax error at byte 4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::error_text([&] { parse_json(c.text); }), c.quoted) << c.text;
    EXPECT_EQ(test::error_text([&] { parse_json(c.text, unquoted); }), c.unquoted) << c.text;
  }
}

TEST(ParseJson, ReportsEachKeyWithTheDepthOfItsObject) {
  JsonReadOptions options;
  std::string seen;
  options.on_key = [&](std::size_t depth, const std::string& key) { seen += std::to_string(depth) + key + " "; };
  parse_json(R"({"a":{"a":1,"b":[{"c":2}]},"d":3})", options);
  EXPECT_EQ(seen, "1a 2a 2b 4c 1d ");
}

TEST(ParseJsonUniqueKeys, RefusesARepeatedKeyInAWideObject) {
  EXPECT_EQ(test::error_text([] { parse_json_unique_keys(wide_object_start(100) + R"("k3":0})"); }),
            "duplicate field `k3`");
  EXPECT_EQ(test::error_text([] { parse_json_unique_keys(wide_object_start(100) + R"("k99":0})"); }),
            "duplicate field `k99`");
  EXPECT_EQ(parse_json_unique_keys(wide_object_start(100) + R"("k100":0})").size(), 101u);
}

TEST(ParseJsonUniqueKeys, ShowsARepeatedKeyWithItsControlCharactersEscaped) {
  const std::string answer = R"({"a\nerror: b\u001b[31m":1,"a\nerror: b\u001b[31m":2})";
  EXPECT_EQ(test::error_text([&] { parse_json_unique_keys(answer); }), "duplicate field `a\\x0aerror: b\\x1b[31m`");
}

// One member name after another used to be searched for among all the members before it:
// 200,000 members took about half a minute, a 16 MiB answer the better part of an hour.
TEST(ParseJson, AWideObjectIsReadInLinearTime) {
  std::string text = wide_object_start(200000);
  text.back() = '}';
  auto start = std::chrono::steady_clock::now();
  Json value = parse_json(text);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(value.size(), 200000u);
  EXPECT_EQ(value.back(), 199999);
}

}  // namespace
}  // namespace vyr
