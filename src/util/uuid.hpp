// UUIDs: random version 4 generation and parsing of the usual textual forms.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vyr {

class Uuid {
 public:
  explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : m_bytes(bytes) {}

  // A random (version 4, RFC 4122 variant) UUID from the operating system's cryptographic
  // source (getrandom).
  // Throws Error when no random bytes can be had.
  static Uuid random_v4();

  // Accepts the hyphenated form (8-4-4-4-12), 32 hex digits without hyphens, either of them
  // in braces, and the hyphenated form after "urn:uuid:"; hex digits in either case.
  // None for anything else.
  static std::optional<Uuid> parse(std::string_view text);

  // Hyphenated lower-case form.
  std::string to_string() const;

  const std::array<std::uint8_t, 16>& bytes() const { return m_bytes; }
  bool operator==(const Uuid&) const = default;

 private:
  std::array<std::uint8_t, 16> m_bytes;
};

}  // namespace vyr
