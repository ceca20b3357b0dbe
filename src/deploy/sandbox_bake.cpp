/*
 * Reads a project's compiled sandbox recipe, bakes it into a snapshot on the sandbox service, and
 * removes an owner's stale recipe snapshots. bake_recipe_step runs bake_recipe_snapshot under a
 * spinner. The bake looks for a ready snapshot under a name derived from the recipe's digest, then
 * may store registry credentials, build a Docker base snapshot, start a builder sandbox from it or
 * from the declared snapshot, run setup.sh through run_setup, and capture the builder.
 * set_bake_phase announces each phase before its requests, so a failure shows the phase it hit.
 * Once the builder is being created, clean_up runs on success and on failure alike.
 */
#include "deploy/sandbox_bake.hpp"

#include <fmt/format.h>

#include "compile/app_config.hpp"
#include "compile/declared_modules.hpp"
#include "deploy/reserved_env.hpp"
#include "deploy/resource_names.hpp"
#include "deploy/spinner_step.hpp"
#include "quillmere/api_error.hpp"
#include "quillmere/path_segment.hpp"
#include "quillmere/platform_urls.hpp"
#include "quillmere/sandboxes.hpp"
#include "cli_output/style.hpp"
#include "util/base64.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"
#include "util/server_text.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vyr::deploy {
namespace {

using quillmere::PlatformClient;

// Cap on sandbox-recipe.json. The read asks for one byte more, so a file of exactly this size
// passes and any larger one is caught without being read whole.
constexpr std::size_t kMaxRecipeBytes = 1024 * 1024;
// Byte cap on the setup output quoted in a failure message; truncate_command_output cuts there.
constexpr std::size_t kMaxCommandOutputBytes = 2000;

// Text made only of white space counts as blank, so a setup.sh holding only newlines is treated as
// no setup at all.
bool blank(std::string_view text) { return trim_white_space(text).empty(); }

// Keeps only the message of the last entry in the error's cause chain; read_sandbox_recipe then
// wraps it in its own "failed to parse" context.
std::string root_message(const Error& e) { return e.causes().back()->message(); }

// Bundles the clock, the interrupt flag and the poll interval that each snapshot wait of a bake
// uses.
quillmere::SnapshotWait snapshot_wait(const BakeServices& s) { return {s.clock, s.interrupt, s.limits.poll_interval}; }

// The builder environment is searched before the process environment, and an empty value in either
// is skipped. For example, with password_env X, an empty X in .env and X='p' in the process, the
// result is 'p'. The value found is registered as a secret before it is returned.
std::string registry_password(const compile::RecipeRegistry& registry, const EnvEntries& builder_env,
                              const Environment& process_env) {
  for (const auto& [name, value] : builder_env) {
    if (name == registry.password_env && !value.empty()) {
      register_secret(value);
      return value;
    }
  }
  if (auto value = process_env.get(registry.password_env); value && !value->empty()) {
    register_secret(*value);
    return *value;
  }
  throw error_msg(fmt::format("sandbox registry password is missing; set {} in the project .env or process environment",
                              registry.password_env));
}

// Creates the owner's registry record when the look-up finds none, and otherwise patches it with
// the same body, so a changed URL, user or password replaces the stored one. Both paths decode the
// answer and return its id trimmed; an id that is blank after trimming is an error.
std::string store_registry(const PlatformClient& client, std::string_view owner, const compile::RecipeRegistry& registry,
                           const std::string& password) {
  const std::string name = sandbox_registry_name(owner);
  const std::string base = quillmere::platform_api_url(client);
  const bool exists = quillmere::get_sandbox_registry(client, name).has_value();
  Json body = {{"name", name}, {"url", registry.url}, {"username", registry.username}, {"password", password}};
  Json answer;
  if (!exists) {
    answer = with_context(fmt::format("failed to create sandbox registry '{}'", name), [&] {
      return quillmere::platform_request(client, base, http::Method::Post, "/api/v2/sandboxes/registries", {}, body);
    });
  } else {
    answer = with_context(fmt::format("failed to update sandbox registry '{}'", name), [&] {
      return quillmere::platform_request(client, base, http::Method::Patch,
                                         "/api/v2/sandboxes/registries/" + quillmere::encode_path_segment(name), {},
                                         body);
    });
  }
  quillmere::RegistrySummary summary = quillmere::registry_decode_context(answer);
  std::string id(trim_white_space(summary.id));
  if (id.empty()) throw error_msg(fmt::format("sandbox registry '{}' response is missing id", name));
  return id;
}

// Absent tags are passed to snapshot_reference as an empty list.
RecipeSnapshot result_of(const std::string& name, const quillmere::SnapshotSummary& snapshot, bool reused) {
  return {name, snapshot_reference(name, snapshot.tags.value_or(std::vector<std::string>{})), reused};
}

// Runs the setup script in the builder through its data-plane "/execute".
void run_setup(const PlatformClient& client, const quillmere::SandboxSummary& builder, const std::string& script,
               const BakeServices& services) {
  // The script travels base64-encoded inside the command, so its quotes and newlines need no shell
  // escaping. bash -e stops at the first failing command of setup.sh.
  std::string command =
      fmt::format("echo '{}' | base64 -d > /tmp/vyr-setup.sh && bash -e /tmp/vyr-setup.sh", base64_encode(script));
  std::string url = *builder.dataplane_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/execute";
  std::optional<http::Client> http;
  try {
    // Uses a dedicated client whose time-out is setup_request in milliseconds; the default 630 s
    // becomes 630000 ms.
    http.emplace(quillmere::build_http_client(
        services.http, std::chrono::duration_cast<std::chrono::milliseconds>(services.limits.setup_request),
        client.credentials));
  } catch (Error& e) {
    throw std::move(e).context("failed to build execute HTTP client");
  }
  http::Request request;
  request.method = http::Method::Post;
  request.url = url;
  request.headers = {{"X-Api-Key", client.api_key}, {"Content-Type", "application/json"}, {"Accept", "application/json"}};
  // The tenant header is added only when the client has a workspace id.
  if (client.workspace_id) request.headers.push_back({"X-Tenant-Id", *client.workspace_id});
  request.body = Json{{"command", command}, {"timeout", 600}, {"shell", "/bin/bash"}}.dump();
  const InterruptFlag& interrupt = services.interrupt;
  // The request checks the interrupt flag, so Ctrl-C cuts a long setup run. The lambda holds a
  // reference, which stays valid because the send finishes inside this function.
  request.should_cancel = [&interrupt] { return interrupt.is_set(); };
  http::Response response;
  try {
    response = http->send(request);
  } catch (Error& e) {
    // A cancellation is rethrown untouched, so it still reads as an interruption and is not
    // wrapped as a request failure.
    if (is_cancelled(e)) throw;
    throw std::move(e).context("sandbox execute request failed");
  }
  // Any status outside 200–299 becomes an API error built from the response body.
  if (response.status < 200 || response.status > 299) throw quillmere::api_error_from_body(response.status, response.body);
  Json value = with_context("failed to decode execute response", [&] { return parse_json(response.body); });
  quillmere::SandboxCommandResult result =
      with_context("failed to decode execute response", [&] { return quillmere::read_sandbox_command_result(value); });
  // Only a non-zero exit code fails. The message quotes stderr when it has text and stdout
  // otherwise, truncated to 2000 bytes; when both are empty the message ends at the code.
  if (result.exit_code == 0) return;
  std::string_view output = trim_white_space(result.stderr_text);
  if (output.empty()) output = trim_white_space(result.stdout_text);
  std::string detail = output.empty() ? "" : "\n" + truncate_command_output(output);
  throw error_msg(fmt::format("sandbox setup.sh exited with code {}{}", result.exit_code, detail));
}

}  // namespace

