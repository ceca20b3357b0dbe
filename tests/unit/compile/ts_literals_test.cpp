/*
 * Checks the JavaScript literal helpers against tables of source text and expected results.
 * string_literal_value decodes a whole quoted or template literal to UTF-8. decode_string_body
 * reports the first escape that strict module code forbids, with its byte offset in the body.
 * parse_numeric_literal fills a NumericLiteral with a double or marks it BigInt. Each row streams
 * its input into the failure message, so a failing row names itself.
 */
#include "compile/ts_literals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vyr::compile {
namespace {

TEST(JsStringLiterals, DecodeEveryEscapeForm) {
  struct Case {
    std::string literal;
    std::string value;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"('it\'s')", "it's"},
      {R"("\"\\")", "\"\\"},
      {R"("\n\t\r\b\f\v")", "\n\t\r\b\f\v"},
      {R"("\x41\u0042\u{43}\u{000044}")", "ABCD"},
      {R"("\0")", std::string(1, '\0')},
      {R"("\a\q\é")", "aqé"},
      {R"("\u{1F600}")", "\xF0\x9F\x98\x80"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\u{D83D}\u{DE00}")", "\xF0\x9F\x98\x80"},
      {R"("\uD83Dx")", "\xEF\xBF\xBDx"},
      {R"("\uDE00\uD83D")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"a\\\nb\"", "ab"},
      {"\"a\\\r\nb\"", "ab"},
      {"\"a\\\rb\"", "ab"},
      {"\"a\\\xE2\x80\xA8" "b\"", "ab"},
      {"\"Grüße\"", "Grüße"},
      {"\"bad \xFF byte\"", "bad \xEF\xBF\xBD byte"},
      {"`a\r\nb\rc\nd`", "a\nb\nc\nd"},
      {"`tab\\tand \\u{41}`", "tab\tand A"},
      {"``", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(string_literal_value(c.literal), c.value) << c.literal;
  }
}

TEST(JsStringLiterals, RefuseEscapesThatModulesForbid) {
  struct Case {
    std::string body;
    std::size_t offset;
    std::string message;
  };
  // The body has no quotes, and the offset is the byte position of the backslash that starts the
  // bad escape. So "ab\1" reports 2, and a trailing lone backslash in "ok\" reports 2 as
  // unterminated.
  const Case cases[] = {
      {R"(\01)", 0, "octal escape sequences are not allowed"},
      {R"(ab\1)", 2, "octal escape sequences are not allowed"},
      {R"(\8)", 0, "\\8 and \\9 escape sequences are not allowed"},
      {R"(\x4)", 0, "invalid hexadecimal escape sequence"},
      {R"(\xg0)", 0, "invalid hexadecimal escape sequence"},
      {R"(\u12)", 0, "invalid Unicode escape sequence"},
      {R"(\u{})", 0, "invalid Unicode escape sequence"},
      {R"(\u{110000})", 0, "invalid Unicode escape sequence"},
      {R"(\u{41)", 0, "invalid Unicode escape sequence"},
      {R"(ok\)", 2, "unterminated escape sequence"},
  };
  for (const auto& c : cases) {
    std::string out;
    auto error = decode_string_body(c.body, StringLiteralKind::Quoted, out);
    // ASSERT ends the test on a missing error, so the later lines never dereference an empty
    // optional.
    ASSERT_TRUE(error) << c.body;
    EXPECT_EQ(error->offset, c.offset) << c.body;
    EXPECT_EQ(error->message, c.message) << c.body;
  }
  std::string out;
  EXPECT_FALSE(decode_string_body(R"(\0 and \u{10FFFF})", StringLiteralKind::Quoted, out));
}

