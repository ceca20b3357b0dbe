// What a gzip-compressed tar holds, for tests that check the archives vyr sends.
#pragma once

#include <string>
#include <vector>

namespace vyr::test {

// The entry paths of a gzip-compressed tar in archive order. Fails the test (with an empty
// result) when the bytes are not one.
std::vector<std::string> gzip_tar_entries(const std::string& archive);

// The decompressed bytes of a gzip stream. Fails the test (with an empty result) when the bytes
// are not one.
std::string gunzip(const std::string& compressed);

}  // namespace vyr::test
