#include "util/json.hpp"

#include "util/error.hpp"

namespace vyr {

namespace {

// "[json.exception.parse_error.101] parse error at line 1, ..." without the bracketed tag.
std::string without_exception_tag(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    auto close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

}  // namespace

Json parse_json(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    throw error_msg(without_exception_tag(e.what()));
  }
}

std::string dump_json_pretty(const Json& value) {
  try {
    return value.dump(2) + "\n";
  } catch (const nlohmann::json::exception& e) {
    throw error_msg(without_exception_tag(e.what()));
  }
}

}  // namespace vyr
