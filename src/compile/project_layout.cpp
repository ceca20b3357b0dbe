#include "compile/project_layout.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "compile/build_dir.hpp"
#include "compile/env_files.hpp"
#include "compile/managed_runtime.hpp"
#include "compile/manifest_io.hpp"
#include "util/dir_listing.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/parallel_each.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vyr::compile {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 21> kSkippedProjectDirs = {
    "node_modules", ".git",    ".vyr",    "vyr_evals", "evals",       ".cindrals",     ".agents",
    ".claude",      ".cursor", ".factory", ".gemini",  ".opencode",   "memories",      "dist",
    "build",        ".venv",   "venv",    "__pycache__", ".pytest_cache", ".mypy_cache", ".ruff_cache"};

constexpr std::array<std::string_view, 9> kIgnoredDirNames = {
    "node_modules", ".git", ".vyr", ".venv", "venv", "__pycache__", ".pytest_cache", ".mypy_cache", ".ruff_cache"};

constexpr std::array<std::string_view, 4> kPythonCacheDirs = {"__pycache__", ".pytest_cache", ".mypy_cache",
                                                              ".ruff_cache"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The last component as UTF-8 text; none for "", "/", "." or "..", or invalid UTF-8.
std::optional<std::string> last_name(const fs::path& path) {
  fs::path p = path;
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();  // "a/b/" names b
  std::string name = p.filename().string();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return std::nullopt;
  return name;
}

bool is_junk_name(std::string_view name) {
  return name == ".DS_Store" || name == "Thumbs.db" || name == "desktop.ini" || name.ends_with(".pyc") ||
         name.ends_with(".pyo");
}

bool is_ignored_name(std::string_view name) { return is_env_file_name(name) || is_junk_name(name); }

// One directory of the project walk and what its listing found.
struct ListedDir {
  std::string relative;  // "" for the root, else "a/b"
  struct Entry {
    std::string name;
    bool directory;
  };
  std::vector<Entry> entries;  // sorted by name
  std::vector<std::string> env_links;  // names of the links called ".env" or ".env.*"
  std::exception_ptr failure;  // why it could not be listed
  std::size_t first_child = 0;  // index of its first subdirectory in the walk's list
};

void list_project_dir(const fs::path& root, ListedDir& dir) {
  const fs::path path = dir.relative.empty() ? root : root / dir.relative;
  try {
    int err = list_directory(path.native(), [&](const ListedEntry& entry) {
      const bool valid = is_valid_utf8(entry.name);
      if (valid && contains(kSkippedProjectDirs, entry.name)) return;
      if (entry.type_error != 0) {
        throw io_error(entry.type_error).context(fmt::format("failed to read {}", shown_path(path / std::string(entry.name))));
      }
      if (entry.type == fs::file_type::regular) {
        if (is_env_file_name(entry.name)) return;
        if (!valid || !is_junk_name(entry.name)) dir.entries.push_back({std::string(entry.name), false});
      } else if (entry.type == fs::file_type::directory) {
        dir.entries.push_back({std::string(entry.name), true});
      } else if (entry.type == fs::file_type::symlink && is_env_file_name(entry.name)) {
        dir.env_links.emplace_back(entry.name);
      }
    });
    if (err != 0) throw io_error(err).context(fmt::format("failed to read directory {}", shown_path(path)));
  } catch (...) {
    dir.failure = std::current_exception();
    return;
  }
  std::sort(dir.entries.begin(), dir.entries.end(),
            [](const ListedDir::Entry& a, const ListedDir::Entry& b) { return a.name < b.name; });
}

// Puts the files of `dirs[at]` and of the directories under it in component order: each
// directory's entries sorted by name, a subdirectory's files where its name sorts, so the whole
// list comes out sorted without comparing full paths. The first directory in that order that
// could not be listed ends the walk with its error, as a walk one directory after another would.
void order_project_files(std::vector<ListedDir>& dirs, std::size_t at, std::vector<std::string>& files) {
  auto& dir = dirs[at];
  if (dir.failure) std::rethrow_exception(dir.failure);
  std::size_t child = dir.first_child;
  for (auto& entry : dir.entries) {
    if (entry.directory) {
      order_project_files(dirs, child++, files);
    } else {
      files.push_back(dir.relative.empty() ? std::move(entry.name) : dir.relative + '/' + entry.name);
    }
  }
}

// A ".env" that is a link holds its secrets in the file it leads to: that file is withheld as the
// ".env" itself is (see env_files.hpp), and left out here when it is a project file.
std::vector<fs::path> leave_out_env_link_targets(const fs::path& root, const std::vector<ListedDir>& dirs,
                                                 std::vector<std::string>& files) {
  std::vector<fs::path> links;
  for (const auto& dir : dirs) {
    for (const auto& name : dir.env_links) links.push_back(dir.relative.empty() ? root / name : root / dir.relative / name);
  }
  std::vector<fs::path> targets = env_link_targets(links);
  std::vector<std::string> in_project;
  for (const auto& target : targets) {
    if (path_is_within(target, root)) in_project.push_back(target.lexically_relative(root).generic_string());
  }
  if (!in_project.empty()) {
    std::erase_if(files, [&](const std::string& file) {
      return std::find(in_project.begin(), in_project.end(), file) != in_project.end();
    });
  }
  return targets;
}

// Lists the project files under `root`. Types come from the listing, without a look-up per file,
// and symbolic links are never followed. The directories of one depth are listed on a few threads
// at once. Paths are collected as text ("a/b.ts"): a path object per step would split and copy
// its components again for every file of a large tree.
// The files that the project's ".env" links lead to go to `env_targets` (canonical, sorted).
std::vector<std::string> walk(const fs::path& root, std::vector<fs::path>& env_targets) {
  prepare_parallel_each();  // the threads come up while the top directories are listed
  std::vector<ListedDir> dirs(1);
  for (std::size_t begin = 0; begin < dirs.size();) {
    const std::size_t end = dirs.size();
    // Each listing holds one descriptor.
    parallel_each(end - begin, [&](std::size_t i) { list_project_dir(root, dirs[begin + i]); },
                  parallelism_for_descriptors(1));
    for (std::size_t i = begin; i < end; ++i) {
      dirs[i].first_child = dirs.size();
      // By index, and `dirs[i]` looked up anew for each entry: the push may move the list.
      for (std::size_t e = 0; e < dirs[i].entries.size(); ++e) {
        const auto& parent = dirs[i];
        if (!parent.entries[e].directory) continue;
        ListedDir child;
        const auto& name = parent.entries[e].name;
        child.relative = parent.relative.empty() ? name : parent.relative + '/' + name;
        dirs.push_back(std::move(child));
      }
    }
    begin = end;
  }
  std::vector<std::string> files;
  order_project_files(dirs, 0, files);
  env_targets = leave_out_env_link_targets(root, dirs, files);
  return files;
}

// The name part of a "name==version" item for the pin search: trimmed, lower-cased,
// "_" and "." turned into "-".
std::string pin_item_name(std::string_view text) {
  std::string name = ascii_lower(trim_ascii(text));
  std::replace(name.begin(), name.end(), '_', '-');
  std::replace(name.begin(), name.end(), '.', '-');
  return name;
}

// The managed-cindrals pin of a Python project; none when it has no plain-version pin.
std::optional<std::string> python_runtime_pin(const fs::path& root) {
  const fs::path file = root / "pyproject.toml";
  if (!fs::is_regular_file(file)) return std::nullopt;
  const toml::table doc = read_toml_manifest(file);
  const toml::array* deps = doc["project"]["dependencies"].as_array();
  if (!deps) return std::nullopt;
  for (const auto& node : *deps) {
    const auto* item = node.as_string();
    if (!item) continue;
    std::string_view text_item = item->get();
    auto eq = text_item.find("==");
    if (eq == std::string_view::npos) continue;
    if (pin_item_name(text_item.substr(0, eq)) != kRuntimePackage) continue;
    return plain_version_text(text_item.substr(eq + 2));
  }
  return std::nullopt;
}

// The managed-cindrals pin of a TypeScript project; none when it has no plain-version pin.
std::optional<std::string> typescript_runtime_pin(const fs::path& root) {
  const fs::path file = root / "package.json";
  if (!fs::is_regular_file(file)) return std::nullopt;
  const Json doc = read_json_manifest(file);
  if (!doc.is_object()) return std::nullopt;
  for (const char* section : {"dependencies", "devDependencies"}) {
    auto it = doc.find(section);
    if (it == doc.end() || !it->is_object()) continue;
    auto member = it->find(kRuntimePackage);
    if (member == it->end() || !member->is_string()) continue;
    return plain_version_text(member->get_ref<const std::string&>());
  }
  return std::nullopt;
}

}  // namespace

