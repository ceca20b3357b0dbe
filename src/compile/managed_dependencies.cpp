/*
 * Edits the build directory's copy of the project manifest and fills the `__runtime__` and
 * `__local__` directories beside it. apply_managed_dependencies does this in a fixed order. It
 * first adds the managed pins to pyproject.toml (through TomlDocument, which edits the text in
 * place) or to package.json (through Json, rewritten whole). Then it copies the runtime with a
 * generated manifest and points the top manifest at that copy. Last, it copies each local package,
 * rewriting its manifest when needed, and makes the top manifest refer to those copies. For
 * Python, the runtime step relies on the earlier edit having created `[project].dependencies`.
 * expand_local_package_extras is separate: a breadth-first walk over a package's
 * optional-dependency groups.
 */
#include "compile/managed_dependencies.hpp"

#include <algorithm>
#include <deque>
#include <set>

#include <fmt/format.h>

#include "compile/env_files.hpp"
#include "compile/managed_runtime.hpp"
#include "compile/manifest_edits.hpp"
#include "compile/manifest_io.hpp"
#include "compile/requirements.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"
#include "util/percent_encoding.hpp"
#include "util/toml_document.hpp"

namespace vyr::compile {

namespace fs = std::filesystem;

namespace {

// Written when the build has no pyproject.toml. Its empty dependencies array means
// ensure_dependencies_array finds the array already there and the pins are appended into it.
constexpr std::string_view kDefaultPyproject =
    "[project]\n"
    "name = \"vyr-agent\"\n"
    "version = \"0.0.0\"\n"
    "requires-python = \">=3.11\"\n"
    "dependencies = []\n";

// Built once on first call and returned by reference; managed_pins copies the vector before adding
// to it. A name may carry extras in brackets, which requirement_name and requirement_extras split
// apart when matching.
const std::vector<DependencyPin>& python_framework_pins() {
  static const std::vector<DependencyPin> pins = {
      {"cindrals", ">=0.7.13,<1"},        {"orvane[mcp]", ">=1.4.6,<2"},      {"tessarine", ">=1.2.15,<2"},
      {"tessarine-prebuilt", ">=1.1.1,<2"}, {"tessarine-checkpoint", ">=4.2.0"}, {"tessarine-sdk", ">=0.4.6,<0.5"},
      {"pyjwt[crypto]", ">=2.8.0"},       {"fastmcp", ">=4.0.10,<5"},         {"mcp", ">=2.2.0,<3"},
      {"quillmere", ">=0.10.17"}};
  return pins;
}

// npm ranges. edit_typescript_manifest adds a pin only when its name is absent from dependencies,
// so a range the project already gives wins.
const std::vector<DependencyPin>& typescript_framework_pins() {
  static const std::vector<DependencyPin> pins = {
      {"@orvane/core", "^1.2.17"},  {"@orvane/tessarine", "^1.4.18"},    {"@orvane/tessarine-checkpoint", "^1.1.3"},
      {"@orvane/tessarine-sdk", "^1.12.0"}, {"cindrals", "^1.12.1"},      {"hono", "^4.12.27"},
      {"jose", "^6.2.3"},           {"orvane", "^1.5.12"},               {"@orvane/mcp-adapters", "^2.0.0"},
      {"quillmere", "^0.8.9"},      {"uuid", "^13.0.2"},                 {"zod", "^4.4.3"}};
  return pins;
}

// Written verbatim, each between quotes, into the vendored runtime's pyproject.toml by
// copy_runtime. They are not compared with the project's own pins.
const std::vector<std::string>& runtime_requirements() {
  static const std::vector<std::string> requirements = {
      "pydantic>=2.7.4",      "httpx>=0.28.1,<1",        "typing-extensions>=4.12.2,<5",
      "cindrals>=0.7.13,<1",  "orvane>=1.4.6,<2",        "orvane-core>=1.6.2,<2",
      "tessarine>=1.2.15,<2", "tessarine-prebuilt>=1.1.1,<2", "tessarine-sdk>=0.4.6,<0.5"};
  return requirements;
}

// Chooses how rewrite_pyproject_local_packages refers to local sources for each target.
LocalSourceMode source_mode(CompileTarget target) {
  switch (target) {
    case CompileTarget::Local: return LocalSourceMode::Editable;
    case CompileTarget::Deploy: return LocalSourceMode::Omitted;
    case CompileTarget::Eval: return LocalSourceMode::DirectReference;
  }
  // Reached only with a value outside the three enumerators, which then falls back to Editable.
  return LocalSourceMode::Editable;
}

// A real directory at `dir`: whatever else is there (a link from an earlier build, say) is
// removed first, so nothing is ever written through a link out of the build directory.
void ensure_real_dir(const fs::path& dir) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a directory reports symlink and is removed
  // rather than written through. A status error yields type none, which also leads to removal.
  auto type = fs::symlink_status(dir, ec).type();
  if (type != fs::file_type::directory && type != fs::file_type::not_found) remove_tree_no_follow(dir);
  create_dirs(dir);
}

void write_text_file(const fs::path& path, std::string_view text) { write_if_changed(path, text); }

std::string serialize_package_json(const Json& root) {
  try {
    return dump_json_pretty(root);
  } catch (Error& e) {
    throw std::move(e).context("failed to serialize package.json");
  }
}

// The string items of a TOML array, with their positions.
std::vector<std::pair<std::size_t, std::string>> string_items(const toml::array& array) {
  std::vector<std::pair<std::size_t, std::string>> items;
  // Non-string items are skipped but still counted, so each returned index is a position in the
  // full array, as remove_array_item and replace_array_item expect.
  for (std::size_t i = 0; i < array.size(); ++i) {
    if (auto text = array[i].value<std::string>()) items.emplace_back(i, *text);
  }
  return items;
}

TomlAppendOptions append_options() {
  TomlAppendOptions options;
  options.indent = "    ";
  options.trailing_comma = false;
  return options;
}

// [project] and its dependencies array, both created when missing.
void ensure_dependencies_array(TomlDocument& doc, const fs::path& manifest) {
  // A [project] that exists but is not a table is an error. A missing one is left to doc.set,
  // which creates it together with the empty dependencies array.
  if (auto project = doc.get({"project"}); project && !project->is_table()) {
    throw error_msg(fmt::format("[project] in {} is not a table", shown_path(manifest)));
  }
  auto deps = doc.get({"project", "dependencies"});
  if (!deps) {
    doc.set({"project"}, "dependencies", "[]");
  } else if (!deps->is_array()) {
    throw error_msg(fmt::format("[project].dependencies in {} is not an array", shown_path(manifest)));
  }
}

void add_build_system(TomlDocument& doc, const fs::path& manifest) {
  // Any existing [build-system], whatever its form, is left alone along with [tool.setuptools].
  // Otherwise a setuptools backend with an empty py-modules list is added. A throw below leaves
  // the file unwritten, because edit_python_manifest writes only after every edit.
  if (doc.get({"build-system"})) return;
  doc.set({"build-system"}, "requires", "[\"setuptools>=61\"]");
  doc.set({"build-system"}, "build-backend", toml_string("setuptools.build_meta"));
  if (auto tool = doc.get({"tool"}); tool && !tool->is_table()) {
    throw error_msg(fmt::format("[tool] in {} is not a table", shown_path(manifest)));
  }
  if (auto setuptools = doc.get({"tool", "setuptools"}); setuptools && !setuptools->is_table()) {
    throw error_msg(fmt::format("[tool.setuptools] in {} is not a table", shown_path(manifest)));
  }
  doc.set({"tool", "setuptools"}, "py-modules", "[]");
}

// A pin counts as present when some string dependency has the same name and at least all of the
// pin's extras; the existing version specifier is not compared. For example, the pin orvane[mcp]
// is satisfied by "orvane[mcp]==1.5", but not by "orvane>=1.4". In the second case
// "orvane[mcp]>=1.4.6,<2" is appended beside it.
void add_python_pins(TomlDocument& doc, const std::vector<DependencyPin>& pins) {
  std::vector<std::string> appended;
  for (const auto& [name, specifier] : pins) {
    auto pin_name = requirement_name(name);
    auto pin_extras = requirement_extras(name);
    bool satisfied = false;
    // Dereferenced without a check: ensure_dependencies_array runs first and guarantees the array.
    // The array is re-read for each pin but appended only at the end, so pins are matched against
    // the project's entries alone.
    for (const auto& [index, item] : string_items(*doc.get({"project", "dependencies"})->as_array())) {
      (void)index;
      if (requirement_name(item) != pin_name) continue;
      auto extras = requirement_extras(item);
      if (std::all_of(pin_extras.begin(), pin_extras.end(), [&](const std::string& extra) {
            return std::find(extras.begin(), extras.end(), extra) != extras.end();
          })) {
        satisfied = true;
        break;
      }
    }
    if (!satisfied) appended.push_back(toml_string(name + specifier));
  }
  if (!appended.empty()) doc.append_array_items({"project", "dependencies"}, appended, append_options());
}

// Local points at a file URL for the canonical `__runtime__`, and Eval at a fixed /app path.
// Deploy leaves the requirement empty and only removes entries.
void point_at_python_runtime(TomlDocument& doc, const fs::path& build_dir, CompileTarget target) {
  std::string requirement;
  if (target == CompileTarget::Local) {
    std::error_code ec;
    // fs::canonical needs build_dir to exist and resolves any links in it, so the URL names the
    // real location.
    auto canonical = fs::canonical(build_dir, ec);
    if (ec) throw io_error(ec.value()).context(fmt::format("failed to canonicalize {}", shown_path(build_dir)));
    // Percent-encoded, so a project path holding blanks or "#" stays one valid URL.
    requirement = fmt::format("{} @ {}", kRuntimePackage, file_url((canonical / "__runtime__").string()));
  } else if (target == CompileTarget::Eval) {
    requirement = fmt::format("{} @ file:///app/{}", kRuntimePackage, "__runtime__");
  }
  auto deps = doc.get({"project", "dependencies"});
  // On the apply_managed_dependencies path, edit_python_manifest has already created the array, so
  // this early return does not happen there.
  if (!deps || !deps->is_array()) return;
  auto items = string_items(*deps->as_array());
  std::vector<std::size_t> matches;
  for (const auto& [index, item] : items) {
    if (requirement_name(item) == kRuntimePackage) matches.push_back(index);
  }
  if (target == CompileTarget::Deploy) {
    // Removing from the back keeps earlier indices valid. With matches at 1 and 4, item 4 goes
    // first, and item 1 is still at 1.
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) doc.remove_array_item({"project", "dependencies"}, *it);
  } else if (!matches.empty()) {
    // Only the first entry with the runtime's name is replaced; later entries with that name stay
    // as they are.
    doc.replace_array_item({"project", "dependencies"}, matches.front(), toml_string(requirement));
  } else {
    doc.append_array_items({"project", "dependencies"}, {toml_string(requirement)}, append_options());
  }
}

