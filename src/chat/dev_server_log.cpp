/*
 * Guards the dev server log against being written through a symbolic link. When the server fails,
 * it reads at most the last max_bytes of the log, drops the cut first line, and keeps the last 20
 * non-blank lines with control characters stripped. If none remain, it falls back to the log's
 * path.
 */
#include "chat/dev_server_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/utf8.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace vyr::chat {

namespace {

// Counts only non-blank lines; blank ones are skipped without using up a slot.
constexpr std::size_t kTailLines = 20;

// The last `max_bytes` of the regular file at `path`, from the first line that starts within
// them; none when it cannot be read.
std::optional<std::string> read_tail(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NOFOLLOW refuses a symlink at the path, and O_NONBLOCK keeps a FIFO from blocking the open.
  // The S_ISREG check then rejects anything that is not a regular file.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // For example, a 300 KiB file with max_bytes of 256 KiB starts reading at 44 KiB. A smaller file
  // is read from 0.
  off_t start = st.st_size > static_cast<off_t>(max_bytes) ? st.st_size - static_cast<off_t>(max_bytes) : 0;
  std::string bytes;
  char buffer[16384];
  for (off_t at = start;;) {
    ssize_t n = ::pread(fd.get(), buffer, sizeof buffer, at);
    if (n < 0) return std::nullopt;
    // Stops at end of file or once max_bytes are held, even if the file is still growing.
    if (n == 0 || bytes.size() >= max_bytes) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  // The last read may overshoot by up to one buffer, so the text is cut back to max_bytes.
  if (bytes.size() > max_bytes) bytes.resize(max_bytes);
  if (start > 0) {
    // The first line began before the part that was read.
    auto newline = bytes.find('\n');
    // With no newline in the part read, the whole text is one cut line and is dropped.
    bytes.erase(0, newline == std::string::npos ? bytes.size() : newline + 1);
  }
  return bytes;
}

}  // namespace

void check_log_not_symlink(const std::filesystem::path& path) {
  struct stat st {};
  // lstat does not follow the link. If lstat fails, for example on a missing file, no error is
  // raised.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    throw categorized_error(ErrorCategory::Project,
                            "refusing to write the dev server log through the symlink at " + shown_path(path) +
                                ". Writing it would truncate whatever the link points at. Remove the link, then run "
                                "`vyr chat` again.");
  }
}

std::string dev_server_log_tail(const std::filesystem::path& path, std::size_t max_bytes) {
  const std::string fallback = "Its output is in " + shown_path(path) + ".";
  auto text = read_tail(path, max_bytes);
  if (!text || !is_valid_utf8(*text)) return fallback;
  std::vector<std::string_view> kept;
  std::string_view rest = *text;
  // Dropped so that a final newline does not yield an empty last line.
  if (rest.ends_with('\n')) rest.remove_suffix(1);
  // Walks lines from the end, so the newest are kept when there are more than kTailLines.
  while (kept.size() < kTailLines && !rest.empty()) {
    auto newline = rest.rfind('\n');
    std::string_view line = newline == std::string_view::npos ? rest : rest.substr(newline + 1);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(0, newline);
    // Strips the carriage return of CRLF line endings.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!trim_white_space(line).empty()) kept.push_back(line);
  }
  if (kept.empty()) return fallback;
  std::string joined;
  // Reversed to restore file order, since lines were collected newest first.
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    if (!joined.empty()) joined += '\n';
    // The server's own output: colour codes and the like are not replayed on the terminal.
    joined += strip_control_chars(*it, LineBreaks::Keep);
  }
  return "Last lines of " + shown_path(path) + ":\n" + joined;
}

}  // namespace vyr::chat
