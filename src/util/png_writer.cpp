#include "util/png_writer.hpp"

#include <zlib.h>

#include <limits>

#include <fmt/format.h>

#include "util/error.hpp"

namespace vyr {

namespace {

void append_u32_be(std::string& buffer, std::uint32_t value) {
  buffer += static_cast<char>(value >> 24 & 0xFF);
  buffer += static_cast<char>(value >> 16 & 0xFF);
  buffer += static_cast<char>(value >> 8 & 0xFF);
  buffer += static_cast<char>(value & 0xFF);
}

Error zlib_error(const z_stream& stream, int code) {
  return error_msg(stream.msg ? std::string(stream.msg) : fmt::format("zlib error {}", code));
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
  z_stream stream{};
  std::string out;
};

ZlibCompressor::ZlibCompressor(int level) : m_state(std::make_unique<State>()) {
  int code = deflateInit(&m_state->stream, level);
  if (code != Z_OK) throw zlib_error(m_state->stream, code);
}

ZlibCompressor::~ZlibCompressor() { deflateEnd(&m_state->stream); }

void ZlibCompressor::write(std::string_view bytes) {
  z_stream& s = m_state->stream;
  while (!bytes.empty()) {
    auto chunk = static_cast<uInt>(std::min<std::size_t>(bytes.size(), std::numeric_limits<uInt>::max()));
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    s.avail_in = chunk;
    while (s.avail_in > 0) {
      std::size_t before = m_state->out.size();
      std::size_t room = deflateBound(&s, s.avail_in);
      m_state->out.resize(before + room);
      s.next_out = reinterpret_cast<Bytef*>(m_state->out.data() + before);
      s.avail_out = static_cast<uInt>(room);
      int code = deflate(&s, Z_NO_FLUSH);
      m_state->out.resize(before + room - s.avail_out);
      if (code != Z_OK && code != Z_BUF_ERROR) throw zlib_error(s, code);
    }
    bytes.remove_prefix(chunk);
  }
}

std::string ZlibCompressor::finish() {
  z_stream& s = m_state->stream;
  s.next_in = nullptr;
  s.avail_in = 0;
  for (;;) {
    std::size_t before = m_state->out.size();
    std::size_t room = 4096;
    m_state->out.resize(before + room);
    s.next_out = reinterpret_cast<Bytef*>(m_state->out.data() + before);
    s.avail_out = static_cast<uInt>(room);
    int code = deflate(&s, Z_FINISH);
    m_state->out.resize(before + room - s.avail_out);
    if (code == Z_STREAM_END) break;
    if (code != Z_OK && code != Z_BUF_ERROR) throw zlib_error(s, code);
  }
  return std::move(m_state->out);
}

}  // namespace vyr
