#include "util/json.hpp"

#include <set>
#include <vector>

#include <fmt/format.h>

#include "util/error.hpp"
#include "util/server_text.hpp"

namespace vyr {

namespace {

// "[json.exception.parse_error.101] parse error at line 1, ..." without the bracketed tag. The
// parser quotes the whole token it stopped in ("last read: ..."), which may be megabytes of the
// input, so the message is cut as any text of outside origin is.
std::string without_exception_tag(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    auto close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return shown_server_text(what);
}

}  // namespace

Json parse_json(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    throw error_msg(without_exception_tag(e.what()));
  }
}

Json parse_json_unique_keys(std::string_view text) {
  // Keys seen so far in each object that is open, innermost last.
  std::vector<std::set<std::string>> open_objects;
  auto refuse_duplicates = [&](int, nlohmann::json::parse_event_t event, Json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) {
      open_objects.emplace_back();
    } else if (event == Event::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    } else if (event == Event::key && !open_objects.empty()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (!open_objects.back().insert(key).second) {
        throw error_msg(fmt::format("duplicate field `{}`", shown_server_text(key)));
      }
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), refuse_duplicates);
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
