// The secrets file that the build runner hands to `vyr prepare` (--env-json): a JSON object of
// variable names to text values, which takes the place of the project `.env` for that run.
// Values are secrets: no message here ever shows one.
#pragma once

#include <cstddef>
#include <filesystem>

#include "env.hpp"
#include "util/json.hpp"

namespace vyr::deploy {

// Larger secrets files are refused rather than read.
inline constexpr std::size_t kMaxEnvJsonBytes = std::size_t{1} << 20;

// The entries of a JSON object, by name: an entry with a reserved name is dropped whatever its
// value; any other value must be a JSON string (an empty one included), else the Error "env var
// {name} must be a string" (the name as shown_member_name shows it). Entries are taken in file order,
// so the first bad one is reported.
DotenvMap env_map_from_json(const Json& object);

// Reads and checks the secrets file. Throws Error: "failed to read {path}" (the system's error,
// a file that is not regular, or one over `max_bytes`), "{path} is not valid JSON" (with the
// byte where parsing stopped, never the text), "{path} names env var {name} twice" (the name as
// shown_member_name shows it), "{path} must hold a JSON object of env var names to values", or
// the errors of env_map_from_json.
DotenvMap read_env_json(const std::filesystem::path& path, std::size_t max_bytes = kMaxEnvJsonBytes);

}  // namespace vyr::deploy