TEST(JsNumericLiterals, EveryForm) {
  struct Case {
    std::string text;
    double value;
  };
  // Every integer up to 2^53 is exactly representable as a double, so the rows above it test
  // rounding of non-decimal digits. 0x20000000000001 is 2^53+1, halfway between 2^53 and 2^53+2,
  // and goes to the even 2^53. 2^53+3 goes up to 2^53+4.
  const double two53 = 9007199254740992.0;
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"1_000_000", 1000000},
      {"0x1F", 31},
      {"0XfF", 255},
      {"0xa_b", 171},
      {"0o17", 15},
      {"0O7_7", 63},
      {"0b101", 5},
      {"0B1_0", 2},
      {"1.5", 1.5},
      {".5", 0.5},
      {"5.", 5},
      {"0.25", 0.25},
      {"1e3", 1000},
      {"1E-2", 0.01},
      {"2e+2", 200},
      {"1_0.2_5e1_0", 10.25e10},
      {"0e5", 0},
      {"1e-400", 0},
      {"0x1fffffffffffff", two53 - 1},
      // Halfway cases round to even, as a double conversion does.
      {"0x20000000000001", two53},
      {"0x20000000000003", two53 + 4},
      {"0x" + std::string(32, 'f'), std::ldexp(1.0, 128)},
      {"0b" + std::string(70, '1'), std::ldexp(1.0, 70)},
      {"0o" + std::string(30, '7'), std::ldexp(1.0, 90)},
      {"0x8000000000000800000000001", std::ldexp(1.0, 99) + std::ldexp(1.0, 47)},
  };
  // The all-f, all-1 and all-7 rows are 2^128-1, 2^70-1 and 2^90-1. Each needs more than 53 bits
  // and rounds up to the next power of two.
  for (const auto& c : cases) {
    NumericLiteral literal;
    auto error = parse_numeric_literal(c.text, literal);
    ASSERT_FALSE(error) << c.text << ": " << error->message;
    EXPECT_EQ(literal.kind, NumericLiteral::Kind::Number) << c.text;
    EXPECT_EQ(literal.value, c.value) << c.text;
  }
  NumericLiteral literal;
  // Overflow is not an error for parse_numeric_literal; 1e400 and 300 hex digits, about 1200 bits,
  // both give infinity. 1e-400 underflows to 0 above, also without error.
  ASSERT_FALSE(parse_numeric_literal("1e400", literal));
  EXPECT_TRUE(std::isinf(literal.value));
  ASSERT_FALSE(parse_numeric_literal("0x" + std::string(300, 'f'), literal));
  EXPECT_TRUE(std::isinf(literal.value));
  // For BigInt forms only the kind is checked. The same literal object is reused across
  // iterations.
  for (const char* bigint : {"10n", "0x10n", "0n", "1_0n"}) {
    ASSERT_FALSE(parse_numeric_literal(bigint, literal)) << bigint;
    EXPECT_EQ(literal.kind, NumericLiteral::Kind::BigInt) << bigint;
  }
}

TEST(JsNumericLiterals, RefusedForms) {
  struct Case {
    const char* text;
    const char* message;
  };
  // A leading zero followed by octal digits is legacy octal, even with an n suffix. A leading zero
  // before 8 or 9 gets its own message. Separators must sit between two digits, so they fail after
  // a prefix, beside '.' or 'e', doubled or at the end. The n suffix is refused on fractions and
  // exponents.
  const Case cases[] = {
      {"017", "legacy octal literals are not allowed; use the 0o prefix"},
      {"00", "legacy octal literals are not allowed; use the 0o prefix"},
      {"01n", "legacy octal literals are not allowed; use the 0o prefix"},
      {"08", "decimal literals with a leading zero are not allowed"},
      {"09.5", "decimal literals with a leading zero are not allowed"},
      {"0_1", "invalid numeric literal"},
      {"1__0", "invalid numeric literal"},
      {"1_", "invalid numeric literal"},
      {"1_.5", "invalid numeric literal"},
      {"1._5", "invalid numeric literal"},
      {"1e_5", "invalid numeric literal"},
      {"1e", "invalid numeric literal"},
      {"1e+", "invalid numeric literal"},
      {"0x", "invalid numeric literal"},
      {"0x_1", "invalid numeric literal"},
      {"0b2", "invalid numeric literal"},
      {"0o8", "invalid numeric literal"},
      {"1.5n", "invalid numeric literal"},
      {"1e3n", "invalid numeric literal"},
      {".", "invalid numeric literal"},
      {"n", "invalid numeric literal"},
      {"", "invalid numeric literal"},
  };
  for (const auto& c : cases) {
    NumericLiteral literal;
    auto error = parse_numeric_literal(c.text, literal);
    ASSERT_TRUE(error) << c.text;
    EXPECT_EQ(error->message, c.message) << c.text;
  }
}

}  // namespace
}  // namespace vyr::compile
