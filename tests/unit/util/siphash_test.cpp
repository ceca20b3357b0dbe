#include "util/siphash.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyr {
namespace {

std::string range_bytes(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += static_cast<char>(i);
  return out;
}

// Reference values: CPython's str/bytes hash is SipHash-1-3, and with PYTHONHASHSEED=0 its keys
// are zero (`hash(b"abc") & (2**64 - 1)`).
TEST(SipHasher13, MatchesReferenceValuesWithZeroKeys) {
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"a", 4644417185603328019ULL},
      {"abc", 13851880170939887858ULL},
      {"abcdefg", 7904145750247929094ULL},
      {"abcdefgh", 4574395652268504554ULL},
      {"abcdefghi", 17913969820989044453ULL},
      {range_bytes(15), 17514137373579004394ULL},
      {range_bytes(64), 8493894268803903686ULL},
  };
  for (const auto& [input, want] : cases) {
    SipHasher13 h;
    h.write(input);
    EXPECT_EQ(h.finish(), want) << input.size();
  }
}

TEST(SipHasher13, PiecesAndIntegersHashAsOneByteStream) {
  const std::string joined = range_bytes(64);
  for (std::size_t cut : {0u, 1u, 7u, 8u, 9u, 33u, 64u}) {
    SipHasher13 h;
    h.write(joined.substr(0, cut));
    h.write(joined.substr(cut));
    EXPECT_EQ(h.finish(), 8493894268803903686ULL) << cut;
  }
  SipHasher13 ints;
  ints.write_u8(0);
  ints.write_u32(0x04030201);
  ints.write_u64(0x0c0b0a0908070605ULL);
  ints.write(range_bytes(15).substr(13));
  EXPECT_EQ(ints.finish(), 17514137373579004394ULL);

  SipHasher13 text;
  text.write("harbor-v9");
  text.write_u8(0xFF);
  EXPECT_EQ(hex16(text.finish()), hex16(18201572066598133659ULL));
  EXPECT_EQ(hex16(0x1a), "000000000000001a");
}

}  // namespace
}  // namespace vyr
