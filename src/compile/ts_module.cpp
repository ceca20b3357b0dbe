/*
 * Parses TypeScript or TSX source with tree-sitter under a time limit into a TsModule that owns
 * the label, source and tree, and hands out TsNode views that read their text from that shared
 * source. format_parse_errors walks the tree once in preorder. It gathers error and missing nodes,
 * literals strict code refuses and stray commas, sorts them by offset, and throws on the first
 * with its line and column and a count of the rest. The remaining functions query a module's
 * top-level statements: declarators, exports, const bindings, import aliases, object properties,
 * array elements and call arguments.
 */
#include "compile/ts_module.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "compile/ts_literals.hpp"
#include "util/error.hpp"
#include "util/utf8.hpp"
#include "util/display_width.hpp"  // decode_utf8, append_utf8

// Grammar entry points; the TSX one is used for labels ending in ".tsx".
extern "C" const TSLanguage* tree_sitter_typescript();
extern "C" const TSLanguage* tree_sitter_tsx();

namespace vyr::compile {

// Every TsNode keeps a pointer to this struct and reads its text from `source`. It lives on the
// heap behind TsModule's unique_ptr, so its address survives moving the module. The destructor
// frees the tree.
struct TsModuleData {
  std::string label;
  std::string source;
  TSTree* tree = nullptr;
  ~TsModuleData() {
    if (tree) ts_tree_delete(tree);
  }
};

namespace {

// Extras and the hash-bang line count as comments; the child listings below skip them.
bool is_comment(TSNode node) { return ts_node_is_extra(node) || std::strcmp(ts_node_type(node), "hash_bang_line") == 0; }

// Calls fn for each child (named_only: named children only), comments skipped.
template <class F>
void for_each_child(TSNode node, bool named_only, F&& fn) {
  // Leaves and null nodes return before any cursor is created.
  if (ts_node_is_null(node) || ts_node_child_count(node) == 0) return;
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      TSNode child = ts_tree_cursor_current_node(&cursor);
      // `continue` in a do-while jumps to the condition, so the cursor still moves on to the next
      // sibling.
      if (is_comment(child)) continue;
      if (named_only && !ts_node_is_named(child)) continue;
      fn(child);
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
}

// Descend enters the children, SkipChildren moves on to the next sibling, and Stop ends the walk.
enum class Visit { Descend, SkipChildren, Stop };

// Visits the subtree of `root` depth-first in document order; `visit(node, parent)` decides per
// node. The parent (null for `root`) comes from the walk itself: asking the tree for a node's
// parent costs a descent from the root, which over a deep tree made the walk quadratic.
template <class F>
void preorder(TSNode root, F&& visit) {
  // The cursor is rooted at `root`, so goto_parent fails once it is back there, which ends the
  // walk without leaving the subtree.
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  // Mirrors the cursor's depth: a node is pushed on descending and popped on each climb, so back()
  // is the current node's parent.
  std::vector<TSNode> ancestors;
  for (;;) {
    TSNode node = ts_tree_cursor_current_node(&cursor);
    auto decision = visit(node, ancestors.empty() ? TSNode{} : ancestors.back());
    if (decision == Visit::Stop) break;
    // Descend on a leaf fails to find a first child and falls through to the sibling search, just
    // as SkipChildren does.
    if (decision == Visit::Descend && ts_tree_cursor_goto_first_child(&cursor)) {
      ancestors.push_back(node);
      continue;
    }
    bool advanced = false;
    // Climbs until some ancestor has a next sibling; it exits without advancing only at the root.
    while (!advanced) {
      if (ts_tree_cursor_goto_next_sibling(&cursor)) {
        advanced = true;
      } else if (ts_tree_cursor_goto_parent(&cursor)) {
        ancestors.pop_back();
      } else {
        break;
      }
    }
    if (!advanced) break;
  }
  ts_tree_cursor_delete(&cursor);
}

struct ParseError {
  std::size_t offset = 0;
  std::string message;
};

// The text of the first token of an error node, shortened for a message.
std::string first_token_text(const std::string& source, TSNode node) {
  std::string found;
  // The first leaf that spans any text.
  preorder(node, [&](TSNode current, TSNode) {
    // Zero-width leaves, such as missing tokens, are passed over so that the message names real
    // text.
    if (ts_node_child_count(current) == 0 && ts_node_end_byte(current) > ts_node_start_byte(current)) {
      found = source.substr(ts_node_start_byte(current), ts_node_end_byte(current) - ts_node_start_byte(current));
      return Visit::Stop;
    }
    return Visit::Descend;
  });
  // The text is cut at the first line break to keep the message on one line.
  auto line_end = found.find_first_of("\r\n");
  if (line_end != std::string::npos) found.resize(line_end);
  constexpr std::size_t kMaxCodePoints = 40;
  std::string shortened;
  std::size_t count = 0;
  // Counts code points, not bytes, so no character is split. A 50-character token gives its first
  // 40 and an ellipsis; one of exactly 40 leaves the loop before the check and gets no ellipsis.
  for (std::size_t pos = 0; pos < found.size(); ++count) {
    if (count == kMaxCodePoints) {
      shortened += "…";
      break;
    }
    char32_t cp = 0;
    pos += decode_utf8(found, pos, cp);
    append_utf8(shortened, cp);
  }
  return shortened;
}

// Named missing nodes read as "missing identifier"; anonymous tokens are quoted, as in "missing
// `;`".
std::string missing_message(TSNode node) {
  if (ts_node_is_named(node)) return fmt::format("missing {}", ts_node_type(node));
  return fmt::format("missing `{}`", ts_node_type(node));
}

// A template that is the `arguments` field of a call is tagged; check_literal does not decode its
// chunks.
bool is_tagged_template(TSNode node, TSNode parent) {
  if (ts_node_is_null(parent) || std::strcmp(ts_node_type(parent), "call_expression") != 0) return false;
  // 9 is the length of "arguments".
  TSNode arguments = ts_node_child_by_field_name(parent, "arguments", 9);
  return ts_node_eq(arguments, node);
}

// Literals whose escapes or digits strict code refuses, which the grammar lets through.
void check_literal(const std::string& source, TSNode node, TSNode parent, std::vector<ParseError>& errors) {
  // Only named nodes can be numbers, strings or templates; anonymous tokens return here.
  if (!ts_node_is_named(node)) return;
  const char* type = ts_node_type(node);
  const std::size_t start = ts_node_start_byte(node);
  std::string_view text(source.data() + start, ts_node_end_byte(node) - start);
  if (std::strcmp(type, "number") == 0) {
    NumericLiteral value;
    if (auto error = parse_numeric_literal(text, value)) errors.push_back({start, error->message});
  } else if (std::strcmp(type, "string") == 0) {
    // JSX attribute strings hold no escapes.
    if (!ts_node_is_null(parent) && std::strcmp(ts_node_type(parent), "jsx_attribute") == 0) return;
    // A node shorter than its two quotes has no body to decode.
    if (text.size() < 2) return;
    std::string scratch;
    // The decoder's offset is relative to the body, so start + 1 maps it back: offset 3 in a
    // string starting at byte 10 is reported at 14.
    if (auto error = decode_string_body(text.substr(1, text.size() - 2), StringLiteralKind::Quoted, scratch)) {
      errors.push_back({start + 1 + error->offset, error->message});
    }
  } else if (std::strcmp(type, "template_string") == 0 && !is_tagged_template(node, parent)) {
    // Decode each stretch between the delimiters and substitutions.
    std::size_t chunk_start = start + 1;
    auto check_chunk = [&](std::size_t end) {
      // Empty chunks, as between `${a}${b}`, are skipped.
      if (end <= chunk_start) return;
      std::string scratch;
      if (auto error = decode_string_body(std::string_view(source).substr(chunk_start, end - chunk_start),
                                          StringLiteralKind::Template, scratch)) {
        errors.push_back({chunk_start + error->offset, error->message});
      }
    };
    // Each substitution ends the current chunk where it starts, and the next chunk begins after
    // its closing brace.
    for_each_child(node, true, [&](TSNode child) {
      if (std::strcmp(ts_node_type(child), "template_substitution") == 0) {
        check_chunk(ts_node_start_byte(child));
        chunk_start = ts_node_end_byte(child);
      }
    });
    // The last chunk stops before the closing backquote; a node only one byte long gives an empty
    // chunk.
    check_chunk(ts_node_end_byte(node) > start + 1 ? ts_node_end_byte(node) - 1 : chunk_start);
  }
}

// The grammar accepts stray commas in object literals, object patterns and argument lists
// (`{a,,b}`, `f(,a)`), which JavaScript refuses.
void check_stray_commas(TSNode node, std::vector<ParseError>& errors) {
  const char* type = ts_node_type(node);
  if (std::strcmp(type, "object") != 0 && std::strcmp(type, "object_pattern") != 0 &&
      std::strcmp(type, "arguments") != 0) {
    return;
  }
  // Starting true makes a comma right after the opener an error (`f(,a)`), and a second comma in a
  // row an error too (`{a,,b}`). A trailing comma in `{a,}` passes, because the closing brace
  // clears the flag.
  bool after_separator = true;
  bool first = true;
  for_each_child(node, false, [&](TSNode child) {
    if (first) {
      first = false;  // the opening brace or parenthesis
      return;
    }
    if (!ts_node_is_named(child) && std::strcmp(ts_node_type(child), ",") == 0) {
      if (after_separator) errors.push_back({ts_node_start_byte(child), "unexpected `,`"});
      after_separator = true;
    } else {
      after_separator = false;
    }
  });
}

// An error node that runs to the end of the source with brackets left open is a module that
// ends too soon (an unclosed `defineCindral({`): the parser wraps the whole unfinished statement,
// so its first token is no help. The closer of the innermost open bracket is what is missing,
// right after the node's last token.
std::optional<ParseError> unclosed_at_end(const std::string& source, TSNode error) {
  const std::size_t end = ts_node_end_byte(error);
  // Applies only when nothing but whitespace follows the error node.
  if (source.find_first_not_of(" \t\r\n", end) != std::string::npos) return std::nullopt;
  std::vector<std::string_view> closers;
  bool balanced_so_far = true;
  preorder(error, [&](TSNode node, TSNode) {
    // Inner nodes are descended into; only leaves are inspected.
    if (ts_node_child_count(node) != 0) return Visit::Descend;
    // Named leaves that are present hold no bracket. A missing closer is still read, so a bracket
    // the parser already closed as missing does not count as open.
    if (ts_node_is_named(node) && !ts_node_is_missing(node)) return Visit::SkipChildren;
    std::string_view token = ts_node_type(node);
    if (token == "(") {
      closers.push_back(")");
    } else if (token == "[") {
      closers.push_back("]");
    } else if (token == "{" || token == "${") {
      closers.push_back("}");
    } else if (token == ")" || token == "]" || token == "}") {
      // A closer that does not match the innermost opener means brackets do not explain the error,
      // so the walk stops and the generic message is used.
      if (closers.empty() || closers.back() != token) {
        balanced_so_far = false;
        return Visit::Stop;
      }
      closers.pop_back();
    }
    return Visit::SkipChildren;
  });
  // With `f({a: 1` at the end of the source, the openers leave [")", "}"], giving "missing `}`" at
  // the node's end.
  if (!balanced_so_far || closers.empty()) return std::nullopt;
  return ParseError{end, fmt::format("missing `{}`", closers.back())};
}

// Every syntax error in document order: error and missing nodes, and refused literals.
std::vector<ParseError> collect_parse_errors(const std::string& source, TSNode root) {
  std::vector<ParseError> errors;
  preorder(root, [&](TSNode node, TSNode parent) {
    // (TSSymbol)-1 is tree-sitter's error symbol; the type check catches ERROR nodes as well.
    if (ts_node_symbol(node) == static_cast<TSSymbol>(-1) || std::strcmp(ts_node_type(node), "ERROR") == 0) {
      if (auto unclosed = unclosed_at_end(source, node)) {
        errors.push_back(std::move(*unclosed));
        // Errors nested inside an error node are not reported separately, so each error region
        // yields one entry.
        return Visit::SkipChildren;
      }
      auto token = first_token_text(source, node);
      // An error node with no text-bearing leaf has nothing to quote, so it reads as an end of
      // input.
      errors.push_back({ts_node_start_byte(node), token.empty() ? std::string("unexpected end of input")
                                                                : fmt::format("unexpected `{}`", escape_control_chars(token))});
      return Visit::SkipChildren;
    }
    if (ts_node_is_missing(node)) {
      errors.push_back({ts_node_start_byte(node), missing_message(node)});
      return Visit::SkipChildren;
    }
    // Runs on every node outside error regions.
    check_literal(source, node, parent, errors);
    check_stray_commas(node, errors);
    return Visit::Descend;
  });
  // Document order is not offset order. A template reports errors in its later chunks before its
  // substitutions' children are visited. A stable sort keeps discovery order for equal offsets.
  std::stable_sort(errors.begin(), errors.end(),
                   [](const ParseError& a, const ParseError& b) { return a.offset < b.offset; });
  return errors;
}

// Tree-sitter input callback. It hands over the rest of the source from byte_index in one chunk,
// and a zero length at or past the end ends the input.
const char* read_source(void* payload, uint32_t byte_index, TSPoint, uint32_t* bytes_read) {
  const auto& source = *static_cast<const std::string*>(payload);
  if (byte_index >= source.size()) {
    *bytes_read = 0;
    return "";
  }
  *bytes_read = static_cast<uint32_t>(source.size() - byte_index);
  return source.data() + byte_index;
}

// Called by the parser every few hundred steps; true ends the parse.
bool past_deadline(TSParseState* state) {
  // The payload points at the deadline in Parser::parse, which outlives the parse call.
  return std::chrono::steady_clock::now() >= *static_cast<const std::chrono::steady_clock::time_point*>(state->payload);
}

// Owns one TSParser set to one language, so it cannot be copied.
class Parser {
 public:
  explicit Parser(const TSLanguage* language) : m_parser(ts_parser_new()) { ts_parser_set_language(m_parser, language); }
  ~Parser() { ts_parser_delete(m_parser); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  // The tree, or null when the parse did not finish within the time limit.
  TSTree* parse(const std::string& source, std::chrono::milliseconds time_limit) {
    auto deadline = std::chrono::steady_clock::now() + time_limit;
    // TSInput's payload is void*; read_source only reads through it.
    TSInput input{const_cast<std::string*>(&source), read_source, TSInputEncodingUTF8, nullptr};
    TSTree* tree = ts_parser_parse_with_options(m_parser, nullptr, input, TSParseOptions{&deadline, past_deadline});
    // A parse that was stopped would otherwise resume with the next source.
    if (!tree) ts_parser_reset(m_parser);
    return tree;
  }

 private:
  TSParser* m_parser;
};

}  // namespace

// A null node has an empty type, so comparisons on it fail instead of touching the tree.
std::string_view TsNode::type() const { return null() ? std::string_view() : std::string_view(ts_node_type(m_raw)); }

std::string_view TsNode::text() const {
  if (null()) return {};
  const auto& source = m_module->source;
  // Both ends are clamped to the source, and end <= start gives an empty view.
  auto start = std::min<std::size_t>(ts_node_start_byte(m_raw), source.size());
  auto end = std::min<std::size_t>(ts_node_end_byte(m_raw), source.size());
  return std::string_view(source).substr(start, end > start ? end - start : 0);
}

TsNode TsNode::field(std::string_view name) const {
  if (null()) return {};
  // The name is passed with its length, so a string_view without a terminator works.
  TSNode child = ts_node_child_by_field_name(m_raw, name.data(), static_cast<uint32_t>(name.size()));
  if (ts_node_is_null(child)) return {};
  return TsNode(child, m_module);
}

std::vector<TsNode> TsNode::children() const {
  std::vector<TsNode> out;
  if (!null()) for_each_child(m_raw, false, [&](TSNode child) { out.emplace_back(child, m_module); });
  return out;
}

std::vector<TsNode> TsNode::named_children() const {
  std::vector<TsNode> out;
  if (!null()) for_each_child(m_raw, true, [&](TSNode child) { out.emplace_back(child, m_module); });
  return out;
}

// Indexes named children instead of listing them all, so it stops at the first one that is not a
// comment.
TsNode TsNode::first_named_child() const {
  if (null()) return {};
  for (uint32_t i = 0, n = ts_node_named_child_count(m_raw); i < n; ++i) {
    TSNode child = ts_node_named_child(m_raw, i);
    if (!is_comment(child)) return TsNode(child, m_module);
  }
  return {};
}

// Only anonymous children count, so "default" matches the keyword token and never an identifier.
bool TsNode::has_token(std::string_view token) const {
  bool found = false;
  if (!null()) {
    for_each_child(m_raw, false, [&](TSNode child) {
      if (!ts_node_is_named(child) && token == ts_node_type(child)) found = true;
    });
  }
  return found;
}

TsModule::TsModule(std::unique_ptr<TsModuleData> data) : m_data(std::move(data)) {
  // The top-level statements are listed once, without comments, and kept for later queries.
  root().named_children().swap(m_statements);
}
TsModule::TsModule(TsModule&&) noexcept = default;
TsModule& TsModule::operator=(TsModule&&) noexcept = default;
TsModule::~TsModule() = default;

const std::string& TsModule::label() const { return m_data->label; }
const std::string& TsModule::source() const { return m_data->source; }
TsNode TsModule::root() const { return TsNode(ts_tree_root_node(m_data->tree), m_data.get()); }

namespace {

std::string duration_text(std::chrono::milliseconds duration) {
  // Whole seconds print as seconds: 2000 gives "2 s", while 1500 gives "1500 ms" and 0 gives "0
  // ms".
  if (duration.count() > 0 && duration.count() % 1000 == 0) return fmt::format("{} s", duration.count() / 1000);
  return fmt::format("{} ms", duration.count());
}

std::unique_ptr<TsModuleData> parse_module_data(std::string label, std::string source,
                                                std::chrono::milliseconds time_limit) {
  // One parser per grammar per thread, reused across calls; the reset after a timeout keeps reuse
  // sound.
  static thread_local Parser typescript(tree_sitter_typescript());
  static thread_local Parser tsx(tree_sitter_tsx());
  auto data = std::make_unique<TsModuleData>();
  data->label = std::move(label);
  data->source = std::move(source);
  // Tree-sitter byte offsets are 32-bit, as read_source's uint32_t shows, so larger sources are
  // refused.
  if (data->source.size() > UINT32_MAX) {
    throw error_msg(fmt::format("failed to parse {}: the module is too large", data->label));
  }
  data->tree = (data->label.ends_with(".tsx") ? tsx : typescript).parse(data->source, time_limit);
  if (!data->tree) {
    throw error_msg(fmt::format("failed to parse {}: parsing took longer than {}", data->label,
                                duration_text(time_limit)));
  }
  return data;
}

}  // namespace

// Returns the tree even when it holds errors; it throws only on size or timeout.
TsModule parse_module_ignoring_errors(std::string label, std::string source, std::chrono::milliseconds time_limit) {
  return TsModule(parse_module_data(std::move(label), std::move(source), time_limit));
}

// Returns the module only when no error is found; otherwise it throws.
TsModule format_parse_errors(std::string label, std::string source, std::chrono::milliseconds time_limit) {
  auto data = parse_module_data(std::move(label), std::move(source), time_limit);

  auto errors = collect_parse_errors(data->source, ts_tree_root_node(data->tree));
  if (errors.empty()) return TsModule(std::move(data));

  const auto& first = errors.front();
  std::size_t line = 1;
  std::size_t column = 1;
  const std::string& text = data->source;
  for (std::size_t pos = 0; pos < first.offset && pos < text.size();) {
    if (text[pos] == '\n') {
      ++line;
      column = 1;
      ++pos;
    } else {
      ++column;
      char32_t cp = 0;
      pos += decode_utf8(text, pos, cp);
    }
  }
  auto message = fmt::format("failed to parse {}:{}:{}: {}", data->label, line, column, first.message);
  if (errors.size() > 1) {
    auto more = errors.size() - 1;
    // One extra gives "(and 1 more error)", three give "(and 3 more errors)".
    message += fmt::format(" (and {} more error{})", more, more == 1 ? "" : "s");
  }
  throw error_msg(std::move(message));
}

// Unwraps `export const x = 1` so it reads like `const x = 1`; other statements give a null node.
TsNode variable_declaration_of(TsNode statement) {
  if (statement.is("lexical_declaration") || statement.is("variable_declaration")) return statement;
  if (statement.is("export_statement")) {
    auto declaration = statement.field("declaration");
    if (declaration.is("lexical_declaration") || declaration.is("variable_declaration")) return declaration;
  }
  return {};
}

std::vector<TsNode> declarators_of(TsNode declaration) {
  std::vector<TsNode> out;
  for (auto child : declaration.named_children()) {
    if (child.is("variable_declarator")) out.push_back(child);
  }
  return out;
}

// Destructuring patterns have no single name, so they give nullopt.
std::optional<std::string_view> declarator_name(TsNode declarator) {
  auto name = declarator.field("name");
  if (!name.is("identifier")) return std::nullopt;
  return name.text();
}

// Only top-level statements are searched; declarators nested in functions are not included.
std::vector<TsNode> top_level_declarators(const std::vector<TsNode>& statements) {
  std::vector<TsNode> out;
  for (auto statement : statements) {
    auto declaration = variable_declaration_of(statement);
    if (!declaration) continue;
    for (auto declarator : declarators_of(declaration)) out.push_back(declarator);
  }
  return out;
}

namespace {

// The name an export-list entry exports, or that an import names: identifier or string literal.
std::string module_export_name(TsNode node) {
  // A string entry such as `export { a as "b c" }` is decoded to its value.
  if (node.is("string")) return string_literal_value(node.text());
  return std::string(node.text());
}

// Calls fn(specifier, exported name) for every entry of the export lists of a statement.
template <class F>
void for_each_export_entry(TsNode statement, F&& fn) {
  if (!statement.is("export_statement")) return;
  for (auto child : statement.named_children()) {
    if (!child.is("export_clause")) continue;
    for (auto specifier : child.named_children()) {
      if (!specifier.is("export_specifier")) continue;
      auto alias = specifier.field("alias");
      // The alias is the exported name when present: `export { a as b }` exports b.
      fn(specifier, module_export_name(alias ? alias : specifier.field("name")));
    }
  }
}

}  // namespace

bool module_exports_name(const std::vector<TsNode>& statements, std::string_view name) {
  for (auto statement : statements) {
    if (!statement.is("export_statement")) continue;
    // `export default` declarations are passed over here; their export lists are still checked
    // below.
    if (!statement.has_token("default")) {
      auto declaration = statement.field("declaration");
      if (declaration.is("lexical_declaration") || declaration.is("variable_declaration")) {
        for (auto declarator : declarators_of(declaration)) {
          if (declarator_name(declarator) == name) return true;
        }
      } else if (declaration.is("function_declaration") || declaration.is("generator_function_declaration") ||
                 declaration.is("class_declaration") || declaration.is("abstract_class_declaration")) {
        if (declaration.field("name").text() == name) return true;
      }
    }
    bool found = false;
    // The callback has no early exit, so `found` latches once set.
    for_each_export_entry(statement, [&](TsNode, const std::string& exported) { found = found || exported == name; });
    if (found) return true;
  }
  return false;
}

bool has_default_export(const std::vector<TsNode>& statements) {
  for (auto statement : statements) {
    if (!statement.is("export_statement")) continue;
    // Matches `export default ...` as well as an entry such as `export { x as default }`.
    if (statement.has_token("default")) return true;
    bool found = false;
    for_each_export_entry(statement, [&](TsNode, const std::string& exported) { found = found || exported == "default"; });
    if (found) return true;
  }
  return false;
}

ConstBindings collect_const_bindings(const std::vector<TsNode>& statements) {
  ConstBindings bindings;
  for (auto declarator : top_level_declarators(statements)) {
    auto name = declarator_name(declarator);
    auto value = declarator.field("value");
    // insert_or_assign lets a later declaration of a name replace an earlier one; values are
    // stored with their wrappers stripped.
    if (name && value) bindings.insert_or_assign(std::string(*name), strip_expression_wrappers(value));
  }
  return bindings;
}

TsNode find_exported_initializer(const std::vector<TsNode>& statements, const ConstBindings& bindings,
                                 std::string_view name) {
  // A directly declared name wins, checked by the first such declarator. Without an initializer it
  // gives a null node and searches no further.
  for (auto declarator : top_level_declarators(statements)) {
    if (declarator_name(declarator) != name) continue;
    auto value = declarator.field("value");
    return value ? strip_expression_wrappers(value) : TsNode();
  }
  for (auto statement : statements) {
    // Re-exports with a `from` source name another module's bindings, so they are skipped.
    if (!statement.is("export_statement") || statement.field("source")) continue;
    std::optional<std::string> local;
    for_each_export_entry(statement, [&](TsNode specifier, const std::string& exported) {
      // Maps the first matching exported name back to its local name. With `const a = {...};
      // export { a as b }`, looking up b returns a's initializer.
      if (!local && exported == name) local = module_export_name(specifier.field("name"));
    });
    if (local) {
      auto it = bindings.find(*local);
      return it == bindings.end() ? TsNode() : it->second;
    }
  }
  return {};
}

TsNode strip_expression_wrappers(TsNode expression) {
  // Peels nested wrappers one at a time: `((x as T))!` reduces to x.
  while (expression.is("parenthesized_expression") || expression.is("as_expression") ||
         expression.is("satisfies_expression") || expression.is("non_null_expression")) {
    expression = expression.first_named_child();
  }
  return expression;
}

ImportAliases managed_import_aliases(const std::vector<TsNode>& statements, std::string_view name, BareName bare) {
  ImportAliases result;
  // A counted bare name matches a callee even without an import.
  if (bare == BareName::Counted) result.aliases.emplace(name);
  for (auto statement : statements) {
    if (!statement.is("import_statement")) continue;
    auto source = statement.field("source");
    // Namespace imports are recorded only for sources whose decoded text contains the substring
    // searched for here.
    bool managed = source && string_literal_value(source.text()).find("managed-cindrals") != std::string::npos;
    for (auto clause : statement.named_children()) {
      if (!clause.is("import_clause")) continue;
      for (auto part : clause.named_children()) {
        if (part.is("named_imports")) {
          for (auto specifier : part.named_children()) {
            if (!specifier.is("import_specifier")) continue;
            auto imported = specifier.field("name");
            if (module_export_name(imported) != name) continue;
            auto alias = specifier.field("alias");
            // Records the local binding: the alias if the import is renamed, else the imported
            // name.
            result.aliases.emplace(alias ? alias.text() : imported.text());
          }
        } else if (part.is("namespace_import") && managed) {
          if (auto local = part.first_named_child()) result.namespaces.emplace(local.text());
        }
      }
    }
  }
  return result;
}

bool callee_matches(TsNode callee, const ImportAliases& imports, std::string_view name) {
  // A bare callee must be a recorded alias. `ns.name(...)` needs the property to equal name and
  // the object to be a recorded namespace.
  if (callee.is("identifier")) return imports.aliases.count(callee.text()) > 0;
  if (callee.is("member_expression")) {
    auto object = callee.field("object");
    return callee.field("property").text() == name && object.is("identifier") &&
           imports.namespaces.count(object.text()) > 0;
  }
  return false;
}

std::optional<std::string> static_string_value(TsNode expression) {
  if (expression.is("string")) return string_literal_value(expression.text());
  // A template with any substitution has no static value.
  if (expression.is("template_string")) {
    for (auto child : expression.named_children()) {
      if (child.is("template_substitution")) return std::nullopt;
    }
    return string_literal_value(expression.text());
  }
  return std::nullopt;
}

namespace {

std::optional<std::string> fixed_key_name(TsNode key) {
  // These keys are kept exactly as written; a number key such as 0x10 is not normalised.
  if (key.is("property_identifier") || key.is("private_property_identifier") || key.is("number")) {
    return std::string(key.text());
  }
  if (key.is("string")) return string_literal_value(key.text());
  if (key.is("computed_property_name")) {
    auto inner = key.first_named_child();
    // A computed `[null]` key becomes "null"; other computed keys need a static string value.
    if (inner.is("number")) return std::string(inner.text());
    if (inner.is("null")) return std::string("null");
    return static_string_value(inner);
  }
  return std::nullopt;
}

}  // namespace

std::vector<ObjectProperty> object_properties(TsNode object) {
  std::vector<ObjectProperty> out;
  for (auto child : object.named_children()) {
    ObjectProperty property;
    property.node = child;
    if (child.is("pair")) {
      property.key = fixed_key_name(child.field("key"));
      // Marks keys written in brackets, even when their name could be resolved.
      property.computed = child.field("key").is("computed_property_name");
      property.value = child.field("value");
    } else if (child.is("shorthand_property_identifier")) {
      property.key = std::string(child.text());
      // The value of a shorthand `{a}` is the identifier node itself.
      property.value = child;
    } else if (child.is("method_definition")) {
      property.key = fixed_key_name(child.field("name"));
      property.computed = child.field("name").is("computed_property_name");
      property.value = child;
    } else if (child.is("spread_element")) {
      property.spread = true;
      // A spread has no key; its value is the spread expression.
      property.value = child.first_named_child();
    } else {
      // Children of other types produce no entry.
      continue;
    }
    out.push_back(std::move(property));
  }
  return out;
}

std::vector<TsNode> array_elements(TsNode array) {
  std::vector<TsNode> out;
  // Holes appear as null nodes. `[a,,b]` gives a, null, b, and `[,a]` gives null, a. `[a,]` gives
  // a alone, because the closing bracket is skipped.
  bool expecting_element = true;
  for (auto child : array.children()) {
    auto type = child.type();
    if (type == "[" || type == "]") continue;
    if (type == ",") {
      if (expecting_element) out.emplace_back();
      expecting_element = true;
      continue;
    }
    out.push_back(child);
    expecting_element = false;
  }
  return out;
}

std::vector<TsNode> call_arguments(TsNode call) {
  auto arguments = call.field("arguments");
  // A call whose `arguments` field is not an arguments list, such as a tagged template, yields no
  // arguments.
  if (!arguments.is("arguments")) return {};
  return arguments.named_children();
}

}  // namespace vyr::compile
