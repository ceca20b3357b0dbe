/*
 * Parses --push-to into a repository and a full image reference, defaulting the tag to "latest".
 * The text is trimmed, and over-long text or any "@" is refused. A tag is split off at the last
 * colon only when that colon comes after the last slash, so a registry port stays in the
 * repository. The repository and tag are then checked separately.
 */
#include "deploy/push_target.hpp"

#include "util/error.hpp"
#include "util/text.hpp"

namespace vyr::deploy {

namespace {

constexpr std::size_t kMaxReferenceBytes = 255;
constexpr std::size_t kMaxTagChars = 128;

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool valid_repository(std::string_view repo) {
  // A "//" would leave an empty path segment, so it is refused.
  if (repo.empty() || repo.find("//") != std::string_view::npos) return false;
  for (char c : repo) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '/' ||
              c == ':';
    if (!ok) return false;
  }
  auto slash = repo.rfind('/');
  std::string_view last = slash == std::string_view::npos ? repo : repo.substr(slash + 1);
  // Colons may appear only before the last slash (a registry port); a colon in the last segment
  // would have been a tag.
  if (last.find(':') != std::string_view::npos) return false;
  return is_ascii_alnum(repo.front()) && is_ascii_alnum(repo.back());
}

bool valid_tag(std::string_view tag) {
  // A tag is 1 to 128 characters and may not start with "." or "-".
  if (tag.empty() || tag.size() > kMaxTagChars || tag.front() == '.' || tag.front() == '-') return false;
  for (char c : tag) {
    if (!(is_ascii_alnum(c) || c == '_' || c == '.' || c == '-')) return false;
  }
  return true;
}

}  // namespace

PushTarget parse_push_target(std::string_view text) {
  std::string_view ref = trim_ascii(text);
  if (ref.size() > kMaxReferenceBytes || ref.find('@') != std::string_view::npos) {
    throw error_msg(
        "--push-to must be a Docker repository with an optional tag, such as "
        "registry.example.com/team/agent:latest");
  }
  auto colon = ref.rfind(':');
  auto slash = ref.rfind('/');
  PushTarget target;
  std::string_view tag;
  // For "host:5000/team/agent", the colon comes before the slash, so there is no tag and the image
  // is "host:5000/team/agent:latest". For "team/agent:v1", the repository is "team/agent" and the
  // tag is "v1".
  bool has_tag = colon != std::string_view::npos && (slash == std::string_view::npos || colon > slash);
  if (has_tag) {
    target.repository = std::string(ref.substr(0, colon));
    tag = ref.substr(colon + 1);
    target.image = std::string(ref);
  } else {
    target.repository = std::string(ref);
    target.image = target.repository + ":latest";
  }
  if (!valid_repository(target.repository) || (has_tag && !valid_tag(tag))) {
    throw error_msg("--push-to must be a valid Docker repository with an optional tag");
  }
  return target;
}

}  // namespace vyr::deploy
