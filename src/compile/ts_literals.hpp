// Decoding of JavaScript string, template and numeric literals as a module (strict code)
// reads them: every escape form, line continuations, surrogate pairs, numeric separators
// and the hexadecimal, octal and binary prefixes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vyr::compile {

// Why a literal is not valid, and where (byte offset into the text that was passed in).
struct LiteralError {
  std::size_t offset = 0;
  std::string message;
};

enum class StringLiteralKind {
  // The body of a '...' or "..." literal.
  Quoted,
  // The characters of a template literal between its delimiters and substitutions:
  // CR and CR LF read as LF.
  Template,
};

// Decodes the body of a string or template chunk (without its delimiters) into UTF-8,
// appending to `out`. Lone surrogates and malformed UTF-8 in the source become U+FFFD.
// On an invalid escape (legacy octal escapes included) returns the error; `out` then holds
// a best-effort decoding in which the bad escape stands for itself.
std::optional<LiteralError> decode_string_body(std::string_view body, StringLiteralKind kind, std::string& out);

// The value of a quoted string literal written with its quotes, or of a template literal
// without substitutions written with its backquotes. Invalid escapes decode leniently.
std::string string_literal_value(std::string_view literal);

struct NumericLiteral {
  enum class Kind { Number, BigInt };
  Kind kind = Kind::Number;
  // The value, rounded to the nearest double; may be infinite.
  double value = 0;
};

// Parses a numeric literal's source text. Legacy octal (017) and leading-zero decimal (08)
// forms are refused, as they are in modules.
std::optional<LiteralError> parse_numeric_literal(std::string_view text, NumericLiteral& out);

}  // namespace vyr::compile
