/*
 * Decodes JavaScript and TypeScript string and numeric literal text into values. String bodies are
 * copied byte by byte, and escapes are decoded through a joiner that pairs UTF-16 surrogate
 * escapes and turns unpaired ones into U+FFFD. Numbers are checked for prefixes, separators,
 * legacy octal forms and the BigInt suffix, then converted: power-of-two radixes bit by bit with
 * correct rounding, and decimals by strtod_l in the C locale.
 */
#include "compile/ts_literals.hpp"

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale.h>

#include "util/display_width.hpp"  // decode_utf8, append_utf8

namespace vyr::compile {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_decimal(char c) { return c >= '0' && c <= '9'; }
unsigned hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

// Collects decoded characters, pairing UTF-16 surrogates that escapes spell one unit at a time.
class Utf16Joiner {
 public:
  explicit Utf16Joiner(std::string& out) : m_out(out) {}
  // Flushing on destruction writes a trailing unpaired high surrogate as U+FFFD before the caller
  // reads the output.
  ~Utf16Joiner() { flush(); }

  void unit_or_code_point(char32_t cp) {
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      flush();
      m_high = cp;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      if (m_high) {
        append_utf8(m_out, 0x10000 + ((m_high - 0xD800) << 10) + (cp - 0xDC00));
        m_high = 0;
      } else {
        append_utf8(m_out, 0xFFFD);
      }
    } else {
      flush();
      append_utf8(m_out, cp);
    }
  }
  void raw(std::string_view bytes) {
    flush();
    m_out.append(bytes);
  }
  void flush() {
    if (m_high) append_utf8(m_out, 0xFFFD);
    m_high = 0;
  }

 private:
  std::string& m_out;
  char32_t m_high = 0;
};

// Parses "\u" escapes after the "u": four hex digits or {hex digits} up to U+10FFFF.
// Returns the number of bytes consumed after the "u", or 0 when malformed.
std::size_t unicode_escape(std::string_view body, std::size_t pos, char32_t& cp) {
  if (pos < body.size() && body[pos] == '{') {
    std::size_t i = pos + 1;
    std::uint32_t value = 0;
    while (i < body.size() && is_hex(body[i])) {
      value = value * 16 + hex_value(body[i]);
      // The check inside the loop stops long digit runs before they overflow; "{}" with no digits,
      // or a missing "}", is malformed. For example, "{1F600}" consumes 7 bytes.
      if (value > 0x10FFFF) return 0;
      ++i;
    }
    if (i == pos + 1 || i >= body.size() || body[i] != '}') return 0;
    cp = value;
    return i + 1 - pos;
  }
  if (pos + 4 > body.size()) return 0;
  std::uint32_t value = 0;
  for (std::size_t i = pos; i < pos + 4; ++i) {
    if (!is_hex(body[i])) return 0;
    value = value * 16 + hex_value(body[i]);
  }
  cp = value;
  return 4;
}

// Scans digits with single separators between them; returns the end, or npos when a
// separator is misplaced. No digit at all returns `pos` itself.
std::size_t scan_digits(std::string_view text, std::size_t pos, bool (*digit)(char)) {
  std::size_t i = pos;
  while (i < text.size() && (digit(text[i]) || text[i] == '_')) {
    if (text[i] == '_') {
      // A separator needs a digit on both sides: "1_000" scans to 5, while "1__0", "1_" and a
      // leading "_" return npos.
      if (i == pos || !digit(text[i - 1]) || i + 1 >= text.size() || !digit(text[i + 1])) {
        return std::string_view::npos;
      }
    }
    ++i;
  }
  return i;
}

// The value of the digits of a power-of-two base, rounded to nearest like a double conversion.
double radix_value(std::string_view digits, unsigned bits_per_digit) {
  std::uint64_t top = 0;
  int top_bits = 0;
  bool sticky = false;
  long extra_bits = 0;
  for (char c : digits) {
    if (c == '_') continue;
    unsigned d = hex_value(c);
    for (int bit = static_cast<int>(bits_per_digit) - 1; bit >= 0; --bit) {
      unsigned b = (d >> bit) & 1u;
      // Leading zero bits are dropped, so `top` holds up to 64 significant bits and the rest only
      // feed `sticky` and `extra_bits`. Example: 17 hex "F" digits give 64 ones plus 4 extra set
      // bits, which round to 2^64 and scale to 2^68.
      if (top_bits == 0 && b == 0) continue;
      if (top_bits < 64) {
        top = (top << 1) | b;
        ++top_bits;
      } else {
        sticky = sticky || b != 0;
        if (extra_bits < 100000) ++extra_bits;
      }
    }
  }
  // The sticky bit lies below the rounding position of a 64-bit integer, so folding it into
  // bit 0 keeps the conversion correctly rounded.
  double value = static_cast<double>(sticky ? (top | 1u) : top);
  return std::ldexp(value, static_cast<int>(extra_bits));
}

