#include "compile/prune.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "util/dir_listing.hpp"
#include "util/error.hpp"
#include "util/parallel_each.hpp"
#include "util/utf8.hpp"

namespace vyr::compile {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 6> kAdoptedNames = {"package.json", "package-lock.json", "pyproject.toml",
                                                           "uv.lock",      "README.md",         "__runtime__"};

constexpr std::array<std::string_view, 8> kProtectedNames = {
    "node_modules", ".vyr-deps-stamp", ".vyr-lock-input", ".env", ".env.local", ".tessarine_api", ".venv",
    ".vyr-emit-site"};

bool is_protected(std::string_view name, BuildKind kind) {
  if (kind == BuildKind::Full) return name == "node_modules" || name == ".vyr-emit-site";
  return std::find(kProtectedNames.begin(), kProtectedNames.end(), name) != kProtectedNames.end();
}

constexpr std::size_t kTop = static_cast<std::size_t>(-1);

// A directory of the walk and what its listing found, in listing order.
struct Listed {
  std::string key;      // relative slash path, as WrittenFiles holds it
  std::string path;     // the path on disk
  std::string name;     // its own name, as listed
  std::size_t parent;   // index in the walk's listed directories, or kTop for the walked root
  std::vector<std::pair<std::string, bool>> files;  // regular files and symbolic links (true)
  std::vector<std::string> subdirs;
  // The entries the listing held (protected names and other kinds count too, as the prune
  // leaves them), or none when it could not be listed in full.
  std::optional<std::size_t> entry_count;
  // Where its subdirectories are in the walk's list.
  std::size_t first_child = 0;
};

struct Found {
  const std::string* name;  // as listed
  std::size_t parent;       // index in Walk::dirs, or kTop for an entry of the walked root
  bool link;                // a symbolic link
};

struct Walk {
  std::vector<Listed> listed;    // the walked root first, then level by level
  std::vector<Found> files;      // regular files and symbolic links, in walk order
  std::vector<std::size_t> dirs; // indices in `listed`, each directory before the ones inside it
  // The position of each listed directory in `dirs`.
  std::vector<std::size_t> dir_index;
};

// `base` joined with one listed name by "/" ("" for the walked root's entries), the name made
// valid UTF-8.
void append_key(std::string& out, const std::string& base, std::string_view name) {
  out = base;
  if (!out.empty()) out.push_back('/');
  if (is_valid_utf8(name)) {
    out += name;
  } else {
    out += utf8_lossy(name);
  }
}

std::string child_path(const std::string& dir, std::string_view name) {
  std::string out = dir.empty() || dir.back() == '/' ? dir : dir + '/';
  out += name;
  return out;
}

void list_one(Listed& dir, BuildKind kind) {
  std::size_t entries = 0;
  int err = list_directory(dir.path, [&](const ListedEntry& entry) {
    ++entries;
    if (is_protected(entry.name, kind) || entry.type_error != 0) return;
    switch (entry.type) {
      case fs::file_type::directory: dir.subdirs.emplace_back(entry.name); break;
      case fs::file_type::regular: dir.files.emplace_back(std::string(entry.name), false); break;
      case fs::file_type::symlink: dir.files.emplace_back(std::string(entry.name), true); break;
      default: break;
    }
  });
  dir.entry_count = err == 0 ? std::optional<std::size_t>(entries) : std::nullopt;
}

// Puts the directory `at` and everything under it in walk order: its files, then each
// subdirectory (before the ones inside it), in listing order.
void order(Walk& out, std::size_t at, std::size_t self) {
  const auto& dir = out.listed[at];
  for (const auto& [name, link] : dir.files) out.files.push_back({&name, self, link});
  for (std::size_t i = 0; i < dir.subdirs.size(); ++i) {
    const std::size_t child = dir.first_child + i;
    out.dir_index[child] = out.dirs.size();
    out.dirs.push_back(child);
    order(out, child, out.dir_index[child]);
  }
}

// Walks `path` (`key` its relative slash path) without following links and without entering
// protected names; unreadable entries are passed over. The directories of one depth are listed
// on a few threads at once; the result is in the order of a walk one directory after another.
Walk walk(const std::string& path, const std::string& key, BuildKind kind) {
  Walk out;
  out.listed.push_back({key, path, {}, kTop, {}, {}, {}, 0});
  for (std::size_t begin = 0; begin < out.listed.size();) {
    const std::size_t end = out.listed.size();
    // Each listing holds one descriptor.
    parallel_each(end - begin, [&](std::size_t i) { list_one(out.listed[begin + i], kind); },
                  parallelism_for_descriptors(1));
    for (std::size_t i = begin; i < end; ++i) {
      out.listed[i].first_child = out.listed.size();
      for (std::size_t s = 0; s < out.listed[i].subdirs.size(); ++s) {
        Listed child;
        const auto& parent = out.listed[i];
        append_key(child.key, parent.key, parent.subdirs[s]);
        child.path = child_path(parent.path, parent.subdirs[s]);
        child.name = parent.subdirs[s];
        child.parent = i;
        out.listed.push_back(std::move(child));
      }
    }
    begin = end;
  }
  out.dir_index.assign(out.listed.size(), kTop);
  order(out, 0, kTop);
  return out;
}

}  // namespace

