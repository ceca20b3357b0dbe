/*
 * Streams zlib's deflate and inflate behind a push writer and a pull reader. DeflateWriter feeds
 * each write through one z_stream and a fixed 64 KiB output buffer, passing each filled piece to
 * the sink, and finish flushes the trailer once. InflateReader pulls compressed bytes into its own
 * buffer only when zlib has used up the last batch. Both keep their zlib state in a heap-held
 * State, so the stream and the gzip header keep one address for the object's whole life.
 */
#include "util/deflate_stream.hpp"

#include <zlib.h>

#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "util/error.hpp"

namespace vyr {

namespace {

// Uses zlib's message from the stream when it set one, and the numeric return code otherwise.
Error zlib_error(const z_stream& stream, int code) {
  return error_msg(stream.msg ? std::string(stream.msg) : fmt::format("zlib error {}", code));
}

constexpr int kWindowBits = 15;
// Adding 16 to the window bits makes zlib write and expect a gzip wrapper instead of the zlib one.
constexpr int kGzipWindowBits = kWindowBits + 16;
constexpr std::size_t kOutputChunk = 64 * 1024;

}  // namespace

struct DeflateWriter::State {
  z_stream stream{};
  // zlib keeps a pointer to this header until the header is written out, so it lives inside State
  // and not on the constructor's stack.
  gz_header header{};
  ByteSink sink;
  std::vector<unsigned char> out = std::vector<unsigned char>(kOutputChunk);
  std::uint64_t bytes_out = 0;
  bool finished = false;

  // Runs deflate until it needs more input (flush Z_NO_FLUSH) or the stream has ended.
  void pump(int flush) {
    for (;;) {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      int code = deflate(&stream, flush);
      // Z_BUF_ERROR only means no progress was possible this round, so it is not treated as a
      // failure.
      if (code != Z_OK && code != Z_BUF_ERROR && code != Z_STREAM_END) throw zlib_error(stream, code);
      std::size_t produced = out.size() - stream.avail_out;
      if (produced > 0) {
        sink(std::string_view(reinterpret_cast<const char*>(out.data()), produced));
        bytes_out += produced;
      }
      if (code == Z_STREAM_END) return;
      // With room left over, deflate took everything it was given.
      if (stream.avail_out != 0 && (flush == Z_NO_FLUSH || code == Z_BUF_ERROR)) return;
    }
  }
};

DeflateWriter::DeflateWriter(DeflateFormat format, int level, ByteSink sink) : m_state(std::make_unique<State>()) {
  m_state->sink = std::move(sink);
  z_stream& s = m_state->stream;
  int bits = format == DeflateFormat::Gzip ? kGzipWindowBits : kWindowBits;
  int code = deflateInit2(&s, level, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY);
  if (code != Z_OK) throw zlib_error(s, code);
  if (format == DeflateFormat::Gzip) {
    m_state->header.os = 255;
    code = deflateSetHeader(&s, &m_state->header);
    if (code != Z_OK) {
      // A throwing constructor gets no destructor call, so the stream that was already set up is
      // released here.
      deflateEnd(&s);
      throw zlib_error(s, code);
    }
  }
}

DeflateWriter::~DeflateWriter() { deflateEnd(&m_state->stream); }

void DeflateWriter::write(std::string_view bytes) {
  z_stream& s = m_state->stream;
  while (!bytes.empty()) {
    // avail_in is a uInt, so longer input goes in slices. Each slice can be dropped afterwards
    // because pump with Z_NO_FLUSH returns only once deflate has taken all of it.
    auto chunk = static_cast<uInt>(std::min<std::size_t>(bytes.size(), std::numeric_limits<uInt>::max()));
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    s.avail_in = chunk;
    m_state->pump(Z_NO_FLUSH);
    bytes.remove_prefix(chunk);
  }
}

void DeflateWriter::finish() {
  // A second call does nothing. If pump throws, the flag stays false.
  if (m_state->finished) return;
  z_stream& s = m_state->stream;
  s.next_in = nullptr;
  s.avail_in = 0;
  m_state->pump(Z_FINISH);
  m_state->finished = true;
}

std::uint64_t DeflateWriter::bytes_out() const { return m_state->bytes_out; }

struct InflateReader::State {
  z_stream stream{};
  ByteSource source;
  std::vector<unsigned char> in;
  bool source_ended = false;
  bool ended = false;
};

InflateReader::InflateReader(DeflateFormat format, ByteSource source, std::size_t buffer_size)
    : m_state(std::make_unique<State>()) {
  m_state->source = std::move(source);
  // A size of zero would leave the source no room, so the buffer always holds at least one byte.
  m_state->in.resize(buffer_size == 0 ? 1 : buffer_size);
  z_stream& s = m_state->stream;
  int code = inflateInit2(&s, format == DeflateFormat::Gzip ? kGzipWindowBits : kWindowBits);
  if (code != Z_OK) throw zlib_error(s, code);
}

InflateReader::~InflateReader() { inflateEnd(&m_state->stream); }

std::size_t InflateReader::read(char* buffer, std::size_t size) {
  State& st = *m_state;
  z_stream& s = st.stream;
  if (st.ended || size == 0) return 0;
  s.next_out = reinterpret_cast<Bytef*>(buffer);
  s.avail_out = static_cast<uInt>(std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
  const uInt wanted = s.avail_out;
  // Stops as soon as any byte is produced, so a call may return less than size. For example, with
  // size 4096 and 100 bytes decoded, avail_out is 3996 and the call returns 100.
  while (s.avail_out == wanted) {
    // Once the source has returned 0 it is never asked again.
    if (s.avail_in == 0 && !st.source_ended) {
      std::size_t got = st.source(reinterpret_cast<char*>(st.in.data()), st.in.size());
      if (got == 0) st.source_ended = true;
      s.next_in = st.in.data();
      s.avail_in = static_cast<uInt>(got);
    }
    int code = inflate(&s, Z_NO_FLUSH);
    // Bytes decoded in this same call are still returned; the next call returns 0 through ended.
    if (code == Z_STREAM_END) {
      st.ended = true;
      break;
    }
    // No progress, no input left and nothing more to come means the compressed data was cut short.
    if (code == Z_BUF_ERROR && st.source_ended && s.avail_in == 0) throw error_msg("compressed stream ends early");
    if (code != Z_OK && code != Z_BUF_ERROR) throw zlib_error(s, code);
  }
  return wanted - s.avail_out;
}

}  // namespace vyr