std::string_view bake_phase_text(BakePhase phase) {
  switch (phase) {
    case BakePhase::Check: return "checking for a ready recipe snapshot";
    case BakePhase::Registry: return "storing registry credentials";
    case BakePhase::DockerSnapshot: return "building snapshot from Docker image";
    case BakePhase::Builder: return "starting builder sandbox";
    case BakePhase::Setup: return "running setup.sh";
    case BakePhase::Capture: return "capturing recipe snapshot";
    case BakePhase::CleanUp: return "cleaning up";
  }
  // Reached only for a value outside the enum's listed phases.
  return "";
}

// A sandbox module is enough on its own. A setup script counts only when it is non-blank and the
// project is a factory, and is_factory is asked last so it runs only in that case.
bool find_sandbox_recipe(const compile::ProjectLayout& layout, const std::function<bool()>& is_factory) {
  if (compile::find_sandbox_module(layout)) return true;
  auto script = compile::read_sandbox_setup_script(layout);
  if (!script || blank(*script)) return false;
  return is_factory();
}

std::optional<SandboxRecipe> read_sandbox_recipe(const compile::ProjectLayout& layout,
                                                 const std::filesystem::path& build_dir) {
  const std::filesystem::path path = build_dir / "sandbox-recipe.json";
  // No regular file at this path means the build holds no compiled recipe.
  if (!is_regular_file_no_follow(path)) return std::nullopt;
  std::string text;
  try {
    text = read_file_prefix(path, kMaxRecipeBytes + 1);
  } catch (Error& e) {
    throw std::move(e).context(fmt::format("failed to read {}", shown_path(path)));
  }
  // The size check wins: a prefix that is too large is reported as too large even when it is also
  // invalid UTF-8.
  if (text.size() > kMaxRecipeBytes || !is_valid_utf8(text)) {
    throw error_msg(text.size() > kMaxRecipeBytes ? "the file is too large" : "stream did not contain valid UTF-8")
        .context(fmt::format("failed to read {}", shown_path(path)));
  }
  compile::SandboxRecipeManifest manifest;
  try {
    manifest = compile::sandbox_recipe_from_json(parse_json_unique_keys(text));
  } catch (const Error& e) {
    throw error_msg(root_message(e)).context(fmt::format("failed to parse {}", shown_path(path)));
  }
  SandboxRecipe recipe;
  // The setup script comes from the project, not from the manifest. An absent script becomes an
  // empty string, which the bake treats as no setup.
  recipe.setup_script = compile::read_sandbox_setup_script(layout).value_or("");
  recipe.snapshot_name = std::move(manifest.snapshot_name);
  recipe.snapshot_id = std::move(manifest.snapshot_id);
  recipe.docker_image = std::move(manifest.docker_image);
  recipe.registry = std::move(manifest.registry);
  return recipe;
}

