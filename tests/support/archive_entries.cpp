/*
 * Test helpers that decompress gzip bytes held in memory: a byte source hands out the string chunk
 * by chunk, an inflate reader decompresses it, and the tar reader lists entry paths or the output
 * is collected whole. A decompression or tar error becomes a non-fatal test failure with an empty
 * result.
 */
#include "support/archive_entries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "util/deflate_stream.hpp"
#include "util/error.hpp"
#include "util/tar_reader.hpp"

namespace vyr::test {

namespace {

// Reads `bytes`, which must outlive the source.
ByteSource source_of(const std::string& bytes) {
  // Held by a shared pointer so every copy of the returned source advances one position.
  auto offset = std::make_shared<std::size_t>(0);
  return [&bytes, offset](char* buffer, std::size_t size) {
    // Once the offset reaches the end, n is 0, which signals the end of input.
    std::size_t n = std::min(size, bytes.size() - *offset);
    std::memcpy(buffer, bytes.data() + *offset, n);
    *offset += n;
    return n;
  };
}

}  // namespace

std::vector<std::string> gzip_tar_entries(const std::string& archive) {
  InflateReader gunzip(DeflateFormat::Gzip, source_of(archive));
  std::vector<std::string> entries;
  try {
    read_tar_entries([&](char* buffer, std::size_t size) { return gunzip.read(buffer, size); },
                     [&](const std::string& path) { entries.push_back(path); });
  } catch (const Error& e) {
    ADD_FAILURE() << "not a gzip-compressed tar: " << e.chain_text();
    return {};
  }
  return entries;
}

std::string gunzip(const std::string& compressed) {
  InflateReader reader(DeflateFormat::Gzip, source_of(compressed));
  std::string out;
  char buffer[64 * 1024];
  try {
    while (std::size_t n = reader.read(buffer, sizeof buffer)) out.append(buffer, n);
  } catch (const Error& e) {
    ADD_FAILURE() << "not a gzip stream: " << e.chain_text();
    return {};
  }
  return out;
}

}  // namespace vyr::test
