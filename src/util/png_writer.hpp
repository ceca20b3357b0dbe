// The pieces of a PNG file: signature, chunks with their CRC, and the zlib stream that
// carries the image data. Deterministic: the same input always gives the same bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vyr {

inline constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};

// Appends one chunk to `buffer`: the data length (big-endian 32 bits), the 4-byte type, the
// data and the CRC-32 of type and data (big-endian). Returns false, appending nothing, when
// the data is 2^32 bytes or more, which a chunk cannot hold.
bool append_png_chunk(std::string& buffer, std::string_view type, std::string_view data);

// The 13 data bytes of an IHDR chunk for an 8-bit RGB image without interlacing.
std::string png_rgb8_header(std::uint32_t width, std::uint32_t height);

// Compresses bytes into one zlib stream (deflate at the given level).
class ZlibCompressor {
 public:
  // Throws Error with zlib's message when the compressor cannot be set up.
  explicit ZlibCompressor(int level = 6);
  ~ZlibCompressor();
  ZlibCompressor(const ZlibCompressor&) = delete;
  ZlibCompressor& operator=(const ZlibCompressor&) = delete;

  // Feeds bytes. Throws Error (zlib's message) when compression fails.
  void write(std::string_view bytes);
  // Ends the stream and gives all of it. Throws Error (zlib's message) when it cannot be ended.
  std::string finish();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace vyr
