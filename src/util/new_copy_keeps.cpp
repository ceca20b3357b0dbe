#include "util/new_copy_keeps.hpp"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "util/error.hpp"
#include "util/file_io.hpp"

namespace vyr {

namespace {

// At most this much of a small file of /proc is read: the kernel keeps an id map to a few hundred
// short lines.
constexpr std::size_t kMaxProcText = 65536;

std::optional<std::string> read_proc_text(const char* path) {
  try {
    return read_file_prefix(path, kMaxProcText);
  } catch (const Error&) {
    return std::nullopt;
  }
}

// One line of /proc/self/{uid,gid}_map: ids [inside, inside + count) here are
// [outside, outside + count) in the parent namespace.
struct IdRange {
  std::uint64_t inside = 0;
  std::uint64_t outside = 0;
  std::uint64_t count = 0;
};

// The ranges of the map file, or none when it cannot be read or parsed.
std::optional<std::vector<IdRange>> read_id_map(const char* path) {
  auto text = read_proc_text(path);
  if (!text) return std::nullopt;
  std::vector<IdRange> ranges;
  std::size_t at = 0;
  while (at < text->size()) {
    std::size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    // "inside outside count", blank-separated.
    std::uint64_t fields[3] = {0, 0, 0};
    int found = 0;
    for (std::size_t i = at; i < end;) {
      while (i < end && (*text)[i] == ' ') ++i;
      if (i >= end) break;
      const char c = (*text)[i];
      if (found == 3 || c < '0' || c > '9') return std::nullopt;
      std::uint64_t value = 0;
      while (i < end && (*text)[i] >= '0' && (*text)[i] <= '9') {
        value = value * 10 + static_cast<std::uint64_t>((*text)[i] - '0');
        if (value > UINT32_MAX) return std::nullopt;
        ++i;
      }
      fields[found++] = value;
    }
    if (found == 3) ranges.push_back({fields[0], fields[1], fields[2]});
    else if (found != 0) return std::nullopt;
    at = end + 1;
  }
  return ranges;
}

// The id that this namespace shows for any id it cannot map; 65534 unless the system says
// otherwise.
std::uint32_t overflow_id(const char* path) {
  auto text = read_proc_text(path);
  if (!text) return 65534;
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX || ++digits > 10) return 65534;
  }
  return digits == 0 ? 65534 : static_cast<std::uint32_t>(value);
}

// How this process's user namespace shows the ids of files, read afresh at each question: a
// process that entered a new namespace since (a test's child, say) must not use the one it left.
class IdView {
 public:
  IdView()
      : m_uid_map(read_id_map("/proc/self/uid_map")),
        m_gid_map(read_id_map("/proc/self/gid_map")),
        m_overflow_uid(overflow_id("/proc/sys/kernel/overflowuid")),
        m_overflow_gid(overflow_id("/proc/sys/kernel/overflowgid")),
        // The first namespace maps every id to itself; a map that cannot be read may be any.
        m_first(maps_every_id_to_itself(m_uid_map) && maps_every_id_to_itself(m_gid_map)) {}

  // Why an owner or group id, as this namespace shows it, may stand for another id than it names;
  // none when it names exactly one. `what` is "owner" or "group".
  std::optional<std::string> owner_or_group(std::uint32_t id, bool user, std::string_view what) const {
    if (m_first) return std::nullopt;
    const std::uint32_t overflow = user ? m_overflow_uid : m_overflow_gid;
    if (id == overflow) {
      return fmt::format("its {} shows as the overflow id {} in this user namespace, so a new copy could not keep it",
                         what, id);
    }
    if (!mapped(user ? m_uid_map : m_gid_map, id)) {
      return fmt::format("its {} is {} this user namespace cannot map, so a new copy could not keep it", what,
                         user ? "a user" : "one");
    }
    return std::nullopt;
  }

  // The same for an entry of an access ACL, where an id this namespace cannot map reads as -1.
  std::optional<std::string> acl_entry(std::uint32_t id, bool user) const {
    if (id == UINT32_MAX || (!m_first && !mapped(user ? m_uid_map : m_gid_map, id))) {
      return std::string(
          "its ACL has an entry for a user or group this user namespace cannot map, so a new copy could not keep it");
    }
    if (!m_first && id == (user ? m_overflow_uid : m_overflow_gid)) {
      return fmt::format(
          "its ACL has an entry for the overflow id {} of this user namespace, so a new copy could not keep it", id);
    }
    return std::nullopt;
  }

