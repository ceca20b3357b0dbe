/*
 * Turns declared names into slugs and agent IDs into deployment names. normalize_name builds an
 * ASCII slug, then rebuilds it from a Unicode-lowered reading of the same text
 * (lower_for_cross_check), and refuses the name when the two differ.
 * deployment_name_for_environment validates the ID and, for development or staging, passes
 * "{id}-{environment}" through normalize_name.
 */
#include "compile/deployment_name.hpp"

#include <fmt/format.h>

#include "util/error.hpp"
#include "util/text.hpp"
#include "util/display_width.hpp"  // decode_utf8

namespace vyr::compile {

namespace {

bool is_ascii_alnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_lower_alnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The text lower-cased as full Unicode lower-casing does, kept only as far as the cross-check
// needs: ASCII letters lowered, and the two characters whose lower case holds ASCII letters
// (U+0130 gives "i" and a combining dot, U+212A KELVIN SIGN gives "k"). Every other character
// is outside a-z and 0-9 before and after lower-casing, which is all the check looks at.
std::u32string lower_for_cross_check(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = 0;
    pos += decode_utf8(text, pos, c);
    if (c >= 'A' && c <= 'Z') {
      out.push_back(c - 'A' + 'a');
    } else if (c == 0x130) {
      out.push_back('i');
      out.push_back(0x307);
    } else if (c == 0x212A) {
      out.push_back('k');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string trim_hyphens(std::string text) {
  auto first = text.find_first_not_of('-');
  if (first == std::string::npos) return "";
  auto last = text.find_last_not_of('-');
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string normalize_name(std::string_view text) {
  std::string slug;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    pos += decode_utf8(text, pos, cp);
    if (is_ascii_alnum(cp)) {
      char c = static_cast<char>(cp);
      slug.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    } else if (!slug.empty() && slug.back() != '-') {
      // A hyphen is added only after a kept character and never twice in a row, so the slug cannot
      // start with one; only a trailing hyphen needs removing below.
      slug.push_back('-');
    }
  }
  if (!slug.empty() && slug.back() == '-') slug.pop_back();
  if (slug.empty()) throw error_msg("name must contain at least one ASCII letter or digit");

  // Example of the cross-check: "İd" slugs to "d", because İ is dropped. Its lowered form "i",
  // U+0307, "d" builds the cross string "i-d", which does not match, so the name is refused as
  // ambiguous.
  std::string cross;
  bool previous_mapped = false;
  for (char32_t c : lower_for_cross_check(text)) {
    if (is_lower_alnum(c)) {
      cross.push_back(static_cast<char>(c));
      previous_mapped = false;
      continue;
    }
    // A run of other characters gives one hyphen, but each literal '-' gives its own. For example,
    // "a--b" slugs to "a-b" but its cross string is "a--b", so it is refused.
    if (c == '-' || !previous_mapped) cross.push_back('-');
    previous_mapped = true;
  }
  // The cross string can begin or end with hyphens, so it is trimmed before the comparison.
  if (trim_hyphens(cross) != slug) {
    throw error_msg(fmt::format("name {} is ambiguous after normalization; use {} explicitly", vyr::quoted(text), slug));
  }
  return slug;
}

std::string_view environment_name(AgentEnvironment environment) {
  switch (environment) {
    case AgentEnvironment::Development: return "development";
    case AgentEnvironment::Staging: return "staging";
    case AgentEnvironment::Production: return "production";
  }
  // Reached only for a value outside the three enumerators.
  return "production";
}

DeploymentName deployment_name_for_environment(std::string_view agent_id, std::optional<AgentEnvironment> environment) {
  if (!environment) return DeploymentName{std::string(agent_id), std::nullopt, std::nullopt};
  constexpr std::size_t kMaxLength = 63;
  // For example, "support-bot" passes, while "Support", "9bot" and "bot-" fail.
  bool valid = !agent_id.empty() && agent_id.size() <= kMaxLength && agent_id.front() >= 'a' &&
               agent_id.front() <= 'z' && is_lower_alnum(static_cast<unsigned char>(agent_id.back()));
  for (char c : agent_id) valid = valid && (is_lower_alnum(static_cast<unsigned char>(c)) || c == '-');
  if (!valid) {
    throw error_msg(fmt::format(
        "agent ID {} must be 1-{} lowercase letters, digits, or hyphens, start with a letter, and end with a letter or digit",
        vyr::quoted(agent_id), kMaxLength));
  }
  DeploymentName result{std::string(agent_id), std::string(agent_id), environment};
  if (*environment != AgentEnvironment::Production) {
    // Example: "support" under Staging gives the name "support-staging". Production keeps the name
    // equal to the ID.
    result.name = normalize_name(fmt::format("{}-{}", agent_id, environment_name(*environment)));
  }
  return result;
}

}  // namespace vyr::compile