double decimal_value(std::string_view text) {
  // Created once; the C locale makes "." the decimal point whatever the process locale is.
  // Underscores are dropped first, so "1_000.5e3" converts as "1000.5e3", that is 1000500.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  std::string digits;
  digits.reserve(text.size());
  for (char c : text) {
    if (c != '_') digits.push_back(c);
  }
  return strtod_l(digits.c_str(), nullptr, c_locale);
}

}  // namespace

std::optional<LiteralError> decode_string_body(std::string_view body, StringLiteralKind kind, std::string& out) {
  std::optional<LiteralError> error;
  // Only the first error is recorded, but decoding goes on so `out` still receives a best-effort
  // value.
  auto fail = [&](std::size_t offset, const char* message) {
    if (!error) error = LiteralError{offset, message};
  };
  Utf16Joiner joiner(out);
  std::size_t pos = 0;
  while (pos < body.size()) {
    char c = body[pos];
    // Template bodies turn CR and CRLF into a single LF, inserted raw.
    if (c == '\r' && kind == StringLiteralKind::Template) {
      joiner.raw("\n");
      pos += (pos + 1 < body.size() && body[pos + 1] == '\n') ? 2 : 1;
      continue;
    }
    if (c != '\\') {
      char32_t cp = 0;
      auto length = decode_utf8(body, pos, cp);
      // An ill-formed byte decodes as U+FFFD of length 1.
      if (cp == 0xFFFD && length == 1) {
        joiner.unit_or_code_point(0xFFFD);
      } else {
        joiner.raw(body.substr(pos, length));
      }
      pos += length;
      continue;
    }
    const std::size_t escape_start = pos;
    if (pos + 1 >= body.size()) {
      fail(escape_start, "unterminated escape sequence");
      break;
    }
    char32_t next = 0;
    // The escaped character is decoded as UTF-8, so a multibyte character after a backslash stands
    // for itself.
    pos += 1 + decode_utf8(body, pos + 1, next);
    switch (next) {
      case 'n': joiner.unit_or_code_point('\n'); break;
      case 't': joiner.unit_or_code_point('\t'); break;
      case 'r': joiner.unit_or_code_point('\r'); break;
      case 'b': joiner.unit_or_code_point('\b'); break;
      case 'f': joiner.unit_or_code_point('\f'); break;
      case 'v': joiner.unit_or_code_point('\v'); break;
      // Line continuations: a backslash before LF, U+2028, U+2029, CR or CRLF adds nothing.
      case '\n':
      case 0x2028:
      case 0x2029:
        break;
      case '\r':
        if (pos < body.size() && body[pos] == '\n') ++pos;
        break;
      case '0':
        // "\0" alone is NUL; when a digit follows, it is reported as octal, though NUL is still
        // written.
        if (pos < body.size() && is_decimal(body[pos])) {
          fail(escape_start, "octal escape sequences are not allowed");
        }
        joiner.unit_or_code_point(0);
        break;
      case '1': case '2': case '3': case '4': case '5': case '6': case '7':
        fail(escape_start, "octal escape sequences are not allowed");
        joiner.unit_or_code_point(next);
        break;
      case '8': case '9':
        fail(escape_start, "\\8 and \\9 escape sequences are not allowed");
        joiner.unit_or_code_point(next);
        break;
      case 'x':
        // Exactly two hex digits are taken: "\x41" gives "A"; otherwise a plain "x" is written
        // after the error.
        if (pos + 2 <= body.size() && is_hex(body[pos]) && is_hex(body[pos + 1])) {
          joiner.unit_or_code_point(hex_value(body[pos]) * 16 + hex_value(body[pos + 1]));
          pos += 2;
        } else {
          fail(escape_start, "invalid hexadecimal escape sequence");
          joiner.unit_or_code_point('x');
        }
        break;
      case 'u': {
        char32_t cp = 0;
        auto used = unicode_escape(body, pos, cp);
        if (used == 0) {
          fail(escape_start, "invalid Unicode escape sequence");
          joiner.unit_or_code_point('u');
        } else {
          joiner.unit_or_code_point(cp);
          pos += used;
        }
        break;
      }
      default:
        // Any other character stands for itself (\' \" \\ \a ...).
        joiner.unit_or_code_point(next);
    }
  }
  return error;
}

