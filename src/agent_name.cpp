/*
 * Checks agent names against the rule [a-zA-Z][a-zA-Z0-9_-]* using plain byte ranges, so the
 * locale never changes what counts as a letter.
 */
#include "agent_name.hpp"

#include <fmt/format.h>

#include "util/error.hpp"
#include "util/text.hpp"

namespace vyr {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_agent_name_char(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

}  // namespace

void validate_agent_name(std::string_view name, std::string_view where) {
  if (name.empty()) throw error_msg(fmt::format("agent `name` in {} must be a non-empty string", where));
  if (!is_ascii_letter(name.front())) {
    throw error_msg(fmt::format("agent `name` in {} must start with an ASCII letter (got {})", where, quoted(name)));
  }
  // The first character was checked above, so the loop starts at the second. A one-letter name
  // such as "a" passes with an empty loop.
  for (char c : name.substr(1)) {
    if (!is_agent_name_char(c)) {
      throw error_msg(fmt::format("agent `name` in {} must match [a-zA-Z][a-zA-Z0-9_-]* (got {})", where, quoted(name)));
    }
  }
}

}  // namespace vyr
