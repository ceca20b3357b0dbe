/*
 * Generates a deterministic 512×512 RGB PNG icon from an app name, so the same name always gives
 * the same picture. icon_seed hashes the name's UTF-16 code units into a nonzero seed for a
 * xorshift32 state. choose_icon_pattern draws 6×6 dot cells mirrored left-right or top-bottom and
 * redraws until the pattern reaches all four edges, then picks a palette row.
 * generate_channel_icon paints the dots onto raw scanlines, zlib-compresses them and wraps them in
 * IHDR, IDAT and IEND chunks, returning the PNG and its background colour as hex.
 */
#include "deploy/trigger_channels_icon.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "util/display_width.hpp"
#include "util/error.hpp"
#include "util/png_writer.hpp"

namespace vyr::deploy {

namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

struct PaletteRow {
  Rgb dot;
  Rgb background;
};

constexpr std::array<PaletteRow, 5> kIconPalette{{
    {{0x7f, 0xc8, 0xff}, {0x07, 0x16, 0x22}},
    {{0xe3, 0xff, 0x8f}, {0x1b, 0x22, 0x07}},
    {{0xb2, 0x7d, 0x75}, {0x22, 0x0b, 0x07}},
    {{0xc7, 0x8e, 0xad}, {0x22, 0x07, 0x16}},
    {{0xd5, 0xc3, 0xf7}, {0x10, 0x07, 0x22}},
}};

// The dot grid spans 102 + 5×53 + 43 = 410 pixels, leaving a 102-pixel margin on every side.
constexpr int kCanvas = 512;
// 512 pixels × 3 bytes = 1536 bytes per row, before the filter byte.
constexpr std::size_t kRowBytes = kCanvas * 3;
constexpr int kMargin = 102;
constexpr int kPitch = 53;
constexpr int kDotBox = 43;
constexpr int kMaxAttempts = 64;

// xorshift32: every draw steps first, then looks at the new value.
std::uint32_t step(std::uint32_t& x) {
  // A zero state stays zero forever, which is why icon_seed never returns 0.
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

bool top_bit(std::uint32_t x) { return (x >> 31) != 0; }

IconCells draw_cells(std::uint32_t& state) {
  IconCells cells{};
  // A cell is on when the new value's top bit is 0. Each draw consumes as many steps as cells has
  // elements.
  for (auto& cell : cells) cell = !top_bit(step(state));
  return cells;
}

}  // namespace

std::uint32_t icon_seed(std::string_view app_name) {
  std::uint32_t hash = 0x811C9DC5u;
  // hash ^= unit then *= prime, one code unit at a time.
  auto mix = [&](std::uint32_t unit) {
    hash ^= unit;
    hash *= 0x01000193u;
  };
  for (std::size_t i = 0; i < app_name.size();) {
    char32_t cp = 0;
    i += decode_utf8(app_name, i, cp);
    // Code points above 0xFFFF are mixed as a surrogate pair. Example: U+1F600 gives v = 0xF600,
    // which mixes 0xD83D and then 0xDE00.
    if (cp > 0xFFFF) {
      std::uint32_t v = static_cast<std::uint32_t>(cp) - 0x10000;
      mix(0xD800 + (v >> 10));
      mix(0xDC00 + (v & 0x3FF));
    } else {
      mix(static_cast<std::uint32_t>(cp));
    }
  }
  return hash == 0 ? 0x9E3779B9u : hash;
}

bool icon_cell_at(const IconCells& cells, IconMirror mirror, int row, int column) {
  // Folds the 6×6 grid onto 18 stored cells, indices 0 to 17. LeftRight keeps 3 columns per row,
  // so row 1, column 4 gives 1×3 + min(4, 1) = 4. TopBottom keeps 3 rows of 6 columns.
  std::size_t index = mirror == IconMirror::LeftRight
                          ? static_cast<std::size_t>(row * 3 + std::min(column, 5 - column))
                          : static_cast<std::size_t>(std::min(row, 5 - row) * 6 + column);
  return cells[index];
}

bool icon_pattern_accepted(const IconCells& cells, IconMirror mirror) {
  // Accepts a pattern only when the top row, the bottom row, the left column and the right column
  // each have at least one dot.
  bool top = false, bottom = false, left = false, right = false;
  for (int k = 0; k < 6; ++k) {
    top = top || icon_cell_at(cells, mirror, 0, k);
    bottom = bottom || icon_cell_at(cells, mirror, 5, k);
    left = left || icon_cell_at(cells, mirror, k, 0);
    right = right || icon_cell_at(cells, mirror, k, 5);
  }
  return top && bottom && left && right;
}

IconPattern choose_icon_pattern(std::string_view app_name) {
  std::uint32_t state = icon_seed(app_name);
  IconPattern pattern;
  pattern.cells = draw_cells(state);
  // The draw order is fixed for determinism: cells, then a mirror bit for each attempt, then new
  // cells. The 64th attempt stops without redrawing.
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    pattern.mirror = top_bit(step(state)) ? IconMirror::LeftRight : IconMirror::TopBottom;
    if (attempt == kMaxAttempts || icon_pattern_accepted(pattern.cells, pattern.mirror)) break;
    pattern.cells = draw_cells(state);
  }
  // If even the last attempt is rejected, every dot is turned on.
  if (!icon_pattern_accepted(pattern.cells, pattern.mirror)) pattern.cells.fill(true);
  // Drawn after the pattern, from the next state value modulo the 5 palette rows.
  pattern.palette_row = step(state) % kIconPalette.size();
  return pattern;
}

