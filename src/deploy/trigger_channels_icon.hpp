// The icon drawn for a Slack app whose channel names none: a mirrored 6×6 dot pattern in one
// of five colour pairs, chosen by the app's name alone, so one name always gives the same PNG.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vyr::deploy {

// One half of the mirrored grid, cell k a dot or not.
using IconCells = std::array<bool, 18>;

enum class IconMirror : std::uint8_t {
  // 6 rows × 3 columns; the right half mirrors the left.
  LeftRight,
  // 3 rows × 6 columns; the bottom half mirrors the top.
  TopBottom,
};

// The pattern an app name chooses, before drawing.
struct IconPattern {
  IconCells cells{};
  IconMirror mirror = IconMirror::LeftRight;
  // Row of the palette: 0 to 4.
  std::size_t palette_row = 0;
};

struct GeneratedIcon {
  // A 512×512 8-bit RGB PNG.
  std::string png;
  // "#" and the background's red, green and blue as lower-case hex pairs, e.g. "#1b2207".
  std::string background_color;
};

// FNV-1a over the name's UTF-16 code units; 0 becomes 0x9E3779B9.
std::uint32_t icon_seed(std::string_view app_name);

// Whether the cell at grid position (row, column), 0 to 5 each, is a dot.
bool icon_cell_at(const IconCells& cells, IconMirror mirror, int row, int column);

// Whether the mirrored grid has a dot in its top row, bottom row, left column and right column.
bool icon_pattern_accepted(const IconCells& cells, IconMirror mirror);

// Draws patterns from the name's seed until one is accepted (at most 64 tries; a full grid
// of dots after that) and picks the colour pair.
IconPattern choose_icon_pattern(std::string_view app_name);

// The whole icon. Throws Error "failed to encode generated channel icon" or "failed to finish
// generated channel icon" over a compression failure.
GeneratedIcon generate_channel_icon(std::string_view app_name);

}  // namespace vyr::deploy