void edit_python_manifest(const fs::path& build_dir, const ManagedDependencyInputs& in,
                          const std::optional<DependencyPin>& provider_pin) {
  auto manifest = build_dir / "pyproject.toml";
  // A missing or non-regular manifest becomes the default text before parsing, so a parse follows
  // in every case.
  if (!is_regular_file_no_follow(manifest)) write_text_file(manifest, kDefaultPyproject);
  auto text = read_manifest_text(manifest);
  std::optional<TomlDocument> doc;
  try {
    doc.emplace(text);
  } catch (Error& e) {
    throw std::move(e).context(fmt::format("failed to parse {}", shown_path(manifest)));
  }
  add_build_system(*doc, manifest);
  ensure_dependencies_array(*doc, manifest);
  add_python_pins(*doc, managed_pins(in.language, in.target, provider_pin));
  write_text_file(manifest, doc->text());
}

void edit_typescript_manifest(const fs::path& build_dir, const std::vector<DependencyPin>& pins) {
  auto manifest = build_dir / "package.json";
  if (!is_regular_file_no_follow(manifest)) return;
  auto root = read_json_manifest(manifest);
  if (!root.is_object()) throw error_msg(fmt::format("{} is not a JSON object", shown_path(manifest)));
  auto& deps = root["dependencies"];
  // operator[] inserts null for a missing key, which becomes an empty object. Any other non-object
  // value is an error.
  if (deps.is_null()) deps = Json::object();
  if (!deps.is_object()) throw error_msg(fmt::format("\"dependencies\" in {} is not an object", shown_path(manifest)));
  for (const auto& [name, specifier] : pins) {
    if (!deps.contains(name)) deps[name] = specifier;
  }
  // Rebuilt key by key in name order, so the written dependencies are sorted whatever order the
  // object kept.
  Json sorted = Json::object();
  std::vector<std::string> names;
  for (const auto& [name, value] : deps.items()) names.push_back(name);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) sorted[name] = deps[name];
  deps = std::move(sorted);
  // A copy: adding "overrides" to the root may move `deps` and everything in it.
  std::optional<Json> quillmere;
  if (auto pin = deps.find("quillmere"); pin != deps.end() && pin->is_string()) quillmere = *pin;
  // The override copies whatever string range ended up under quillmere, the project's own range or
  // the managed one.
  if (quillmere) {
    auto& overrides = root["overrides"];
    if (overrides.is_null()) overrides = Json::object();
    if (!overrides.is_object()) throw error_msg("\"overrides\" in package.json is not an object");
    overrides["quillmere"] = std::move(*quillmere);
  }
  write_text_file(manifest, serialize_package_json(root));
}

