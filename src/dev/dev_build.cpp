/*
 * Produces and refreshes the `vyr dev` build directory. compile_for_dev runs the first compile,
 * stages the env, keys, sandbox and secrets through stage_for_dev, prints the summary panel,
 * installs managed dependencies and returns the DevBuildState. rebuild_dev then takes that state
 * and the ChangeKind of each batch and does the least work the kind allows: a context mirror sync,
 * an env restage without compiling, or an incremental compile. DevBuildState carries the context
 * paths, their fingerprint, the skills flag, the schedules and whether a developer principal is
 * needed from one call to the next, so compile_for_dev must run first. Platform steps go through
 * s.platform, and touch_managed_entry bumps the managed entry's time so the server reloads.
 */
#include "dev/dev_build.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "cli_output/log_lines.hpp"
#include "cli_output/spinner.hpp"
#include "compile/agent_definition.hpp"
#include "compile/compile.hpp"
#include "compile/declared_modules.hpp"
#include "compile/local_packages.hpp"
#include "compile/memory_declaration.hpp"
#include "compile/project_layout.hpp"
#include "compile/quirehold_mirror.hpp"
#include "deploy/sandbox_bake.hpp"
#include "dev/dev_api_key.hpp"
#include "dev/dev_bake.hpp"
#include "dev/dev_deps.hpp"
#include "dev/dev_principal.hpp"
#include "dev/dev_watcher.hpp"
#include "dev/mcp_connector_kind.hpp"
#include "dev/env_staging.hpp"
#include "env.hpp"
#include "quillmere/env_file_update.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"
#include "util/url.hpp"
#include "util/utf8.hpp"

namespace fs = std::filesystem;

