#include "util/namespace_ids.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/unique_fd.hpp"

namespace vyr {

namespace {

// One line of /proc/self/{uid,gid}_map: ids [first, first + count) inside are mapped.
struct MappedRange {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
};

// The ranges of the map file, or none when it cannot be read (no /proc, say). The kernel keeps a
// map to a few hundred short lines; more than that is not read.
std::optional<std::vector<MappedRange>> read_map(const char* path) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buf[4096];
  while (text.size() < 65536) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  std::vector<MappedRange> ranges;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    // "inside outside count", blank-separated.
    std::uint64_t fields[3] = {0, 0, 0};
    int found = 0;
    for (std::size_t i = at; i < end && found <= 3;) {
      while (i < end && text[i] == ' ') ++i;
      if (i >= end) break;
      if (found == 3 || text[i] < '0' || text[i] > '9') return std::nullopt;
      std::uint64_t value = 0;
      while (i < end && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (value > UINT32_MAX) return std::nullopt;
        ++i;
      }
      fields[found++] = value;
    }
    if (found == 3) ranges.push_back({fields[0], fields[2]});
    else if (found != 0) return std::nullopt;
    at = end + 1;
  }
  return ranges;
}

bool is_mapped(const std::optional<std::vector<MappedRange>>& map, std::uint32_t id) {
  if (id == UINT32_MAX) return false;
  if (!map) return true;
  for (const auto& range : *map) {
    if (id >= range.first && id - range.first < range.count) return true;
  }
  return false;
}

}  // namespace

// Read at every call: a file is rewritten seldom, and a process that entered a new namespace
// since (a test's child, say) must not use the map of the one it left.
bool uid_is_mapped(uid_t id) { return is_mapped(read_map("/proc/self/uid_map"), static_cast<std::uint32_t>(id)); }

bool gid_is_mapped(gid_t id) { return is_mapped(read_map("/proc/self/gid_map"), static_cast<std::uint32_t>(id)); }

}  // namespace vyr
