// Random bytes straight from the operating system's cryptographic source (getrandom(2)), for
// secrets and identifiers that must never come from a seeded generator.
#pragma once

#include <cstddef>

namespace vyr {

// Fills `size` bytes at `buffer`, blocking until the kernel's pool is ready. Throws Error
// "failed to generate random bytes" over the system's error.
void os_random_bytes(void* buffer, std::size_t size);

}  // namespace vyr