namespace vyr::dev {
namespace {

using cli_output::log_info;
using cli_output::log_warning;

// A continuation line of a panel entry: the info line draws the gutter bar and two spaces in
// front of it, so its text lines up with the values after the 15-column labels.
constexpr const char* kContinuation = "\n               ";

// The staging steps shared by the first compile and a code rebuild.
void stage_for_dev(const compile::ProjectLayout& layout, const fs::path& build_dir, const compile::CompiledProject& compiled,
                   const DevServerOptions& options, bool rebuild, DevBuildState& state, const DevBuildServices& s,
                   bool* ingress_injected, bool* public_url_injected) {
  const std::string local_url = dev_server_url(options);
  // The restage comes first: the steps below add entries to the staged `.env`, and a restage can
  // drop what they wrote (see the Env branch of rebuild_dev).
  stage_dev_env(layout.root, build_dir, compiled.agent_name, local_url, s.env,
                rebuild ? StageReason::CodeRebuild : StageReason::Start);
  auto manifests = compile::emit_connector_requirements(layout, compiled, s.env);
  // Kept in the state so that an Env restage can decide whether a key is needed without compiling
  // again.
  state.needs_developer_principal = (compiled.memory && compiled.memory->user) || needs_developer_principal(manifests);
  // Example: a project without a sandbox but with a user memory layer still needs a key.
  bool need_key = compiled.has_sandbox || state.needs_developer_principal;
  s.platform.stage_platform_keys(layout.root, build_dir, need_key, rebuild);
  // On a rebuild stage_platform_keys never prompts, so a key that is still missing is reported
  // here instead.
  if (rebuild) s.platform.warn_missing_api_key(build_dir, need_key);
  s.platform.check_developer_principal(build_dir, state.needs_developer_principal);
  s.platform.check_dev_connections(build_dir, manifests);
  stage_default_project_name(build_dir, compiled.agent_name);
  // The bake runs after the keys are staged, so usable_key can find a key that was staged just
  // above.
  s.platform.dev_bake_recipe(layout, build_dir, compiled.agent_name, rebuild);
  ensure_handoff_secret(build_dir);
  bool ingress = ensure_ingress_secret(build_dir, s.env);
  bool public_url = ensure_public_api_url(build_dir, options, s.env);
  stage_assistant_id(build_dir, compiled.agent_name);
  // The out-parameters are optional: rebuild_dev passes null because it prints no injection notes.
  if (ingress_injected) *ingress_injected = ingress;
  if (public_url_injected) *public_url_injected = public_url;
}

void print_warnings(const Terminal& terminal, const std::vector<std::string>& warnings) {
  // Control characters in compiler warnings are escaped, with line breaks kept, before they are
  // written to the terminal.
  for (const auto& warning : warnings) log_warning(terminal, escape_control_chars(warning, LineBreaks::Keep));
}

// The managed dependencies of the dev build, in the project's language.
DepsStatus install_managed_deps(const compile::ProjectLayout& layout, const fs::path& build_dir,
                                const DevBuildServices& s) {
  // Every language other than Python takes the Node path.
  return layout.language == compile::ProjectLanguage::Python ? sync_python_deps(s.terminal, s.env, build_dir)
                                                             : install_node_deps(s.terminal, s.env, build_dir);
}

// The app configuration as the running server last read it: its bytes and modification time,
// each when it could be read.
struct ConfigState {
  // Absent when the file could not be read, which restore_config and rebuild_dev treat as nothing
  // to restore.
  std::optional<std::string> bytes;
  // Absent when stat fails or the path is not a regular file; then only the bytes are put back.
  std::optional<struct timespec> mtime;
};

// Far more than any generated configuration.
constexpr std::size_t kMaxConfigBytes = std::size_t{16} << 20;

// Any Error, and any read status other than Read, gives nullopt, so a missing or oversized
// configuration is simply not held.
std::optional<std::string> read_config(const fs::path& path) {
  try {
    auto read = read_regular_file(path, kMaxConfigBytes);
    if (read.status == RegularFileRead::Status::Read) return std::move(read.bytes);
  } catch (const Error&) {
  }
  return std::nullopt;
}

ConfigState config_state(const fs::path& path) {
  ConfigState state;
  state.bytes = read_config(path);
  struct stat st {};
  // stat follows a symlink here, so the time is kept only when the path leads to a regular file.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) state.mtime = st.st_mtim;
  return state;
}

// Puts the previous configuration back, time included, so that the server does not reload
// onto dependencies that are still being installed.
void restore_config(const fs::path& path, const ConfigState& old) {
  // Requires old.bytes: rebuild_dev checks old_config.bytes before it calls this.
  with_context(fmt::format("failed to restore {}", shown_path(path)), [&] { write_file_replacing(path, *old.bytes); });
  if (!old.mtime) return;
  // O_NOFOLLOW refuses a symlink at the path, and O_NONBLOCK keeps the open from waiting if the
  // path is a FIFO.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) throw io_error(errno).context(fmt::format("failed to open {}", shown_path(path)));
  // The first timespec is the access time and the second the modification time; both take the old
  // modification time.
  const struct timespec times[2] = {*old.mtime, *old.mtime};
  if (::futimens(fd.get(), times) != 0) {
    throw io_error(errno).context(fmt::format("failed to restore mtime for {}", shown_path(path)));
  }
}

compile::CompileServices compile_services(const DevBuildServices& s) { return {s.env, s.terminal.err()}; }

}  // namespace

// Each QuillmereDevSteps method forwards to the dev:: function of the same name with the held
// m_ctx; stage_for_dev and rebuild_dev reach them through s.platform.
void QuillmereDevSteps::stage_platform_keys(const fs::path& root, const fs::path& build_dir, bool need_key,
                                            bool rebuild) {
  dev::stage_platform_keys(m_ctx, root, build_dir, need_key, rebuild);
}

void QuillmereDevSteps::warn_missing_api_key(const fs::path& build_dir, bool need_key) {
  dev::warn_missing_api_key(m_ctx, build_dir, need_key);
}

void QuillmereDevSteps::check_developer_principal(const fs::path& build_dir, bool needed) {
  dev::check_developer_principal(m_ctx, build_dir, needed);
}

void QuillmereDevSteps::check_dev_connections(const fs::path& build_dir, const compile::ConnectorManifests& manifests) {
  dev::check_dev_connections(m_ctx, build_dir, manifests);
}

void QuillmereDevSteps::dev_bake_recipe(const compile::ProjectLayout& layout, const fs::path& build_dir,
                                        const std::string& agent_name, bool rebuild) {
  dev::dev_bake_recipe(m_ctx, layout, build_dir, agent_name, rebuild);
}

std::vector<fs::path> local_package_paths(const compile::ProjectLayout& layout) {
  std::vector<fs::path> out;
  for (const auto& package : compile::discover_local_packages(layout)) out.push_back(package.source);
  return out;
}

void touch_managed_entry(const fs::path& build_dir, compile::ProjectLanguage language) {
  // Any language other than TypeScript gets the Python entry name.
  fs::path entry = build_dir / (language == compile::ProjectLanguage::TypeScript ? "_vyr_entry.ts" : "_vyr_entry.py");
  // A missing entry is an error, not created, since only an existing entry that the server loaded
  // can signal a reload.
  if (!is_regular_file_no_follow(entry)) {
    throw error_msg(fmt::format("cannot poke reload signal: missing managed entry {}", shown_path(entry)));
  }
  int fd = ::open(entry.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // A null times pointer sets both times to now. errno is saved before close, which could change
  // it.
  if (fd < 0 || ::futimens(fd, nullptr) != 0) {
    int err = errno;
    if (fd >= 0) ::close(fd);
    throw io_error(err).context(fmt::format("failed to touch {}", shown_path(entry)));
  }
  ::close(fd);
}

std::vector<std::string> dev_summary_panel(const compile::ProjectLayout& layout, const compile::CompiledProject& compiled,
                                           const DevServerOptions& options, const Environment& env) {
  std::vector<std::string> lines;
  // Labels are padded to 15 columns, matching the indent of kContinuation.
  auto label = [](std::string_view name) { return fmt::format("{:<15}", name); };
  lines.push_back(label("Agent") + fmt::format("{} ({})", compiled.agent_name, layout.entry.generic_string()));

  if (!compiled.identity) {
    lines.push_back(label("Identity") + "none — no managed auth");
  } else {
    std::string text = label("Identity") + compiled.identity->module.generic_string();
    if (compiled.identity->auth) {
      text += kContinuation + fmt::format("auth={}", compile::auth_kind_name(*compiled.identity->auth));
    }
    if (compiled.identity->scope && !compiled.identity->scope->credentials.empty()) {
      text += kContinuation + fmt::format("credentials={}", compiled.identity->scope->credentials);
    }
    text += std::string(kContinuation) + "local Loomview uses VYR_LOCAL_DEV";
    lines.push_back(text);
  }

  if (!compiled.memory) {
    lines.push_back(label("Memory") + "off — no memory declaration");
  } else {
    const auto& m = *compiled.memory;
    std::string layers = m.agent && m.user ? "agent, user" : m.agent ? "agent" : m.user ? "user" : "none";
    lines.push_back(label("Memory") + layers + kContinuation + m.module.generic_string());
  }

  const ChildCommand python = compile::extractor_python(layout, env);
  if (!compiled.mcp_modules.empty()) {
    std::vector<std::string> names;
    for (const auto& module : compiled.mcp_modules) {
      // Sorted so the panel's order does not depend on the order of compiled.mcp_modules.
      names.push_back(connector_label(module, connector_module_kind(layout, module, python)));
    }
    std::sort(names.begin(), names.end());
    lines.push_back(label("Connectors") + join(names, ", "));
  }

  // Example: {"nightly": {"schedule": "0 3 * * *"}} shows as "nightly (0 3 * * *)"; an entry with
  // no string schedule shows "?".
  if (compiled.schedules.is_object() && !compiled.schedules.empty()) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& [name, payload] : compiled.schedules.items()) {
      auto it = payload.find("schedule");
      entries.emplace_back(name, it != payload.end() && it->is_string() ? it->get<std::string>() : "?");
    }
    std::sort(entries.begin(), entries.end());
    std::vector<std::string> parts;
    for (const auto& [name, cron] : entries) parts.push_back(fmt::format("{} ({})", name, cron));
    std::string text = label("Schedules") + join(parts, ", ");
    if (options.no_schedules) text += std::string(kContinuation) + "not provisioned locally (--no-schedules)";
    lines.push_back(text);
  }