void set_bake_phase(const Terminal& terminal, cli_output::Spinner& spinner, BakePhase phase) {
  cli_output::RenderTarget target = cli_output::RenderTarget::stderr_of(terminal);
  std::string_view text = bake_phase_text(phase);
  // The message is two lines: the fixed title, then a dim bar glyph followed by the phase text.
  spinner.set_message(fmt::format("Baking sandbox recipe snapshot\n{}  {}",
                                  cli_output::kDim.paint(target.glyphs().bar, target.colour),
                                  cli_output::kDim.paint(text, target.colour)));
  if (!terminal.stderr_is_tty()) cli_output::write_stderr(terminal, fmt::format("Sandbox bake: {}\n", text));
}

RecipeSnapshot bake_recipe_snapshot(const Terminal& terminal, const PlatformClient& client, std::string_view owner,
                                    const SandboxRecipe& recipe, const EnvEntries& builder_env,
                                    cli_output::Spinner& spinner, const BakeServices& services) {
  // The digest covers every input of the recipe. Changing any of them gives a new snapshot name,
  // and an unchanged recipe maps to the same name on every run.
  const std::string digest =
      compile::recipe_digest(recipe.setup_script, recipe.snapshot_name, recipe.snapshot_id, recipe.docker_image, recipe.registry);
  const std::string name = recipe_snapshot_name(owner, digest);
  auto phase = [&](BakePhase p) { set_bake_phase(terminal, spinner, p); };

  phase(BakePhase::Check);
  bool failed_leftover = false;
  // The listing is filtered by name, but only exact matches count. A ready match returns at once
  // as reused. A failed match is only remembered, and is removed just before a new snapshot of
  // that name is created. Matches in other states are ignored.
  for (const auto& snapshot : quillmere::list_snapshots(client, name)) {
    if (snapshot.name != name) continue;
    if (snapshot.status == "ready") return result_of(name, snapshot, true);
    if (snapshot.status == "failed") failed_leftover = true;
  }
  // A failed snapshot under the recipe's name would refuse every later snapshot of that name.
  auto clear_failed = [&] {
    if (failed_leftover) {
      with_context(fmt::format("failed to remove the failed recipe snapshot '{}'", name),
                   [&] { delete_snapshots_named(client, name); });
    }
  };

  std::optional<std::string> registry_id;
  if (recipe.registry) {
    // The registry id goes only into Docker snapshot creation, so a registry without an image is
    // rejected before any request is made.
    if (!recipe.docker_image || blank(*recipe.docker_image)) {
      throw error_msg("registry requires dockerImage / docker_image on the sandbox declaration");
    }
    // The password is looked up before the Registry phase is shown, so a missing password fails
    // before any registry request.
    std::string password = registry_password(*recipe.registry, builder_env, services.process_env);
    phase(BakePhase::Registry);
    registry_id = store_registry(client, owner, *recipe.registry, password);
  }

  const bool has_setup = !blank(recipe.setup_script);
  std::optional<std::string> base_snapshot;  // the Docker base snapshot this bake made
  std::optional<std::string> start_name;
  std::optional<std::string> start_id;
  if (recipe.docker_image) {
    phase(BakePhase::DockerSnapshot);
    // An image with no setup and no declared snapshot needs no builder. Any failed leftover is
    // removed, and the image is then snapshotted directly under the recipe's name.
    if (!has_setup && !recipe.snapshot_name && !recipe.snapshot_id) {
      clear_failed();
      auto ready = quillmere::create_snapshot(client, name, *recipe.docker_image, registry_id, snapshot_wait(services));
      return result_of(name, ready, false);
    }
    // Otherwise the image first becomes a separate base snapshot, and the builder starts from its
    // id. base_snapshot records its name so that clean-up deletes it.
    const std::string base_name = docker_base_snapshot_name(owner, digest);
    auto base = quillmere::create_snapshot(client, base_name, *recipe.docker_image, registry_id, snapshot_wait(services));
    base_snapshot = base_name;
    start_id = base.id;
  } else {
    // Without an image, the builder starts from the declared snapshot name and/or id; either may
    // be absent.
    start_name = recipe.snapshot_name;
    start_id = recipe.snapshot_id;
  }

  // The builder's name depends only on owner and digest, so a builder left by an earlier bake of
  // the same recipe would collide with it. That builder is deleted first.
  const std::string builder_name = builder_box_name(owner, digest);
  try {
    quillmere::delete_sandbox_box(client, builder_name);
  } catch (const Error&) {
    // A builder left by an interrupted bake; if it cannot be removed the creation says why.
  }
  // Each step swallows its own error. One failed deletion does not stop the others, and clean-up
  // never replaces the exception that ended the bake.
  auto clean_up = [&] {
    try {
      phase(BakePhase::CleanUp);
    } catch (const Error&) {
    }
    try {
      quillmere::delete_sandbox_box(client, builder_name);
    } catch (const Error&) {
    }
    if (base_snapshot) {
      try {
        delete_snapshots_named(client, *base_snapshot);
      } catch (const Error&) {
      }
    }
  };

  // Clean-up follows every failure from here on, including a builder that timed out while
  // starting: it may exist all the same.
  quillmere::SandboxSummary builder;
  try {
  phase(BakePhase::Builder);
    builder = with_context(fmt::format("failed to create bake builder '{}'", builder_name), [&] {
      const std::string base = quillmere::platform_api_url(client);
      // Asks the service for a 180-second timeout, below the default 210-second builder_request
      // limit on the request itself.
      Json body = {{"name", builder_name}, {"wait_for_ready", true}, {"timeout", 180}, {"idle_ttl_seconds", 900}};
      if (start_name) body["snapshot_name"] = *start_name;
      if (start_id) body["snapshot_id"] = *start_id;
      // env_vars is sent only when there are variables. A later entry with the same name
      // overwrites an earlier one in the object.
      if (!builder_env.empty()) {
        Json vars = Json::object();
        for (const auto& [k, v] : builder_env) vars[k] = v;
        body["env_vars"] = vars;
      }
      // The service holds the request until the builder is ready: Ctrl-C cuts it.
      quillmere::RequestOptions options;
      options.timeout = services.limits.builder_request;
      options.should_cancel = cancel_on(services.interrupt);
      Json answer = quillmere::platform_request_with_options(client, base, http::Method::Post, "/v2/sandboxes/boxes", {},
                                                             body, options);
      return with_context("failed to decode create sandbox response", [&] { return quillmere::read_sandbox_summary(answer); });
    });
    // setup.sh runs only when it is non-blank. A builder without a data-plane URL cannot run it,
    // so that case fails before the Setup phase.
    if (has_setup) {
      if (!builder.dataplane_url) throw error_msg("bake builder is missing dataplane_url");
      phase(BakePhase::Setup);
      run_setup(client, builder, recipe.setup_script, services);
    }
    phase(BakePhase::Capture);
    // The failed leftover is removed only after setup has succeeded, just before the capture that
    // reuses its name.
    clear_failed();
    Json answer = quillmere::platform_request(
        client, quillmere::sandboxes_base_url(client), http::Method::Post,
        "/boxes/" + quillmere::encode_path_segment(builder_name) + "/snapshot", {}, Json{{"name", name}});
    auto captured =
        with_context("failed to decode capture snapshot response", [&] { return quillmere::read_snapshot_summary(answer); });
    // Waits on the captured id until the snapshot is ready, bounded by capture_ready (60 s by
    // default).
    auto ready =
        quillmere::wait_for_snapshot_ready(client, captured.id, services.limits.capture_ready, snapshot_wait(services));
    // Clean-up runs on success as well, since the builder and the base snapshot are not needed
    // once the capture is ready.
    clean_up();
    return result_of(name, ready, false);
  } catch (...) {
    clean_up();
    throw;
  }
}

