#include "util/toml_document.hpp"

#include <fmt/format.h>

#include "util/error.hpp"

namespace vyr {

toml::table parse_toml(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    throw error_msg(fmt::format("{} (line {}, column {})", e.description(), where.line, where.column));
  }
}

}  // namespace vyr
