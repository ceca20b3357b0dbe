/*
 * Compiles a project into its build directory. The public entry points take the directory's lock,
 * snapshot the declaration modules and call compile_locked. compile_locked threads one CompileRun
 * through twenty numbered steps in a fixed order, and each step reads what earlier steps stored in
 * the run and adds its own findings. Every file a step writes or keeps is named in the run's
 * written set, and step 18 prunes what the set lacks. The app config file comes last, after the
 * prune, so its presence marks a finished build. compile_managed_app also extracts memory, stages
 * a local mirror and builds local-target options; compile_into_build_dir takes these from its
 * caller.
 */
#include "compile/compile.hpp"

#include <fmt/format.h>

#include "compile/agent_definition.hpp"
#include "compile/app_config.hpp"
#include "compile/build_dir.hpp"
#include "compile/build_lock.hpp"
#include "compile/declared_modules.hpp"
#include "compile/generated_modules.hpp"
#include "compile/identity_declaration.hpp"
#include "compile/local_packages.hpp"
#include "compile/managed_dependencies.hpp"
#include "compile/managed_runtime.hpp"
#include "compile/manifest_edits.hpp"
#include "compile/memory_declaration.hpp"
#include "compile/model_providers.hpp"
#include "compile/module_paths.hpp"
#include "compile/module_source.hpp"
#include "compile/project_copy.hpp"
#include "compile/prune.hpp"
#include "compile/python_extractor.hpp"
#include "compile/python_version.hpp"
#include "compile/quirehold_mirror.hpp"
#include "compile/schedules.hpp"
#include "compile/static_config.hpp"
#include "toolchain.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/parallel_each.hpp"
#include "util/utf8.hpp"

