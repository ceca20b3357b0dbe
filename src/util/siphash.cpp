/*
 * Implements SipHash-1-3 incrementally: input is packed little-endian into 64-bit blocks, each
 * compressed with one round, and finish adds a length byte and runs three more rounds on a copy of
 * the state. A partial block waits in m_tail between writes, so the way input is split across
 * writes does not change the hash.
 */
#include "util/siphash.hpp"

#include <bit>

#include <fmt/format.h>

namespace vyr {

namespace {

// Every call here passes a b from 13 to 32, so neither shift reaches 64.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

}  // namespace

// The key halves are mixed into SipHash's fixed initial constants.
SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : m_v0(k0 ^ 0x736f6d6570736575ULL),
      m_v1(k1 ^ 0x646f72616e646f6dULL),
      m_v2(k0 ^ 0x6c7967656e657261ULL),
      m_v3(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::compress(std::uint64_t block) {
  m_v3 ^= block;
  sip_round(m_v0, m_v1, m_v2, m_v3);
  m_v0 ^= block;
}

void SipHasher13::write(std::string_view bytes) {
  m_length += bytes.size();
  std::size_t i = 0;
  // Fill the pending block first, then whole blocks, then keep the rest.
  while (m_tail_len != 0 && i < bytes.size()) {
    // Bytes fill m_tail from the low end: with 3 bytes pending, the next one lands in bits 24 to
    // 31.
    m_tail |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i++])) << (8 * m_tail_len);
    if (++m_tail_len == 8) {
      compress(m_tail);
      m_tail = 0;
      m_tail_len = 0;
    }
  }
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t block = 0;
    // Reading from the block's last byte down makes bytes[i] the lowest, so 01 02 … 08 gives
    // 0x0807060504030201.
    for (int b = 7; b >= 0; --b) block = block << 8 | static_cast<unsigned char>(bytes[i + b]);
    compress(block);
  }
  for (; i < bytes.size(); ++i) {
    m_tail |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * m_tail_len++);
  }
}

void SipHasher13::write_u8(std::uint8_t value) { write(std::string_view(reinterpret_cast<const char*>(&value), 1)); }

void SipHasher13::write_u32(std::uint32_t value) {
  char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i) & 0xFF);
  write(std::string_view(bytes, 4));
}

void SipHasher13::write_u64(std::uint64_t value) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i) & 0xFF);
  write(std::string_view(bytes, 8));
}

std::uint64_t SipHasher13::finish() const {
  std::uint64_t v0 = m_v0, v1 = m_v1, v2 = m_v2, v3 = m_v3;
  // m_tail holds at most 7 bytes, so its top byte is free for the length modulo 256.
  const std::uint64_t last = m_tail | (m_length & 0xFF) << 56;
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

void hash_path(SipHasher13& hasher, std::string_view path) {
  std::uint64_t count = 0;
  auto component = [&](std::string_view bytes) {
    hasher.write(bytes);
    // For "a/bc", count is rotr(1,2) = 0x4000000000000000 after "a", then
    // rotr(0x4000000000000002,2) = 0x9000000000000000 after "bc".
    count = std::rotr(count + bytes.size(), 2);
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    // Empty runs, as in "a//b", are not components.
    if (i > start) component(path.substr(start, i - start));
    start = i + 1;
    // "." as a whole component right after a separator adds nothing to the path.
    auto tail = path.substr(start);
    // For "a/./b", start steps past the dot, and the next '/' then leaves an empty run, so only
    // "a" and "b" are hashed.
    if (tail == "." || tail.starts_with("./")) start += 1;
  }
  if (start < path.size()) component(path.substr(start));
  hasher.write_u64(count);
}

std::string hex16(std::uint64_t value) { return fmt::format("{:016x}", value); }

}  // namespace vyr
