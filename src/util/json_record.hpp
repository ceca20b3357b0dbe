// Strict reading of JSON records: declared keys with their presence rules, unknown keys
// refused or ignored, and errors worded the way a typed JSON reader words them
// ("missing field `name`", "invalid type: integer `5`, expected a string").
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace vyr {

enum class Presence {
  // Must be there; null is a type error.
  Required,
  // May be absent or null; both read as none.
  Optional,
  // Absent takes the default; null is a type error.
  Defaulted,
};

struct JsonField {
  std::string_view key;
  Presence presence;
};

enum class UnknownKeys { Refuse, Ignore };

// One record read from a JSON object (members by key) or from a JSON array (elements in the
// declared key order). The value must outlive the record. Every accessor takes a declared key.
class JsonRecord {
 public:
  // Throws Error (no context phrase) when the value is neither an object nor an array
  // ("invalid type: string \"x\", expected struct {record_name}"), when an object holds an
  // undeclared key and unknown keys are refused ("unknown field `k`, expected one of `a`, `b`"),
  // or when an array is too short for a field that is not Defaulted ("invalid length 2,
  // expected struct {record_name} with 7 elements") or longer than the declared keys.
  JsonRecord(const Json& value, std::string_view record_name, std::span<const JsonField> fields,
             UnknownKeys unknown);

  // The member, or null when it is absent. A Required key that is absent throws
  // "missing field `{key}`"; a null that is not allowed throws the invalid-type error.
  const Json* member(std::string_view key) const;

  std::string string(std::string_view key) const;
  std::optional<std::string> optional_string(std::string_view key) const;
  bool boolean(std::string_view key, bool default_value = false) const;
  // An array of strings; an absent Defaulted (or Optional) key gives an empty list.
  std::vector<std::string> string_list(std::string_view key) const;
  std::optional<std::vector<std::string>> optional_string_list(std::string_view key) const;
  // An object of string values, ordered by key; absent gives an empty map.
  std::map<std::string, std::string> string_map(std::string_view key) const;
  // Any JSON value, copied; absent or null gives none.
  std::optional<Json> optional_value(std::string_view key) const;

 private:
  const JsonField& field(std::string_view key) const;

  const Json& m_value;
  std::string m_record_name;
  std::span<const JsonField> m_fields;
};

// "invalid type: {what the value is}, expected {expected}", the reader's type error.
std::string invalid_type_message(const Json& value, std::string_view expected);

}  // namespace vyr
