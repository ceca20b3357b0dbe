/*
 * Checks static_json_value. It turns an initialiser expression into JSON, using a table of known
 * names, and throws a message for anything it cannot evaluate without running code. evaluate wraps
 * each case in `const v = ...;` and passes the initialiser and two bindings to the evaluator. It
 * returns the JSON dump, or the error text prefixed with "error: ". Accepted and refused cases
 * therefore compare as plain strings.
 */
#include "compile/ts_static_eval.hpp"

#include <gtest/gtest.h>

#include "extract_test_support.hpp"

namespace vyr::compile {
namespace {

using test::error_text;

// Evaluates `expression` as the initialiser of a declaration, with `known` bound to 7 and
// `config` to an object.
std::string evaluate(const std::string& expression) {
  auto module = format_parse_errors("config.ts", "const v = " + expression + ";\n");
  auto value = declarators_of(variable_declaration_of(module.statements()[0]))[0].field("value");
  StaticValues values{{"known", 7}, {"config", JsonValue::parse(R"({"a":[1]})")}};
  std::string out;
  // error_text runs the lambda and yields what it threw; out is set only when evaluation and dump
  // both finished.
  if (auto error = error_text([&] { out = static_json_value(value, values).dump(); }); !error.empty()) return "error: " + error;
  return out;
}

TEST(TsStaticEval, AcceptedExpressions) {
  struct Case {
    std::string expression;
    std::string json;
  };
  // Numbers print in shortest form: 1.0 gives 1 and 1e21 gives 1e+21. A repeated key takes the
  // last value but keeps its first position, so `{ b: 1, a: 2, b: 3 }` puts b first with 3.
  // Numeric keys keep their source text, so 1.50 stays "1.50". Computed keys are accepted for
  // string, template, number and null literals. Keywords work as plain keys, and shorthand
  // properties resolve through the bindings.
  const Case cases[] = {
      {"true", "true"},
      {"false", "false"},
      {"null", "null"},
      {"42", "42"},
      {"1.5", "1.5"},
      {"1.0", "1"},
      {"0x10", "16"},
      {"1_000", "1000"},
      {"1e21", "1e+21"},
      {"1e-400", "0"},
      {"'it\\'s'", "\"it's\""},
      {"`multi\nline`", "\"multi\\nline\""},
      {"known", "7"},
      {"config", R"({"a":[1]})"},
      {"[]", "[]"},
      {"[1, 'two', [known], {}]", R"([1,"two",[7],{}])"},
      {"[1, 2,]", "[1,2]"},
      {"{ a: 1, a: 2 }", R"({"a":2})"},
      {"{ b: 1, a: 2, b: 3 }", R"({"b":3,"a":2})"},
      {"{ 'quoted key': 1, 2: 'x', 1.50: 'y', [\"k\"]: 1, [`t`]: 2, [3]: 3, [null]: 4 }",
       R"({"quoted key":1,"2":"x","1.50":"y","k":1,"t":2,"3":3,"null":4})"},
      {"{ known }", R"({"known":7})"},
      {"{ nested: { deep: [true, null] } }", R"({"nested":{"deep":[true,null]}})"},
      {"{ default: 1, class: 2 }", R"({"default":1,"class":2})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(evaluate(c.expression), c.json) << c.expression;
  }
}

TEST(TsStaticEval, RefusedExpressions) {
  struct Case {
    std::string expression;
    std::string error;
  };
  // No wrappers are looked through here: parentheses and `as const` are refused, and so is unary
  // minus. 1e400 fails with the numeric message, though parse_numeric_literal alone accepts it as
  // infinity. The first failing element decides the message, so `[1, f(), ...xs]` reports f().
  // Each object level wraps the inner error in "property `k` is not static: ". `undefined` is an
  // ordinary unresolved name.
  const Case cases[] = {
      {"-1", "dynamic expressions are not supported"},
      {"'a' as const", "dynamic expressions are not supported"},
      {"('a')", "dynamic expressions are not supported"},
      {"f()", "dynamic expressions are not supported"},
      {"a.b", "dynamic expressions are not supported"},
      {"() => 1", "dynamic expressions are not supported"},
      {"1e400", "invalid numeric literal"},
      {"10n", "dynamic expressions are not supported"},
      {"`a${known}`", "template literals with substitutions are not static"},
      {"unknown", "unresolved identifier unknown"},
      {"undefined", "unresolved identifier undefined"},
      {"[1, , 2]", "array holes are not supported"},
      {"[, 1]", "array holes are not supported"},
      {"[...xs]", "spread elements are not supported"},
      {"[1, f(), ...xs]", "dynamic expressions are not supported"},
      {"{ ...base }", "spread properties are not supported"},
      {"{ [k]: 1 }", "computed property keys are not supported"},
      {"{ ['a' + 'b']: 1 }", "computed property keys are not supported"},
      {"{ a: f() }", "property `a` is not static: dynamic expressions are not supported"},
      {"{ a: { b: [x] } }", "property `a` is not static: property `b` is not static: unresolved identifier x"},
      {"{ missing }", "property `missing` is not static: unresolved identifier missing"},
      {"{ m() { return 1; } }", "property `m` is not static: dynamic expressions are not supported"},
      {"{ get g() { return 1; } }", "property `g` is not static: dynamic expressions are not supported"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(evaluate(c.expression), "error: " + c.error) << c.expression;
  }
}

TEST(TsStaticEval, MissingInitialiserIsRefused) {
  // evaluate always supplies an initialiser, so the module is parsed directly to reach a
  // declarator whose value is a null node.
  auto module = format_parse_errors("config.ts", "export const agent;\n");
  auto value = declarators_of(variable_declaration_of(module.statements()[0]))[0].field("value");
  ASSERT_TRUE(value.null());
  EXPECT_EQ(error_text([&] { static_json_value(value, {}); }), "dynamic expressions are not supported");
}

TEST(TsStaticEval, DeepNestingIsRefusedNotFatal) {
  // Nesting past 256 levels is refused with an error instead of recursing 5000 deep. 200 levels
  // stays under the limit and evaluates.
  std::string deep(5000, '[');
  deep += std::string(5000, ']');
  EXPECT_EQ(evaluate(deep), "error: literals nested more than 256 levels deep are not supported");
  std::string object;
  for (int i = 0; i < 3000; ++i) object += "{a:";
  object += "1" + std::string(3000, '}');
  auto refused = evaluate(object);
  // Each refused object level adds its property prefix, so only containment of the depth message
  // is checked.
  EXPECT_NE(refused.find("literals nested more than 256 levels deep are not supported"), std::string::npos);
  std::string fine(200, '[');
  fine += std::string(200, ']');
  EXPECT_EQ(evaluate(fine).substr(0, 3), "[[[");
}

}  // namespace
}  // namespace vyr::compile
