// Where the build put the programs the tests start, and where the sources and fixtures are.
// Only build_paths.cpp is compiled with these paths, so that the rest of the test code compiles
// the same in every checkout and build folder (and a compiler cache serves a fresh clone).
#pragma once

#include <filesystem>

namespace vyr::test {

std::filesystem::path vyr_binary();
std::filesystem::path source_dir();
std::filesystem::path fixtures_dir();
// The test-only program that runs each prompt kind.
std::filesystem::path prompt_demo_binary();
// A process that starts like vyr and then waits, for the termination tests.
std::filesystem::path termination_helper_binary();
// Resolves an API key as a platform command does, for the sign-in tests.
std::filesystem::path sign_in_driver_binary();
// vyr with its waits run 50 times faster.
std::filesystem::path fast_clock_binary();
// Runs a program in a user namespace with the map of a rootless container engine.
std::filesystem::path rootless_map_binary();

}  // namespace vyr::test
