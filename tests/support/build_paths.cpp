/*
 * Each function turns one macro that the build defines as a path string into a
 * std::filesystem::path, so this file builds only when every one of those macros is defined.
 */
#include "support/build_paths.hpp"

namespace vyr::test {

std::filesystem::path vyr_binary() { return VYR_BINARY; }
std::filesystem::path source_dir() { return VYR_SOURCE_DIR; }
std::filesystem::path fixtures_dir() { return VYR_FIXTURES_DIR; }
std::filesystem::path prompt_demo_binary() { return VYR_PROMPT_DEMO; }
std::filesystem::path termination_helper_binary() { return VYR_TERMINATION_HELPER; }
std::filesystem::path sign_in_driver_binary() { return VYR_SIGN_IN_DRIVER; }
std::filesystem::path fast_clock_binary() { return VYR_FAST_CLOCK; }
std::filesystem::path rootless_map_binary() { return VYR_ROOTLESS_MAP; }

}  // namespace vyr::test
