#include "util/png_writer.hpp"

#include <zlib.h>

#include <limits>

#include "util/deflate_stream.hpp"

namespace vyr {

namespace {

void append_u32_be(std::string& buffer, std::uint32_t value) {
  buffer += static_cast<char>(value >> 24 & 0xFF);
  buffer += static_cast<char>(value >> 16 & 0xFF);
  buffer += static_cast<char>(value >> 8 & 0xFF);
  buffer += static_cast<char>(value & 0xFF);
}

}  // namespace

bool append_png_chunk(std::string& buffer, std::string_view type, std::string_view data) {
  if (data.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  append_u32_be(buffer, static_cast<std::uint32_t>(data.size()));
  std::size_t type_at = buffer.size();
  buffer += type;
  buffer += data;
  // The CRC covers the type and the data; zlib's crc32 takes at most 4 GiB per call, and the
  // data was checked to be smaller.
  uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(buffer.data() + type_at), buffer.size() - type_at);
  append_u32_be(buffer, static_cast<std::uint32_t>(crc));
  return true;
}

std::string png_rgb8_header(std::uint32_t width, std::uint32_t height) {
  std::string data;
  append_u32_be(data, width);
  append_u32_be(data, height);
  data += '\x08';  // bit depth
  data += '\x02';  // colour type: RGB
  data += '\x00';  // compression: deflate
  data += '\x00';  // filter method
  data += '\x00';  // no interlace
  return data;
}

struct ZlibCompressor::State {
  std::string out;
  DeflateWriter writer;
  explicit State(int level) : writer(DeflateFormat::Zlib, level, [this](std::string_view b) { out.append(b); }) {}
};

ZlibCompressor::ZlibCompressor(int level) : m_state(std::make_unique<State>(level)) {}

ZlibCompressor::~ZlibCompressor() = default;

void ZlibCompressor::write(std::string_view bytes) { m_state->writer.write(bytes); }

std::string ZlibCompressor::finish() {
  m_state->writer.finish();
  return std::move(m_state->out);
}

}  // namespace vyr
