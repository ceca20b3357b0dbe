#include "support/archive_entries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "util/deflate_stream.hpp"
#include "util/error.hpp"
#include "util/tar_reader.hpp"

namespace vyr::test {

std::vector<std::string> gzip_tar_entries(const std::string& archive) {
  std::size_t offset = 0;
  InflateReader gunzip(DeflateFormat::Gzip, [&](char* buffer, std::size_t size) {
    std::size_t n = std::min(size, archive.size() - offset);
    std::memcpy(buffer, archive.data() + offset, n);
    offset += n;
    return n;
  });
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

}  // namespace vyr::test
