#include "cli_output/style.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vyr::cli_output {
namespace {

// A terminal whose locale is not UTF-8 gets these glyphs: a byte outside ASCII would show as
// mojibake there.
TEST(Glyphs, AsciiFallbacksAreAscii) {
  const Glyphs& g = Glyphs::ascii();
  std::vector<std::string_view> all = {g.item,    g.bar,       g.bar_start, g.bar_end, g.tee,     g.horizontal,
                                       g.corner_top, g.corner_bottom, g.active, g.cancelled, g.invalid, g.radio_on,
                                       g.radio_off, g.mask,    g.info,      g.warning, g.error,   g.success,
                                       g.step,      g.chat_prompt};
  all.insert(all.end(), std::begin(g.spinner_frames), std::end(g.spinner_frames));
  for (auto glyph : all) {
    EXPECT_FALSE(glyph.empty());
    EXPECT_TRUE(std::all_of(glyph.begin(), glyph.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        << glyph;
  }
}

}  // namespace
}  // namespace vyr::cli_output
