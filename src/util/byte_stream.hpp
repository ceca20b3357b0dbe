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

}  // namespace vyr
