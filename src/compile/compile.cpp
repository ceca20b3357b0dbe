#include "compile/compile.hpp"

#include <fmt/format.h>

#include "compile/agent_definition.hpp"
#include "compile/app_config.hpp"
#include "compile/build_dir.hpp"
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
#include "compile/project_copy.hpp"
#include "compile/prune.hpp"
#include "compile/python_version.hpp"
#include "compile/quirehold_mirror.hpp"
#include "compile/schedules.hpp"
#include "compile/static_config.hpp"
#include "toolchain.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/utf8.hpp"

namespace vyr::compile {

namespace fs = std::filesystem;

namespace {

std::string module_file(std::string_view name, ProjectLanguage language) {
  return fmt::format("{}.{}", name, language == ProjectLanguage::Python ? "py" : "ts");
}

// Writes one generated module, naming it in the error.
void write_generated(const fs::path& build_dir, const std::string& file, const std::string& text,
                     std::string_view failure, WrittenFiles& written) {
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
  auto agent_memory = mirror / "memories" / "agent";
  auto shown = path_is_within(agent_memory, layout.root) ? agent_memory.lexically_relative(layout.root) : agent_memory;
  auto warning = fmt::format("{} enables agent memory, but {}/ is empty. Add initial memory there if needed.",
                             path_to_slash_string(memory_module), shown.string());
  for (const auto& dir : {mirror, mirror / "memories", agent_memory}) {
    std::error_code ec;
    auto status = fs::status(dir, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      throw io_error(ec.value()).context("could not inspect local agent memory");
    }
    if (status.type() != fs::file_type::directory) return warning;
  }
  std::error_code ec;
  fs::recursive_directory_iterator it(agent_memory, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (is_python_cache_dir(it->path())) {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    if (is_junk_file(it->path())) continue;
    auto type = it->symlink_status(ec).type();
    if (ec) break;
    if (type == fs::file_type::regular && it->file_size(ec) > 0 && !ec) return std::nullopt;
  }
  if (ec) throw io_error(ec.value()).context("could not inspect local agent memory");
  return warning;
}

// The python3 command the extractors run. A TypeScript project is read in-process and never
// runs it, so it is not resolved then (resolving starts `python3 --version`).
ChildCommand extractor_python(const ProjectLayout& layout, const Environment& env) {
  if (layout.language == ProjectLanguage::Python) return python_command(env);
  ChildCommand unused;
  unused.program = "python3";
  unused.env = env;
  return unused;
}

}  // namespace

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
  auto python = extractor_python(layout, services.env);
  auto memory = extract_memory_layers(layout, python);
  auto staged = stage_local_quirehold(layout, memory && memory->agent);
  auto mirror_text = staged.dir.string();
  if (!is_valid_utf8(mirror_text)) {
    throw error_msg(fmt::format("non-UTF-8 local Quirehold path {}", utf8_lossy(mirror_text)));
  }
  auto api_version = runhall_api_version(services.env);
  CompileOptions options;
  options.target = CompileTarget::Local;
  options.has_skills = staged.has_skills;
  options.context = mirror_text;
  return compile_into_build_dir(layout, build_dir, options, runtime_dir, memory, kind, api_version, services);
}

CompiledProject compile_into_build_dir(const ProjectLayout& layout, const fs::path& build_dir,
                                       const CompileOptions& options, const fs::path& runtime_dir,
                                       const std::optional<MemoryDeclaration>& memory, BuildKind kind,
                                       const std::string& api_version, const CompileServices& services) {
  const auto language = layout.language;
  const bool python = language == ProjectLanguage::Python;
  const bool eval = options.target == CompileTarget::Eval;
  auto python_cmd = extractor_python(layout, services.env);
  WrittenFiles written = {std::string(kBuildStampName)};

  // 1. The agent and the local packages.
  auto agent = load_agent_definition(layout, python_cmd);
  auto local_packages = discover_local_packages(layout);

  // 2. The build directory and the project copy.
  prepare_build_dir(build_dir, layout.root, kind);
  auto copy = copy_project(layout, build_dir, kind, written);

  // 3. Entry module and import specifiers.
  auto entry_file = module_file(eval ? "_vyr_eval_entry" : "_vyr_entry", language);
  auto agent_specifier = module_specifier(layout.entry, language);
  auto sandbox_module = find_sandbox_module(layout);
  std::optional<std::string> sandbox_specifier;
  if (sandbox_module) sandbox_specifier = sandbox_module_specifier(*sandbox_module, language);

  // 4. MCP declaration and legacy connectors.
  auto mcp = extract_mcp_declaration(layout, python_cmd);
  std::optional<std::string> connectors_file;
  if (!mcp.modules.empty()) {
    std::vector<CollectedModule> modules;
    for (const auto& m : mcp.modules) {
      modules.push_back({path_to_slash_string(m), module_specifier(m, language), is_mcp_declaration_module(m)});
    }
    connectors_file = module_file("_vyr_connectors", language);
    write_generated(build_dir, *connectors_file, render_connectors_module(language, modules),
                    "failed to write managed connectors module", written);
  }

  // 5. Warnings, in their documented order.
  std::vector<std::string> warnings;
  if (!project_has_top_dir(layout.files, "channels") && project_has_top_dir(layout.files, "channel")) {
    warnings.push_back(
        "found `channel/`, but channel deploys are discovered from `channels/` \u2014 check the directory name");
  }
  warnings.insert(warnings.end(), copy.warnings.begin(), copy.warnings.end());
  if (!agent.is_factory && !is_regular_file_following(agent_source_dir(layout) / "instructions.md")) {
    warnings.push_back("instructions.md is missing. Add it next to the agent file to set the system prompt.");
  }
  if (options.target == CompileTarget::Local && memory && memory->agent && options.context) {
    if (auto w = memory_seed_warning(layout, fs::path(*options.context), memory->module)) warnings.push_back(*w);
  }
  for (const auto& m : mcp.modules) {
    if (m.begin() != m.end() && *m.begin() == "connectors") {
      warnings.push_back(
          "MCP declarations under `connectors/` are deprecated. Move the declaration to `tools/mcp.ts` or "
          "`tools/mcp.py` and export `mcp`. Support for the old connector file API will be removed in 0.8.0.");
      break;
    }
  }
  if (sandbox_module) {
    try {
      auto source = read_file(layout.root / *sandbox_module);
      auto label = path_to_slash_string(*sandbox_module);
      auto config = python ? python_static_config(python_cmd, source, label, "sandbox", "define_sandbox",
                                                  std::vector<std::string>{"scope"})
                           : ts_static_config(source, label, "sandbox", "defineSandbox",
                                              std::vector<std::string>{"scope"});
      if (auto scope = config.find("scope"); scope != config.end() && *scope == "thread") {
        warnings.push_back(
            "sandbox scope \"thread\" is deprecated and ignored. Remove it from the sandbox declaration. Support "
            "for this option will be removed in v0.7.0.");
      }
    } catch (const Error&) {
      // The recipe step reads the sandbox module again and reports the failure there.
    }
  }

  // 6. Channels.
  auto channels = extract_channels(layout, python_cmd);
  std::optional<std::string> channels_file;
  if (!channels.modules.empty()) {
    std::vector<CollectedModule> modules;
    for (const auto& m : channels.modules) modules.push_back({path_to_slash_string(m), module_specifier(m, language), false});
    channels_file = module_file("_vyr_channels", language);
    write_generated(build_dir, *channels_file, render_channels_module(language, modules),
                    "failed to write managed channels module", written);
  }

  // 7. Identity and memory modules.
  auto identity_module = find_identity_module(layout);
  auto identity = extract_identity_summary(layout, python_cmd);
  if (identity && identity->auth_omitted) {
    throw error_msg(fmt::format(
        "{} must select authentication explicitly; use auth.quillmereApiKey() / auth.quillmere_api_key() for "
        "Quillmere workspace API keys",
        path_to_slash_string(identity->module)));
  }
  std::optional<fs::path> memory_module;
  if (!eval) memory_module = find_memory_module(layout);

  // 8. Ingress needs an identity.
  if (!identity_module && (mcp.connector_ingress || channels.any_ingress)) {
    throw error_msg(
        "channels/ or connectors/ with an ingress trigger (e.g. Slack or GitHub channels) require a root "
        "identity.{ts,py} declaration; ingress triggers cannot fall back to a deployment service principal");
  }

  // 9. Sandbox recipe.
  auto recipe = build_sandbox_recipe(layout, agent.is_factory, python_cmd);
  write_sandbox_recipe(build_dir, recipe, written);

  // 10. Entry, auth and HTTP modules.
  auto spec_of = [&](const std::optional<std::string>& file) -> std::optional<std::string> {
    if (!file) return std::nullopt;
    return module_specifier(*file, language);
  };
  EntryModuleInputs entry;
  entry.language = language;
  entry.target = options.target;
  entry.is_factory = agent.is_factory;
  entry.agent = agent_specifier;
  entry.sandbox = sandbox_specifier;
  entry.connectors = spec_of(connectors_file);
  entry.channels = spec_of(channels_file);
  if (identity_module) entry.identity = module_specifier(*identity_module, language);
  if (memory_module) entry.memory = module_specifier(*memory_module, language);
  entry.context = options.context;
  entry.has_skills = options.has_skills;
  entry.sandbox_setup = agent.is_factory && !eval && recipe && recipe->has_setup_script;
  write_generated(build_dir, entry_file, render_entry_module(entry), "failed to write managed entry module", written);

  std::optional<std::string> auth_file, http_file;
  if (identity_module) {
    std::vector<std::string> side_effects;
    if (entry.connectors) side_effects.push_back(*entry.connectors);
    if (entry.channels) side_effects.push_back(*entry.channels);
    auth_file = module_file("_vyr_auth", language);
    write_generated(build_dir, *auth_file, render_auth_module(language, *entry.identity, side_effects),
                    "failed to write managed auth module", written);
  }
  if (identity_module || connectors_file || channels_file) {
    http_file = module_file("_vyr_http", language);
    write_generated(build_dir, *http_file, render_http_module(language, entry.identity, entry.connectors, entry.channels),
                    "failed to write managed HTTP module", written);
  }

  // 11. Graph reference.
  auto graph = fmt::format("./{}:agent", entry_file);

  // 12. Schedules.
  auto schedules = compile_schedules(layout, agent.name, python_cmd);
  if (!schedules.empty() && !identity_module) {
    throw error_msg("schedules require a root identity.ts or identity.py declaration for managed execution");
  }

  // 13. A non-default API version is announced at once.
  if (api_version != kDefaultRunhallApiVersion) {
    services.warnings_out << fmt::format("warning: using tessarine-api version `{}` from {} (default is `{}`)\n",
                                         api_version, "VYR_TESSARINE_API_VERSION", kDefaultRunhallApiVersion);
    services.warnings_out.flush();
  }

  // 14. Python version.
  std::string python_version;
  if (python) {
    auto chosen = resolve_python_version(layout.root, services.env);
    python_version = chosen.version;
    if (chosen.warning) warnings.push_back(*chosen.warning);
  }

  // 15. tessarine.json.
  AppConfigInputs config;
  config.language = language;
  config.target = options.target;
  config.python_version = python_version;
  config.api_version = api_version;
  for (const auto& package : local_packages) config.local_package_names.push_back(package.name);
  config.agent_name = agent.name;
  config.graph = graph;
  config.auth_module = auth_file;
  config.http_module = http_file;
  try {
    write_if_changed(build_dir / "tessarine.json", render_tessarine_json(config));
  } catch (Error& e) {
    throw std::move(e).context("failed to write tessarine.json");
  }
  written.insert("tessarine.json");

  // 16. Managed dependencies, the runtime copy and local packages.
  ManagedDependencyInputs deps;
  deps.language = language;
  deps.target = options.target;
  auto model = options.model_override ? options.model_override : agent.model;
  if (model) {
    if (const auto* provider = lookup_model_provider(*model)) {
      deps.provider_pin = python ? DependencyPin{std::string(provider->pypi_package), std::string(provider->pypi_requirement)}
                                 : DependencyPin{std::string(provider->npm_package), std::string(provider->npm_range)};
    }
  }
  deps.runtime_dir = runtime_dir;
  deps.runtime_version = runtime_version(services.env);
  apply_managed_dependencies(build_dir, deps, local_packages, written);

  // 17. TypeScript: development dependencies and the lock file.
  if (!python) {
    if (options.target == CompileTarget::Deploy) {
      strip_dev_dependencies(build_dir);
      for (const auto& package : local_packages) strip_dev_dependencies(build_dir / "__local__" / package.name);
    }
    if (refresh_lock_file(build_dir, services.env, services.lock_run)) {
      written.insert("package-lock.json");
      written.insert(".vyr-lock-input");
    }
  }

  // 18. What this compile wrote; the rest goes (a full compile keeps only node_modules and
  // .vyr-emit-site besides, an incremental one also the package managers' state).
  if (python) written.insert("pyproject.toml");
  complete_written_files(build_dir, written, kind);
  prune_build_dir(build_dir, written, kind);

  // 19. The result.
  CompiledProject result;
  result.build_dir = build_dir;
  result.entry_module = entry_file;
  result.files = std::move(copy.files);
  result.graph = graph;
  result.agent_name = agent.name;
  result.mcp_modules = mcp.modules;
  result.channel_modules = channels.modules;
  result.warnings = std::move(warnings);
  result.identity = identity;
  result.memory = memory;
  result.channel_providers = channels.providers;
  result.schedules = std::move(schedules);
  result.has_sandbox = sandbox_module.has_value() || recipe.has_value();
  result.has_skills = options.has_skills;
  return result;
}

}  // namespace vyr::compile