  if (compiled.has_sandbox) lines.push_back(label("Sandbox") + "Quillmere (provisioned on first use)");
  if (compiled.has_skills) lines.push_back(label("Skills") + "synced from skills/");
  if (compiled.channel_providers.count("github")) {
    lines.push_back(label("GitHub") + "not available in dev · deploy to receive GitHub events");
  }
  if (compiled.channel_providers.count("linear")) {
    lines.push_back(label("Linear") + "not available in dev · deploy to receive Linear events");
  }

  // The project's `.env`, or `.env.local` when `.env` loads empty; the shell's VYR_PUBLIC_API_URL
  // comes before either.
  DotenvMap project = load_dotenv(layout.root / ".env");
  if (project.empty()) project = load_dotenv(layout.root / ".env.local");
  std::string url;
  if (auto shell = env_var_trimmed(env, "VYR_PUBLIC_API_URL")) {
    url = *shell;
  } else if (auto it = project.find("VYR_PUBLIC_API_URL"); it != project.end()) {
    url = std::string(trim_ascii(it->second));
  }
  while (url.ends_with('/')) url.pop_back();
  bool events_needed = compile::extract_mcp_declaration(layout, python).connector_ingress ||
                       compile::extract_channels(layout, python).slack_ingress;
  if (url.starts_with("https://")) {
    lines.push_back(label("Public URL") + shown_url(url));
  } else if (events_needed && url.empty()) {
    lines.push_back(label("Public URL") + "not set — Events connectors need VYR_PUBLIC_API_URL=https://…");
  } else if (events_needed) {
    lines.push_back(label("Public URL") + shown_url(url) + " (must be https:// for Slack/GitHub Events)");
  }
  lines.push_back(label("Context") + ".vyr/__quirehold__ (local mock)");
  // Every panel line is escaped, since names, paths and URLs come from the project.
  for (auto& line : lines) line = escape_control_chars(line, LineBreaks::Keep);
  return lines;
}

