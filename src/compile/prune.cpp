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

struct Found {
  std::string key;      // relative slash path, as WrittenFiles holds it
  std::string path;     // the path on disk
  std::size_t parent;   // index in Walk::dirs, or kTop for an entry of the walked root
  bool link = false;    // a file that is a symbolic link
  std::string name;     // a directory's own name, as listed
};

struct Walk {
  std::vector<Found> files;  // regular files and symbolic links
  std::vector<Found> dirs;   // each directory before the ones inside it
  // Per directory: the entries the listing held (protected names and other kinds count too, as
  // the prune leaves them), or none when it could not be listed in full.
  std::vector<std::optional<std::size_t>> entry_counts;
};

// Walks without following links and without entering protected names; unreadable entries are
// passed over. Keys and disk paths grow by one name per entry, from the listing's own types.
// `self` is the index of `path` in out.dirs, or kTop for the walked root.
void walk(const std::string& path, const std::string& key, std::size_t self, BuildKind kind, Walk& out) {
  std::size_t entries = 0;
  std::vector<Found> subdirs;
  int err = list_directory(path, [&](const ListedEntry& entry) {
    ++entries;
    if (is_protected(entry.name, kind) || entry.type_error != 0) return;
    auto type = entry.type;
    if (type != fs::file_type::directory && type != fs::file_type::regular && type != fs::file_type::symlink) return;
    std::string child_key = key.empty() ? utf8_lossy(entry.name) : key + '/' + utf8_lossy(entry.name);
    std::string child_path = path.empty() || path.back() == '/' ? path : path + '/';
    child_path += entry.name;
    if (type == fs::file_type::directory) {
      subdirs.push_back({std::move(child_key), std::move(child_path), self, false, std::string(entry.name)});
    } else {
      out.files.push_back({std::move(child_key), std::move(child_path), self, type == fs::file_type::symlink, {}});
    }
  });
  if (self != kTop) out.entry_counts[self] = err == 0 ? std::optional<std::size_t>(entries) : std::nullopt;
  for (const auto& dir : subdirs) {
    std::size_t index = out.dirs.size();
    out.dirs.push_back(dir);
    out.entry_counts.emplace_back();
    walk(dir.path, dir.key, index, kind, out);
  }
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
  Walk found;
  walk(runtime.native(), "__runtime__", kTop, BuildKind::Full, found);
  for (const auto& file : found.files) {
    if (!file.link) written.insert(file.key);
  }
}

void prune_build_dir(const fs::path& build_dir, const WrittenFiles& written, BuildKind kind) {
  Walk found;
  walk(build_dir.native(), "", kTop, kind, found);
  // Entries removed from each directory, so that only directories left empty are removed.
  std::vector<std::size_t> removed(found.dirs.size(), 0);
  // A top-level directory the compile adopted as a whole keeps everything under it.
  std::vector<char> adopted(found.dirs.size(), 0);
  for (std::size_t i = 0; i < found.dirs.size(); ++i) {
    const auto parent = found.dirs[i].parent;
    adopted[i] = parent == kTop ? written.count(found.dirs[i].name) > 0 : adopted[parent];
  }
  for (const auto& file : found.files) {
    if (written.count(file.key)) continue;
    if (file.parent != kTop && adopted[file.parent]) continue;
    if (::unlink(file.path.c_str()) != 0 && errno != ENOENT) {
      throw io_error(errno).context(fmt::format("failed to prune stale build file {}", file.path));
    }
    if (file.parent != kTop) ++removed[file.parent];
  }
  // Inner directories come after their parents in the walk, so backwards each is emptied first.
  for (std::size_t i = found.dirs.size(); i-- > 0;) {
    const auto& count = found.entry_counts[i];
    if (count && removed[i] != *count) continue;
    if (::rmdir(found.dirs[i].path.c_str()) == 0 && found.dirs[i].parent != kTop) ++removed[found.dirs[i].parent];
  }
}

}  // namespace vyr::compile
