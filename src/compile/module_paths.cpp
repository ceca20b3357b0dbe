/*
 * Turns project-relative module paths into the import specifiers that generated code writes,
 * testing each Python component byte by byte as an identifier and skipping TypeScript components
 * that are not UTF-8, while the sandbox variant differs only by dropping Python "__init__"
 * components.
 */
#include "compile/module_paths.hpp"

#include <array>

#include <fmt/format.h>

#include "compile/build_dir.hpp"
#include "util/error.hpp"
#include "util/utf8.hpp"

namespace vyr::compile {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 35> kPythonKeywords = {
    "False", "None",   "True",    "and",      "as",     "assert", "async", "await",  "break",
    "class", "continue", "def",   "del",      "elif",   "else",   "except", "finally", "for",
    "from",  "global", "if",      "import",   "in",     "is",     "lambda", "nonlocal", "not",
    "or",    "pass",   "raise",   "return",   "try",    "while",  "with",  "yield"};

// ASCII letters, digits and "_", not starting with a digit; non-ASCII letters are left to
// Python to judge. Keywords cannot name modules.
bool is_python_identifier(std::string_view name) {
  // Bytes of 0x80 and above pass the per-byte test below, so validity of the whole name as UTF-8
  // is checked first; a digit is refused only in the first position.
  if (name.empty() || !is_valid_utf8(name)) return false;
  if (name[0] >= '0' && name[0] <= '9') return false;
  for (unsigned char c : name) {
    bool ok = c >= 0x80 || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  // Exact, case-sensitive match, so "none" or "Class" remain valid names.
  for (auto keyword : kPythonKeywords) {
    if (name == keyword) return false;
  }
  return true;
}

std::string specifier(const fs::path& relative, ProjectLanguage language, bool drop_init) {
  auto stripped = relative;
  // Only the last extension is dropped: "a.b.py" leaves the component "a.b", which then fails the
  // identifier test on its dot.
  stripped.replace_extension();
  std::string out;
  for (const auto& part : stripped) {
    auto text = part.string();
    if (language == ProjectLanguage::Python) {
      // This skip comes before the identifier test and can leave the result empty: the sandbox
      // specifier of a root "__init__.py" is "".
      if (drop_init && text == "__init__") continue;
      if (!is_python_identifier(text)) {
        throw error_msg(fmt::format(
            "{} cannot be imported by the generated Python modules: `{}` is not a valid Python module name "
            "(use letters, digits and underscores, not starting with a digit); rename it",
            path_to_slash_string(relative), utf8_lossy(text)));
      }
      if (!out.empty()) out.push_back('.');
    } else {
      if (!is_valid_utf8(text)) continue;
      out += out.empty() ? "./" : "/";
    }
    out += text;
  }
  return out;
}

}  // namespace

std::string module_specifier(const fs::path& relative, ProjectLanguage language) {
  return specifier(relative, language, false);
}

std::string sandbox_module_specifier(const fs::path& relative, ProjectLanguage language) {
  return specifier(relative, language, language == ProjectLanguage::Python);
}

fs::path agent_source_dir(const ProjectLayout& layout) {
  auto parent = layout.entry.parent_path();
  return parent.empty() ? layout.root : layout.root / parent;
}

}  // namespace vyr::compile