std::string string_literal_value(std::string_view literal) {
  std::string out;
  // The first and last characters are dropped as delimiters, the kind follows the opening one, and
  // any decoding error is ignored; text shorter than two characters gives an empty string.
  if (literal.size() < 2) return out;
  auto kind = literal.front() == '`' ? StringLiteralKind::Template : StringLiteralKind::Quoted;
  decode_string_body(literal.substr(1, literal.size() - 2), kind, out);
  return out;
}

std::optional<LiteralError> parse_numeric_literal(std::string_view text, NumericLiteral& out) {
  const LiteralError invalid{0, "invalid numeric literal"};
  out = NumericLiteral{};
  std::string_view body = text;
  // A trailing "n" marks a BigInt and is removed before the checks, so "0x1Fn" gives 31 as a
  // BigInt.
  if (!body.empty() && body.back() == 'n') {
    out.kind = NumericLiteral::Kind::BigInt;
    body.remove_suffix(1);
  }
  if (body.empty()) return invalid;

  // A "0" followed by anything but ".", a digit, "_" or an exponent must be a radix prefix: "0x1F"
  // gives 31, while "0x", "0x_1" and "0x1G" are invalid.
  if (body.size() >= 2 && body[0] == '0' && body[1] != '.' && !is_decimal(body[1]) && body[1] != '_' &&
      body[1] != 'e' && body[1] != 'E') {
    unsigned bits = 0;
    bool (*digit)(char) = nullptr;
    switch (body[1]) {
      case 'x': case 'X': bits = 4, digit = is_hex; break;
      case 'o': case 'O': bits = 3, digit = [](char c) { return c >= '0' && c <= '7'; }; break;
      case 'b': case 'B': bits = 1, digit = [](char c) { return c == '0' || c == '1'; }; break;
      default: return invalid;
    }
    auto end = scan_digits(body, 2, digit);
    if (end == std::string_view::npos || end == 2 || end != body.size()) return invalid;
    out.value = radix_value(body.substr(2), bits);
    return std::nullopt;
  }

  // A leading zero followed by digits is rejected with a precise message: "017" is legacy octal,
  // "019" is a decimal with a leading zero, and "0_1" is invalid.
  if (body[0] == '0' && body.size() > 1 && (is_decimal(body[1]) || body[1] == '_')) {
    if (body[1] == '_') return invalid;
    bool octal = true;
    for (std::size_t i = 1; i < body.size() && is_decimal(body[i]); ++i) octal = octal && body[i] <= '7';
    return LiteralError{0, octal ? "legacy octal literals are not allowed; use the 0o prefix"
                                 : "decimal literals with a leading zero are not allowed"};
  }
  auto integer_end = scan_digits(body, 0, is_decimal);
  if (integer_end == std::string_view::npos) return invalid;
  bool has_digits = integer_end > 0;
  std::size_t pos = integer_end;
  if (pos < body.size() && body[pos] == '.') {
    if (out.kind == NumericLiteral::Kind::BigInt) return invalid;
    auto fraction_end = scan_digits(body, pos + 1, is_decimal);
    if (fraction_end == std::string_view::npos) return invalid;
    // Either side of the point may be empty, so ".5" and "5." are valid but "." is not; a BigInt
    // may carry neither a fraction nor an exponent.
    has_digits = has_digits || fraction_end > pos + 1;
    pos = fraction_end;
  }
  if (!has_digits) return invalid;
  if (pos < body.size() && (body[pos] == 'e' || body[pos] == 'E')) {
    if (out.kind == NumericLiteral::Kind::BigInt) return invalid;
    ++pos;
    if (pos < body.size() && (body[pos] == '+' || body[pos] == '-')) ++pos;
    auto exponent_end = scan_digits(body, pos, is_decimal);
    // An exponent needs at least one digit after its optional sign, so "1e" and "1e+" are invalid.
    if (exponent_end == std::string_view::npos || exponent_end == pos) return invalid;
    pos = exponent_end;
  }
  if (pos != body.size()) return invalid;
  out.value = decimal_value(body);
  return std::nullopt;
}

}  // namespace vyr::compile
