#include "util/siphash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vyr {
namespace {

std::string bytes_0_to(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char>(i));
  return out;
}

std::uint64_t sip13(std::string_view bytes) {
  auto h = SipHasher::sip13();
  h.write(bytes);
  return h.finish();
}

TEST(SipHash, SipHash13WithZeroKeys) {
  // Values the reference SipHash-1-3 gives with both keys zero.
  EXPECT_EQ(sip13("a"), 0x407448d2b89b1813ULL);
  EXPECT_EQ(sip13("abcdefgh"), 0x3f7b849c0b8e35eaULL);
  EXPECT_EQ(sip13("hello world, stamp!"), 0x9ec2f14287f666dbULL);
  EXPECT_EQ(sip13(bytes_0_to(64)), 0x75e05fd5bbc870c6ULL);
}

TEST(SipHash, SipHash24PaperVectors) {
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  SipHasher empty(2, 4, k0, k1);
  EXPECT_EQ(empty.finish(), 0x726fdb47dd0e0e31ULL);
  SipHasher fifteen(2, 4, k0, k1);
  fifteen.write(bytes_0_to(15));
  EXPECT_EQ(fifteen.finish(), 0xa129ca6149be45e5ULL);
}

TEST(SipHash, PiecewiseWritesHashLikeOneWrite) {
  auto whole = bytes_0_to(64);
  for (std::size_t cut : {0u, 1u, 7u, 8u, 9u, 63u}) {
    auto h = SipHasher::sip13();
    h.write(std::string_view(whole).substr(0, cut));
    h.write(std::string_view(whole).substr(cut));
    EXPECT_EQ(h.finish(), sip13(whole)) << cut;
  }
  auto framed = SipHasher::sip13();
  framed.write_u64_le(3);
  EXPECT_EQ(framed.finish(), sip13(std::string("\3\0\0\0\0\0\0\0", 8)));
}

}  // namespace
}  // namespace vyr
