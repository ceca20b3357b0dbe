// Deflate compression and decompression over zlib, streamed: a zlib or gzip stream is written
// to a sink piece by piece, and read back from a source through a fixed buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "util/byte_stream.hpp"

namespace vyr {

enum class DeflateFormat {
  // RFC 1950: the zlib header and an Adler-32 check.
  Zlib,
  // RFC 1952: a gzip member without file name, with modification time 0 and operating-system
  // byte 255 (unknown), so that equal input gives equal bytes on every machine; CRC-32 check.
  Gzip,
};

class DeflateWriter {
 public:
  // Throws Error with zlib's message when the compressor cannot be set up.
  DeflateWriter(DeflateFormat format, int level, ByteSink sink);
  ~DeflateWriter();
  DeflateWriter(const DeflateWriter&) = delete;
  DeflateWriter& operator=(const DeflateWriter&) = delete;

  // Compresses bytes, handing finished output to the sink. Throws Error (zlib's message, or
  // the sink's error).
  void write(std::string_view bytes);
  // Ends the stream (trailer included). Throws as write does.
  void finish();
  // Compressed bytes handed to the sink so far.
  std::uint64_t bytes_out() const;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

class InflateReader {
 public:
  // Reads compressed input from `source` through an input buffer of `buffer_size` bytes.
  // Throws Error when the decompressor cannot be set up.
  InflateReader(DeflateFormat format, ByteSource source, std::size_t buffer_size = 32 * 1024);
  ~InflateReader();
  InflateReader(const InflateReader&) = delete;
  InflateReader& operator=(const InflateReader&) = delete;

  // Fills up to `size` decompressed bytes; 0 once the stream has ended and its check value
  // matched. Throws Error for corrupt data, a failed check or input that ends early.
  std::size_t read(char* buffer, std::size_t size);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace vyr
