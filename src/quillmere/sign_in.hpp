// Finding the API key every platform command needs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "command_context.hpp"
#include "env.hpp"
#include "util/http_client.hpp"

namespace vyr::quillmere {

// The API key, in this order: QUILLMERE_API_KEY by the `.env` look-up rule; a key cached by an
// earlier browser sign-in for `api_base` (valid for 30 more seconds); else, when standard input
// is a terminal, a masked prompt that takes a pasted key (saved into the `.env` at `env_path`,
// store_project_api_key, unless vyr does not write that file) or,
// left empty, signs in through the browser and mints a two-hour key (cached in the state
// directory). A key from the cache or the prompt is also set as QUILLMERE_API_KEY in ctx.env, so
// children started later inherit it.
// Throws Error: the legacy ORVANE_API_KEY refused; an Authentication error without a terminal;
// a cancellation when the prompt or the browser wait is left with Esc or Ctrl-C; the failures of
// saving the key, of the sign-in and of the mint ("signed in, but could not create a Quillmere
// API key: ..."). The sign-in's requests to the origins of `credentials` carry them.
std::string resolve_api_key(CommandContext& ctx, const DotenvMap& dotenv, const std::filesystem::path& env_path,
                            std::string_view api_base, const std::vector<http::OriginCredentials>& credentials = {});

// Where the key that resolve_api_key settles on came from.
enum class ApiKeySource : std::uint8_t {
  Settings,     // QUILLMERE_API_KEY of the `.env` map or of the process environment
  SignInCache,  // a session key that an earlier browser sign-in cached
  Pasted,       // pasted at the prompt
  SignedIn,     // minted by a browser sign-in of this run (a session key)
};
struct ResolvedApiKey {
  std::string key;
  ApiKeySource source = ApiKeySource::Settings;
};
// resolve_api_key, telling where the key came from.
ResolvedApiKey resolve_api_key_with_source(CommandContext& ctx, const DotenvMap& dotenv,
                                           const std::filesystem::path& env_path, std::string_view api_base,
                                           const std::vector<http::OriginCredentials>& credentials = {});

// Stores `key`, pasted at the prompt in this run (ctx.api_key_notes) or else exported in the
// shell, as QUILLMERE_API_KEY in the project's `.env` at `env_path` (store_api_key). Storing it is
// a side step: where vyr does not write that file (refused_env_write: a link leading outside the
// project, or an owner, group, ACL or mode a new copy could not keep, found before the write or
// met at it), nothing is written, the file stays exactly as it is, and one warning line, said
// once per run, says so: "{The pasted QUILLMERE_API_KEY |
// QUILLMERE_API_KEY from the shell} was not stored in {env_path}: {why}; it is used for this run
// only". Returns whether the key was stored. Throws the writer's other errors.
bool store_project_api_key(CommandContext& ctx, const std::filesystem::path& env_path, std::string_view key);

// Sets QUILLMERE_API_KEY in the environment that commands start children with.
void set_api_key_env(Environment& env, const std::string& key);

}  // namespace vyr::quillmere
