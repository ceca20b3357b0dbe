// TypeScript and TSX modules read in-process: the parse with its error report, and the
// walks over the top level of the syntax tree that several declarations share.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tree_sitter/api.h>

namespace vyr::compile {

// The parse of one module: label, source and tree, kept at a fixed address so that nodes
// stay valid when the owning TsModule is moved.
struct TsModuleData;

// A node of a parsed module's syntax tree; valid while its module lives.
class TsNode {
 public:
  TsNode() = default;
  TsNode(TSNode raw, const TsModuleData* module) : m_raw(raw), m_module(module) {}

  bool null() const { return m_module == nullptr || ts_node_is_null(m_raw); }
  explicit operator bool() const { return !null(); }
  // The grammar's node type ("call_expression", "identifier", ...); empty for a null node.
  std::string_view type() const;
  // Whether this is a named node (not an anonymous token); false for a null node.
  bool named() const { return !null() && ts_node_is_named(m_raw); }
  // Whether this is a named node of the type (keywords such as the type `number` are
  // anonymous tokens and never match).
  bool is(std::string_view type_name) const { return named() && type() == type_name; }
  // The source text the node spans.
  std::string_view text() const;
  std::size_t start_byte() const { return ts_node_start_byte(m_raw); }
  // The child in the named field, or a null node.
  TsNode field(std::string_view name) const;
  // Every child, anonymous tokens included, comments excluded.
  std::vector<TsNode> children() const;
  // The named children, comments excluded.
  std::vector<TsNode> named_children() const;
  // The first named child that is not a comment, or a null node.
  TsNode first_named_child() const;
  // Whether an anonymous token with this text is a direct child ("default", "async", ...).
  bool has_token(std::string_view token) const;
  TSNode raw() const { return m_raw; }

 private:
  TSNode m_raw{};
  const TsModuleData* m_module = nullptr;
};

// One parsed source text and its syntax tree, dropped as a whole.
class TsModule {
 public:
  explicit TsModule(std::unique_ptr<TsModuleData> data);
  TsModule(TsModule&&) noexcept;
  TsModule& operator=(TsModule&&) noexcept;
  ~TsModule();

  const std::string& label() const;
  const std::string& source() const;
  TsNode root() const;
  // The top-level statements in source order.
  const std::vector<TsNode>& statements() const { return m_statements; }

 private:
  std::unique_ptr<TsModuleData> m_data;
  std::vector<TsNode> m_statements;
};

// How long one parse may take before it is given up: any input, however hostile, must not
// hold a build or `vyr dev` for longer.
inline constexpr std::chrono::milliseconds kParseTimeLimit{10000};

// Parses a module as TypeScript, with JSX exactly when the label ends with ".tsx".
// Throws Error "failed to parse {label}:{line}:{column}: {message}", with
// " (and N more error[s])" when further errors follow; columns count characters.
// A parse that outlasts `time_limit` throws "failed to parse {label}: parsing took longer than …".
TsModule format_parse_errors(std::string label, std::string source,
                             std::chrono::milliseconds time_limit = kParseTimeLimit);
// The same parse without the error check: the statements are whatever the parser recovered.
// Throws only when the parse outlasts `time_limit` or the module is too large.
TsModule parse_module_ignoring_errors(std::string label, std::string source,
                                      std::chrono::milliseconds time_limit = kParseTimeLimit);

// The variable declaration of a top-level statement, plain or exported; null otherwise.
TsNode variable_declaration_of(TsNode statement);
// The declarators of a variable declaration, in order.
std::vector<TsNode> declarators_of(TsNode declaration);
// The declarator's name when it is a simple identifier (destructuring patterns give none).
std::optional<std::string_view> declarator_name(TsNode declarator);
// Every top-level variable declarator (plain or exported), in source order.
std::vector<TsNode> top_level_declarators(const std::vector<TsNode>& statements);

// True when the module exports `name`: an exported variable, function or class
// declaration of that name, or an export-list entry (local or re-exported) exported as it.
bool module_exports_name(const std::vector<TsNode>& statements, std::string_view name);
// True when there is an `export default` statement or an export-list entry exported as "default".
bool has_default_export(const std::vector<TsNode>& statements);

// Top-level variable name -> initialiser (wrappers stripped); later declarators replace earlier ones.
using ConstBindings = std::unordered_map<std::string, TsNode>;
ConstBindings collect_const_bindings(const std::vector<TsNode>& statements);

// The initialiser of the first top-level declarator named `name` (wrappers stripped; null when
// it has none), else the binding of the local name of a local export-list entry exported as `name`.
TsNode find_exported_initializer(const std::vector<TsNode>& statements, const ConstBindings& bindings,
                                 std::string_view name);

// The expression without any nesting of parentheses, `as`, `satisfies` and non-null (`!`) wrappers.
TsNode strip_expression_wrappers(TsNode expression);

struct ImportAliases {
  // Local names that refer to the exported function (the name itself included).
  std::set<std::string, std::less<>> aliases;
  // Local names of namespace imports of the managed runtime package.
  std::set<std::string, std::less<>> namespaces;
};
// Whether the exported name itself counts as an alias when no import names it.
enum class BareName { Counted, NotCounted };
// The aliases of `name` among the named imports of any module, and the namespace imports
// whose source contains "managed-cindrals".
ImportAliases managed_import_aliases(const std::vector<TsNode>& statements, std::string_view name,
                                     BareName bare = BareName::Counted);
// True for an identifier in the aliases, or `ns.name` with `ns` one of the namespaces.
bool callee_matches(TsNode callee, const ImportAliases& imports, std::string_view name);

// The value of a string literal or of a template literal without substitutions.
std::optional<std::string> static_string_value(TsNode expression);

// One property of an object literal.
struct ObjectProperty {
  // The pair, shorthand identifier, method or spread element.
  TsNode node;
  bool spread = false;
  // The key is written in brackets (`[expression]: value`), literal or not.
  bool computed = false;
  // The key when the source fixes it; none for spreads and computed keys.
  std::optional<std::string> key;
  // The value expression: the pair's value, the shorthand identifier itself, or the method.
  TsNode value;
};
// The properties of an object literal in source order.
std::vector<ObjectProperty> object_properties(TsNode object);

// The elements of an array literal in order, with a null node for each hole (`[1, , 2]`).
std::vector<TsNode> array_elements(TsNode array);

// The arguments of a call expression (a tagged template gives none).
std::vector<TsNode> call_arguments(TsNode call);

}  // namespace vyr::compile
