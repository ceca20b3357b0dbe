/*
 * Locates files that channel manifests name, under <project_root>/channels/, with layered checks.
 * check_channel_relative_path first rejects the path by its text alone, so ".." and absolute forms
 * never reach the file system. read_channel_file then resolves the project root, requires
 * channels/ to be a real directory, checks each path step with lstat so that none is a symbolic
 * link, resolves the full path again and confirms it lies under channels/, and finally requires a
 * regular file within the size limit. Each failing system call becomes an io_error carrying errno
 * plus a context message naming the label.
 */
#include "deploy/trigger_channels_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "util/error.hpp"

namespace vyr::deploy {

namespace {

namespace fs = std::filesystem;

// lstat does not follow a final symbolic link, so a link reports S_ISLNK instead of its target's
// type.
struct stat lstat_or_throw(const fs::path& path, const std::string& context) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) throw io_error(errno).context(context);
  return st;
}

fs::path canonical_or_throw(const fs::path& path, const std::string& context) {
  std::error_code ec;
  auto resolved = fs::canonical(path, ec);
  // The error_code overload avoids a filesystem exception; its value becomes the io_error cause.
  if (ec) throw io_error(ec.value()).context(context);
  return resolved;
}

// Whether `inner` is `outer` itself or lies below it; both canonical.
bool is_within(const fs::path& inner, const fs::path& outer) {
  // Compares whole path elements, not characters. Example: with outer /p/channels,
  // /p/channels/icons/a.png is inside, but /p/channels2 fails because "channels2" differs from
  // "channels". An inner path shorter than outer also fails.
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end();
}

}  // namespace

std::string_view check_channel_relative_path(std::string_view path, std::string_view label) {
  bool ok = !path.empty() && path.find('\\') == std::string_view::npos;
  // Using <= lets a trailing "/" produce a final empty segment: "a/" fails, and so does
  // "icons//a.png".
  for (std::size_t start = 0; ok && start <= path.size();) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto segment = path.substr(start, end - start);
    ok = !segment.empty() && segment != "." && segment != "..";
    start = end + 1;
  }
  if (!ok) throw error_msg(fmt::format("{} must be a path relative to channels/", label));
  return path;
}

fs::path read_channel_file(const fs::path& project_root, std::string_view relative_path, std::string_view label,
                           std::uintmax_t max_bytes) {
  check_channel_relative_path(relative_path, label);
  const auto root = canonical_or_throw(project_root, fmt::format("failed to resolve project root for {}", label));

  const auto channels = root / "channels";
  // lstat means that a channels/ which is itself a link is not S_ISDIR and is rejected.
  auto st = lstat_or_throw(channels, fmt::format("failed to inspect {}", channels.string()));
  if (!S_ISDIR(st.st_mode)) throw error_msg(fmt::format("{} directory must be a regular channels/ directory", label));
  const auto channels_real = canonical_or_throw(channels, fmt::format("failed to resolve channels/ for {}", label));

  // Each step is inspected without following links, so no link anywhere below channels/ is used.
  fs::path walked;
  // The first missing step throws the system error, with the walked prefix in the message.
  for (const auto& component : fs::path(relative_path)) {
    walked /= component;
    st = lstat_or_throw(channels_real / walked, fmt::format("failed to inspect {} {}", label, walked.string()));
    if (S_ISLNK(st.st_mode)) throw error_msg(fmt::format("{} path must not contain symlinks", label));
  }

  // Resolved once more after the walk, and the containment check below acts on this canonical
  // result.
  const auto resolved =
      canonical_or_throw(channels_real / relative_path, fmt::format("failed to resolve {} {}", label, relative_path));
  if (!is_within(resolved, channels_real)) throw error_msg(fmt::format("{} must remain within channels/", label));

  struct stat file {};
  // stat on the canonical path, which the walk above has already cleared of links.
  if (::stat(resolved.c_str(), &file) != 0) {
    throw io_error(errno).context(fmt::format("failed to inspect {} {}", label, relative_path));
  }
  if (!S_ISREG(file.st_mode)) throw error_msg(fmt::format("{} must be a regular file", label));
  if (static_cast<std::uintmax_t>(file.st_size) > max_bytes) {
    throw error_msg(fmt::format("{} must be at most 1 MB", label));
  }
  return resolved;
}

}  // namespace vyr::deploy
