#include "compile/build_dir.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "util/directory_chain.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/utf8.hpp"

namespace vyr::compile {

namespace fs = std::filesystem;

namespace {

// What a full compile removes before it writes: copies and manifests whose freshness the
// final prune cannot judge, and the package managers' and dev loop's state (kept by name in
// incremental compiles). Everything else that the compile does not write again is pruned at its
// end. The npm lock file and its input record stay: the lock step checks them itself and runs
// npm again only when the input changed.
// tessarine.json, the mark of a finished build, goes first: a compile that fails on the way must
// not leave it beside a partial build (the compile writes it last).
constexpr std::array<std::string_view, 12> kResetOnFullCompile = {
    "tessarine.json", "__runtime__", "__local__", "package.json", "pyproject.toml", "uv.lock", "README.md",
    ".venv", ".env", ".env.local", ".tessarine_api", ".vyr-deps-stamp"};

bool written_by_vyr(const fs::path& build_dir) {
  std::error_code ec;
  if (fs::symlink_status(build_dir / kBuildStampName, ec).type() != fs::file_type::not_found && !ec) return true;
  // Directories built before the stamp existed: a tessarine.json and some "_vyr_" module.
  if (!fs::is_regular_file(build_dir / "tessarine.json", ec)) return false;
  for (const auto& entry : read_build_dir(build_dir)) {
    if (entry.path().filename().string().starts_with("_vyr_")) return true;
  }
  return false;
}

// What a full compile keeps, but only as real directories: a link there would send the package
// install and the emit site out of the build directory, so the link goes (never followed).
constexpr std::array<std::string_view, 2> kKeptOnFullCompile = {"node_modules", ".vyr-emit-site"};

void reset_tool_state(const fs::path& build_dir) {
  auto remove = [&](const fs::path& entry) {
    try {
      remove_tree_no_follow(entry);
    } catch (Error& e) {
      throw std::move(e).context(fmt::format("failed to clean build directory {}", shown_path(entry)));
    }
  };
  for (auto name : kResetOnFullCompile) remove(build_dir / name);
  for (auto name : kKeptOnFullCompile) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(build_dir / name, ec))) remove(build_dir / name);
  }
}

}  // namespace

void refuse_links_to_build_dir(const fs::path& build_dir, const fs::path& project_root) {
  std::error_code ec;
  auto target = fs::absolute(build_dir, ec).lexically_normal();
  if (ec) return;  // the guard below reports a path that cannot be resolved
  if (target.filename().empty()) target = target.parent_path();  // "out/" would follow a link
  auto below = target.lexically_relative(project_root);
  if (!below.empty() && *below.begin() != ".." && below != ".") {
    make_directory_chain(project_root, below.parent_path());
  }
  refuse_symlink(target);
}

fs::path make_project_output_dir(const fs::path& project_root, const fs::path& relative) {
  auto inside = fs::path(kOutputDirName) / relative;
  make_directory_chain(project_root, inside);
  return project_root / inside;
}

void prepare_build_dir(const fs::path& build_dir, const fs::path& project_root, BuildKind kind) {
  refuse_links_to_build_dir(build_dir, project_root);
  std::error_code ec;
  auto status = fs::status(build_dir, ec);
  bool exists = status.type() != fs::file_type::not_found;
  if (exists) {
    if (status.type() != fs::file_type::directory) {
      throw error_msg(fmt::format("build output path {} exists and is not a directory", shown_path(build_dir)));
    }
    auto canonical_build = fs::canonical(build_dir, ec);
    if (ec) throw io_error(ec.value()).context(fmt::format("failed to resolve {}", shown_path(build_dir)));
    auto canonical_root = fs::canonical(project_root, ec);
    if (ec) throw io_error(ec.value()).context(fmt::format("failed to resolve {}", shown_path(project_root)));
    if (canonical_build == canonical_root) {
      throw error_msg(fmt::format(
          "refusing to build into the project directory {}: the build directory is emptied first, which would "
          "delete the project. Pass --out a separate directory.",
          shown_path(build_dir)));
    }
    if (path_is_within(canonical_root, canonical_build)) {
      throw error_msg(fmt::format(
          "refusing to build into {}: it contains the project at {}, and the build directory is emptied first. "
          "Pass --out a separate directory.",
          shown_path(build_dir), shown_path(project_root)));
    }
    auto entries = read_build_dir(build_dir);
    if (!entries.empty()) {
      if (!written_by_vyr(build_dir)) {
        throw error_msg(fmt::format(
            "refusing to clean build directory {}: it is not empty and was not written by `vyr`. Point --out at "
            "an empty or previously built directory, or remove this one yourself.",
            shown_path(build_dir)));
      }
    }
    if (kind == BuildKind::Full) reset_tool_state(build_dir);
  }
  fs::create_directories(build_dir, ec);
  if (ec) throw io_error(ec.value()).context(fmt::format("failed to create build directory {}", shown_path(build_dir)));
  try {
    write_file_replacing(build_dir / kBuildStampName, kBuildStampText);
  } catch (Error& e) {
    throw std::move(e).context(fmt::format("failed to stamp build directory {}", shown_path(build_dir)));
  }
}

