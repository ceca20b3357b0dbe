/*
 * Reads one JSON record by declared keys. The constructor checks the value's shape once, refusing
 * undeclared object keys and array lengths the fields cannot take. Every accessor then finds its
 * member through member(), which applies the field's presence rule, and then checks the value's
 * type. Errors are thrown with error_msg and worded by invalid_type_message and the helpers below.
 */
#include "util/json_record.hpp"

#include <fmt/format.h>

#include "util/error.hpp"
#include "util/text.hpp"

namespace vyr {

namespace {

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; "there are no fields" for none.
std::string expected_keys(std::span<const JsonField> fields) {
  if (fields.empty()) return "there are no fields";
  if (fields.size() == 1) return fmt::format("`{}`", fields[0].key);
  if (fields.size() == 2) return fmt::format("`{}` or `{}`", fields[0].key, fields[1].key);
  // Three keys a, b, c give "one of `a`, `b`, `c`".
  std::string text = "one of ";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text += ", ";
    text += fmt::format("`{}`", fields[i].key);
  }
  return text;
}

std::string what_value_is(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
    // Both integer kinds read as "integer"; dump() gives the number's JSON text, so 5 shows as
    // integer `5`.
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string: return fmt::format("string {}", vyr::quoted(value.get_ref<const std::string&>()));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "a value";
  }
}

const Json& require_string(const Json& value) {
  if (!value.is_string()) throw error_msg(invalid_type_message(value, "a string"));
  return value;
}

std::vector<std::string> strings_of(const Json& value) {
  if (!value.is_array()) throw error_msg(invalid_type_message(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.size());
  // One non-string item throws for the whole list; nothing partial is returned.
  for (const auto& item : value) out.push_back(require_string(item).get<std::string>());
  return out;
}

}  // namespace

std::string invalid_type_message(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", what_value_is(value), expected);
}

JsonRecord::JsonRecord(const Json& value, std::string_view record_name, std::span<const JsonField> fields,
                       UnknownKeys unknown)
    : m_value(value), m_record_name(record_name), m_fields(fields) {
  if (value.is_object()) {
    // Ignore skips the key check entirely; the value is then only known to be an object.
    if (unknown == UnknownKeys::Ignore) return;
    for (const auto& item : value.items()) {
      bool declared = false;
      // A linear scan of the declared fields for each member, so the check costs members times
      // fields.
      for (const auto& f : fields) declared = declared || f.key == item.key();
      if (!declared) {
        throw error_msg(fmt::format("unknown field `{}`, expected {}", item.key(), expected_keys(fields)));
      }
    }
    return;
  }
  if (value.is_array()) {
    // Every field past the array's end must be Defaulted. With three fields and a two-element
    // array, the third may only be Defaulted, and it then reads as absent.
    for (std::size_t i = value.size(); i < fields.size(); ++i) {
      if (fields[i].presence != Presence::Defaulted) {
        throw error_msg(fmt::format("invalid length {}, expected struct {} with {} elements", i, record_name,
                                    fields.size()));
      }
    }
    if (value.size() > fields.size()) {
      throw error_msg(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    }
    return;
  }
  throw error_msg(invalid_type_message(value, fmt::format("struct {}", record_name)));
}

// A linear search of the declared fields; the returned reference points into m_fields, which
// member() relies on.
const JsonField& JsonRecord::field(std::string_view key) const {
  for (const auto& f : m_fields) {
    if (f.key == key) return f;
  }
  // A programming error: every accessor names a declared key.
  throw error_msg(fmt::format("{} has no field `{}`", m_record_name, key));
}

const Json* JsonRecord::member(std::string_view key) const {
  const JsonField& f = field(key);
  const Json* found = nullptr;
  if (m_value.is_object()) {
    auto it = m_value.find(key);
    if (it != m_value.end()) found = &*it;
  } else {
    // An array record is indexed by the field's position in the declared span, found by pointer
    // difference from the span's start.
    auto index = static_cast<std::size_t>(&f - m_fields.data());
    if (index < m_value.size()) found = &m_value[index];
  }
  if (!found) {
    // Optional and Defaulted fields that are absent read as none, and the accessor supplies the
    // default.
    if (f.presence == Presence::Required) throw error_msg(fmt::format("missing field `{}`", key));
    return nullptr;
  }
  // Null is none only for Optional. For Required and Defaulted it is returned, the typed accessors
  // then refuse it as the wrong type, and optional_value returns it as is.
  if (found->is_null() && f.presence == Presence::Optional) return nullptr;
  return found;
}

std::string JsonRecord::string(std::string_view key) const {
  const Json* v = member(key);
  // An absent non-Required key gives an empty string, the same result as a present "".
  if (!v) return "";
  return require_string(*v).get<std::string>();
}

std::optional<std::string> JsonRecord::optional_string(std::string_view key) const {
  const Json* v = member(key);
  if (!v) return std::nullopt;
  return require_string(*v).get<std::string>();
}

bool JsonRecord::boolean(std::string_view key, bool default_value) const {
  const Json* v = member(key);
  // Also taken for an absent Optional key or an Optional null.
  if (!v) return default_value;
  if (!v->is_boolean()) throw error_msg(invalid_type_message(*v, "a boolean"));
  return v->get<bool>();
}

std::vector<std::string> JsonRecord::string_list(std::string_view key) const {
  const Json* v = member(key);
  if (!v) return {};
  return strings_of(*v);
}

std::optional<std::vector<std::string>> JsonRecord::optional_string_list(std::string_view key) const {
  const Json* v = member(key);
  if (!v) return std::nullopt;
  return strings_of(*v);
}

std::map<std::string, std::string> JsonRecord::string_map(std::string_view key) const {
  const Json* v = member(key);
  if (!v) return {};
  if (!v->is_object()) throw error_msg(invalid_type_message(*v, "a map"));
  std::map<std::string, std::string> out;
  for (const auto& item : v->items()) out[item.key()] = require_string(item.value()).get<std::string>();
  return out;
}

std::optional<Json> JsonRecord::optional_value(std::string_view key) const {
  const Json* v = member(key);
  if (!v) return std::nullopt;
  return *v;
}

}  // namespace vyr
