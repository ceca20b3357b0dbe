#include "compile/project_copy.hpp"

#include <fcntl.h>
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
// that an import of a FIFO or of /dev/zero cannot hang the build or exhaust its memory, and read
// as it was at one moment, as the copies read their files (copy_unchanged).
std::string read_text_module(const fs::path& path) {
  // A look first, so that no device is opened at all; the open file is checked again.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw io_error(errno);
  if (!S_ISREG(st.st_mode)) throw error_msg("not a regular file; a text module must be a regular file");
  auto file = open_source_file(path.native(), FinalLink::Followed);
  std::string bytes;
  copy_unchanged(file, path.native(), [&] {
    if (file.stamp.size > kMaxTextModuleBytes) {
      throw error_msg(fmt::format("the file is larger than {} MiB, the limit for a text module",
                                  kMaxTextModuleBytes >> 20));
    }
    bytes = read_source_file(file, path.native());
  });
  if (!is_valid_utf8(bytes)) throw error_msg("stream did not contain valid UTF-8");
  return bytes;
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

// One project file to copy, and the warnings its copy gave.
struct CopyTask {
  const fs::path* relative;
  // Where the file's own name starts in the relative path.
  std::size_t name_at;
  std::vector<std::string> warnings;
  // The bytes the compile's extraction reads of this module (ModuleSnapshot), when it is one.
  std::optional<std::string>* held = nullptr;
};

// Consecutive tasks of one directory, copied by one thread with the source and destination
// directories opened once.
struct CopyChunk {
  std::size_t begin;
  std::size_t end;
};

// The most files one chunk holds: enough to spare most directory opens, few enough that the
// threads share a directory of many files.
constexpr std::size_t kMaxChunkFiles = 16;

// `dir` joined with a relative path, as operator/ would join them.
std::string joined(const fs::path& dir, std::string_view relative) {
  std::string out = dir.native();
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out += relative;
  return out;
}

// Whether the file name ends in a TypeScript extension, as path::extension reads it (a name
// that starts with its only dot has none).
bool is_typescript_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const auto ext = name.substr(dot);
  return ext == ".ts" || ext == ".tsx" || ext == ".mts" || ext == ".cts";
}

// A directory of the copy, opened for the lookups of its files; AT_FDCWD, so that the files are
// reached by their whole paths, when it cannot be opened (the file's own open reports why).
UniqueFd open_lookup_dir(const std::string& dir, int flags) {
  return UniqueFd(::open(dir.c_str(), O_DIRECTORY | O_CLOEXEC | flags));
}

// The descriptors one thread of the copy holds at once: the chunk's two directories, the source
// file, and the destination (or a text module the source imports).
constexpr std::size_t kDescriptorsPerCopy = 4;

// Writes the source's bytes (TypeScript with its text modules inlined) and permission bits to
// the destination, each only when it differs: one read of each file at most, none of a
// destination whose size differs, and none of a plain file's source when nothing is there.
// The files are looked up in the open directories when they are given, else by `source` and
// `destination`, their whole paths. A source that changes meanwhile is copied again. A module
// the extraction reads is copied with the bytes it reads (see copy_project).
void copy_source_file(CopyTask& task, int source_dir, const std::string& source, int destination_dir,
                      const std::string& destination, const OutputPolicy& policy) {
  const char* name = task.relative->c_str() + task.name_at;
  auto file = source_dir >= 0 ? open_source_file_at(source_dir, name, source) : open_source_file(source);
  const int to_dir = destination_dir >= 0 ? destination_dir : AT_FDCWD;
  const char* to_name = destination_dir >= 0 ? name : destination.c_str();
  auto source_bytes = [&] {
    if (task.held && *task.held) return **task.held;
    auto bytes = read_source_file(file, source);
    if (task.held) *task.held = bytes;
    return bytes;
  };
  copy_unchanged(file, source, [&] {
    if (is_typescript_name(name)) {
      task.warnings.clear();
      auto bytes = source_bytes();
      if (may_hold_import_attributes(bytes) || may_hold_parent_import(bytes)) {
        bytes = inline_text_modules(*task.relative, source, std::move(bytes), task.warnings);
      }
      place_file_at(to_dir, to_name, destination, bytes, nullptr, source, file.mode, policy);
    } else if (task.held) {
      place_file_at(to_dir, to_name, destination, source_bytes(), nullptr, source, file.mode, policy);
    } else {
      place_file_at(to_dir, to_name, destination, std::nullopt, &file, source, file.mode, policy);
    }
  });
}

