// SipHash-1-3 as a streaming hasher: everything written is one byte stream, integers as their
// little-endian bytes, so a value hashed in pieces equals the hash of the pieces joined.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vyr {

class SipHasher13 {
 public:
  explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);

  void write(std::string_view bytes);
  void write_u8(std::uint8_t value);
  void write_u32(std::uint32_t value);
  void write_u64(std::uint64_t value);

  // The hash of everything written so far; the hasher may go on being written to.
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t block);

  std::uint64_t m_v0, m_v1, m_v2, m_v3;
  // Bytes of the block not yet complete, in its low bytes first.
  std::uint64_t m_tail = 0;
  unsigned m_tail_len = 0;
  std::uint64_t m_length = 0;
};

// Feeds a path as the platform's path hashing does: the bytes of each component (runs between
// "/", a "." right after a separator skipped), then a 64-bit count that grows by each
// component's length and is rotated right by 2 bits after each.
void hash_path(SipHasher13& hasher, std::string_view path);

// The value as 16 lower-case hexadecimal digits, zero-padded.
std::string hex16(std::uint64_t value);

}  // namespace vyr
