#include "compile/prune.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "util/error.hpp"

namespace vyr::compile {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 6> kAdoptedNames = {"package.json", "package-lock.json", "pyproject.toml",
                                                           "uv.lock",      "README.md",         "__runtime__"};

constexpr std::array<std::string_view, 8> kProtectedNames = {
    "node_modules", ".vyr-deps-stamp", ".vyr-lock-input", ".env", ".env.local", ".tessarine_api", ".venv",
    ".vyr-emit-site"};

bool is_protected(const fs::path& name, BuildKind kind) {
  auto text = name.string();
  if (kind == BuildKind::Full) return text == "node_modules" || text == ".vyr-emit-site";
  return std::find(kProtectedNames.begin(), kProtectedNames.end(), text) != kProtectedNames.end();
}

struct Walk {
  std::vector<fs::path> files;  // regular files and symbolic links, relative
  std::vector<fs::path> dirs;   // relative
};

// Walks without following links and without entering protected names; unreadable entries are
// passed over.
void walk(const fs::path& root, const fs::path& relative, BuildKind kind, Walk& out) {
  std::error_code ec;
  fs::directory_iterator it(root / relative, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    auto name = it->path().filename();
    if (is_protected(name, kind)) continue;
    auto rel = relative / name;
    // The type the directory listing reported; a look-up only when it gave none.
    auto type = it->is_symlink(ec)     ? fs::file_type::symlink
                : it->is_directory(ec)  ? fs::file_type::directory
                : it->is_regular_file(ec) ? fs::file_type::regular
                                          : fs::file_type::unknown;
    if (ec) {
      ec.clear();
      continue;
    }
    if (type == fs::file_type::directory) {
      out.dirs.push_back(rel);
      walk(root, rel, kind, out);
    } else if (type == fs::file_type::regular || type == fs::file_type::symlink) {
      out.files.push_back(rel);
    }
  }
}

std::size_t depth(const fs::path& p) { return static_cast<std::size_t>(std::distance(p.begin(), p.end())); }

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
  walk(runtime, {}, BuildKind::Full, found);
  for (const auto& file : found.files) {
    if (fs::symlink_status(runtime / file, ec).type() == fs::file_type::regular) {
      written.insert(path_to_slash_string(fs::path("__runtime__") / file));
    }
  }
}

void prune_build_dir(const fs::path& build_dir, const WrittenFiles& written, BuildKind kind) {
  Walk found;
  walk(build_dir, {}, kind, found);
  std::error_code ec;
  for (const auto& file : found.files) {
    auto slash = path_to_slash_string(file);
    if (written.count(slash)) continue;
    auto first = file.begin()->string();
    if (depth(file) > 1 && written.count(first) &&
        fs::symlink_status(build_dir / first, ec).type() == fs::file_type::directory) {
      continue;
    }
    auto full = build_dir / file;
    if (::unlink(full.c_str()) != 0 && errno != ENOENT) {
      throw io_error(errno).context(fmt::format("failed to prune stale build file {}", full.string()));
    }
  }
  std::stable_sort(found.dirs.begin(), found.dirs.end(),
                   [](const fs::path& a, const fs::path& b) { return depth(a) > depth(b); });
  for (const auto& dir : found.dirs) ::rmdir((build_dir / dir).c_str());
}

}  // namespace vyr::compile
