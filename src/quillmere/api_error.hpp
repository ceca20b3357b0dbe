// The error of a platform answer whose status is not 2xx, and how its detail is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace vyr::quillmere {

// Shown as "{detail} (HTTP {status})", the detail as shown_server_text gives it (secrets the run
// knows withheld, bounded, control characters escaped). Classifies
// a chain as Authentication for 401, Permission for 403 and Remote for any other status.
class ApiError : public Cause {
 public:
  ApiError(std::uint16_t status, std::string detail) : m_status(status), m_detail(std::move(detail)) {}
  std::string message() const override;
  std::optional<ErrorCategory> decided_category() const override;
  std::uint16_t status() const { return m_status; }
  // As the server sent it.
  const std::string& detail() const { return m_detail; }

 private:
  std::uint16_t m_status;
  std::string m_detail;
};

Error api_error(std::uint16_t status, std::string detail);

// The ApiError of an answer: its detail is api_error_detail of the body; else the body as text
// (invalid UTF-8 replaced) when there is one; else "the server sent no detail".
Error api_error_from_body(std::uint16_t status, std::string_view body);

// The "detail" member of a JSON body (ill-formed UTF-8 in it replaced by U+FFFD), as text: a
// text as it is; a list of validation items as their messages joined by "; " ("Missing required
// field 'config.name'", "Invalid value for 'limit': must be positive"); an object's text member
// "message", or the object as compact JSON; any other value as compact JSON. None when the body
// is not a JSON object with a "detail", or when no validation item gives a message.
std::optional<std::string> api_error_detail(std::string_view body);

}  // namespace vyr::quillmere
