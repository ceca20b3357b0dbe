// The API key of the dev build: found in the staged `.env`, the project's env file, the shell, the
// local sign-in cache or, on a terminal, by asking or signing in; then written where the dev
// server and the later steps read it. Keys minted by a sign-in (session keys) live in the cache
// and the staged file only, never in the project's own env file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "command_context.hpp"
#include "env.hpp"
#include "quillmere/credential_cache.hpp"

namespace vyr::dev {

// `<root>/.env` when it exists, else `<root>/.env.local` when that does, else `<root>/.env`.
std::filesystem::path project_env_file(const std::filesystem::path& root);

// QUILLMERE_API_KEY of the map, trimmed, when not blank.
std::optional<std::string> api_key_from_map(const DotenvMap& map);

// Whether the map has a QUILLMERE_API_KEY entry at all.
bool has_api_key(const DotenvMap& map);

// Every entry of `from` put into `into`, replacing equal keys.
void merge_env_map(DotenvMap& into, const DotenvMap& from);

// The platform API URL that key decisions use: the one the project env file names.
std::string dev_api_url(const std::filesystem::path& root, const Environment& env);

// The sign-in cache of the API URL's base (the public API when it gives none).
quillmere::SignInStore sign_in_store_for(std::string_view api_url, const Environment& env);

// A key this process took from the sign-in cache or minted, or the one the cache holds for the
// store's base, expired or not.
bool is_session_key(std::string_view key, const quillmere::SignInStore& store);

// Whether the interactive sources may be used: the key is needed, this is no rebuild, and both
// standard input and standard error are terminals.
bool key_prompt_allowed(bool need_key, bool rebuild, const Terminal& terminal);

// Copies the shell's platform names into the staged file where it has none, then
// ensure_staged_api_key. Throws the writers' and the sign-in's errors.
void stage_platform_keys(CommandContext& ctx, const std::filesystem::path& root,
                         const std::filesystem::path& dev_build_dir, bool need_key, bool rebuild);

// Settles the API key from the first source that has one (see the file comment); without one and
// not interactive, nothing. A key chosen is also set in ctx.env for the children started later.
// Throws the writers' errors and those of resolve_api_key.
void ensure_staged_api_key(CommandContext& ctx, const std::filesystem::path& root,
                           const std::filesystem::path& dev_build_dir, bool interactive);

// The key into the project env file (when `also_project`: a key exported in the shell, or one
// pasted earlier in the run; a file vyr does not write is left as it is, and a warning line says
// so once, store_project_api_key), the staged file and ctx.env.
void write_api_key(CommandContext& ctx, const std::string& key, const std::filesystem::path& project_env,
                   const std::filesystem::path& dev_build_dir, bool also_project);

// The warning that a needed key is missing from the staged file and the shell.
void warn_missing_api_key(const CommandContext& ctx, const std::filesystem::path& dev_build_dir, bool need_key);

}  // namespace vyr::dev