void copy_runtime(const fs::path& build_dir, const ManagedDependencyInputs& in) {
  auto runtime = build_dir / "__runtime__";
  // Both the runtime directory and, for Python, its package subdirectory are made real directories
  // before any copy lands in them.
  ensure_real_dir(runtime);
  if (in.language == ProjectLanguage::Python) {
    auto package = runtime / "managed_cindrals";
    ensure_real_dir(package);
    copy_runtime_tree(in.runtime_dir, package);
    std::string manifest = "[project]\n";
    manifest += fmt::format("name = \"{}\"\n", kRuntimePackage);
    // toml_string quotes the version, while the requirement lines below are put between quotes
    // without escaping.
    manifest += fmt::format("version = {}\n", toml_string(in.runtime_version));
    manifest += "requires-python = \">=3.11\"\n";
    manifest += "dependencies = [\n";
    for (const auto& requirement : runtime_requirements()) manifest += fmt::format("    \"{}\",\n", requirement);
    manifest += "]\n\n[build-system]\nrequires = [\"setuptools>=61\"]\nbuild-backend = \"setuptools.build_meta\"\n";
    try {
      write_if_changed(runtime / "pyproject.toml", manifest);
    } catch (Error& e) {
      throw std::move(e).context("failed to write vendored pyproject.toml");
    }
  } else {
    copy_tree_all(in.runtime_dir, runtime);
    // The TypeScript copy gets its own package.json naming kRuntimePackage, with exports for the
    // root and ./runtime entry points.
    Json manifest = {{"name", kRuntimePackage},
                     {"version", in.runtime_version},
                     {"type", "module"},
                     {"main", "./index.js"},
                     {"exports", {{".", "./index.js"}, {"./runtime", "./runtime/index.js"}}}};
    std::string text;
    try {
      text = dump_json_pretty(manifest);
    } catch (Error& e) {
      throw std::move(e).context("failed to serialize vendored package.json");
    }
    try {
      write_if_changed(runtime / "package.json", text);
    } catch (Error& e) {
      throw std::move(e).context("failed to write vendored package.json");
    }
  }
}