DevBuildState compile_for_dev(const compile::ProjectLayout& layout, const fs::path& build_dir,
                              const DevServerOptions& options, bool quiet, bool incremental,
                              const DevBuildServices& s) {
  // Before the compile reads the sources, as in rebuild_dev.
  const ContextPaths context = context_source_paths(layout.entry);
  const std::string fingerprint = context_fingerprint(layout.root, context.instructions, context.skills);
  std::optional<cli_output::Spinner> spinner;
  if (!quiet) spinner.emplace(s.terminal, "Compiling project");
  compile::CompiledProject compiled;
  try {
    // incremental chooses compile_project_incremental, which works on the existing build
    // directory; otherwise compile_project runs.
    compiled = incremental ? compile::compile_project_incremental(layout, build_dir, s.installation.bundled_runtime_path,
                                                                  compile_services(s))
                           : compile::compile_project(layout, build_dir, s.installation.bundled_runtime_path,
                                                      compile_services(s));
  } catch (Error& e) {
    // Ctrl-C is a cancellation, never a failed compile, also when it only showed as a failed step.
    const InterruptFlag* flag = installed_ctrl_c_flag();
    // A Ctrl-C seen through the flag, with some other error thrown, becomes interrupted_error; a
    // cancellation error is rethrown as it is.
    if (is_cancelled(e) || (flag && flag->is_set())) {
      if (spinner) spinner->cancel("Stopped compiling the project");
      if (is_cancelled(e)) throw;
      throw interrupted_error();
    }
    if (spinner) spinner->fail("Could not compile the project");
    // Any other failure is recategorized as a compilation error after the spinner shows the
    // failure.
    throw categorize_as_compilation(std::move(e));
  }
  if (spinner) {
    spinner->succeed(fmt::format("Compiled {} file(s) → .vyr/dev", compiled.files.size()));
    print_warnings(s.terminal, compiled.warnings);
  }

  DevBuildState state;
  state.schedules = compiled.schedules;
  state.skills = compiled.has_skills;
  bool ingress = false, public_url = false;
  // rebuild is false here, so key_prompt_allowed can let the key step prompt or sign in.
  stage_for_dev(layout, build_dir, compiled, options, false, state, s, &ingress, &public_url);

  if (!quiet) {
    for (const auto& line : dev_summary_panel(layout, compiled, options, s.env)) log_info(s.terminal, line);
    if (ingress) log_info(s.terminal, "Injected local VYR_INGRESS_SECRET (override in .env)");
    if (public_url) {
      // The value is read back from the staged file, where ensure_public_api_url wrote it.
      DotenvMap staged = load_dotenv(build_dir / ".env");
      auto it = staged.find("VYR_PUBLIC_API_URL");
      log_info(s.terminal, fmt::format("Injected local VYR_PUBLIC_API_URL={} (override in .env)",
                                       it == staged.end() ? "" : shown_url(it->second)));
    }
  }
  // Dependencies are installed even when quiet; only the log line depends on quiet.
  if (install_managed_deps(layout, build_dir, s) == DepsStatus::UpToDate && !quiet) {
    log_info(s.terminal, "Managed dependencies in .vyr/dev are up to date");
  }
  // The context and fingerprint go into the state only after compile, staging and installation
  // succeed, so a thrown error returns no state.
  state.context = context;
  state.context_fingerprint = fingerprint;
  return state;
}

