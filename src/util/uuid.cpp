/*
 * Reads and writes 16-byte UUIDs and makes random version 4 ones. parse accepts a "urn:uuid:"
 * prefix, braces, or bare 36- or 32-character text, and hands the digits to parse_hex_digits,
 * which fills the bytes two hex digits at a time. to_string writes the lower-case hyphenated form.
 */
#include "util/uuid.hpp"

#include "util/error.hpp"
#include "util/os_random.hpp"
#include "util/text.hpp"

namespace vyr {

namespace {

std::optional<Uuid> parse_hex_digits(std::string_view text, bool hyphenated) {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Hyphens sit exactly at offsets 8, 13, 18 and 23, giving the 8-4-4-4-12 groups.
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    // This refuses a lone trailing digit or a 17th byte; fewer than 16 bytes are refused after the
    // loop.
    if (i + 1 >= text.size() || byte >= bytes.size()) return std::nullopt;
    int hi = hex_digit_value(text[i]);
    int lo = hex_digit_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[byte++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  if (byte != bytes.size()) return std::nullopt;
  return Uuid(bytes);
}

}  // namespace

Uuid Uuid::random_v4() {
  std::array<std::uint8_t, 16> bytes{};
  os_random_bytes(bytes.data(), bytes.size());
  // The version nibble is forced to 4 and the two variant bits to binary 10; the other 122 bits
  // stay random.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  constexpr std::string_view kUrn = "urn:uuid:";
  if (text.size() == kUrn.size() + 36 && text.substr(0, kUrn.size()) == kUrn) {
    return parse_hex_digits(text.substr(kUrn.size()), true);
  }
  // Braces may enclose either the hyphenated or the plain form, but not the urn form.
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') text = text.substr(1, text.size() - 2);
  if (text.size() == 36) return parse_hex_digits(text, true);
  if (text.size() == 32) return parse_hex_digits(text, false);
  return std::nullopt;
}

std::string Uuid::to_string() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < m_bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[m_bytes[i] >> 4];
    out += kHex[m_bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace vyr
