/*
 * Finds and checks the packages a project takes from local directories. read_local_package_refs
 * reads "file:"/"link:" dependencies from package.json, or path sources of declared dependencies
 * from pyproject.toml, and drops the runtime package. discover_local_packages walks those
 * references breadth first from the canonical project root. It queues each package's own
 * references after it, and validates and merges packages by canonical directory as it goes.
 * list_local_package_dirs later finds the manifests of packages already copied under `__local__`
 * in a build directory.
 */
#include "compile/local_packages.hpp"

#include <algorithm>
#include <deque>
#include <system_error>

#include <fmt/format.h>

#include "compile/build_dir.hpp"
#include "compile/managed_runtime.hpp"
#include "compile/manifest_io.hpp"
#include "compile/requirements.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"

namespace vyr::compile {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> canonical_or_none(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved;
}

// A package name used as a directory under __local__: only normal components ("@scope/pkg" is fine).
bool is_valid_package_name(const std::string& name) {
  if (name.empty()) return false;
  fs::path p(name);
  if (p.has_root_path()) return false;
  for (const auto& part : p) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return name.back() != '/';
}

// Only string specs that start with "file:" or "link:" count. Both prefixes are five characters
// long, so substr(5) keeps the path: "file:../lib" gives "../lib".
std::vector<LocalPackageRef> typescript_refs(const Json& manifest) {
  std::vector<LocalPackageRef> refs;
  if (!manifest.is_object()) return refs;
  auto deps = manifest.find("dependencies");
  if (deps == manifest.end() || !deps->is_object()) return refs;
  for (const auto& [name, value] : deps->items()) {
    if (!value.is_string()) continue;
    const auto& spec = value.get_ref<const std::string&>();
    if (spec.rfind("file:", 0) == 0 || spec.rfind("link:", 0) == 0) refs.push_back({name, spec.substr(5)});
  }
  return refs;
}

// A uv source is a reference only when its name matches, through requirement_name, a [project]
// dependency, and its value is a table with a string `path`. Sources without a path are skipped.
std::vector<LocalPackageRef> python_refs(const toml::table& manifest) {
  std::vector<std::string> declared;
  if (const auto* deps = manifest["project"]["dependencies"].as_array()) {
    for (const auto& item : *deps) {
      if (const auto* s = item.as_string()) declared.push_back(requirement_name(s->get()));
    }
  }
  std::vector<LocalPackageRef> refs;
  const auto* sources = manifest["tool"]["uv"]["sources"].as_table();
  if (!sources) return refs;
  // toml++ keeps keys sorted; the document order is the order of their positions.
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  for (const auto& [key, node] : *sources) entries.emplace_back(&key, &node);
  // Sorting the keys by line, then column, of their position in the file restores the order in
  // which they were written.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto& pa = a.first->source().begin;
    const auto& pb = b.first->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });
  for (const auto& [key, node] : entries) {
    std::string name(key->str());
    if (std::find(declared.begin(), declared.end(), requirement_name(name)) == declared.end()) continue;
    const auto* table = node->as_table();
    const auto* path = table ? table->get_as<std::string>("path") : nullptr;
    if (path) refs.push_back({name, path->get()});
  }
  return refs;
}

// Takes the manifest's own name: the JSON `name` string, or [project].name. A manifest without one
// throws.
std::string own_package_name(ProjectLanguage language, const fs::path& manifest_path) {
  std::optional<std::string> name;
  if (language == ProjectLanguage::TypeScript) {
    Json manifest = read_json_manifest(manifest_path);
    if (manifest.is_object() && manifest.contains("name") && manifest["name"].is_string()) {
      name = manifest["name"].get<std::string>();
    }
  } else {
    toml::table manifest = read_toml_manifest(manifest_path);
    if (auto value = manifest["project"]["name"].value<std::string>()) name = *value;
  }
  if (!name) throw error_msg(fmt::format("{} has no package name", shown_path(manifest_path)));
  return *name;
}

// Extras that the pyproject.toml in `declaring_dir` requests for the package `name`.
std::vector<std::string> requested_extras(const fs::path& declaring_dir, const std::string& name) {
  std::vector<std::string> extras;
  toml::table manifest = read_toml_manifest(declaring_dir / "pyproject.toml");
  const auto* deps = manifest["project"]["dependencies"].as_array();
  if (!deps) return extras;
  const std::string wanted = requirement_name(name);
  for (const auto& item : *deps) {
    const auto* text = item.as_string();
    if (!text || requirement_name(text->get()) != wanted) continue;
    for (auto& extra : requirement_extras(text->get())) {
      if (std::find(extras.begin(), extras.end(), extra) == extras.end()) extras.push_back(std::move(extra));
    }
  }
  return extras;
}

void merge_extras(std::vector<std::string>& into, const std::vector<std::string>& more) {
  for (const auto& extra : more) {
    if (std::find(into.begin(), into.end(), extra) == into.end()) into.push_back(extra);
  }
}

}  // namespace

std::vector<LocalPackageRef> read_local_package_refs(ProjectLanguage language, const fs::path& dir) {
  const fs::path manifest = dir / std::string(manifest_file_name(language));
  if (!fs::is_regular_file(manifest)) return {};
  auto refs = language == ProjectLanguage::TypeScript ? typescript_refs(read_json_manifest(manifest))
                                                      : python_refs(read_toml_manifest(manifest));
  // References to the runtime package are dropped, so it is never treated as a local package.
  std::erase_if(refs, [](const LocalPackageRef& r) { return requirement_name(r.name) == kRuntimePackage; });
  return refs;
}

