#include "util/siphash.hpp"

namespace vyr {

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void sip_round(std::array<std::uint64_t, 4>& v) {
  v[0] += v[1];
  v[1] = rotl(v[1], 13);
  v[1] ^= v[0];
  v[0] = rotl(v[0], 32);
  v[2] += v[3];
  v[3] = rotl(v[3], 16);
  v[3] ^= v[2];
  v[0] += v[3];
  v[3] = rotl(v[3], 21);
  v[3] ^= v[0];
  v[2] += v[1];
  v[1] = rotl(v[1], 17);
  v[1] ^= v[2];
  v[2] = rotl(v[2], 32);
}

}  // namespace

SipHasher::SipHasher(int compression_rounds, int finalization_rounds, std::uint64_t k0, std::uint64_t k1)
    : m_c(compression_rounds),
      m_d(finalization_rounds),
      m_v{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL} {}

void SipHasher::compress(std::uint64_t word, std::array<std::uint64_t, 4>& v) const {
  v[3] ^= word;
  for (int i = 0; i < m_c; ++i) sip_round(v);
  v[0] ^= word;
}

void SipHasher::write(std::string_view bytes) {
  for (unsigned char byte : bytes) {
    m_tail |= static_cast<std::uint64_t>(byte) << (8 * m_tail_len);
    if (++m_tail_len == 8) {
      compress(m_tail, m_v);
      m_tail = 0;
      m_tail_len = 0;
    }
  }
  m_length += bytes.size();
}

void SipHasher::write_u64_le(std::uint64_t value) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
  write(std::string_view(bytes, 8));
}

std::uint64_t SipHasher::finish() const {
  auto v = m_v;
  compress(m_tail | (m_length << 56), v);
  v[2] ^= 0xff;
  for (int i = 0; i < m_d; ++i) sip_round(v);
  return v[0] ^ v[1] ^ v[2] ^ v[3];
}

}  // namespace vyr