// Removes `names` from `dependencies`, adds `entries` as workspaces and marks the package private.
void point_package_json(const fs::path& manifest, const std::vector<std::string>& names,
                        const std::vector<std::string>& entries) {
  if (!is_regular_file_no_follow(manifest)) return;
  auto root = read_json_manifest(manifest);
  if (!root.is_object()) throw error_msg(fmt::format("{} root must be a JSON object", shown_path(manifest)));
  // Names are erased only when dependencies is an object; any other shape is left for npm to
  // report.
  if (auto deps = root.find("dependencies"); deps != root.end() && deps->is_object()) {
    for (const auto& name : names) deps->erase(name);
  }
  for (const auto& entry : entries) add_npm_workspace(root, entry);
  // Set on every call, so both the runtime and the local-package passes leave the root marked
  // private alongside its workspaces.
  root["private"] = true;
  write_text_file(manifest, serialize_package_json(root));
}

// The files of a local package to copy: regular files, less junk, skipped directories and what
// env_files.hpp withholds (the project's env link targets and those of the package's own links).
// `package.source` is canonical and no link below it is followed, so each path is canonical.
std::vector<fs::path> local_package_files(const LocalPackage& package, const ManagedDependencyInputs& in) {
  std::error_code ec;
  auto walk_error = [&] {
    return io_error(ec.value()).context(fmt::format("failed to read local package {}", shown_path(package.source)));
  };
  std::vector<fs::path> files, env_links;
  // recursive_directory_iterator does not descend into directory links by default. With
  // symlink_status below, no link is followed anywhere in the walk.
  fs::recursive_directory_iterator it(package.source, ec);
  if (ec) throw walk_error();
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) throw walk_error();
    auto type = it->symlink_status(ec).type();
    if (ec) throw walk_error();
    if (type == fs::file_type::directory) {
      // An ignored directory is neither copied nor descended into; its entry itself is skipped
      // like every directory.
      if (is_ignored_dir_name(it->path())) it.disable_recursion_pending();
      continue;
    }
    if (is_env_file_name(it->path().filename().native())) {
      // Env-named entries are never copied. Those that are links are kept only to work out which
      // of their targets to withhold.
      if (type == fs::file_type::symlink) env_links.push_back(it->path());
      continue;
    }
    if (type == fs::file_type::regular && !is_ignored_file_name(it->path())) files.push_back(it->path());
  }
  // Catches an increment error that also ended the walk, which the loop condition would otherwise
  // hide.
  if (ec) throw walk_error();
  const auto withheld = env_link_targets(env_links, in.env_link_targets);
  if (!withheld.empty()) {
    std::erase_if(files, [&](const fs::path& file) { return is_env_link_target(withheld, file); });
  }
  return files;
}