const std::vector<std::string>& entry_file_names() {
  static const std::vector<std::string> names = {"agent.ts", "agent.tsx", "agent.py"};
  return names;
}

std::string_view manifest_file_name(ProjectLanguage language) {
  return language == ProjectLanguage::TypeScript ? "package.json" : "pyproject.toml";
}

bool is_skipped_project_dir(const fs::path& path) {
  auto name = last_name(path);
  return name && contains(kSkippedProjectDirs, *name);
}

bool is_ignored_dir_name(const fs::path& path) {
  auto name = last_name(path);
  return name && contains(kIgnoredDirNames, *name);
}

bool is_ignored_file_name(const fs::path& path) {
  auto name = last_name(path);
  return name && is_ignored_name(*name);
}

bool is_junk_file(const fs::path& path) {
  auto name = last_name(path);
  return name && is_junk_name(*name);
}

bool is_python_cache_dir(const fs::path& path) {
  auto name = last_name(path);
  return name && contains(kPythonCacheDirs, *name);
}

ProjectLayout discover_project(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) {
    throw error_msg(fmt::format("project root {} is not a directory", shown_path(path)));
  }
  fs::path root = fs::canonical(path, ec);
  if (ec) {
    throw error_msg(fmt::format("failed to resolve project root {}: {}", shown_path(path), os_error_text(ec.value())));
  }

  std::vector<fs::path> files;
  std::vector<fs::path> env_targets;
  {
    std::vector<std::string> found = walk(root, env_targets);
    files.reserve(found.size());
    for (auto& relative : found) files.emplace_back(std::move(relative));
  }

  auto listed = [&](std::string_view name) { return project_has_file(files, fs::path(name)); };
  const bool has_typescript = listed("agent.ts") || listed("agent.tsx");
  const bool has_python = listed("agent.py");
  if (has_typescript && has_python) {
    throw error_msg(fmt::format("ambiguous project in {}: found both TypeScript and Python agent entry files",
                                shown_path(root)));
  }

  ProjectLayout layout;
  layout.root = root;
  layout.files = std::move(files);
  layout.env_link_targets = std::move(env_targets);
  for (const auto& name : entry_file_names()) {
    if (!project_has_file(layout.files, fs::path(name))) continue;
    layout.entry = name;
    layout.language = name == "agent.py" ? ProjectLanguage::Python : ProjectLanguage::TypeScript;
    return layout;
  }
  std::string expected;
  for (const auto& name : entry_file_names()) {
    if (!expected.empty()) expected += ", ";
    expected += name;
  }
  throw error_msg(fmt::format("no agent entry file found in {} (expected one of: {})", shown_path(root), expected));
}

