/*
 * Reads an optional numeric test setting from the environment, accepting only decimal digits that
 * parse completely and stay within max.
 */
#include "cli/test_setting.hpp"

#include <charconv>
#include <string>

#include "util/error.hpp"

namespace vyr::cli {

std::optional<std::uint64_t> test_setting(const Environment& env, const char* name, std::uint64_t max) {
  auto text = env.get_non_blank(name);
  if (!text) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The end check rejects trailing text such as "5s"; a sign, a leading space or overflow fails
  // inside from_chars.
  if (ec != std::errc() || end != text->data() + text->size() || value > max) {
    throw error_msg(std::string(name) + " must be a whole number up to " + std::to_string(max) + " (got " + *text + ")");
  }
  return value;
}

}  // namespace vyr::cli