 private:
  static bool maps_every_id_to_itself(const std::optional<std::vector<IdRange>>& map) {
    return map && map->size() == 1 && (*map)[0].inside == 0 && (*map)[0].outside == 0 &&
           (*map)[0].count == UINT32_MAX;
  }
  // Where the map cannot be read, an id the kernel shows (neither -1 nor the overflow id) is one
  // it maps.
  static bool mapped(const std::optional<std::vector<IdRange>>& map, std::uint32_t id) {
    if (!map) return true;
    return std::any_of(map->begin(), map->end(),
                       [&](const IdRange& range) { return id >= range.inside && id - range.inside < range.count; });
  }

  std::optional<std::vector<IdRange>> m_uid_map, m_gid_map;
  std::uint32_t m_overflow_uid, m_overflow_gid;
  bool m_first;
};

// The capabilities of the calling thread that decide what a new file may be given.
struct OwnerCapabilities {
  bool chown = false;   // give a file to any user or group
  bool fowner = false;  // set the mode and ACL of a file this process does not own
  bool fsetid = false;  // keep the set-group-id bit for a group this process is not in
};

OwnerCapabilities owner_capabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return {};
  auto has = [&](int cap) { return (data[cap / 32].effective >> (cap % 32) & 1u) != 0; };
  return {has(CAP_CHOWN), has(CAP_FOWNER), has(CAP_FSETID)};
}

// Whether `gid` is the effective group or a supplementary group of this process.
bool is_own_group(gid_t gid) {
  if (gid == ::getegid()) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  if (got < 0) return false;
  groups.resize(static_cast<std::size_t>(got));
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// Calls `entry(id, user)` for each named user and group entry of the access ACL `acl`, as its
// extended attribute holds it (little-endian: a 4-byte header, then 8-byte entries of tag,
// permissions and id), until it returns a text.
template <class Entry>
std::optional<std::string> each_named_acl_entry(std::string_view acl, Entry&& entry) {
  constexpr unsigned kUser = 0x02, kGroup = 0x08;
  if (acl.size() < 4 || (acl.size() - 4) % 8 != 0) return std::nullopt;
  auto number_at = [&](std::size_t at, std::size_t bytes) {
    std::uint32_t value = 0;
    while (bytes-- > 0) value = value << 8 | static_cast<unsigned char>(acl[at + bytes]);
    return value;
  };
  for (std::size_t at = 4; at < acl.size(); at += 8) {
    const std::uint32_t tag = number_at(at, 2);
    if (tag != kUser && tag != kGroup) continue;
    if (auto why = entry(number_at(at + 4, 4), tag == kUser)) return why;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> why_a_new_copy_cannot_keep(const struct ::stat& dir, const struct ::stat& file,
                                                      std::string_view acl) {
  const IdView ids;
  if (auto why = ids.owner_or_group(file.st_uid, true, "owner")) return why;
  if (auto why = ids.owner_or_group(file.st_gid, false, "group")) return why;
  if (auto why = each_named_acl_entry(acl, [&](std::uint32_t id, bool user) { return ids.acl_entry(id, user); })) {
    return why;
  }

  const OwnerCapabilities may = owner_capabilities();
  if (file.st_uid != ::geteuid() && !(may.chown && may.fowner)) {
    return fmt::format("its owner is another user ({}), so a new copy made by this user could not keep it",
                       file.st_uid);
  }
  const bool own_group = is_own_group(file.st_gid);
  const bool given_here = (dir.st_mode & S_ISGID) != 0 && dir.st_gid == file.st_gid;
  if ((!own_group && !may.chown && !given_here) || ((file.st_mode & S_ISGID) != 0 && !own_group && !may.fsetid)) {
    return fmt::format("its group ({}) is not one of this user's groups, so a new copy made by this user could not "
                       "keep it",
                       file.st_gid);
  }
  return std::nullopt;
}

}  // namespace vyr
