// Project `.env` files and the rule that combines them with the process environment.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/environment.hpp"

namespace vyr {

// The entries of one `.env` file, sorted by key; values exactly as the reader returns them.
using DotenvMap = std::map<std::string, std::string>;

// Reads a `.env` file. Never fails: a file that cannot be opened or read (missing,
// unreadable, a directory) gives an empty map, an assignment that cannot be parsed is
// skipped, and the last assignment of a key wins.
// The largest dotenv file read; a larger one is an error rather than a silent partial read.
inline constexpr std::size_t kMaxDotenvBytes = std::size_t{1} << 20;
DotenvMap load_dotenv(const std::filesystem::path& path);

// The text load_dotenv reads (empty where it reads nothing), and the map it makes of a text.
std::string read_dotenv_text(const std::filesystem::path& path);
DotenvMap dotenv_map(std::string_view text);

// The `.env` value when it is non-blank after trimming, else the process environment's
// when it is set, valid UTF-8 and non-blank; trimmed either way. None otherwise.
std::optional<std::string> lookup_env_value(std::string_view key, const DotenvMap& dotenv, const Environment& env);

// The variable's value trimmed; none when unset, not valid UTF-8 or blank.
std::optional<std::string> env_var_trimmed(const Environment& env, std::string_view name);

// Off for none, and for "", "0" and "false" after trimming and lower-casing; on otherwise.
bool env_flag_on(const std::optional<std::string>& value);

}  // namespace vyr
