#include "compile/project_copy.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "compile/managed_runtime.hpp"
#include "compile/manifest_io.hpp"
#include "compile/module_source.hpp"
#include "compile/ts_module.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/parallel_each.hpp"
#include "util/utf8.hpp"

namespace vyr::compile {

namespace fs = std::filesystem;

namespace {

bool is_typescript_file(const fs::path& path) {
  auto ext = path.extension().string();
  return ext == ".ts" || ext == ".tsx" || ext == ".mts" || ext == ".cts";
}


struct Replacement {
  std::size_t start;
  std::size_t end;
  std::string text;
};

// The `type` value of an import's `with { … }` attributes: the first entry keyed "type".
std::optional<std::string> import_attribute_type(TsNode statement) {
  for (auto child : statement.named_children()) {
    if (!child.is("import_attribute")) continue;
    auto object = child.first_named_child();
    for (const auto& property : object_properties(object)) {
      if (property.spread || property.key != "type") continue;
      return static_string_value(property.value);
    }
  }
  return std::nullopt;
}

// The local name of the import's only specifier when that is a default import.
std::optional<std::string> single_default_import(TsNode statement) {
  TsNode clause;
  for (auto child : statement.named_children()) {
    if (child.is("import_clause")) clause = child;
  }
  if (!clause) return std::nullopt;
  auto parts = clause.named_children();
  if (parts.size() != 1 || !parts[0].is("identifier")) return std::nullopt;
  return std::string(parts[0].text());
}

std::string escape_template_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '`') {
      out += "\\`";
    } else if (c == '$' && i + 1 < text.size() && text[i + 1] == '{') {
      out += "\\$";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The bytes of a text module: a regular file (a link to one counts) of UTF-8 text, bounded so
// that an import of a FIFO or of /dev/zero cannot hang the build or exhaust its memory.
std::string read_text_module(const fs::path& path) {
  auto read = read_regular_file(path, kMaxTextModuleBytes);
  switch (read.status) {
    case RegularFileRead::Status::NotRegular:
      throw error_msg("not a regular file; a text module must be a regular file");
    case RegularFileRead::Status::TooLarge:
      throw error_msg(fmt::format("the file is larger than {} MiB, the limit for a text module",
                                  kMaxTextModuleBytes >> 20));
    case RegularFileRead::Status::Read: break;
  }
  if (!is_valid_utf8(read.bytes)) throw error_msg("stream did not contain valid UTF-8");
  return std::move(read.bytes);
}

bool is_type_only(TsNode statement) { return statement.has_token("type"); }

// Shortcuts that spare the parse of a module that cannot hold what it would look for; each
// answers as the parse would. Import attributes begin with the keyword `with`, or the older
// `assert`, and the parser takes a keyword only as written.
bool may_hold_import_attributes(std::string_view source) {
  return source.find("with") != std::string_view::npos || source.find("assert") != std::string_view::npos;
}

// An import source reads "../…" only when it is written so, or when escapes spell it, and
// every escape begins with a backslash.
bool may_hold_parent_import(std::string_view source) {
  return source.find("../") != std::string_view::npos || source.find('\\') != std::string_view::npos;
}

// Warns about relative imports and re-exports that climb out of the project.
void warn_outside_imports(const fs::path& relative, const std::string& text, std::vector<std::string>& warnings) {
  if (!may_hold_parent_import(text)) return;
  auto module = parse_module_ignoring_errors(path_to_slash_string(relative), text);
  int base_depth = 0;
  for (const auto& part : relative.parent_path()) {
    if (!part.empty()) ++base_depth;
  }
  for (auto statement : module.statements()) {
    if (!statement.is("import_statement") && !statement.is("export_statement")) continue;
    if (is_type_only(statement)) continue;
    auto source_node = statement.field("source");
    if (!source_node) continue;
    auto source = static_string_value(source_node);
    if (!source || !source->starts_with("../")) continue;
    int depth = base_depth;
    bool leaves = false;
    for (const auto& part : fs::path(*source)) {
      if (part == "..") {
        --depth;
      } else if (part != "." && !part.empty()) {
        ++depth;
      }
      if (depth < 0) {
        leaves = true;
        break;
      }
    }
    if (leaves) {
      warnings.push_back(fmt::format(
          "{} imports \"{}\" from outside the project, so the build does not include it. Make it a local package "
          "(`npm install <path>`) or move it into the project.",
          module_label(relative), escape_control_chars(*source)));
    }
  }
}

// One project file to copy, and the warnings its copy gave. Paths are kept as plain text: a
// tree of many files would otherwise hold every path's components at once.
struct CopyTask {
  const fs::path* relative;
  std::string source;
  std::string destination;
  std::vector<std::string> warnings;
};

// `dir` joined with a relative path, as operator/ would join them.
std::string joined(const fs::path& dir, const fs::path& relative) {
  std::string out = dir.native();
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out += relative.native();
  return out;
}

// Writes the source's bytes (TypeScript with its text modules inlined) and permission bits to
// the destination, each only when it differs: one read of each file at most, none of a
// destination whose size differs, and none of a plain file's source when nothing is there.
void copy_source_file(CopyTask& task, const OutputPolicy& policy) {
  auto source = open_source_file(task.source);
  if (is_typescript_file(*task.relative)) {
    auto bytes = inline_text_modules(*task.relative, task.source, read_source_file(source, task.source), task.warnings);
    place_file(task.destination, bytes, nullptr, task.source, source.mode, policy);
  } else {
    place_file(task.destination, std::nullopt, &source, task.source, source.mode, policy);
  }
}

}  // namespace

std::string inline_text_modules(const fs::path& relative, const fs::path& absolute, std::string source,
                                std::vector<std::string>& warnings) {
  std::vector<Replacement> replacements;
  if (may_hold_import_attributes(source)) {
    auto label = module_label(relative);
    auto module = parse_module_ignoring_errors(label, source);
    for (auto statement : module.statements()) {
      if (!statement.is("import_statement")) continue;
      auto type = import_attribute_type(statement);
      if (type != "text") continue;
      auto import_source = static_string_value(statement.field("source")).value_or("");
      auto local = single_default_import(statement);
      if (!local) {
        throw error_msg(fmt::format(
            "text-module import of \"{}\" in {}; must use a single default import, e.g. `import name from \"{}\" "
            "with {{ type: \"{}\" }}`",
            import_source, label, import_source, *type));
      }
      auto target = absolute.parent_path() / import_source;
      std::string content;
      try {
        content = read_text_module(target);
      } catch (Error& e) {
        throw std::move(e).context(fmt::format("failed to inline text module \"{}\" imported by {} (resolved to {})",
                                               import_source, label, shown_path(target)));
      }
      Replacement r;
      r.start = statement.start_byte();
      r.end = ts_node_end_byte(statement.raw());
      auto next = source.find_first_not_of(" \t", r.end);
      if (next != std::string::npos && source[next] == ';') r.end = next + 1;
      r.text = fmt::format("const {} = `{}`;", *local, escape_template_text(content));
      replacements.push_back(std::move(r));
    }
  }
  std::sort(replacements.begin(), replacements.end(),
            [](const Replacement& a, const Replacement& b) { return a.start < b.start; });
  for (auto it = replacements.rbegin(); it != replacements.rend(); ++it) {
    source.replace(it->start, it->end - it->start, it->text);
  }
  warn_outside_imports(relative, source, warnings);
  return source;
}

ProjectCopy copy_project(const ProjectLayout& layout, const fs::path& build_dir, BuildKind kind,
                         WrittenFiles& written, const OutputPolicy& policy) {
  bool python = layout.language == ProjectLanguage::Python;
  // Project files inside the build directory are the build's own output, never sources.
  std::optional<fs::path> build_inside_project;
  std::error_code ec;
  auto canonical_build = fs::canonical(build_dir, ec);
  if (!ec && path_is_within(canonical_build, layout.root)) {
    build_inside_project = canonical_build.lexically_relative(layout.root);
  }

  // What to copy, with every destination directory made ready, in file-list order; the
  // directories stop at the first that cannot be made, which fails the copy after the files
  // before it.
  std::vector<CopyTask> tasks;
  std::optional<Error> directory_failure;
  DirectoryCache verified;
  for (const auto& relative : layout.files) {
    if (build_inside_project && path_is_within(relative, *build_inside_project)) continue;
    // Listed paths are plain relative paths, so a one-name comparison is a string comparison.
    if (!python && relative.native() == "package-lock.json") continue;
    bool keep_refreshed_lock = false;
    if (python && kind == BuildKind::Incremental && relative.native() == "uv.lock" &&
        is_regular_file_no_follow(build_dir / relative)) {
      auto project_lock = try_read_file(layout.root / relative);
      auto record = try_read_file(build_dir / ".vyr-lock-input");
      keep_refreshed_lock = !project_lock || !record || *project_lock == *record;
    }
    if (keep_refreshed_lock) continue;
    try {
      make_destination_dirs(build_dir, relative, &verified, policy.expect_missing);
      tasks.push_back({&relative, joined(layout.root, relative), joined(build_dir, relative), {}});
    } catch (Error& e) {
      directory_failure = std::move(e);
      break;
    }
  }

  // The files are independent: a few threads copy and compare them, and the first failure in
  // list order is the one reported, as a copy in order would have.
  parallel_each(tasks.size(), [&](std::size_t i) { copy_source_file(tasks[i], policy); });
  if (directory_failure) throw std::move(*directory_failure);

  ProjectCopy copy;
  for (auto& task : tasks) {
    auto slash = path_to_slash_string(*task.relative);
    copy.files.push_back(slash);
    written.insert(std::move(slash));
    copy.warnings.insert(copy.warnings.end(), std::make_move_iterator(task.warnings.begin()),
                         std::make_move_iterator(task.warnings.end()));
  }

  if (python && is_regular_file_no_follow(layout.root / "uv.lock")) {
    write_if_changed(build_dir / ".vyr-lock-input", read_manifest_text(layout.root / "uv.lock"));
    written.insert(".vyr-lock-input");
  }
  return copy;
}

}  // namespace vyr::compile
