/*
 * Settles the Quillmere API key for a run. find_api_key tries the settings, then a cached session
 * key, then a prompt. The prompt takes a pasted key or, when left empty, runs a browser sign-in
 * that mints and caches a session key. resolve_api_key_with_source wraps the search and registers
 * the found key as a secret for server text shown later. Every key not taken from the settings is
 * also put into ctx.env. ctx.api_key_notes carries the pasted keys and the warnings already given
 * across calls.
 */
#include "quillmere/sign_in.hpp"

#include <fmt/format.h>

#include "cli_output/log_lines.hpp"
#include "quillmere/browser_sign_in.hpp"
#include "quillmere/credential_cache.hpp"
#include "quillmere/env_file_update.hpp"
#include "quillmere/platform_client.hpp"
#include "util/file_io.hpp"
#include "util/server_text.hpp"
#include "util/text.hpp"

namespace vyr::quillmere {

namespace {

// This timeout applies to both HTTP clients of the browser sign-in.
constexpr std::chrono::seconds kSignInTimeout{30};

std::string sign_in_with_browser(CommandContext& ctx, const SignInStore& store,
                                 const std::vector<http::OriginCredentials>& credentials) {
  std::optional<http::Client> key_client, sign_in_client;
  // Both clients are built before the device flow starts, so a build failure surfaces before the
  // user is sent to the browser.
  try {
    key_client.emplace(build_http_client(ctx.http, kSignInTimeout, credentials));
  } catch (Error& e) {
    throw std::move(e).context("failed to build HTTP client for Quillmere API key creation");
  }
  try {
    sign_in_client.emplace(build_http_client(ctx.http, kSignInTimeout, credentials));
  } catch (Error& e) {
    throw std::move(e).context("failed to build HTTP client for Quillmere sign-in");
  }
  // The token of this sign-in is used directly: reading it back from the session cache would
  // start the device flow a second time when there is no state directory or the cache could
  // not be written.
  const std::string token = obtain_session_token(ctx, store, *sign_in_client);
  // The sign-in client is dropped once the token is in hand; only key_client is needed for the
  // mint.
  sign_in_client.reset();

  // One timestamp stamps both the mint and the cached expiry (now + kMintedKeyLifetime), so the
  // expiry is counted from before the mint request.
  const std::uint64_t now = unix_seconds(ctx.clock.now());
  const std::string key = with_context("signed in, but could not create a Quillmere API key",
                                       [&] { return mint_api_key(*key_client, store.api_base, token, now); });
  // With no keys path, the minted key is not cached at all.
  if (store.keys_path) {
    try {
      // The cache is read first so that keys of other resources survive; only this resource's
      // entry is replaced.
      auto keys = read_cached_keys(*store.keys_path);
      keys[store.resource] = {key, now + kMintedKeyLifetime};
      write_cached_keys(*store.keys_path, keys);
    } catch (const Error&) {
      // The key still serves this run.
    }
  }
  remember_session_key(key);
  set_api_key_env(ctx.env, key);
  cli_output::log_success(ctx.terminal, "Signed in with a 2-hour Quillmere API key (cached on this machine)");
  cli_output::log_info(
      ctx.terminal,
      "This session key expires in 2 hours and stays in the local sign-in cache (not your project .env). `vyr dev` "
      "loads it into the process for local runs; for longer sessions, create an API key under Settings → API Keys "
      "with a longer expiry and paste it when prompted. If this isn't your machine, revoke the key under Settings → "
      "API Keys when you're done.");
  return key;
}

ResolvedApiKey find_api_key(CommandContext& ctx, const DotenvMap& dotenv, const std::filesystem::path& env_path,
                            std::string_view api_base, const std::vector<http::OriginCredentials>& credentials) {
  // A set QUILLMERE_API_KEY wins even when ORVANE_API_KEY is also set; the legacy name is refused
  // only when it stands alone.
  if (auto key = lookup_env_value("QUILLMERE_API_KEY", dotenv, ctx.env)) return {*key, ApiKeySource::Settings};
  if (lookup_env_value("ORVANE_API_KEY", dotenv, ctx.env)) {
    throw error_msg("ORVANE_API_KEY is no longer supported; set QUILLMERE_API_KEY instead (same value, renamed)");
  }
  const SignInStore store = open_sign_in_store(api_base, ctx.env);
  if (auto key = cached_session_key(store, unix_seconds(ctx.clock.now()))) {
    remember_session_key(*key);
    set_api_key_env(ctx.env, *key);
    return {*key, ApiKeySource::SignInCache};
  }
  // Without a stdin that can prompt, there is no way to paste a key or sign in, so the error
  // points at the settings and the env path.
  if (!ctx.terminal.can_prompt_stdin()) {
    throw categorized_error(ErrorCategory::Authentication,
                            "No Quillmere API key found. Set QUILLMERE_API_KEY in the environment or in " +
                                env_path.string() + ", or run interactively to sign in with your browser");
  }
  cli_output::log_warning(ctx.terminal,
                          "No Quillmere API key found. Paste one from Settings → API Keys (saved to .env), or press "
                          "Enter to sign in with your browser (2-hour session on this machine).");
  const std::string answer = ctx.prompter.password({"Quillmere API key (or Enter to authorize)", {}});
  // An answer of only whitespace counts as empty and starts the browser sign-in.
  const std::string pasted(trim_ascii(answer));
  if (pasted.empty()) return {sign_in_with_browser(ctx, store, credentials), ApiKeySource::SignedIn};

  // The key is recorded before storing, so that a warning from store_project_api_key calls it
  // pasted rather than taken from the shell.
  ctx.api_key_notes.pasted.insert(pasted);
  // Read only now: the file may have changed while the prompt waited.
  if (store_project_api_key(ctx, env_path, pasted)) {
    cli_output::log_success(ctx.terminal, "Saved QUILLMERE_API_KEY to " + env_path.string());
  }
  set_api_key_env(ctx.env, pasted);
  return {pasted, ApiKeySource::Pasted};
}

}  // namespace

void set_api_key_env(Environment& env, const std::string& key) { env = env.with("QUILLMERE_API_KEY", key); }

ResolvedApiKey resolve_api_key_with_source(CommandContext& ctx, const DotenvMap& dotenv,
                                           const std::filesystem::path& env_path, std::string_view api_base,
                                           const std::vector<http::OriginCredentials>& credentials) {
  ResolvedApiKey found = find_api_key(ctx, dotenv, env_path, api_base, credentials);
  // No server text this run shows may carry the key.
  register_secret(found.key);
  return found;
}

std::string resolve_api_key(CommandContext& ctx, const DotenvMap& dotenv, const std::filesystem::path& env_path,
                            std::string_view api_base, const std::vector<http::OriginCredentials>& credentials) {
  return resolve_api_key_with_source(ctx, dotenv, env_path, api_base, credentials).key;
}

bool store_project_api_key(CommandContext& ctx, const std::filesystem::path& env_path, std::string_view key) {
  // A reason here means vyr will not write the file; none means the write is attempted.
  std::optional<std::string> why = refused_env_write(env_path);
  if (!why) {
    try {
      store_api_key(env_path, key);
      return true;
    } catch (const Error& e) {
      // The file changed into one vyr leaves alone since it was looked at.
      why = left_as_it_is(e);
      // A failure that left_as_it_is gives no reason for is a real write error and is rethrown.
      if (!why) throw;
    }
  }
  // Only keys recorded by the prompt count as pasted; any other key is described as coming from
  // the shell.
  const bool pasted = ctx.api_key_notes.pasted.find(key) != ctx.api_key_notes.pasted.end();
  std::string line = fmt::format("{} was not stored in {}: {}; it is used for this run only",
                                 pasted ? "The pasted QUILLMERE_API_KEY" : "QUILLMERE_API_KEY from the shell",
                                 shown_path(env_path), *why);
  // Once: a restage that finds the file as it was has nothing new to say.
  if (ctx.api_key_notes.said.insert(line).second) cli_output::log_warning(ctx.terminal, line);
  return false;
}

}  // namespace vyr::quillmere
