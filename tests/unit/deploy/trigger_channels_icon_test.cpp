/*
 * Checks the channel icon, which is derived from the name alone: a seed hashed from the name picks
 * an 18-cell dot pattern, a mirror mode and a palette row, and generate_channel_icon renders the
 * pattern as a PNG with a background colour. The tests pin the seed and pattern for one name, the
 * UTF-16 hashing, the rule that accepts a pattern only when it reaches every edge, byte-for-byte
 * repeatability and the PNG chunk layout. The last test pipes the PNG into a separate python3
 * script that parses the chunks, inflates the image and redraws the expected dots itself, so the
 * encoder is checked by a decoder that shares none of its code.
 */
#include "deploy/trigger_channels_icon.hpp"

#include <gtest/gtest.h>

#include "child.hpp"
#include "util/environment.hpp"

namespace vyr::deploy {
namespace {

// Renders the cells as '1' and '0' in index order, so a pattern compares as one readable string.
std::string cells_text(const IconCells& cells) {
  std::string text;
  for (bool dot : cells) text += dot ? '1' : '0';
  return text;
}

// Inverse of cells_text: text must hold at least as many characters as there are cells, and any
// character other than '1' reads as an empty cell.
IconCells cells_from(std::string_view text) {
  IconCells cells{};
  for (std::size_t k = 0; k < cells.size(); ++k) cells[k] = text[k] == '1';
  return cells;
}

// Decodes a PNG with Python's zlib and a few lines of chunk reading, draws the expected image
// from the dot rule on its own, and compares every pixel. Prints "ok" or what differs.
constexpr const char* kDecodeAndCompare = R"PY(
import struct, sys, zlib
cells, mode, dot, bg = sys.argv[1:5]
data = sys.stdin.buffer.read()
assert data[:8] == b'\x89PNG\r\n\x1a\n', 'signature'
pos, chunks = 8, []
while pos < len(data):
    (n,) = struct.unpack('>I', data[pos:pos + 4])
    kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
    (crc,) = struct.unpack('>I', data[pos + 8 + n:pos + 12 + n])
    assert zlib.crc32(kind + body) == crc, 'crc of %r' % kind
    chunks.append((kind, body))
    pos += 12 + n
assert [k for k, _ in chunks] == [b'IHDR', b'IDAT', b'IEND'], [k for k, _ in chunks]
assert struct.unpack('>IIBBBBB', chunks[0][1]) == (512, 512, 8, 2, 0, 0, 0), 'header'
stream = zlib.decompressobj()
raw = stream.decompress(chunks[1][1])
assert stream.eof and not stream.unused_data, 'IDAT is not exactly one zlib stream'
assert len(raw) == 512 * 1537, len(raw)
dot, bg = bytes.fromhex(dot), bytes.fromhex(bg)
def cell(r, c):
    k = r * 3 + min(c, 5 - c) if mode == 'lr' else min(r, 5 - r) * 6 + c
    return cells[k] == '1'
def in_dot(p):
    for k in range(6):
        if 102 + 53 * k <= p < 102 + 53 * k + 43:
            return k, p - 102 - 53 * k
    return None
rows = []
for y in range(512):
    row = bytearray(bg * 512)
    ry = in_dot(y)
    if ry:
        for c in range(6):
            if not cell(ry[0], c):
                continue
            for j in range(43):
                if (2 * ry[1] - 42) ** 2 + (2 * j - 42) ** 2 <= 1849:
                    x = 102 + 53 * c + j
                    row[3 * x:3 * x + 3] = dot
    rows.append(b'\0' + bytes(row))
expected = b''.join(rows)
if raw != expected:
    at = next(i for i in range(len(raw)) if raw[i] != expected[i])
    print('first difference at row %d byte %d' % (at // 1537, at % 1537))
else:
    print('ok')
)PY";

TEST(ChannelIcon, AbcChoosesTheDocumentedPatternAndColours) {
  EXPECT_EQ(icon_seed("abc"), 0x1A47E90Bu);
  // The seed of an empty name equals the hash's starting value, because no unit is folded in.
  EXPECT_EQ(icon_seed(""), 0x811C9DC5u);
  auto pattern = choose_icon_pattern("abc");
  EXPECT_EQ(cells_text(pattern.cells), "100111000110011101");
  EXPECT_EQ(pattern.mirror, IconMirror::TopBottom);
  EXPECT_EQ(pattern.palette_row, 1u);
  EXPECT_EQ(generate_channel_icon("abc").background_color, "#1b2207");
}

TEST(ChannelIcon, SeedHashesUtf16CodeUnits) {
  // "é" is the one unit 0x00E9, not its two UTF-8 bytes; "😀" is the surrogate pair D83D DE00.
  auto fnv = [](std::initializer_list<std::uint32_t> units) {
    // 32-bit FNV-1a over UTF-16 code units rather than bytes: each unit is XORed in before the
    // multiply.
    std::uint32_t h = 0x811C9DC5u;
    for (auto u : units) h = (h ^ u) * 0x01000193u;
    return h;
  };
  EXPECT_EQ(icon_seed("\xc3\xa9"), fnv({0xE9}));
  EXPECT_EQ(icon_seed("\xf0\x9f\x98\x80"), fnv({0xD83D, 0xDE00}));
}

TEST(ChannelIcon, AcceptsOnlyPatternsThatReachEveryEdge) {
  // Dots only in the middle of the grid never reach an edge, in either mirror.
  auto middle = cells_from("000000010010000000");
  // Cells 7 and 10 land on rows 2 and 3, columns 1 and 4 under left-right mirroring, and on rows 1
  // and 4, columns 1 and 4 under top-bottom, so no dot touches row 0, row 5, column 0 or column 5.
  EXPECT_FALSE(icon_pattern_accepted(middle, IconMirror::LeftRight));
  EXPECT_FALSE(icon_pattern_accepted(middle, IconMirror::TopBottom));
  IconCells all{};
  all.fill(true);
  EXPECT_TRUE(icon_pattern_accepted(all, IconMirror::LeftRight));
  // Left-right: cell 0 is the top-left and top-right corner; cell 15 the bottom-left and bottom-right.
  EXPECT_TRUE(icon_pattern_accepted(cells_from("100000000000000100"), IconMirror::LeftRight));
  // Under top-bottom the script's rule puts cell 0 at rows 0 and 5 of column 0 but cell 15 at rows
  // 2 and 3 of column 3, so column 5 stays empty and the pattern is refused.
  EXPECT_FALSE(icon_pattern_accepted(cells_from("100000000000000100"), IconMirror::TopBottom));
  // Row 5 mirrors row 0 under top-bottom, so with every cell set the bottom row is filled at
  // column 2.
  EXPECT_TRUE(icon_cell_at(all, IconMirror::TopBottom, 5, 2));
}

TEST(ChannelIcon, SameNameSameBytesOtherNameOtherIcon) {
  auto first = generate_channel_icon("Support Bot");
  EXPECT_EQ(first.png, generate_channel_icon("Support Bot").png);
  EXPECT_NE(first.png, generate_channel_icon("support bot").png);
  EXPECT_NE(first.png, generate_channel_icon("abc").png);
  // Signature, IHDR, one IDAT, IEND: 57 bytes around the zlib stream.
  std::uint32_t idat_length = 0;
  // The IDAT length is the big-endian word after the 8-byte signature and the 25-byte IHDR chunk;
  // 57 is those 33 bytes plus 12 bytes of IDAT framing plus the 12-byte IEND chunk.
  for (int k = 0; k < 4; ++k) idat_length = idat_length << 8 | static_cast<unsigned char>(first.png[33 + k]);
  EXPECT_EQ(first.png.size(), idat_length + 57u);
  EXPECT_EQ(first.png.substr(37, 4), "IDAT");
}

TEST(ChannelIcon, DecodesWithAnIndependentDecoderToTheDotPattern) {
  auto icon = generate_channel_icon("abc");
  ChildCommand python;
  python.program = "python3";
  // Arguments are the cells, the 'tb' mirror, then the dot and background colours as hex; the
  // cells, mirror and background match what the first test expects for "abc".
  python.args = {"-c", kDecodeAndCompare, "100111000110011101", "tb", "e3ff8f", "1b2207"};
  // The child inherits this process's environment so python3 can be found on the PATH.
  python.env = Environment::from_process();
  python.stdin_data = icon.png;
  auto result = run_captured(python);
  // A failed run, such as a broken assertion in the script, shows the script's stderr.
  ASSERT_TRUE(result.success()) << result.err;
  EXPECT_EQ(result.out, "ok\n");
}

}  // namespace
}  // namespace vyr::deploy
