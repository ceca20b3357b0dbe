// libFuzzer target: arbitrary bytes as a TypeScript or TSX module through every TypeScript
// extraction and the static evaluator.
#include <cstddef>
#include <cstdint>

#include "fuzz/extraction_harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vyr::fuzz::fuzz_typescript_module(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
