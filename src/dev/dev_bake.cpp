/*
 * Stages the sandbox settings of the dev build's `.env` and, when the project has a sandbox
 * recipe, bakes or reuses its snapshot through the platform client. dev_bake_recipe takes one of
 * three paths: no sandbox clears the endpoint and snapshot entries; a sandbox with no readable
 * recipe keeps only the endpoint; a recipe also needs an API key, an owner from dev_owner_name and
 * a bake. The key comes from the staged file or the shell, and only then from
 * ensure_staged_api_key. The results go back into the same staged file the local server reads.
 */
#include "dev/dev_bake.hpp"

#include <fmt/format.h>

#include "cli_output/log_lines.hpp"
#include "compile/agent_definition.hpp"
#include "compile/compile.hpp"
#include "deploy/sandbox_bake.hpp"
#include "dev/dev_api_key.hpp"
#include "dev/env_staging.hpp"
#include "env.hpp"
#include "quillmere/env_file_update.hpp"
#include "quillmere/platform_urls.hpp"
#include "quillmere/sandboxes.hpp"
#include "util/error.hpp"
#include "util/sha256.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace fs = std::filesystem;

namespace vyr::dev {
namespace {

// The staged file's key comes before the shell's, so a key staged by ensure_staged_api_key takes
// precedence over an exported one.
std::optional<std::string> usable_key(const DotenvMap& staged, const Environment& env) {
  if (auto key = api_key_from_map(staged)) return key;
  return env_var_trimmed(env, "QUILLMERE_API_KEY");
}

}  // namespace

// The zero bytes keep the three parts apart: key "ab" with agent "c" and key "a" with agent "bc"
// hash different inputs. Sixteen hex digits keep the first 64 bits of the digest.
std::string dev_owner_name(std::string_view api_key, const fs::path& root, std::string_view agent_name) {
  std::string input(api_key);
  input += '\0';
  input += utf8_lossy(root.native());
  input += '\0';
  input += agent_name;
  return "dev-" + sha256_hex(input).substr(0, 16);
}

void dev_bake_recipe(CommandContext& ctx, const compile::ProjectLayout& layout, const fs::path& build_dir,
                     const std::string& agent_name, bool rebuild) {
  const fs::path staged_path = build_dir / ".env";
  auto recipe = deploy::read_sandbox_recipe(layout, build_dir);
  if (!recipe) {
    // The factory check goes to find_sandbox_recipe as a callable instead of being computed here,
    // so the agent definition is loaded only if that function calls it.
    bool has_sandbox = deploy::find_sandbox_recipe(layout, [&] {
      return compile::load_agent_definition(layout, compile::extractor_python(layout, ctx.env)).is_factory;
    });
    if (!has_sandbox) {
      // A project that has no sandbox loses both entries, so a stale endpoint or snapshot from an
      // earlier build is not left for the server.
      remove_env_var(staged_path, "VYR_SANDBOX_API_ENDPOINT", kStagedFile);
      remove_env_var(staged_path, "VYR_SANDBOX_RECIPE_SNAPSHOT", kStagedFile);
      return;
    }
  }

  DotenvMap staged = load_dotenv(staged_path);
  // The platform URLs come from the staged map, not from the project file, so the endpoint matches
  // what the server will read.
  auto urls = quillmere::command_platform_urls(staged, ctx.env, std::nullopt);
  auto sandbox_url = quillmere::sandbox_api_url(urls.api_url);
  if (!sandbox_url) throw error_msg("resolved Quillmere platform API URL is empty");
  quillmere::upsert_env_var(staged_path, "VYR_SANDBOX_API_ENDPOINT", *sandbox_url, kStagedFile);
  // A sandbox with no recipe keeps the endpoint but drops any snapshot reference left by an
  // earlier bake.
  if (!recipe) {
    remove_env_var(staged_path, "VYR_SANDBOX_RECIPE_SNAPSHOT", kStagedFile);
    return;
  }

  auto key = usable_key(staged, ctx.env);
  if (!key) {
    // On a rebuild key_prompt_allowed is false, so this call may still find a key in the project
    // file, the shell or the sign-in cache, but never prompts.
    ensure_staged_api_key(ctx, layout.root, build_dir, key_prompt_allowed(true, rebuild, ctx.terminal));
    // Reloaded because ensure_staged_api_key may have just written the key into the staged file.
    staged = load_dotenv(staged_path);
    key = usable_key(staged, ctx.env);
  }
  if (!key) {
    throw categorized_error(ErrorCategory::UserInput,
                            "This project declares a sandbox recipe, so `vyr dev` needs QUILLMERE_API_KEY to bake it. "
                            "Add the key to .env (or export it), then run `vyr dev` again.");
  }
  const std::string owner = dev_owner_name(*key, layout.root, agent_name);
  std::optional<std::string> workspace;
  // A blank or all-space workspace counts as none.
  if (auto it = staged.find("QUILLMERE_WORKSPACE_ID"); it != staged.end() && !trim_ascii(it->second).empty()) {
    workspace = std::string(trim_ascii(it->second));
  }
  auto client = quillmere::new_platform_client(ctx.http, urls.host_url, urls.api_url, *key, workspace, urls.credentials);
  deploy::BakeServices services{ctx.http, ctx.clock, ctx.interrupt_flag(), ctx.env};
  auto baked = deploy::bake_recipe_step(ctx.terminal, client, owner, staged, *recipe, services);

  // Both entries are set on one EnvFile and written by a single save.
  quillmere::EnvFile staged_file(staged_path, kStagedFile);
  staged_file.set("VYR_DEPLOYMENT_NAME", owner);
  staged_file.set("VYR_SANDBOX_RECIPE_SNAPSHOT", baked.snapshot.reference);
  staged_file.save();
  // Cleanup runs after the snapshot reference is saved, so a failed cleanup only logs a warning
  // and never undoes a finished bake.
  try {
    auto retained = deploy::delete_stale_snapshots(client, owner, baked.snapshot.name);
    if (auto note = deploy::retained_snapshots_note(retained)) cli_output::log_info(ctx.terminal, *note);
  } catch (const Error& e) {
    cli_output::log_warning(ctx.terminal,
                            "Sandbox recipe is ready, but stale vyr dev snapshots could not be cleaned up: " +
                                escape_control_chars(e.short_text(), LineBreaks::Keep));
  }
  // The bake has read the registry password from the builder environment; the server must not.
  if (baked.registry_password_env) remove_env_var(staged_path, *baked.registry_password_env, kStagedFile);
}

}  // namespace vyr::dev
