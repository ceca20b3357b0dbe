/*
 * Turns literal syntax nodes into JSON by recursive descent: evaluate dispatches on the node type,
 * and arrays and objects call back into it with the depth one greater, so the depth cap bounds
 * every nested path. Identifiers resolve only through the caller's StaticValues map. Each refusal
 * is thrown as an Error, and an object property wraps the inner refusal in a context that names
 * its key.
 */
#include "compile/ts_static_eval.hpp"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "compile/ts_literals.hpp"
#include "util/error.hpp"

namespace vyr::compile {

namespace {

// Deeper literals are refused rather than risk the stack of the calling thread.
constexpr int kMaxNesting = 256;

// Declared ahead because the array and object helpers call back into it.
JsonValue evaluate(TsNode expression, const StaticValues& values, int depth);

JsonValue evaluate_object(TsNode object, const StaticValues& values, int depth) {
  JsonValue result = JsonValue::object();
  for (const auto& property : object_properties(object)) {
    if (property.spread) throw error_msg("spread properties are not supported");
    if (!property.key) throw error_msg("computed property keys are not supported");
    try {
      // Assignment by key keeps the first position of a repeated key in the ordered object and
      // takes the later value, so `{a: 1, b: 2, a: 3}` gives {"a": 3, "b": 2}.
      result[*property.key] = evaluate(property.value, values, depth + 1);
    } catch (Error& e) {
      throw std::move(e).context(fmt::format("property `{}` is not static", *property.key));
    }
  }
  return result;
}

JsonValue evaluate_array(TsNode array, const StaticValues& values, int depth) {
  JsonValue result = JsonValue::array();
  for (auto element : array_elements(array)) {
    if (element.null()) throw error_msg("array holes are not supported");
    if (element.is("spread_element")) throw error_msg("spread elements are not supported");
    if (!element.named()) throw error_msg("dynamic array elements are not supported");
    result.push_back(evaluate(element, values, depth + 1));
  }
  return result;
}

JsonValue evaluate(TsNode expression, const StaticValues& values, int depth) {
  // Checked before anything else, so a literal nested 257 levels below the top call (which passes
  // 0) fails here instead of recursing further.
  if (depth > kMaxNesting) {
    throw error_msg(fmt::format("literals nested more than {} levels deep are not supported", kMaxNesting));
  }
  // A missing expression (a declarator without initialiser) is as unknown as a computed one.
  auto type = expression.named() ? expression.type() : std::string_view();
  if (type == "true") return true;
  if (type == "false") return false;
  if (type == "null") return nullptr;
  if (type == "number") {
    NumericLiteral literal;
    if (parse_numeric_literal(expression.text(), literal)) throw error_msg("invalid numeric literal");
    if (literal.kind == NumericLiteral::Kind::BigInt) throw error_msg("dynamic expressions are not supported");
    if (!std::isfinite(literal.value)) throw error_msg("invalid numeric literal");
    // Finite numbers go through json_number, so `3` becomes the integer 3 while `2.5` stays a
    // float.
    return json_number(literal.value);
  }
  if (type == "string") return string_literal_value(expression.text());
  if (type == "template_string") {
    if (auto text = static_string_value(expression)) return *text;
    throw error_msg("template literals with substitutions are not static");
  }
  // `undefined` and shorthand properties such as `{ port }` resolve like plain names, so either
  // must already be a key of `values` or evaluation fails.
  if (type == "identifier" || type == "undefined" || type == "shorthand_property_identifier") {
    auto it = values.find(std::string(expression.text()));
    if (it == values.end()) throw error_msg(fmt::format("unresolved identifier {}", expression.text()));
    return it->second;
  }
  if (type == "array") return evaluate_array(expression, values, depth);
  if (type == "object") return evaluate_object(expression, values, depth);
  throw error_msg("dynamic expressions are not supported");
}

}  // namespace

JsonValue static_json_value(TsNode expression, const StaticValues& values) { return evaluate(expression, values, 0); }

JsonValue static_object_json(TsNode object, const StaticValues& values) { return evaluate_object(object, values, 0); }

// Integral values below 2^63 in magnitude fit int64, and larger positive ones below 2^64 fit
// uint64, so 1e19 becomes an unsigned integer while -1e19 and 1e20 stay doubles.
JsonValue json_number(double value) {
  if (std::isfinite(value) && value == std::trunc(value)) {
    if (std::fabs(value) < 9223372036854775808.0) return static_cast<std::int64_t>(value);
    if (value > 0 && value < 18446744073709551616.0) return static_cast<std::uint64_t>(value);
  }
  return value;
}

}  // namespace vyr::compile
