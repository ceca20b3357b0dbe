// libFuzzer target: arbitrary bytes as the exit status, output and error output of a Python
// extractor child, through the protocol reader and every record reader.
#include <cstddef>
#include <cstdint>

#include "fuzz/extraction_harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vyr::fuzz::fuzz_python_protocol(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
