// SipHash, a keyed 64-bit hash, fed incrementally. Stable across runs and machines, so it
// suits stamps that record what an earlier run installed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vyr {

class SipHasher {
 public:
  // SipHash-c-d: `compression_rounds` per 8-byte word, `finalization_rounds` at the end.
  SipHasher(int compression_rounds, int finalization_rounds, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

  // SipHash-1-3, the fast variant, with the given keys.
  static SipHasher sip13(std::uint64_t k0 = 0, std::uint64_t k1 = 0) { return SipHasher(1, 3, k0, k1); }

  void write(std::string_view bytes);
  void write_u64_le(std::uint64_t value);
  // The hash of everything written so far; the hasher may go on being written to.
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t word, std::array<std::uint64_t, 4>& v) const;

  int m_c;
  int m_d;
  std::array<std::uint64_t, 4> m_v;
  std::uint64_t m_tail = 0;    // bytes not yet making a whole word, little-endian
  std::size_t m_tail_len = 0;  // how many
  std::uint64_t m_length = 0;  // every byte written
};

}  // namespace vyr
