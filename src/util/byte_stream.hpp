// Byte streams between the writers and readers that never hold a whole archive or file:
// a sink takes bytes in order, a source fills a buffer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vyr {

// Takes the next bytes of a stream; throws Error when they cannot be kept.
using ByteSink = std::function<void(std::string_view)>;

// Fills up to `size` bytes at `buffer` and returns how many; 0 only at the end of the stream.
// Throws Error when the stream cannot be read.
using ByteSource = std::function<std::size_t(char* buffer, std::size_t size)>;

// Keeps a stream in memory up to `limit` bytes and past that only counts it, so that an
// oversized stream can be refused by its true size without being held.
class CappedBuffer {
 public:
  explicit CappedBuffer(std::uint64_t limit) : m_limit(limit) {}

  // A sink into this buffer; it must not outlive the buffer.
  ByteSink sink() {
    return [this](std::string_view bytes) {
      if (m_size + bytes.size() <= m_limit) {
        m_bytes.append(bytes);
      } else if (m_size < m_limit) {
        m_bytes.append(bytes.substr(0, static_cast<std::size_t>(m_limit - m_size)));
      }
      m_size += bytes.size();
    };
  }

  // Every byte written, kept or not.
  std::uint64_t size() const { return m_size; }
  bool over_limit() const { return m_size > m_limit; }
  // The kept bytes (all of them unless over the limit).
  std::string take() { return std::move(m_bytes); }

 private:
  std::uint64_t m_limit;
  std::uint64_t m_size = 0;
  std::string m_bytes;
};

}  // namespace vyr