RecipeBakeOutcome bake_recipe_step(const Terminal& terminal, const PlatformClient& client, std::string_view owner,
                                   const std::map<std::string, std::string>& env_map, const SandboxRecipe& recipe,
                                   const BakeServices& services) {
  RecipeBakeOutcome outcome;
  // Set whenever a registry is declared, whether the bake reuses a snapshot or bakes a new one.
  if (recipe.registry) outcome.registry_password_env = recipe.registry->password_env;
  EnvEntries builder_env = forwardable_env_vars(env_map);
  cli_output::Spinner spinner(terminal, "Baking sandbox recipe snapshot");
  // If the bake throws, finish_spinner_step stops the spinner as failed or cancelled. On success,
  // the final line says whether the snapshot was reused or baked.
  outcome.snapshot = finish_spinner_step(spinner, "Could not bake the sandbox recipe", [&] {
    return bake_recipe_snapshot(terminal, client, owner, recipe, builder_env, spinner, services);
  });
  spinner.succeed(outcome.snapshot.reused ? fmt::format("Reusing ready recipe snapshot '{}'", outcome.snapshot.name)
                                          : fmt::format("Baked recipe snapshot '{}'", outcome.snapshot.name));
  return outcome;
}

void delete_snapshots_named(const PlatformClient& client, std::string_view name) {
  // The listing filter may return other names, so only exact matches are deleted.
  for (const auto& snapshot : quillmere::list_snapshots(client, name)) {
    if (snapshot.name == name) quillmere::delete_snapshot(client, snapshot.id);
  }
}

