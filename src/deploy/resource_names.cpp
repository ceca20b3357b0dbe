/*
 * Forms and recognises resource names from an owner and a digest. Each name is capped at a
 * character limit by shorten_resource_name. That function appends a hash of the full name when it
 * cuts, so two long owners sharing a beginning still get different names. The recognisers rebuild
 * their prefixes from the owner with the same builders, so a name formed here matches again only
 * if the owner and these constants stay the same. common_prefix combines the three snapshot
 * prefixes into one listing prefix.
 */
#include "deploy/resource_names.hpp"

#include "util/sha256.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vyr::deploy {

namespace {

// Overall cap for builder box names; the suffix's byte length is subtracted from it.
constexpr std::size_t kMaxNameChars = 63;
constexpr std::size_t kSetupOwnerChars = 39;
// The owner part of a base snapshot is 44 characters less the base word (34 for both words).
constexpr std::size_t kBaseOwnerBudget = 44;
constexpr std::string_view kSeparator = "--";
constexpr std::string_view kSetupWord = "setup-";
constexpr std::string_view kDockerBaseWord = "dockerbase";
constexpr std::string_view kSourceBaseWord = "sourcebase";
// A base snapshot name must end in exactly this many lower-case hex digits to be recognised.
constexpr std::size_t kDigestChars = 16;
// Managed sandbox names: "{owner}--{12 hex}" or "{owner}--{12 hex}-{8 hex}".
constexpr std::size_t kSandboxOwnerChars = 49;
constexpr std::size_t kShortSandboxOwnerChars = 40;
constexpr std::size_t kSandboxIdChars = 12;
constexpr std::size_t kSandboxSuffixChars = 8;

// The longest common beginning of two texts, cut at a character boundary of `a`.
std::string_view common_prefix(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t kept = 0;
  while (i < a.size()) {
    std::size_t len = utf8_sequence_length(a, i);
    // A zero length is taken as one byte so the loop always advances.
    if (len == 0) len = 1;
    if (i + len > b.size() || a.substr(i, len) != b.substr(i, len)) break;
    i += len;
    kept = i;
  }
  return a.substr(0, kept);
}

}  // namespace

bool is_lower_hex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string shorten_resource_name(std::string_view name, std::size_t limit) {
  // For example, with a limit of 39 a 50-character name becomes its first 30 characters, "-" and 8
  // hex digits: 39 in all.
  if (utf8_char_count(name) <= limit) return std::string(name);
  std::string out(utf8_prefix(name, limit - 9));
  out += '-';
  out += sha256_hex(name).substr(0, 8);
  return out;
}

std::string setup_snapshot_prefix(std::string_view owner) {
  return shorten_resource_name(owner, kSetupOwnerChars) + std::string(kSeparator) + std::string(kSetupWord);
}

std::string base_snapshot_prefix(std::string_view owner, std::string_view base_word) {
  std::size_t word_chars = utf8_char_count(base_word);
  // The budget is clamped to 0 when the word is longer than 44; both base words give 44 - 10 = 34.
  std::size_t budget = kBaseOwnerBudget > word_chars ? kBaseOwnerBudget - word_chars : 0;
  return shorten_resource_name(owner, budget) + std::string(kSeparator) + std::string(base_word) + "-";
}

std::string recipe_snapshot_name(std::string_view owner, std::string_view digest) {
  return setup_snapshot_prefix(owner) + std::string(digest);
}

std::string docker_base_snapshot_name(std::string_view owner, std::string_view digest) {
  return base_snapshot_prefix(owner, kDockerBaseWord) + std::string(digest);
}

std::string builder_box_name(std::string_view owner, std::string_view digest) {
  std::string suffix = std::string(kSeparator) + "bake-" + std::string(digest);
  // If the suffix alone reaches 63 bytes, the owner is dropped entirely.
  std::size_t keep = suffix.size() >= kMaxNameChars ? 0 : kMaxNameChars - suffix.size();
  return std::string(utf8_prefix(owner, keep)) + suffix;
}

std::string sandbox_registry_name(std::string_view owner) {
  return std::string(owner) + std::string(kSeparator) + "registry";
}

bool is_setup_snapshot_name(std::string_view name, std::string_view owner) {
  std::string prefix = setup_snapshot_prefix(owner);
  if (!name.starts_with(prefix)) return false;
  std::string_view rest = name.substr(prefix.size());
  // Only the tail after the prefix is tested for "--", since the owner part may itself contain it.
  // With owner "a", "a--setup-abc" matches and "a--setup-" does not.
  return !rest.empty() && rest.find(kSeparator) == std::string_view::npos;
}

bool is_base_snapshot_name(std::string_view name, std::string_view owner) {
  // Both base words are tried; a name only has to match one of them.
  for (std::string_view word : {kDockerBaseWord, kSourceBaseWord}) {
    std::string prefix = base_snapshot_prefix(owner, word);
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = name.substr(prefix.size());
    if (rest.size() == kDigestChars && is_lower_hex(rest)) return true;
  }
  return false;
}

std::string recipe_snapshot_list_prefix(std::string_view owner) {
  std::string setup = setup_snapshot_prefix(owner);
  std::string docker = base_snapshot_prefix(owner, kDockerBaseWord);
  std::string source = base_snapshot_prefix(owner, kSourceBaseWord);
  // The owner is shortened to 39 characters for setup but 34 for base names, so for long owners
  // the common part can stop inside the owner.
  std::string_view common = common_prefix(setup, docker);
  common = common_prefix(common, source);
  return std::string(common);
}

std::vector<std::string> sandbox_name_prefixes(std::string_view deployment_name) {
  std::vector<std::string> prefixes{shorten_resource_name(deployment_name, kSandboxOwnerChars) + std::string(kSeparator)};
  std::string shorter = shorten_resource_name(deployment_name, kShortSandboxOwnerChars) + std::string(kSeparator);
  // For names of at most 40 characters both shortenings are equal, so only one prefix is returned.
  if (shorter != prefixes.front()) prefixes.push_back(std::move(shorter));
  return prefixes;
}

bool is_managed_sandbox_name(std::string_view name, const std::vector<std::string>& prefixes) {
  for (const auto& prefix : prefixes) {
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = name.substr(prefix.size());
    // The id is the text up to the first "-", or all of the rest when there is none.
    std::string_view id = rest.substr(0, rest.find('-'));
    if (id.size() != kSandboxIdChars || !is_lower_hex(id)) continue;
    if (id.size() == rest.size()) return true;
    // The rest is longer than the id here, so position 12 holds the "-", and the suffix starts
    // just after it.
    std::string_view suffix = rest.substr(kSandboxIdChars + 1);
    if (suffix.size() == kSandboxSuffixChars && is_lower_hex(suffix)) return true;
  }
  return false;
}

// "latest" wins wherever it appears. Tags {" ", "v2", "latest"} give the bare name, while {" ",
// "v2"} give "name:v2". trim_ascii only tests for blankness; the tag is appended as stored.
std::string snapshot_reference(std::string_view name, const std::vector<std::string>& tags) {
  for (const auto& tag : tags) {
    if (tag == "latest") return std::string(name);
  }
  for (const auto& tag : tags) {
    if (!trim_ascii(tag).empty()) return std::string(name) + ":" + tag;
  }
  return std::string(name);
}

}  // namespace vyr::deploy