namespace vyr::compile {

namespace fs = std::filesystem;

// Python projects take the command from python_command. Other languages get a bare python3
// carrying the same environment, so the run always has a command to hand to the extractors.
ChildCommand extractor_python(const ProjectLayout& layout, const Environment& env) {
  if (layout.language == ProjectLanguage::Python) return python_command(env);
  ChildCommand unused;
  unused.program = "python3";
  unused.env = env;
  return unused;
}

namespace {

// Picks the extension from the language: ("_vyr_entry", Python) gives "_vyr_entry.py", and any
// other language gives "_vyr_entry.ts".
std::string module_file(std::string_view name, ProjectLanguage language) {
  return fmt::format("{}.{}", name, language == ProjectLanguage::Python ? "py" : "ts");
}

// Writes one generated module, naming it in the error.
void write_generated(const fs::path& build_dir, const std::string& file, const std::string& text,
                     std::string_view failure, WrittenFiles& written) {
  // A failed write is rethrown with `failure` as its context, and the file is then never added to
  // `written`; only files that were written reach the set that the prune step keeps.
  try {
    write_if_changed(build_dir / file, text);
  } catch (Error& e) {
    throw std::move(e).context(std::string(failure));
  }
  written.insert(file);
}

// The agent memory mounted from the mirror must hold something, or the agent starts empty.
std::optional<std::string> memory_seed_warning(const ProjectLayout& layout, const fs::path& mirror,
                                               const fs::path& memory_module) {
  // The warning shows the memory directory relative to the project root when it lies inside the
  // root, otherwise in full.
  auto agent_memory = mirror / "memories" / "agent";
  auto shown = path_is_within(agent_memory, layout.root) ? agent_memory.lexically_relative(layout.root) : agent_memory;
  auto warning = fmt::format("{} enables agent memory, but {}/ is empty. Add initial memory there if needed.",
                             path_to_slash_string(memory_module), shown.string());
  // Each level must be a directory: a missing level, or one that is a file, gives the warning at
  // once, while any inspection error other than not-found ends the compile.
  for (const auto& dir : {mirror, mirror / "memories", agent_memory}) {
    std::error_code ec;
    auto status = fs::status(dir, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      throw io_error(ec.value()).context("could not inspect local agent memory");
    }
    if (status.type() != fs::file_type::directory) return warning;
  }
  std::error_code ec;
  // One non-empty regular file anywhere below is enough. Python cache directories are skipped
  // along with their contents and junk files are ignored. Because symlink_status is used, a
  // symbolic link never counts, even when it points at a file.
  fs::recursive_directory_iterator it(agent_memory, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (is_python_cache_dir(it->path())) {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    if (is_junk_file(it->path())) continue;
    auto type = it->symlink_status(ec).type();
    // A failed status read ends the walk; the error is thrown below instead of the warning being
    // returned.
    if (ec) break;
    if (type == fs::file_type::regular && it->file_size(ec) > 0 && !ec) return std::nullopt;
  }
  if (ec) throw io_error(ec.value()).context("could not inspect local agent memory");
  return warning;
}


// The project files the steps below read for their declarations (the agent, tools, channels,
// identity, memory, sandbox and schedules): each is read once for the steps and the copy alike.
std::vector<fs::path> declaration_modules(const ProjectLayout& layout) {
  // The entry module comes first, then whichever of the MCP, identity, memory and sandbox modules
  // exist. Next come the modules under connectors/ and channels/ and the schedule modules, and
  // last the sandbox setup script, only when the project lists it.
  std::vector<fs::path> modules{layout.entry};
  for (auto module : {find_mcp_module(layout), find_identity_module(layout), find_memory_module(layout),
                      find_sandbox_module(layout)}) {
    if (module) modules.push_back(std::move(*module));
  }
  for (auto found : {source_modules_in_dir(layout, "connectors"), source_modules_in_dir(layout, "channels"),
                     schedule_modules(layout)}) {
    modules.insert(modules.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  if (project_has_file(layout.files, fs::path(kSandboxSetupScript))) modules.emplace_back(kSandboxSetupScript);
  return modules;
}

// One compile's shared state: its inputs, then what each step finds for the later ones, and the
// result the last step completes.
struct CompileRun {
  // The inputs are references to compile_locked's arguments, so a CompileRun lives only inside
  // that call.
  const ProjectLayout& layout;
  const fs::path& build_dir;
  const CompileOptions& options;
  const fs::path& runtime_dir;
  BuildKind kind;
  const std::string& api_version;
  const CompileServices& services;
  // The python3 command the extractors run.
  ChildCommand python;
  // The bytes of the declaration modules, which the steps read and the copy copies.
  ModuleSnapshot& modules;

  bool is_python() const { return layout.language == ProjectLanguage::Python; }
  bool is_eval() const { return options.target == CompileTarget::Eval; }

  // The build stamp starts in the set so the prune step keeps it.
  WrittenFiles written = {std::string(kBuildStampName)};
  AgentDefinition agent{};
  std::vector<LocalPackage> local_packages{};
  std::vector<std::string> copy_warnings{};
  std::optional<fs::path> sandbox_module{};
  McpDeclaration mcp{};
  ChannelDeclarations channels{};
  std::optional<fs::path> identity_module{};
  std::optional<fs::path> memory_module{};
  std::optional<SandboxRecipeManifest> recipe{};
  // What the entry module imports; the generated connectors and channels modules join it as
  // they are written.
  EntryModuleInputs entry{};
  std::optional<std::string> auth_file{}, http_file{};
  std::string python_version{};
  std::string app_config{};
  CompiledProject result{};
};

// 1. The agent and the local packages.
void load_agent_and_packages(CompileRun& run) {
  run.agent = load_agent_definition(run.layout, run.python);
  run.local_packages = discover_local_packages(run.layout);
}

// 2. The build directory and the project copy.
void prepare_and_copy_project(CompileRun& run) {
  // The policy from prepare_build_dir governs the copy. The copy's warnings wait for step 5, which
  // places them after the channel/ warning.
  auto policy = prepare_build_dir(run.build_dir, run.layout.root, run.kind);
  auto copy = copy_project(run.layout, run.build_dir, run.kind, run.written, policy, &run.modules);
  run.result.files = std::move(copy.files);
  run.copy_warnings = std::move(copy.warnings);
}

// 3. Entry module and import specifiers.
void choose_entry_and_specifiers(CompileRun& run) {
  const auto language = run.layout.language;
  // An eval target gets "_vyr_eval_entry" and any other target gets "_vyr_entry"; a TypeScript
  // eval compile thus writes "_vyr_eval_entry.ts". Step 11 builds the graph reference from this
  // name.
  run.result.entry_module = module_file(run.is_eval() ? "_vyr_eval_entry" : "_vyr_entry", language);
  run.entry.language = language;
  run.entry.target = run.options.target;
  run.entry.agent = module_specifier(run.layout.entry, language);
  // Found here because the warnings (step 5) and the result's has_sandbox (step 20) read it as
  // well as the entry.
  run.sandbox_module = find_sandbox_module(run.layout);
  if (run.sandbox_module) run.entry.sandbox = sandbox_module_specifier(*run.sandbox_module, language);
}

// 4. MCP declaration and legacy connectors.
void write_connectors_module(CompileRun& run) {
  const auto language = run.layout.language;
  run.mcp = extract_mcp_declaration(run.layout, run.python);
  // With no MCP modules, no connectors module is written and entry.connectors stays empty. That
  // later decides whether the auth module imports it and whether an HTTP module is written.
  if (run.mcp.modules.empty()) return;
  std::vector<CollectedModule> modules;
  for (const auto& m : run.mcp.modules) {
    // The third field records whether the module is the MCP declaration itself; the channels
    // module passes false there.
    modules.push_back({path_to_slash_string(m), module_specifier(m, language), is_mcp_declaration_module(m)});
  }
  auto file = module_file("_vyr_connectors", language);
  write_generated(run.build_dir, file, render_connectors_module(language, modules),
                  "failed to write managed connectors module", run.written);
  run.entry.connectors = module_specifier(file, language);
}

// The sandbox declaration still asks for the retired "thread" scope.
bool sandbox_asks_for_thread_scope(const CompileRun& run) {
  try {
    auto source = read_module_source(run.layout, *run.sandbox_module);
    auto label = path_to_slash_string(*run.sandbox_module);
    std::vector<std::string> keys{"scope"};
    auto config = run.is_python() ? python_static_config(run.python, source, label, "sandbox", "define_sandbox", keys)
                                  : ts_static_config(source, label, "sandbox", "defineSandbox", keys);
    auto scope = config.find("scope");
    // Only the exact string "thread" counts; a missing scope or any other value gives no warning.
    return scope != config.end() && *scope == "thread";
  } catch (const Error&) {
    // The recipe step reads the sandbox module again and reports the failure there.
    return false;
  }
}

// 5. Warnings, in their documented order (the Python version's comes later, in step 14).
void collect_warnings(CompileRun& run) {
  const auto& layout = run.layout;
  std::vector<std::string> warnings;
  // Warns only when channels/ is absent and channel/ exists; with both present nothing is said.
  if (!project_has_top_dir(layout.files, "channels") && project_has_top_dir(layout.files, "channel")) {
    warnings.push_back(
        "found `channel/`, but channel deploys are discovered from `channels/` \u2014 check the directory name");
  }
  warnings.insert(warnings.end(), run.copy_warnings.begin(), run.copy_warnings.end());
  // Factory agents skip this check; for other agents, instructions.md must be a regular file in
  // the agent's source directory.
  if (!run.agent.is_factory && !is_regular_file_following(agent_source_dir(layout) / "instructions.md")) {
    warnings.push_back("instructions.md is missing. Add it next to the agent file to set the system prompt.");
  }
  const auto& memory = run.result.memory;
  // Checked only for a local target whose memory declares agent memory and that has a context;
  // compile_managed_app passes the staged mirror's path as that context.
  if (run.options.target == CompileTarget::Local && memory && memory->agent && run.options.context) {
    if (auto w = memory_seed_warning(layout, fs::path(*run.options.context), memory->module)) warnings.push_back(*w);
  }
  for (const auto& m : run.mcp.modules) {
    // Matches modules whose first path component is connectors; the break keeps it to one warning
    // however many such modules there are.
    if (m.begin() != m.end() && *m.begin() == "connectors") {
      warnings.push_back(
          "MCP declarations under `connectors/` are deprecated. Move the declaration to `tools/mcp.ts` or "
          "`tools/mcp.py` and export `mcp`. Support for the old connector file API will be removed in 0.8.0.");
      break;
    }
  }
  if (run.sandbox_module && sandbox_asks_for_thread_scope(run)) {
    warnings.push_back(
        "sandbox scope \"thread\" is deprecated and ignored. Remove it from the sandbox declaration. Support "
        "for this option will be removed in v0.7.0.");
  }
  run.result.warnings = std::move(warnings);
}

// 6. Channels.
void write_channels_module(CompileRun& run) {
  const auto language = run.layout.language;
  run.channels = extract_channels(run.layout, run.python);
  if (run.channels.modules.empty()) return;
  std::vector<CollectedModule> modules;
  for (const auto& m : run.channels.modules) {
    modules.push_back({path_to_slash_string(m), module_specifier(m, language), false});
  }
  auto file = module_file("_vyr_channels", language);
  write_generated(run.build_dir, file, render_channels_module(language, modules),
                  "failed to write managed channels module", run.written);
  run.entry.channels = module_specifier(file, language);
}

// 7. Identity and memory modules.
void find_identity_and_memory(CompileRun& run) {
  const auto language = run.layout.language;
  run.identity_module = find_identity_module(run.layout);
  auto identity = extract_identity_summary(run.layout, run.python);
  // An identity declaration with authentication omitted stops the compile here, naming its module.
  if (identity && identity->auth_omitted) {
    throw error_msg(fmt::format(
        "{} must select authentication explicitly; use auth.quillmereApiKey() / auth.quillmere_api_key() for "
        "Quillmere workspace API keys",
        path_to_slash_string(identity->module)));
  }
  run.result.identity = std::move(identity);
  // Eval compiles never look for a memory module, so their entry never imports one.
  if (!run.is_eval()) run.memory_module = find_memory_module(run.layout);
  if (run.identity_module) run.entry.identity = module_specifier(*run.identity_module, language);
  if (run.memory_module) run.entry.memory = module_specifier(*run.memory_module, language);
}

// 8. Ingress needs an identity.
void require_identity_for_ingress(const CompileRun& run) {
  // Ingress from either connectors or channels without an identity module stops the compile before
  // the recipe or the entry, auth and HTTP modules are written.
  if (!run.identity_module && (run.mcp.connector_ingress || run.channels.any_ingress)) {
    throw error_msg(
        "channels/ or connectors/ with an ingress trigger (e.g. Slack or GitHub channels) require a root "
        "identity.{ts,py} declaration; ingress triggers cannot fall back to a deployment service principal");
  }
}

// 9. Sandbox recipe.
void write_recipe(CompileRun& run) {
  run.recipe = build_sandbox_recipe(run.layout, run.agent.is_factory, run.python);
  write_sandbox_recipe(run.build_dir, run.recipe, run.written);
}

// 10. Entry, auth and HTTP modules.
void write_entry_auth_and_http_modules(CompileRun& run) {
  const auto language = run.layout.language;
  auto& entry = run.entry;
  entry.is_factory = run.agent.is_factory;
  entry.context = run.options.context;
  entry.has_skills = run.options.has_skills;
  // Setup is set only for a factory agent outside eval whose recipe has a setup script; for
  // example, a non-factory agent with a setup script gets false.
  entry.sandbox_setup = run.agent.is_factory && !run.is_eval() && run.recipe && run.recipe->has_setup_script;
  write_generated(run.build_dir, run.result.entry_module, render_entry_module(entry),
                  "failed to write managed entry module", run.written);

  // The auth module exists only with an identity. It imports the connectors module and then the
  // channels module, each when written, for their side effects.
  if (entry.identity) {
    std::vector<std::string> side_effects;
    if (entry.connectors) side_effects.push_back(*entry.connectors);
    if (entry.channels) side_effects.push_back(*entry.channels);
    run.auth_file = module_file("_vyr_auth", language);
    write_generated(run.build_dir, *run.auth_file, render_auth_module(language, *entry.identity, side_effects),
                    "failed to write managed auth module", run.written);
  }
  // The HTTP module is written when any of identity, connectors or channels is present; a project
  // with none of them leaves auth_file and http_file unset for the app config.
  if (entry.identity || entry.connectors || entry.channels) {
    run.http_file = module_file("_vyr_http", language);
    write_generated(run.build_dir, *run.http_file,
                    render_http_module(language, entry.identity, entry.connectors, entry.channels),
                    "failed to write managed HTTP module", run.written);
  }
}

// 11. Graph reference.
void form_graph_reference(CompileRun& run) { run.result.graph = fmt::format("./{}:agent", run.result.entry_module); }

// 12. Schedules.
void compile_project_schedules(CompileRun& run) {
  run.result.schedules = compile_schedules(run.layout, run.agent.name, run.python);
  // Schedules are compiled first, so their own errors come before the missing-identity one; a
  // project with no schedules needs no identity here.
  if (!run.result.schedules.empty() && !run.identity_module) {
    throw error_msg("schedules require a root identity.ts or identity.py declaration for managed execution");
  }
}

// 13. A non-default API version is announced at once.
void announce_api_version(const CompileRun& run) {
  // Nothing is printed at the default. Otherwise the warning is flushed at once rather than held
  // with the result's warnings.
  if (run.api_version == kDefaultRunhallApiVersion) return;
  auto& out = run.services.warnings_out;
  out << fmt::format("warning: using tessarine-api version `{}` from {} (default is `{}`)\n", run.api_version,
                     "VYR_TESSARINE_API_VERSION", kDefaultRunhallApiVersion);
  out.flush();
}

// 14. Python version.
void resolve_project_python_version(CompileRun& run) {
  if (!run.is_python()) return;
  // Other languages leave python_version empty. A warning from the version choice goes after those
  // gathered in step 5.
  auto chosen = resolve_python_version(run.layout.root, run.services.env);
  run.python_version = chosen.version;
  if (chosen.warning) run.result.warnings.push_back(*chosen.warning);
}

// 15. tessarine.json's text; the file itself is written last (step 19).
void render_app_config(CompileRun& run) {
  AppConfigInputs config;
  config.language = run.layout.language;
  config.target = run.options.target;
  config.python_version = run.python_version;
  config.api_version = run.api_version;
  for (const auto& package : run.local_packages) config.local_package_names.push_back(package.name);
  config.agent_name = run.agent.name;
  config.graph = run.result.graph;
  config.auth_module = run.auth_file;
  config.http_module = run.http_file;
  run.app_config = render_tessarine_json(config);
  // Named now so the prune in step 18 leaves the file in place until step 19 writes it.
  run.written.insert("tessarine.json");
}

// 16. Managed dependencies, the runtime copy and local packages.
void apply_dependencies_and_runtime(CompileRun& run) {
  ManagedDependencyInputs deps;
  deps.language = run.layout.language;
  deps.target = run.options.target;
  // A model override wins over the agent's model. A model without a known provider, or no model at
  // all, leaves provider_pin unset.
  auto model = run.options.model_override ? run.options.model_override : run.agent.model;
  if (model) {
    if (const auto* provider = lookup_model_provider(*model)) {
      // Python projects pin the provider's PyPI package and requirement; other languages pin its
      // npm package and range.
      deps.provider_pin = run.is_python()
                              ? DependencyPin{std::string(provider->pypi_package), std::string(provider->pypi_requirement)}
                              : DependencyPin{std::string(provider->npm_package), std::string(provider->npm_range)};
    }
  }
  deps.runtime_dir = run.runtime_dir;
  deps.runtime_version = runtime_version(run.services.env);
  deps.env_link_targets = run.layout.env_link_targets;
  apply_managed_dependencies(run.build_dir, deps, run.local_packages, run.written);
}

// 17. TypeScript: development dependencies and the lock file.
void refresh_typescript_lock(CompileRun& run) {
  if (run.is_python()) return;
  // A deploy target strips development dependencies from the build directory and from each local
  // package's copy under __local__/<name>.
  if (run.options.target == CompileTarget::Deploy) {
    strip_dev_dependencies(run.build_dir);
    for (const auto& package : run.local_packages) strip_dev_dependencies(run.build_dir / "__local__" / package.name);
  }
  // The lock file and its input stamp are kept only when refresh_lock_file reports true.
  if (refresh_lock_file(run.build_dir, run.services.env, run.services.lock_run)) {
    run.written.insert("package-lock.json");
    run.written.insert(".vyr-lock-input");
  }
}

// 18. What this compile wrote; the rest goes (a full compile keeps only node_modules and
// .vyr-emit-site besides, an incremental one also the package managers' state).
void prune_unwritten_files(CompileRun& run) {
  // Python projects always keep pyproject.toml.
  if (run.is_python()) run.written.insert("pyproject.toml");
  // complete_written_files runs before the prune, so whatever it adds to the set survives.
  complete_written_files(run.build_dir, run.written, run.kind);
  prune_build_dir(run.build_dir, run.written, run.kind);
}

// 19. tessarine.json marks a finished build, so it comes last: a full compile removed it first
// (prepare_build_dir), and one that fails on the way leaves none beside its partial output.
void write_app_config(const CompileRun& run) {
  try {
    write_if_changed(run.build_dir / "tessarine.json", run.app_config);
  } catch (Error& e) {
    throw std::move(e).context("failed to write tessarine.json");
  }
}

// 20. The rest of the result.
CompiledProject take_result(CompileRun& run) {
  auto& result = run.result;
  result.build_dir = run.build_dir;
  result.agent_name = run.agent.name;
  result.mcp_modules = run.mcp.modules;
  result.channel_modules = run.channels.modules;
  result.channel_providers = run.channels.providers;
  // True when a sandbox module was found or a recipe was built; either one is enough.
  result.has_sandbox = run.sandbox_module.has_value() || run.recipe.has_value();
  result.has_skills = run.options.has_skills;
  return std::move(result);
}

// The steps of a compile, in their order; the caller holds the build directory's lock.
CompiledProject compile_locked(const ProjectLayout& layout, const fs::path& build_dir, const CompileOptions& options,
                               const fs::path& runtime_dir, const std::optional<MemoryDeclaration>& memory,
                               BuildKind kind, const std::string& api_version, const CompileServices& services,
                               ModuleSnapshot& modules) {
  CompileRun run{layout, build_dir, options, runtime_dir, kind, api_version, services,
                 extractor_python(layout, services.env), modules};
  // Memory is read by the caller rather than by a step, and step 5 uses it to check agent memory.
  run.result.memory = memory;
  load_agent_and_packages(run);
  prepare_and_copy_project(run);
  choose_entry_and_specifiers(run);
  write_connectors_module(run);
  collect_warnings(run);
  write_channels_module(run);
  find_identity_and_memory(run);
  require_identity_for_ingress(run);
  write_recipe(run);
  write_entry_auth_and_http_modules(run);
  form_graph_reference(run);
  compile_project_schedules(run);
  announce_api_version(run);
  resolve_project_python_version(run);
  render_app_config(run);
  apply_dependencies_and_runtime(run);
  refresh_typescript_lock(run);
  prune_unwritten_files(run);
  write_app_config(run);
  return take_result(run);
}

}  // namespace

// Runs a full compile; compile_project_incremental differs only in passing BuildKind::Incremental.
CompiledProject compile_project(const ProjectLayout& layout, const fs::path& build_dir, const fs::path& runtime_dir,
                                const CompileServices& services) {
  return compile_managed_app(layout, build_dir, runtime_dir, BuildKind::Full, services);
}

CompiledProject compile_project_incremental(const ProjectLayout& layout, const fs::path& build_dir,
                                            const fs::path& runtime_dir, const CompileServices& services) {
  return compile_managed_app(layout, build_dir, runtime_dir, BuildKind::Incremental, services);
}

CompiledProject compile_managed_app(const ProjectLayout& layout, const fs::path& build_dir,
                                    const fs::path& runtime_dir, BuildKind kind, const CompileServices& services) {
  // The copy's threads come up while the steps before it run.
  prepare_parallel_each();
  // The lock lives until this function returns, so memory extraction, staging and all twenty steps
  // run under it; another compile of the same directory waits here.
  auto lock = lock_build_dir(build_dir, layout.root, services.warnings_out, services.build_lock);
  // The memory check below and the compile read some modules with the same questions, and from
  // the same bytes as the copy.
  PythonRunReuse reuse;
  ModuleSnapshot modules(declaration_modules(layout));
  auto python = extractor_python(layout, services.env);
  auto memory = extract_memory_layers(layout, python);
  // The staging is told whether agent memory is enabled, and it reports whether skills are
  // present, which becomes has_skills.
  auto staged = stage_local_quirehold(layout, memory && memory->agent);
  auto mirror_text = staged.dir.string();
  // The mirror path becomes the string context of the compile, so a path that is not valid UTF-8
  // stops the compile. The message shows the path with lossy replacement.
  if (!is_valid_utf8(mirror_text)) {
    throw error_msg(fmt::format("non-UTF-8 local Quirehold path {}", utf8_lossy(mirror_text)));
  }
  // Read from the environment; step 13 announces it when it differs from the default.
  auto api_version = runhall_api_version(services.env);
  CompileOptions options;
  // This path always compiles for the local target, with the staged mirror as its context.
  options.target = CompileTarget::Local;
  options.has_skills = staged.has_skills;
  options.context = mirror_text;
  return compile_locked(layout, build_dir, options, runtime_dir, memory, kind, api_version, services, modules);
}

CompiledProject compile_into_build_dir(const ProjectLayout& layout, const fs::path& build_dir,
                                       const CompileOptions& options, const fs::path& runtime_dir,
                                       const std::optional<MemoryDeclaration>& memory, BuildKind kind,
                                       const std::string& api_version, const CompileServices& services) {
  // Same preparation as compile_managed_app without the memory and staging work: options, memory
  // and api_version come from the caller as given.
  prepare_parallel_each();
  auto lock = lock_build_dir(build_dir, layout.root, services.warnings_out, services.build_lock);
  PythonRunReuse reuse;
  ModuleSnapshot modules(declaration_modules(layout));
  return compile_locked(layout, build_dir, options, runtime_dir, memory, kind, api_version, services, modules);
}

}  // namespace vyr::compile
