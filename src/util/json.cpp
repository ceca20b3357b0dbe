#include "util/json.hpp"

#include <memory>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "util/error.hpp"
#include "util/server_text.hpp"

namespace vyr {

namespace {

// Objects with more members than this find a key through an index instead of a search.
constexpr std::size_t kIndexedFrom = 32;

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

// Builds the value from the parser's events. Nesting past kMaxJsonNesting is refused before
// it is built (growing an object copies its members, and a copy recurses as deep as the value
// goes), and a wide object finds its keys through an index (a search per key would make
// reading it quadratic). A repeated key keeps its first place and takes the last value.
class ValueBuilder {
 public:
  ValueBuilder(Json& root, const JsonReadOptions& options) : m_root(root), m_options(options) {}

  bool null() { return place(nullptr); }
  bool boolean(bool value) { return place(value); }
  bool number_integer(Json::number_integer_t value) { return place(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return place(value); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return place(value); }
  bool string(Json::string_t& value) { return place(value); }
  bool binary(Json::binary_t& value) { return place(std::move(value)); }
  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& key) {
    if (m_options.on_key) m_options.on_key(m_open.size(), key);
    OpenValue& object = m_open.back();
    // The members as the vector they are kept in.
    Json::object_t::Container& members = object.value->get_ref<Json::object_t&>();
    std::size_t at = 0;
    if (object.index) {
      auto found = object.index->find(key);
      at = found == object.index->end() ? members.size() : found->second;
    } else {
      while (at < members.size() && members[at].first != key) ++at;
    }
    if (at < members.size()) {
      if (m_options.unique_keys) {
        throw error_msg(fmt::format("duplicate field `{}`", shown_member_name(key)));
      }
    } else {
      members.emplace_back(key, nullptr);
      if (object.index) {
        object.index->emplace(key, at);
      } else if (members.size() > kIndexedFrom) {
        object.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
        for (std::size_t i = 0; i < members.size(); ++i) object.index->emplace(members[i].first, i);
      }
    }
    m_member = &members[at].second;
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t byte, const std::string&, const Exception& e) {
    if (!m_options.quote_input) throw error_msg(fmt::format("syntax error at byte {}", byte));
    throw error_msg(without_exception_tag(e.what()));
  }

 private:
  struct OpenValue {
    Json* value;
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
  };

  // Puts `value` where the parser is: the root, the next item of an array or the member
  // whose key was just read.
  template <class Value>
  Json* add(Value&& value) {
    if (m_open.empty()) {
      m_root = Json(std::forward<Value>(value));
      return &m_root;
    }
    Json& parent = *m_open.back().value;
    if (parent.is_array()) {
      auto& items = parent.get_ref<Json::array_t&>();
      items.emplace_back(std::forward<Value>(value));
      return &items.back();
    }
    *m_member = Json(std::forward<Value>(value));
    return m_member;
  }

  template <class Value>
  bool place(Value&& value) {
    add(std::forward<Value>(value));
    return true;
  }

  bool open(Json::value_t type) {
    if (m_open.size() == kMaxJsonNesting) {
      throw error_msg(fmt::format("arrays and objects nested more than {} levels deep", kMaxJsonNesting));
    }
    Json* value = add(type);
    m_open.push_back({value, nullptr});
    return true;
  }

  bool close() {
    m_open.pop_back();
    return true;
  }

  Json& m_root;
  const JsonReadOptions& m_options;
  // The arrays and objects the parser is inside, innermost last. Their addresses stay put: a
  // parent gets no new item while one of its items is open.
  std::vector<OpenValue> m_open;
  Json* m_member = nullptr;
};

}  // namespace

Json parse_json(std::string_view text, const JsonReadOptions& options) {
  Json value;
  ValueBuilder builder(value, options);
  Json::sax_parse(text.begin(), text.end(), &builder);
  return value;
}

Json parse_json_unique_keys(std::string_view text) {
  JsonReadOptions options;
  options.unique_keys = true;
  return parse_json(text, options);
}

std::string shown_member_name(std::string_view name) { return shown_server_text(name, LineBreaks::Escape); }

std::string dump_json_pretty(const Json& value) {
  try {
    return value.dump(2) + "\n";
  } catch (const nlohmann::json::exception& e) {
    throw error_msg(without_exception_tag(e.what()));
  }
}

}  // namespace vyr
