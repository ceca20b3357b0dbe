/*
 * Builds ApiError causes from platform answers and turns a JSON body's "detail" into one readable
 * line: a text, joined validation messages, an object's message, or compact JSON.
 */
#include "quillmere/api_error.hpp"

#include "util/json.hpp"
#include "util/server_text.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vyr::quillmere {

namespace {

// One line with no indent; bytes that are not UTF-8 are replaced instead of throwing.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The message of one validation item, or none.
std::optional<std::string> validation_message(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  std::vector<std::string> location;
  // Strings and numbers of "loc" make the path: ["body", "config", "name"] gives "config.name" and
  // ["query", "items", 0] gives "items.0"; other elements are skipped.
  if (auto loc = item.find("loc"); loc != item.end() && loc->is_array()) {
    for (const auto& element : *loc) {
      std::string part;
      if (element.is_string()) {
        part = element.get<std::string>();
      } else if (element.is_number()) {
        part = compact(element);
      } else {
        continue;
      }
      // Leading "body" and "query" say where the field was sent, not which field it is.
      if (location.empty() && (part == "body" || part == "query")) continue;
      location.push_back(std::move(part));
    }
  }
  const std::string where = join(location, ".");
  auto type = item.find("type");
  // Both spellings of a missing-field type get the fixed message, whatever "msg" says.
  if (type != item.end() && type->is_string() && (*type == "missing" || *type == "value_error.missing")) {
    return where.empty() ? "Missing a required field" : "Missing required field '" + where + "'";
  }
  auto msg = item.find("msg");
  // An item without a text "msg" gives no message and is left out of the join.
  if (msg == item.end() || !msg->is_string()) return std::nullopt;
  if (where.empty()) return msg->get<std::string>();
  return "Invalid value for '" + where + "': " + msg->get<std::string>();
}

}  // namespace

std::string ApiError::message() const {
  return shown_server_text(m_detail) + " (HTTP " + std::to_string(m_status) + ")";
}

std::optional<ErrorCategory> ApiError::decided_category() const {
  if (m_status == 401) return ErrorCategory::Authentication;
  if (m_status == 403) return ErrorCategory::Permission;
  return ErrorCategory::Remote;
}

Error api_error(std::uint16_t status, std::string detail) {
  return Error(std::make_shared<ApiError>(status, std::move(detail)));
}

Error api_error_from_body(std::uint16_t status, std::string_view body) {
  if (auto detail = api_error_detail(body)) return api_error(status, std::move(*detail));
  // A body that is not JSON, or has no usable detail, is shown as raw text.
  if (!body.empty()) return api_error(status, utf8_lossy(body));
  return api_error(status, "the server sent no detail");
}

std::optional<std::string> api_error_detail(std::string_view body) {
  Json parsed;
  try {
    // The detail is only shown, so a byte that is not UTF-8 costs that character, not the detail.
    parsed = parse_json(utf8_lossy(body));
  } catch (const Error&) {
    return std::nullopt;
  }
  if (!parsed.is_object()) return std::nullopt;
  auto detail = parsed.find("detail");
  if (detail == parsed.end()) return std::nullopt;
  if (detail->is_string()) return detail->get<std::string>();
  if (detail->is_array()) {
    std::vector<std::string> messages;
    for (const auto& item : *detail) {
      if (auto message = validation_message(item)) messages.push_back(std::move(*message));
    }
    // When no item gives a message the result is none, so api_error_from_body falls back to the
    // raw body.
    if (messages.empty()) return std::nullopt;
    return join(messages, "; ");
  }
  if (detail->is_object()) {
    if (auto message = detail->find("message"); message != detail->end() && message->is_string()) {
      return message->get<std::string>();
    }
  }
  // Numbers, booleans, null and objects without a text "message" end here: a detail of 42 gives
  // "42".
  return compact(*detail);
}

}  // namespace vyr::quillmere