void complete_written_files(const fs::path& build_dir, WrittenFiles& written, BuildKind kind) {
  std::error_code ec;
  for (auto name : kAdoptedNames) {
    if (kind == BuildKind::Full && name != "__runtime__") continue;
    if (fs::exists(fs::symlink_status(build_dir / name, ec))) written.insert(std::string(name));
  }
  auto runtime = build_dir / "__runtime__";
  if (fs::symlink_status(runtime, ec).type() != fs::file_type::directory) return;
  Walk found = walk(runtime.native(), "__runtime__", BuildKind::Full);
  std::string key;
  for (const auto& file : found.files) {
    if (file.link) continue;
    append_key(key, file.parent == kTop ? found.listed[0].key : found.listed[found.dirs[file.parent]].key, *file.name);
    written.insert(key);
  }
}

void prune_build_dir(const fs::path& build_dir, const WrittenFiles& written, BuildKind kind) {
  Walk found = walk(build_dir.native(), "", kind);
  const auto& dirs = found.dirs;
  auto listed = [&](std::size_t dir) -> const Listed& { return found.listed[dir == kTop ? 0 : dirs[dir]]; };
  // Entries removed from each directory, so that only directories left empty are removed.
  std::vector<std::size_t> removed(dirs.size(), 0);
  // A top-level directory the compile adopted as a whole keeps everything under it.
  std::vector<char> adopted(dirs.size(), 0);
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    const auto parent = found.listed[dirs[i]].parent;
    adopted[i] = parent == 0 ? written.count(found.listed[dirs[i]].name) > 0 : adopted[found.dir_index[parent]];
  }
  std::string key;
  for (const auto& file : found.files) {
    if (file.parent != kTop && adopted[file.parent]) continue;
    append_key(key, listed(file.parent).key, *file.name);
    if (written.count(key)) continue;
    const auto path = child_path(listed(file.parent).path, *file.name);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      throw io_error(errno).context(fmt::format("failed to prune stale build file {}", path));
    }
    if (file.parent != kTop) ++removed[file.parent];
  }
  // Inner directories come after their parents in the walk, so backwards each is emptied first.
  for (std::size_t i = dirs.size(); i-- > 0;) {
    const auto& dir = found.listed[dirs[i]];
    if (dir.entry_count && removed[i] != *dir.entry_count) continue;
    const auto parent = dir.parent == 0 ? kTop : found.dir_index[dir.parent];
    if (::rmdir(dir.path.c_str()) == 0 && parent != kTop) ++removed[parent];
  }
}

}  // namespace vyr::compile