void rebuild_dev(ChangeKind kind, const DevServerOptions& options, const fs::path& build_dir, DevBuildState& state,
                 const DevBuildServices& s) {
  // A batch of Ignored paths that still reaches this function gets a full code rebuild.
  if (kind == ChangeKind::Ignored) kind = ChangeKind::Code;
  auto layout = compile::check_project_runtime(s.installation.channel, options.path, s.env);
  // Recomputed from the current entry, so later fingerprints follow the paths next to it.
  state.context = context_source_paths(layout.entry);

  if (kind == ChangeKind::Skills || kind == ChangeKind::Instructions) {
    std::string fingerprint = context_fingerprint(layout.root, state.context.instructions, state.context.skills);
    // Example: a file saved with unchanged content leaves the fingerprint as it was, and nothing
    // is done.
    if (fingerprint == state.context_fingerprint) return;
    auto python = compile::extractor_python(layout, s.env);
    auto memory = compile::extract_memory_layers(layout, python);
    auto mirror = compile::stage_local_quirehold(layout, memory && memory->agent);
    // A skills directory that appears or disappears changes has_skills in the compiled output, so
    // the batch falls through to a code rebuild.
    if (mirror.has_skills != state.skills) {
      state.skills = mirror.has_skills;
      kind = ChangeKind::Code;
    } else {
      state.context_fingerprint = fingerprint;
      log_info(s.terminal, "Synced instructions/skills → .vyr/__quirehold__");
      // Only an instructions change touches the entry; a skills sync alone does not ask for a
      // reload.
      if (kind == ChangeKind::Instructions) touch_managed_entry(build_dir, layout.language);
      return;
    }
  }

  // No compiled project exists here, so the sandbox check is run again and the principal flag
  // comes from the stored state.
  if (kind == ChangeKind::Env) {
    auto python = compile::extractor_python(layout, s.env);
    std::string agent_name = compile::agent_name_of_project(layout, python);
    stage_dev_env(layout.root, build_dir, agent_name, dev_server_url(options), s.env, StageReason::EnvRestage);
    bool need_key = state.needs_developer_principal ||
                    deploy::find_sandbox_recipe(layout, [&] { return compile::load_agent_definition(layout, python).is_factory; });
    // rebuild is passed as true, so an env restage never prompts for a key.
    s.platform.stage_platform_keys(layout.root, build_dir, need_key, true);
    s.platform.warn_missing_api_key(build_dir, need_key);
    s.platform.check_developer_principal(build_dir, state.needs_developer_principal);
    stage_default_project_name(build_dir, agent_name);
    s.platform.dev_bake_recipe(layout, build_dir, agent_name, true);
    // A restage without a project env file drops the generated secrets; make them anew.
    ensure_handoff_secret(build_dir);
    ensure_ingress_secret(build_dir, s.env);
    ensure_public_api_url(build_dir, options, s.env);
    stage_assistant_id(build_dir, agent_name);
    log_info(s.terminal, "Restaged .env → .vyr/dev");
    return;
  }

  log_info(s.terminal, "Rebuilding…");
  // Taken before the compile reads the sources: a context change made while it runs must still
  // differ from the stored fingerprint afterwards, or the next batch would skip its sync.
  std::string fingerprint = context_fingerprint(layout.root, state.context.instructions, state.context.skills);
  const fs::path config = build_dir / "tessarine.json";
  // Captured before the compile, which may rewrite tessarine.json, so the old bytes and time can
  // be put back.
  const ConfigState old_config = config_state(config);
  auto compiled =
      compile::compile_project_incremental(layout, build_dir, s.installation.bundled_runtime_path, compile_services(s));
  print_warnings(s.terminal, compiled.warnings);
  state.skills = compiled.has_skills;
  state.schedules = compiled.schedules;
  state.context_fingerprint = fingerprint;

  // An npm install is about to run: the server keeps the old configuration until it is done.
  std::optional<std::string> held_config;
  const bool typescript = layout.language == compile::ProjectLanguage::TypeScript;
  // A configuration is held only for a TypeScript build with a package.json whose node_modules
  // stamp no longer matches, and only when the old configuration was readable.
  if (typescript && is_regular_file_no_follow(build_dir / "package.json") &&
      !deps_stamp_matches(build_dir, "node_modules", node_deps_stamp(build_dir)) && old_config.bytes) {
    held_config = read_config(config);
    // If the new configuration cannot be read, nothing is held and it stays in place during the
    // install.
    if (held_config) restore_config(config, old_config);
  }

  stage_for_dev(layout, build_dir, compiled, options, true, state, s, nullptr, nullptr);
  DepsStatus deps = install_managed_deps(layout, build_dir, s);
  // After the install, the new configuration held in memory is written back over the restored one.
  if (held_config) {
    with_context(fmt::format("failed to write {}", shown_path(config)),
                 [&] { write_file_replacing(config, *held_config); });
  }
  // The touch makes the server reload onto the new configuration or the newly installed
  // dependencies.
  if (held_config || deps == DepsStatus::Installed) touch_managed_entry(build_dir, layout.language);
  log_info(s.terminal, fmt::format("Rebuilt {} file(s) → .vyr/dev", compiled.files.size()));
}

}  // namespace vyr::dev