void copy_local_package(const fs::path& build_dir, const LocalPackage& package, const ManagedDependencyInputs& in,
                        WrittenFiles& written) {
  bool python = in.language == ProjectLanguage::Python;
  auto destination_root = build_dir / "__local__" / package.name;
  auto manifest_name = python ? "pyproject.toml" : "package.json";
  for (const auto& source : local_package_files(package, in)) {
    auto relative = source.lexically_relative(package.source);
    auto destination = destination_root / relative;
    create_dirs(destination.parent_path());
    // Only the manifest at the package root is rewritten, and only when the package has local
    // dependencies to relink or extras to expand. Every other file, nested manifests included, is
    // copied as it is.
    bool rewrite = relative == manifest_name && (!package.dependencies.empty() || !package.extras.empty());
    if (rewrite) {
      auto text = read_manifest_text(source);
      std::string rewritten;
      try {
        if (python) {
          // Local dependencies are referred to through "..", since sibling packages sit beside
          // this one under `__local__`.
          rewritten = rewrite_pyproject_local_packages(text, package.dependencies, source_mode(in.target), "..");
          if (in.target == CompileTarget::Deploy && !package.extras.empty()) {
            rewritten = expand_local_package_extras(rewritten, package.name, package.extras);
          }
        } else {
          auto root = parse_json(text);
          if (auto deps = root.find("dependencies"); root.is_object() && deps != root.end() && deps->is_object()) {
            for (const auto& name : package.dependencies) deps->erase(name);
          }
          rewritten = dump_json_pretty(root);
        }
      } catch (Error& e) {
        // The "local package `" message from expand_local_package_extras is rethrown untouched, so
        // the missing extra is reported without a rewrite context.
        if (e.short_text().starts_with("local package `")) throw;
        throw std::move(e).context(fmt::format("failed to rewrite {}", shown_path(source)));
      }
      write_if_changed(destination, rewritten);
    } else {
      copy_file_preserving(source, destination);
    }
    // Recorded as a slash-separated path relative to the build directory, such as
    // `__local__/util/pyproject.toml`.
    written.insert(path_to_slash_string(destination.lexically_relative(build_dir)));
  }
}

void refer_to_local_packages(const fs::path& build_dir, const ManagedDependencyInputs& in,
                             const std::vector<LocalPackage>& packages) {
  // For Python, only directly requested packages are relinked in the top manifest. For TypeScript,
  // every package is removed from dependencies and made a workspace under `__local__`.
  if (packages.empty()) return;
  if (in.language == ProjectLanguage::Python) {
    auto manifest = build_dir / "pyproject.toml";
    auto text = read_manifest_text(manifest);
    std::vector<std::string> direct;
    for (const auto& package : packages) {
      if (package.direct) direct.push_back(package.name);
    }
    std::string rewritten;
    try {
      rewritten = rewrite_pyproject_local_packages(text, direct, source_mode(in.target), "__local__");
    } catch (Error& e) {
      throw std::move(e).context(fmt::format("failed to rewrite {}", shown_path(manifest)));
    }
    write_text_file(manifest, rewritten);
  } else {
    std::vector<std::string> names, entries;
    for (const auto& package : packages) {
      names.push_back(package.name);
      entries.push_back("__local__/" + package.name);
    }
    point_package_json(build_dir / "package.json", names, entries);
  }
}

}  // namespace