std::vector<LocalPackage> discover_local_packages(const ProjectLayout& layout) {
  std::error_code ec;
  // The root is made canonical so that path_is_within and the directory comparisons below work on
  // resolved paths.
  const fs::path root = fs::canonical(layout.root, ec);
  if (ec) throw io_error(ec.value()).context(fmt::format("failed to resolve {}", shown_path(layout.root)));
  const ProjectLanguage language = layout.language;
  const std::string manifest_name(manifest_file_name(language));

  struct WorkItem {
    fs::path declaring_dir;
    LocalPackageRef ref;
    bool direct;
  };
  std::deque<WorkItem> queue;
  // Only the root's own references are direct. References queued from packages carry false.
  for (auto& ref : read_local_package_refs(language, root)) queue.push_back({root, std::move(ref), true});

  std::vector<LocalPackage> packages;
  while (!queue.empty()) {
    WorkItem item = std::move(queue.front());
    queue.pop_front();
    const auto& [name, spec] = item.ref;

    // A spec resolves against the directory of the manifest that declared it, not against the
    // project root.
    auto target = canonical_or_none(item.declaring_dir / spec);
    if (!target) throw error_msg(fmt::format("local package `{}` points to `{}`, which does not exist", name, spec));

    // A direct reference into the project is project code, so it is not recorded or queued. Any of
    // its own references that resolve outside the root throw; unresolvable ones are ignored here.
    // A reference reached indirectly goes through the full checks below even when it points inside
    // the root.
    if (item.direct && path_is_within(*target, root)) {
      for (const auto& inner : read_local_package_refs(language, *target)) {
        auto inner_target = canonical_or_none(*target / inner.spec);
        if (inner_target && !path_is_within(*inner_target, root)) {
          throw error_msg(fmt::format(
              "local package `{}` at `{}` is declared by `{}`, which is inside the project, but resolves outside "
              "it; move `{}` into the project",
              inner.name, inner.spec, shown_path(target->lexically_relative(root)), inner.name));
        }
      }
      continue;
    }

    if (!fs::is_directory(*target)) {
      throw error_msg(fmt::format("local package `{}` points to `{}`, which is not a directory", name, spec));
    }
    if (!is_valid_package_name(name)) {
      throw error_msg(fmt::format("local package name `{}` is not a valid package name", name));
    }
    const fs::path manifest = *target / manifest_name;
    if (!fs::is_regular_file(manifest)) {
      throw error_msg(fmt::format("local package `{}` at `{}` has no {}", name, spec, manifest_name));
    }
    const std::string own_name = own_package_name(language, manifest);
    // Python names are compared after requirement_name, TypeScript names exactly.
    bool same = language == ProjectLanguage::TypeScript ? own_name == name
                                                        : requirement_name(own_name) == requirement_name(name);
    if (!same) {
      throw error_msg(fmt::format("local package `{}` at `{}` is named `{}` in its {}; declare it as `{}`", name, spec,
                                  own_name, manifest_name, own_name));
    }

    std::vector<std::string> extras;
    // Only Python requests extras, and they come from the declaring directory's pyproject.toml.
    if (language == ProjectLanguage::Python) extras = requested_extras(item.declaring_dir, name);

    auto same_dir = std::find_if(packages.begin(), packages.end(),
                                 [&](const LocalPackage& p) { return p.source == *target; });
    // The same directory reached again, from a second declarer or through a cycle, merges its
    // extras and queues nothing. The package is already recorded, so a loop such as A to B to A
    // ends here.
    if (same_dir != packages.end()) {
      merge_extras(same_dir->extras, extras);
      continue;
    }
    auto same_name = std::find_if(packages.begin(), packages.end(),
                                  [&name = name](const LocalPackage& p) { return p.name == name; });
    // Two different directories may not share a name, because the name becomes the directory under
    // __local__.
    if (same_name != packages.end()) {
      throw error_msg(fmt::format("two different local packages are named `{}`: {} and {}", name,
                                  shown_path(same_name->source), shown_path(*target)));
    }

    auto refs = read_local_package_refs(language, *target);
    // dependencies keeps names as written. Each reference is queued with this package's directory
    // as the place its spec resolves against.
    LocalPackage package{name, *target, {}, std::move(extras), item.direct};
    for (auto& ref : refs) {
      package.dependencies.push_back(ref.name);
      queue.push_back({*target, std::move(ref), false});
    }
    packages.push_back(std::move(package));
  }
  return packages;
}

// Only entries two or three levels below __local__ are examined: "pkg/package.json", or
// "@scope/pkg/package.json" for scoped names. symlink_status means links are neither followed nor
// taken.
std::vector<fs::path> list_local_package_dirs(const fs::path& build_dir, std::string_view manifest_name) {
  std::vector<fs::path> found;
  const fs::path local = build_dir / "__local__";
  // Entries of `dir` (no links followed); unreadable directories give nothing.
  auto entries = [](const fs::path& dir) {
    std::vector<fs::directory_entry> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) out.push_back(*it);
    return out;
  };
  auto is_dir = [](const fs::directory_entry& e) {
    std::error_code ec;
    return fs::is_directory(e.symlink_status(ec));
  };
  auto take_if_manifest = [&](const fs::directory_entry& e) {
    std::error_code ec;
    if (e.path().filename() == manifest_name && fs::is_regular_file(e.symlink_status(ec))) {
      found.push_back(e.path().lexically_relative(build_dir));
    }
  };
  for (const auto& first : entries(local)) {
    if (!is_dir(first)) continue;
    for (const auto& second : entries(first.path())) {
      take_if_manifest(second);
      if (!is_dir(second)) continue;
      for (const auto& third : entries(second.path())) take_if_manifest(third);
    }
  }
  // Sorting by path comparison gives the same order whatever order the directory listing returns.
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
  return found;
}

}  // namespace vyr::compile