ProjectLayout check_project_runtime(InstallChannel channel, const fs::path& path, const Environment& env) {
  ProjectLayout layout = discover_project(path);

  if (channel == InstallChannel::Pypi && layout.language == ProjectLanguage::TypeScript) {
    throw error_msg(
        "this vyr CLI was installed from PyPI and supports Python projects only; install the TypeScript CLI "
        "with `npm install -g managed-cindrals`");
  }
  if (channel == InstallChannel::Npm && layout.language == ProjectLanguage::Python) {
    throw error_msg(
        "this vyr CLI was installed from npm and supports TypeScript projects only; install the Python CLI "
        "with `pip install managed-cindrals`");
  }

  const std::string bundled = runtime_version(env);
  const bool python = layout.language == ProjectLanguage::Python;
  auto pin = python ? python_runtime_pin(layout.root) : typescript_runtime_pin(layout.root);
  if (pin && *pin != bundled) {
    throw error_msg(fmt::format(
        "managed-cindrals version mismatch: project declares {}, but this vyr CLI bundles {}.\n\n"
        "A globally installed `vyr` is likely shadowing the project CLI. Uninstall the global CLI and run the "
        "project-local one instead:\n\n{}\n{}",
        *pin, bundled, python ? "uv tool uninstall managed-cindrals" : "npm uninstall -g managed-cindrals",
        python ? "uv run vyr <command>" : "npx vyr <command>"));
  }
  return layout;
}

bool project_has_file(const std::vector<fs::path>& files, const fs::path& relative) {
  // The list is sorted component by component (ProjectLayout::files), which is path::compare's order.
  auto it = std::lower_bound(files.begin(), files.end(), relative,
                             [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
  return it != files.end() && it->compare(relative) == 0;
}

std::vector<fs::path> files_directly_in(const std::vector<fs::path>& files, const fs::path& dir) {
  std::vector<fs::path> found;
  // Everything under `dir` follows it at once in component order.
  auto it = std::lower_bound(files.begin(), files.end(), dir,
                             [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
  for (; it != files.end(); ++it) {
    auto [in_dir, rest] = std::mismatch(dir.begin(), dir.end(), it->begin(), it->end());
    if (in_dir != dir.end()) break;
    if (rest != it->end() && std::next(rest) == it->end()) found.push_back(*it);
  }
  return found;
}

std::optional<std::string> plain_version_text(std::string_view text) {
  std::string_view t = trim_ascii(text);
  if (t.empty() || !(t.front() >= '0' && t.front() <= '9')) return std::nullopt;
  for (char c : t) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
              c == '-';
    if (!ok) return std::nullopt;
  }
  return std::string(t);
}

}  // namespace vyr::compile