std::vector<DependencyPin> managed_pins(ProjectLanguage language, CompileTarget target,
                                        const std::optional<DependencyPin>& provider_pin) {
  bool python = language == ProjectLanguage::Python;
  // Copies the shared list so the static pins never change. Counts: Python gives 10 for Deploy, 12
  // otherwise, and 13 with a provider pin. TypeScript gives 12 for Deploy and 13 otherwise.
  auto pins = python ? python_framework_pins() : typescript_framework_pins();
  if (target != CompileTarget::Deploy) {
    if (python) {
      pins.emplace_back("tessarine-cli[inmem]", ">=0.4.36");
      pins.emplace_back("tessarine-api", ">=0.16.0");
    } else {
      pins.emplace_back("@orvane/tessarine-cli", "^1.5.1");
    }
  }
  // The provider pin is last, so under the Python rule a framework pin of the same name and extras
  // is already present and matched first.
  if (provider_pin) pins.push_back(*provider_pin);
  return pins;
}

void apply_managed_dependencies(const fs::path& build_dir, const ManagedDependencyInputs& in,
                                const std::vector<LocalPackage>& local_packages, WrittenFiles& written) {
  bool python = in.language == ProjectLanguage::Python;
  if (python) {
    // Must come before point_at_python_runtime, which returns without effect when no dependencies
    // array exists.
    edit_python_manifest(build_dir, in, in.provider_pin);
  } else {
    edit_typescript_manifest(build_dir, managed_pins(in.language, in.target, in.provider_pin));
  }
  copy_runtime(build_dir, in);
  if (python) {
    auto manifest = build_dir / "pyproject.toml";
    // Parsed again from disk, since edit_python_manifest kept its document to itself and wrote the
    // result out.
    TomlDocument doc(read_manifest_text(manifest));
    point_at_python_runtime(doc, build_dir, in.target);
    write_text_file(manifest, doc.text());
  } else {
    point_package_json(build_dir / "package.json", {std::string(kRuntimePackage)}, {"__runtime__"});
  }
  // Made a real directory once, before any package copy, so no copy is written through a link left
  // at `__local__`.
  if (!local_packages.empty()) ensure_real_dir(build_dir / "__local__");
  for (const auto& package : local_packages) copy_local_package(build_dir, package, in, written);
  // Last step, because it rewrites the manifest that the runtime step just wrote.
  refer_to_local_packages(build_dir, in, local_packages);
}

std::string expand_local_package_extras(const std::string& pyproject_text, const std::string& package_name,
                                        const std::vector<std::string>& extras) {
  TomlDocument doc(pyproject_text);
  auto own_name = requirement_name(package_name);
  // Breadth-first over extras. `taken` ensures each extra is read once, so a group that names its
  // own package with an extra already seen adds nothing and cycles end. For package util with
  // extras {json}, where json = ["orjson", "util[yaml]"] and yaml = ["pyyaml"], the walk collects
  // orjson, then queues yaml and collects pyyaml.
  std::deque<std::string> work(extras.begin(), extras.end());
  std::set<std::string> taken(extras.begin(), extras.end());
  std::vector<std::string> collected;
  while (!work.empty()) {
    auto extra = work.front();
    work.pop_front();
    auto group = doc.get({"project", "optional-dependencies", extra});
    const toml::array* items = group ? group->as_array() : nullptr;
    // A missing group, or one that is not an array, stops the whole expansion with the message the
    // header names.
    if (!items) throw error_msg(fmt::format("local package `{}` has no extra `{}`", package_name, extra));
    for (const auto& [index, requirement] : string_items(*items)) {
      (void)index;
      if (requirement_name(requirement) == own_name) {
        for (const auto& more : requirement_extras(requirement)) {
          if (taken.insert(more).second) work.push_back(more);
        }
      } else {
        collected.push_back(requirement);
      }
    }
  }
  // Checked after the walk. Here a missing [project] is an error, unlike
  // ensure_dependencies_array, which would create it.
  if (auto project = doc.get({"project"}); !project || !project->is_table()) {
    throw error_msg("[project] is not a table");
  }
  auto deps = doc.get({"project", "dependencies"});
  if (deps && !deps->is_array()) throw error_msg("[project].dependencies is not an array");
  if (!deps) doc.set({"project"}, "dependencies", "[]");
  std::set<std::string> present;
  for (const auto& [index, item] : string_items(*doc.get({"project", "dependencies"})->as_array())) {
    (void)index;
    present.insert(item);
  }
  std::vector<std::string> appended;
  for (const auto& requirement : collected) {
    // Duplicates are judged by exact text, so "httpx>=1" and "httpx >= 1" are both kept, while a
    // repeat of an existing string is not appended again.
    if (present.insert(requirement).second) appended.push_back(toml_string(requirement));
  }
  if (!appended.empty()) doc.append_array_items({"project", "dependencies"}, appended, append_options());
  return doc.text();
}

}  // namespace vyr::compile
