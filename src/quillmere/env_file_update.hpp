// Saving a pasted API key into a project's `.env`.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "env.hpp"

namespace vyr::quillmere {

// Makes the `.env` file at `path` assign `value` to `name`: the last assignment of the name (all
// its lines, for a value over several) becomes "name=value", or the line is appended; every
// other byte of the file stays as it was, and the file ends with a line feed. Nothing is written
// when the file already gives the name exactly this value. The file is replaced whole, with mode
// 0600 from its first byte. A missing file counts as empty; a file that cannot be read, is
// larger than 1 MiB, is a symbolic link or is not a regular file is left alone. Throws Error
// "failed to write {path}" with the cause.
void upsert_env_var(const std::filesystem::path& path, std::string_view name, std::string_view value);

// When the `.env` file declares QUILLMERE_GATEWAY_API_KEY with a blank value, fills it with
// `key` (upsert_env_var); a declared non-blank value, or none, is left alone.
void mirror_gateway_key(const std::filesystem::path& path, std::string_view key);

// Whether the map gives `name` a value that is not blank after trimming.
bool env_map_has_value(const DotenvMap& dotenv, std::string_view name);

}  // namespace vyr::quillmere