std::vector<std::string> delete_stale_snapshots(const PlatformClient& client, std::string_view owner,
                                                const std::optional<std::string>& current) {
  std::vector<std::string> retained;
  std::vector<std::string> failures;
  // Unnamed snapshots, the current one, and names fitting neither the recipe pattern nor the base
  // pattern are skipped. Each remaining one is tried even after an earlier error, and the errors
  // are joined into one at the end. Only recipe snapshots reported in use are returned; a base
  // snapshot in use is not.
  for (const auto& snapshot : quillmere::list_snapshots(client, recipe_snapshot_list_prefix(owner))) {
    if (!snapshot.name) continue;
    const std::string& name = *snapshot.name;
    if (current && name == *current) continue;
    const bool base = is_base_snapshot_name(name, owner);
    if (!base && !is_setup_snapshot_name(name, owner)) continue;
    try {
      auto outcome = quillmere::delete_snapshot(client, snapshot.id);
      if (!base && outcome == quillmere::SnapshotDeleteOutcome::InUse) retained.push_back(name);
    } catch (const Error& e) {
      failures.push_back(fmt::format("'{}': {}", name, e.short_text()));
    }
  }
  if (!failures.empty()) {
    std::string joined;
    for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
    throw error_msg(fmt::format("failed to delete {} stale snapshot(s): {}", failures.size(), joined));
  }
  return retained;
}

std::optional<std::string> retained_snapshots_note(const std::vector<std::string>& names) {
  if (names.empty()) return std::nullopt;
  std::string quoted;
  // For example, the names a and b give "Left 2 previous recipe snapshots in place because live
  // sandboxes still use them ('a', 'b'). They will be removed…".
  for (const auto& n : names) quoted += (quoted.empty() ? "'" : ", '") + n + "'";
  const bool one = names.size() == 1;
  return fmt::format(
      "Left {} in place because live sandboxes still use {} ({}). {} will be removed on a later deploy once those "
      "sandboxes are gone.",
      one ? std::string("1 previous recipe snapshot") : fmt::format("{} previous recipe snapshots", names.size()),
      one ? "it" : "them", quoted, one ? "It" : "They");
}

std::string truncate_command_output(std::string_view text) {
  if (text.size() <= kMaxCommandOutputBytes) return std::string(text);
  std::size_t cut = kMaxCommandOutputBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "…";
}

}  // namespace vyr::deploy
