// Settings that only tests of the real binary use (waits, ports and limits made small), read
// from the environment.
#pragma once

#include <cstdint>
#include <optional>

#include "util/environment.hpp"

namespace vyr::cli {

// A whole number from the setting `name`, none when it is unset or blank. Throws Error "{name}
// must be a whole number up to {max} (got {text})" for anything else.
std::optional<std::uint64_t> test_setting(const Environment& env, const char* name, std::uint64_t max);

}  // namespace vyr::cli