GeneratedIcon generate_channel_icon(std::string_view app_name) {
  const IconPattern pattern = choose_icon_pattern(app_name);
  const PaletteRow& colours = kIconPalette[pattern.palette_row];

  // The scanlines as PNG stores them: a filter byte 0 (none) and then the row's pixels.
  std::string raw;
  // 512 × (1536 + 1) = 786,944 bytes, including each row's filter byte.
  raw.reserve(kCanvas * (kRowBytes + 1));
  for (int y = 0; y < kCanvas; ++y) {
    raw += '\0';
    for (int x = 0; x < kCanvas; ++x) {
      raw += static_cast<char>(colours.background.r);
      raw += static_cast<char>(colours.background.g);
      raw += static_cast<char>(colours.background.b);
    }
  }
  auto paint = [&](int x, int y) {
    // Each row is 1537 bytes with the filter byte first. Example: x = 0, y = 1 gives offset 1537 +
    // 1 = 1538.
    std::size_t at = static_cast<std::size_t>(y) * (kRowBytes + 1) + 1 + static_cast<std::size_t>(x) * 3;
    raw[at] = static_cast<char>(colours.dot.r);
    raw[at + 1] = static_cast<char>(colours.dot.g);
    raw[at + 2] = static_cast<char>(colours.dot.b);
  };
  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < 6; ++c) {
      if (!icon_cell_at(pattern.cells, pattern.mirror, r, c)) continue;
      for (int i = 0; i < kDotBox; ++i) {
        for (int j = 0; j < kDotBox; ++j) {
          // di and dj are doubled offsets from the box centre, from -42 to 42. The test draws a
          // disc of radius 21.5 pixels: corner i = j = 0 gives 42² + 42² = 3528 > 1849, so it is
          // left unpainted.
          int di = 2 * i - (kDotBox - 1), dj = 2 * j - (kDotBox - 1);
          if (di * di + dj * dj <= kDotBox * kDotBox) paint(kMargin + kPitch * c + j, kMargin + kPitch * r + i);
        }
      }
    }
  }

  std::unique_ptr<ZlibCompressor> compressor;
  with_context("failed to encode generated channel icon", [&] {
    compressor = std::make_unique<ZlibCompressor>(6);
    compressor->write(raw);
  });
  // The finished zlib stream becomes the IDAT data unchanged.
  std::string idat = with_context("failed to finish generated channel icon", [&] { return compressor->finish(); });

  GeneratedIcon icon;
  // The 57 bytes are an 8-byte signature, a 25-byte IHDR chunk, 12 bytes of IDAT overhead and a
  // 12-byte IEND chunk.
  icon.png.reserve(idat.size() + 57);
  icon.png += kPngSignature;
  // The && stops at the first append that returns false, which becomes the error below.
  bool fits = append_png_chunk(icon.png, "IHDR", png_rgb8_header(kCanvas, kCanvas)) &&
              append_png_chunk(icon.png, "IDAT", idat) && append_png_chunk(icon.png, "IEND", "");
  if (!fits) throw error_msg("generated channel icon is too large");
  // Example: background {0x07, 0x16, 0x22} gives "#071622".
  icon.background_color =
      fmt::format("#{:02x}{:02x}{:02x}", colours.background.r, colours.background.g, colours.background.b);
  return icon;
}

}  // namespace vyr::deploy
