#include "dev/dev_api_key.hpp"

#include <fmt/format.h>

#include "cli_output/log_lines.hpp"
#include "clock.hpp"
#include "dev/env_staging.hpp"
#include "quillmere/env_file_update.hpp"
#include "quillmere/platform_urls.hpp"
#include "quillmere/sign_in.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;

namespace vyr::dev {
namespace {

constexpr const char* kApiKey = "QUILLMERE_API_KEY";
constexpr const char* kGatewayKey = "QUILLMERE_GATEWAY_API_KEY";

fs::path staged_env_file(const fs::path& build_dir) { return build_dir / ".env"; }

// The platform's bases and credentials as the project env file names them.
quillmere::PlatformUrls dev_platform_urls(const fs::path& root, const Environment& env) {
  return quillmere::command_platform_urls(load_dotenv(project_env_file(root)), env, std::nullopt);
}

// A session key that the cache still holds as valid.
bool is_current(CommandContext& ctx, const std::string& key, const quillmere::SignInStore& store) {
  return quillmere::cached_session_key(store, unix_seconds(ctx.clock.now())) == key;
}

// Step 5: the prompt or the browser sign-in. An expired session key must not be handed on as
// if it were a key of its own: resolve_api_key takes the first key it finds. Only a pasted key is
// the developer's own, to be kept in the project file (resolve_api_key stored it there); a key
// from the sign-in stays out of it, whatever lines the file has.
void sign_in_for_key(CommandContext& ctx, DotenvMap merged, const fs::path& project_env, const fs::path& build_dir,
                     const quillmere::PlatformUrls& urls, const quillmere::SignInStore& store) {
  if (auto key = api_key_from_map(merged); key && is_session_key(*key, store)) merged.erase(kApiKey);
  if (auto key = env_var_trimmed(ctx.env, kApiKey); key && is_session_key(*key, store)) {
    ctx.env = ctx.env.without(kApiKey);
  }
  auto found = quillmere::resolve_api_key_with_source(ctx, merged, project_env, urls.api_url, urls.credentials);
  if (found.source == quillmere::ApiKeySource::Pasted) {
    quillmere::mirror_gateway_key(project_env, found.key);
    quillmere::store_api_key(staged_env_file(build_dir), found.key, kStagedFile);
    return;
  }
  // resolve_api_key has remembered a key from the cache or the sign-in as a session key.
  write_api_key(ctx, found.key, project_env, build_dir, false);
}

}  // namespace

fs::path project_env_file(const fs::path& root) { return mirrored_env_file(root).value_or(root / ".env"); }

std::optional<std::string> api_key_from_map(const DotenvMap& map) {
  auto it = map.find(kApiKey);
  if (it == map.end()) return std::nullopt;
  std::string_view trimmed = trim_ascii(it->second);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool has_api_key(const DotenvMap& map) { return map.count(kApiKey) > 0; }

void merge_env_map(DotenvMap& into, const DotenvMap& from) {
  for (const auto& [key, value] : from) into[key] = value;
}

std::string dev_api_url(const fs::path& root, const Environment& env) { return dev_platform_urls(root, env).api_url; }

quillmere::SignInStore sign_in_store_for(std::string_view api_url, const Environment& env) {
  return quillmere::open_sign_in_store(api_url, env);
}

bool is_session_key(std::string_view key, const quillmere::SignInStore& store) {
  if (quillmere::is_session_key(key)) return true;
  if (!store.keys_path) return false;
  auto cached = quillmere::read_cached_keys(*store.keys_path);
  auto it = cached.find(store.resource);
  return it != cached.end() && it->second.key == key;
}

bool key_prompt_allowed(bool need_key, bool rebuild, const Terminal& terminal) {
  return need_key && !rebuild && terminal.can_prompt_full();
}

void stage_platform_keys(CommandContext& ctx, const fs::path& root, const fs::path& build_dir, bool need_key,
                         bool rebuild) {
  const fs::path staged = staged_env_file(build_dir);
  const DotenvMap map = load_dotenv(staged);
  for (const char* name : {"QUILLMERE_ENDPOINT", "QUILLMERE_WORKSPACE_ID", "QUILLMERE_PROJECT", "ORVANE_PROJECT"}) {
    if (quillmere::env_map_has_value(map, name)) continue;
    if (auto value = env_var_trimmed(ctx.env, name)) quillmere::upsert_env_var(staged, name, *value, kStagedFile);
  }
  ensure_staged_api_key(ctx, root, build_dir, key_prompt_allowed(need_key, rebuild, ctx.terminal));
}

void ensure_staged_api_key(CommandContext& ctx, const fs::path& root, const fs::path& build_dir, bool interactive) {
  const fs::path staged = staged_env_file(build_dir);
  const fs::path project_env = project_env_file(root);
  const quillmere::PlatformUrls urls = dev_platform_urls(root, ctx.env);
  const quillmere::SignInStore store = sign_in_store_for(urls.api_url, ctx.env);

  // 1. The staged key.
  DotenvMap merged = load_dotenv(project_env);
  const DotenvMap staged_map = load_dotenv(staged);
  if (auto key = api_key_from_map(staged_map)) {
    if (!is_session_key(*key, store)) {
      quillmere::mirror_gateway_key(staged, *key, kStagedFile);
      // Only the project's own key goes back into its file: a staged key it does not hold may
      // be a session key that the sign-in cache no longer lists.
      if (api_key_from_map(merged) == key) quillmere::mirror_gateway_key(project_env, *key);
      return;
    }
    if (is_current(ctx, *key, store)) {
      quillmere::remember_session_key(*key);
      quillmere::mirror_gateway_key(staged, *key, kStagedFile);
      return;
    }
  }
  merge_env_map(merged, staged_map);

  // 2. The project's own key. A session key that reached the project file is taken out of it.
  if (auto key = api_key_from_map(load_dotenv(project_env))) {
    if (!is_session_key(*key, store)) {
      write_api_key(ctx, *key, project_env, build_dir, false);
      quillmere::mirror_gateway_key(project_env, *key);
      return;
    }
    // A file vyr does not write (a link leading outside; an owner, group, ACL or mode a new copy
    // could not keep, seen now or met at the write) keeps it; the key is passed over all the same.
    if (!quillmere::refused_env_write(project_env)) {
      try {
        remove_env_var(project_env, kApiKey);
        DotenvMap after = load_dotenv(project_env);
        if (auto gateway = after.find(kGatewayKey); gateway != after.end() && gateway->second == *key) {
          quillmere::upsert_env_var(project_env, kGatewayKey, "");
        }
      } catch (const Error& e) {
        if (!left_as_it_is(e)) throw;
      }
    }
  }

  // 3. The shell's key.
  if (auto key = env_var_trimmed(ctx.env, kApiKey)) {
    if (!is_session_key(*key, store)) {
      write_api_key(ctx, *key, project_env, build_dir, true);
      return;
    }
    if (is_current(ctx, *key, store)) {
      quillmere::remember_session_key(*key);
      write_api_key(ctx, *key, project_env, build_dir, false);
      return;
    }
  }

  // 4. The local sign-in cache.
  if (auto key = quillmere::cached_session_key(store, unix_seconds(ctx.clock.now()))) {
    quillmere::remember_session_key(*key);
    write_api_key(ctx, *key, project_env, build_dir, false);
    cli_output::log_info(ctx.terminal, fmt::format("Loaded {} from the local sign-in cache into staged env under {}",
                                                   kApiKey, shown_path(build_dir)));
    return;
  }

  // 5. Ask, or sign in with the browser.
  if (interactive) sign_in_for_key(ctx, std::move(merged), project_env, build_dir, urls, store);
}

void write_api_key(CommandContext& ctx, const std::string& key, const fs::path& project_env, const fs::path& build_dir,
                   bool also_project) {
  if (also_project) quillmere::store_project_api_key(ctx, project_env, key);
  quillmere::store_api_key(staged_env_file(build_dir), key, kStagedFile);
  quillmere::set_api_key_env(ctx.env, key);
}

void warn_missing_api_key(const CommandContext& ctx, const fs::path& build_dir, bool need_key) {
  if (!need_key) return;
  if (api_key_from_map(load_dotenv(staged_env_file(build_dir)))) return;
  if (env_var_trimmed(ctx.env, kApiKey)) return;
  cli_output::log_warning(
      ctx.terminal,
      "This project now needs QUILLMERE_API_KEY (sandbox or user-scoped features), but none is available, so sandbox "
      "requests will fail. Add QUILLMERE_API_KEY to .env (the server restarts automatically) or restart `vyr dev` to "
      "sign in with your browser.");
}

}  // namespace vyr::dev