fs::path prepare_destination(const fs::path& build_dir, const fs::path& relative, DirectoryCache* verified) {
  auto parent = relative.parent_path();
  // A directory already made ready needs no look-up (the common case in a large tree).
  if (verified && !parent.empty() && verified->count(parent.native())) return build_dir / relative;
  auto current = build_dir;
  fs::path walked;
  for (const auto& part : parent) {
    current /= part;
    walked /= part;
    if (verified && verified->count(walked.native())) continue;
    struct stat st {};
    if (::lstat(current.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      remove_tree_no_follow(current);
    } else if (errno != ENOENT) {
      throw io_error(errno).context(fmt::format("failed to create {}", shown_path(current)));
    }
    if (::mkdir(current.c_str(), 0777) != 0 && errno != EEXIST) {
      throw io_error(errno).context(fmt::format("failed to create {}", shown_path(current)));
    }
    if (verified) verified->insert(walked.native());
  }
  if (verified && !parent.empty()) verified->insert(parent.native());
  return build_dir / relative;
}

void create_dirs(const fs::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw io_error(ec.value()).context(fmt::format("failed to create {}", shown_path(dir)));
}

void replace_file(const fs::path& path, std::string_view bytes, std::optional<unsigned> mode) {
  auto write = [&] {
    if (mode) {
      write_file_replacing_with_mode(path, bytes, *mode);
    } else {
      write_file_replacing(path, bytes);
    }
  };
  try {
    try {
      write();
    } catch (const Error& e) {
      // Parents are created only when missing, which saves a look-up per file in the common case.
      auto* io = e.find<IoError>();
      if (!io || (io->kind() != IoKind::NotFound && io->errno_value() != ENOTDIR)) throw;
      create_dirs(path.parent_path());
      write();
    }
  } catch (Error& e) {
    if (e.short_text().starts_with("failed to create ")) throw;
    throw std::move(e).context(fmt::format("failed to write {}", shown_path(path)));
  }
}

bool write_if_changed(const fs::path& path, std::string_view bytes) {
  auto existing = inspect_existing_file(path, bytes);
  if (existing.kind == ExistingFile::Kind::SameContent) return false;
  if (existing.kind == ExistingFile::Kind::Directory) remove_tree_no_follow(path);
  replace_file(path, bytes);
  return true;
}

std::vector<fs::directory_entry> read_build_dir(const fs::path& dir) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) throw io_error(ec.value()).context(fmt::format("failed to read {}", shown_path(dir)));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec) throw io_error(ec.value()).context(fmt::format("failed to read {}", shown_path(dir)));
  return entries;
}

std::string path_to_slash_string(const fs::path& relative) {
  std::string out;
  for (const auto& part : relative) {
    if (!out.empty()) out.push_back('/');
    out += utf8_lossy(part.string());
  }
  return out;
}

bool path_is_within(const fs::path& inner, const fs::path& outer) {
  auto a = outer.lexically_normal();
  auto b = inner.lexically_normal();
  if (!a.empty() && a.filename().empty()) a = a.parent_path();  // a trailing separator
  auto [rest, _] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return rest == a.end();
}

}  // namespace vyr::compile
