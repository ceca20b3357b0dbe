// An immutable snapshot of process environment variables, read once at start-up.
// Children receive an explicit copy (with overrides) instead of the live environment.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyr {

class Environment {
 public:
  Environment() = default;
  explicit Environment(std::map<std::string, std::string> vars) : m_vars(std::move(vars)) {}

  // Reads `environ` once. Call on the main thread before any other thread starts.
  static Environment from_process();

  // The raw value, or none when unset.
  std::optional<std::string> get(std::string_view name) const;
  // The value when set and non-blank after trimming spaces and tabs, else none.
  std::optional<std::string> get_non_blank(std::string_view name) const;
  bool has(std::string_view name) const { return get(name).has_value(); }

  // A copy with name set to value (or removed, for set(name, std::nullopt)).
  Environment with(std::string_view name, std::optional<std::string> value) const;
  Environment without(std::string_view name) const { return with(name, std::nullopt); }

  const std::map<std::string, std::string>& vars() const { return m_vars; }
  // "NAME=value" strings, for execve-style calls.
  std::vector<std::string> to_entries() const;

 private:
  std::map<std::string, std::string> m_vars;
};

}  // namespace vyr
