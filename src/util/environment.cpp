/*
 * Holds environment variables in a name-ordered map: from_process copies environ once, lookups
 * read the map, with returns an edited copy and leaves the original unchanged, and to_entries
 * renders the map for exec-style calls.
 */
#include "util/environment.hpp"

#include <cstring>

extern char** environ;

namespace vyr {

Environment Environment::from_process() {
  std::map<std::string, std::string> vars;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (!eq) continue;
    // Splits at the first "=", so "A=b=c" gives A with "b=c"; entries without one are skipped, and
    // a later duplicate name replaces an earlier one.
    vars.insert_or_assign(std::string(*e, static_cast<std::size_t>(eq - *e)), std::string(eq + 1));
  }
  return Environment(std::move(vars));
}

std::optional<std::string> Environment::get(std::string_view name) const {
  auto it = m_vars.find(std::string(name));
  if (it == m_vars.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Environment::get_non_blank(std::string_view name) const {
  auto value = get(name);
  if (!value) return std::nullopt;
  // Trims spaces, tabs, CR and LF from both ends: " x\n" gives "x", and an empty or all-blank
  // value gives none.
  auto first = value->find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  auto last = value->find_last_not_of(" \t\r\n");
  return value->substr(first, last - first + 1);
}

Environment Environment::with(std::string_view name, std::optional<std::string> value) const {
  Environment copy = *this;
  if (value) {
    copy.m_vars.insert_or_assign(std::string(name), std::move(*value));
  } else {
    copy.m_vars.erase(std::string(name));
  }
  return copy;
}

std::vector<std::string> Environment::to_entries() const {
  std::vector<std::string> entries;
  entries.reserve(m_vars.size());
  for (const auto& [k, v] : m_vars) entries.push_back(k + "=" + v);
  return entries;
}

}  // namespace vyr
