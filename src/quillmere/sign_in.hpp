// Finding the API key every platform command needs.
#pragma once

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
// is a terminal, a masked prompt that takes a pasted key (saved into the `.env` at `env_path`) or,
// left empty, signs in through the browser and mints a two-hour key (cached in the state
// directory). A key from the cache or the prompt is also set as QUILLMERE_API_KEY in ctx.env, so
// children started later inherit it.
// Throws Error: the legacy ORVANE_API_KEY refused; an Authentication error without a terminal;
// a cancellation when the prompt or the browser wait is left with Esc or Ctrl-C; the failures of
// saving the key, of the sign-in and of the mint ("signed in, but could not create a Quillmere
// API key: ..."). The sign-in's requests to the origins of `credentials` carry them.
std::string resolve_api_key(CommandContext& ctx, const DotenvMap& dotenv, const std::filesystem::path& env_path,
                            std::string_view api_base, const std::vector<http::OriginCredentials>& credentials = {});

// Sets QUILLMERE_API_KEY in the environment that commands start children with.
void set_api_key_env(Environment& env, const std::string& key);

}  // namespace vyr::quillmere