// Copies the files of one chunk in order, stopping at the first failure.
void copy_chunk(std::vector<CopyTask>& tasks, const CopyChunk& chunk, const fs::path& root, const fs::path& build_dir,
                const OutputPolicy& policy) {
  const auto& first = tasks[chunk.begin];
  const std::string_view parent(first.relative->native().data(), first.name_at);
  // The paths of the chunk's files, for messages and the rarer steps: the directory's path and
  // each name in turn.
  std::string source = joined(root, parent), destination = joined(build_dir, parent);
  auto source_dir = open_lookup_dir(source, O_PATH);
  // The destination directories were made real ones before the copy; a link put there since is
  // not followed. Opened for reading, so that its default ACL, which decides the mode of a file
  // created in it, can be looked at.
  auto destination_dir = open_lookup_dir(destination, O_RDONLY | O_NOFOLLOW);
  const auto own_policy = policy_for_directory(policy, destination_dir.get());
  const auto source_at = source.size(), destination_at = destination.size();
  for (std::size_t i = chunk.begin; i < chunk.end; ++i) {
    auto& task = tasks[i];
    const std::string_view name(task.relative->native().data() + task.name_at,
                                task.relative->native().size() - task.name_at);
    source.resize(source_at);
    source += name;
    destination.resize(destination_at);
    destination += name;
    copy_source_file(task, source_dir.get(), source, destination_dir.get(), destination, own_policy);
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
                         WrittenFiles& written, const OutputPolicy& policy, ModuleSnapshot* modules) {
  bool python = layout.language == ProjectLanguage::Python;
  // Project files inside the build directory are the build's own output, never sources.
  std::optional<fs::path> build_inside_project;
  std::error_code ec;
  auto canonical_build = fs::canonical(build_dir, ec);
  if (!ec && path_is_within(canonical_build, layout.root)) {
    build_inside_project = canonical_build.lexically_relative(layout.root);
  }

  // What to copy, with every destination directory made ready, in file-list order, and in
  // chunks of one directory; the directories stop at the first that cannot be made, which fails
  // the copy after the files before it.
  std::vector<CopyTask> tasks;
  std::vector<CopyChunk> chunks;
  tasks.reserve(layout.files.size());
  // Chunks of one file each while the files are few, so that they still spread over the threads.
  const std::size_t chunk_files = std::clamp<std::size_t>(layout.files.size() / 64, 1, kMaxChunkFiles);
  std::optional<Error> directory_failure;
  DirectoryCache verified;
  // Listed paths are plain relative paths: a path comparison is a string comparison.
  const std::string inside_prefix = build_inside_project ? build_inside_project->native() : std::string();
  for (const auto& relative : layout.files) {
    const std::string& text = relative.native();
    if (build_inside_project && text.compare(0, inside_prefix.size(), inside_prefix) == 0 &&
        (text.size() == inside_prefix.size() || text[inside_prefix.size()] == '/')) {
      continue;
    }
    if (!python && text == "package-lock.json") continue;
    // The build's tessarine.json is the generated one, written last so that it marks a finished
    // build: a project's own is never copied beside a build still being written.
    if (text == "tessarine.json") continue;
    bool keep_refreshed_lock = false;
    if (python && kind == BuildKind::Incremental && text == "uv.lock" &&
        is_regular_file_no_follow(build_dir / relative)) {
      auto project_lock = try_read_file(layout.root / relative);
      auto record = try_read_file(build_dir / ".vyr-lock-input");
      keep_refreshed_lock = !project_lock || !record || *project_lock == *record;
    }
    if (keep_refreshed_lock) continue;
    const auto slash = text.rfind('/');
    const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    const bool same_dir = !chunks.empty() && tasks.back().name_at == name_at &&
                          text.compare(0, name_at, tasks.back().relative->native(), 0, name_at) == 0;
    if (!same_dir) {
      try {
        make_destination_dirs(build_dir, relative, &verified, policy.expect_missing);
      } catch (Error& e) {
        directory_failure = std::move(e);
        break;
      }
    }
    if (!same_dir || chunks.back().end - chunks.back().begin == chunk_files) {
      chunks.push_back({tasks.size(), tasks.size()});
    }
    tasks.push_back({&relative, name_at, {}, modules ? modules->find(relative) : nullptr});
    chunks.back().end = tasks.size();
  }

  // The files are independent: a few threads copy and compare them, and the first failure in
  // list order is the one reported, as a copy in order would have (a chunk stops at its first).
  parallel_each(chunks.size(), [&](std::size_t i) { copy_chunk(tasks, chunks[i], layout.root, build_dir, policy); },
                parallelism_for_descriptors(kDescriptorsPerCopy));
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
