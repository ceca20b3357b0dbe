// libFuzzer target: arbitrary bytes as a `.env` text and edits of it. One document taking every
// edit must give what the edits made afresh one after another give, and after each edit read as
// a fresh read of its text, a name set reading as its value; a difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/dotenv_edits_harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto disagreement = vyr::fuzz::dotenv_edits_disagree(std::string_view(reinterpret_cast<const char*>(data), size))) {
    std::fprintf(stderr, "%s\n", disagreement->c_str());
    std::abort();
  }
  return 0;
}
