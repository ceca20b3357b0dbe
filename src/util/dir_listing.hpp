// A cheap directory listing: entry names with the type the listing itself reports, so a walk
// over a large tree costs one read per directory instead of one status look-up per entry.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vyr {

// One listed entry. `type` is the entry's own type (a symbolic link is reported as a link,
// never followed): regular, directory, symlink, or another kind; `none` when the listing gave
// no type and the look-up failed, with that look-up's errno in `type_error`.
struct ListedEntry {
  std::string_view name;
  std::filesystem::file_type type = std::filesystem::file_type::none;
  int type_error = 0;
};

// Calls `visit` for every entry of `dir` except "." and "..", in listing order. Returns 0, or
// the errno of opening or reading the directory (entries visited before a read failure stay
// visited). Exceptions thrown by `visit` pass through; the directory is closed either way.
int list_directory(const std::string& dir, const std::function<void(const ListedEntry&)>& visit);

// The same for the directory open as `dir_fd`, so a walk that opens every entry relative to that
// descriptor lists the very directory it opens from, even when its path is replaced meanwhile.
int list_directory_at(int dir_fd, const std::function<void(const ListedEntry&)>& visit);

}  // namespace vyr
