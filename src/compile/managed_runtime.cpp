/*
 * Copies directory trees and single files into a build, and reads the Runhall API version from the
 * environment. copy_runtime_tree and copy_tree_all each start copy_tree with an empty stack of
 * canonical directories. copy_tree walks read_build_dir entries, creates each subdirectory before
 * descending into it, and hands files to copy_file_preserving. That function writes the bytes only
 * when they differ and then calls copy_permissions. runhall_api_version checks the environment
 * value and falls back to kDefaultRunhallApiVersion when it is blank.
 */
#include "compile/managed_runtime.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "compile/build_dir.hpp"
#include "util/display_width.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vyr::compile {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kApiVersionVariable = "VYR_TESSARINE_API_VERSION";

// Whether `text` (UTF-8) holds a code point with the Unicode White_Space property.
bool contains_white_space(std::string_view text) {
  // The index advances by the byte count decode_utf8 returns, so a multi-byte code point is tested
  // once as a whole. For example, U+00A0 is two bytes but is checked as one code point.
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    i += decode_utf8(text, i, cp);
    if (is_white_space(cp)) return true;
  }
  return false;
}

}  // namespace

namespace {

// PythonRuntime drops cache directories and .pyc files and copies every other non-directory entry.
// None copies only directories and regular files.
enum class Skips { PythonRuntime, None };

// Directories on the way down, canonical: a link back to one of them would never end.
void copy_tree(const fs::path& source, const fs::path& destination, Skips skips, std::vector<fs::path>& stack) {
  std::error_code ec;
  // Canonicalising means a directory reached through a symbolic link is compared by its resolved
  // path. A source that cannot be resolved throws "failed to read".
  fs::path here = fs::canonical(source, ec);
  if (ec) throw io_error(ec.value()).context(fmt::format("failed to read {}", shown_path(source)));
  // The stack holds only the current chain of ancestors. A directory reached twice through sibling
  // links is copied twice, while a link back to an ancestor throws.
  if (std::find(stack.begin(), stack.end(), here) != stack.end()) {
    throw error_msg(fmt::format("failed to read {}: a symbolic link leads back to {}", shown_path(source), shown_path(here)));
  }
  stack.push_back(here);
  for (const auto& entry : read_build_dir(source)) {
    const fs::path name = entry.path().filename();
    auto status = entry.status(ec);
    // The entry's status follows links, so a link to a directory is descended into like the
    // directory itself.
    if (fs::is_directory(status)) {
      if (skips == Skips::PythonRuntime && (name == "__pycache__" || name == "_binaries")) continue;
      // The destination directory is created before recursing, because the nested call writes
      // files straight into it.
      create_dirs(destination / name);
      copy_tree(entry.path(), destination / name, skips, stack);
    } else if (skips == Skips::PythonRuntime) {
      // Everything else is copied, also a link that leads nowhere (its read fails loudly).
      if (name.extension() != ".pyc") copy_file_preserving(entry.path(), destination / name);
    } else if (fs::is_regular_file(status)) {
      // In None mode, an entry whose status is neither a directory nor a regular file is skipped
      // without error. Examples are a dangling link or a socket.
      copy_file_preserving(entry.path(), destination / name);
    }
  }
  // The popped path lets sibling branches reach the same directory again without being reported as
  // a loop.
  stack.pop_back();
}

}  // namespace

void copy_runtime_tree(const fs::path& source, const fs::path& destination) {
  std::vector<fs::path> stack;
  copy_tree(source, destination, Skips::PythonRuntime, stack);
}

void copy_tree_all(const fs::path& source, const fs::path& destination) {
  std::vector<fs::path> stack;
  copy_tree(source, destination, Skips::None, stack);
}

void copy_file_preserving(const fs::path& source, const fs::path& destination) {
  // The bytes as the file was when it was opened, so that one cut short or rewritten meanwhile
  // is copied again rather than torn.
  auto file = open_source_file(source.native(), FinalLink::Followed);
  // The bytes are read through the opened file, so the written copy matches one consistent read of
  // the source.
  const auto bytes = read_source_unchanged(file, source.native());
  with_context(fmt::format("failed to copy {}", shown_path(source)), [&] { write_if_changed(destination, bytes); });
  // Permissions are set after the contents, so a freshly created destination also ends up with the
  // source's bits.
  copy_permissions(source, destination);
}

void copy_permissions(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  auto from = fs::status(source, ec);
  if (ec) throw io_error(ec.value()).context(fmt::format("failed to read permissions for {}", shown_path(source)));
  auto to = fs::status(destination, ec);
  if (ec) throw io_error(ec.value()).context(fmt::format("failed to read permissions for {}", shown_path(destination)));
  // Equal bits, for example 0644 on both files, skip the call so nothing on the destination is
  // touched.
  if (from.permissions() == to.permissions()) return;
  // replace sets exactly the source's bits instead of adding to or removing from the
  // destination's.
  fs::permissions(destination, from.permissions(), fs::perm_options::replace, ec);
  if (ec) throw io_error(ec.value()).context(fmt::format("failed to set permissions on {}", shown_path(destination)));
}

std::vector<std::pair<std::string, std::string>> runtime_package_versions(std::string_view version) {
  return {{"managed-cindrals", std::string(version)}};
}

std::string runhall_api_version(const Environment& env) {
  auto raw = env.get(kApiVersionVariable);
  // Text that is not valid UTF-8 is treated like an unset variable, so it yields the default
  // instead of an error.
  if (raw && !is_valid_utf8(*raw)) raw.reset();
  // Only ASCII whitespace at the ends is trimmed. " 0.12.0 " becomes "0.12.0", but "0.12 .0" still
  // reaches the whitespace check and throws.
  std::string value(trim_ascii(raw.value_or("")));
  if (value.empty()) return std::string(kDefaultRunhallApiVersion);
  if (contains_white_space(value)) {
    throw error_msg(
        fmt::format("{} must not contain whitespace (got {})", kApiVersionVariable, vyr::quoted(value)));
  }
  // "0.12.0rc9" passes, but "0.12.0rc9-node" or any value containing "/" is rejected.
  if (value.find('/') != std::string::npos || value.find("-node") != std::string::npos ||
      value.find("-py") != std::string::npos) {
    throw error_msg(fmt::format("{} must be a version stem only (e.g. 0.12.0rc9), not a full docker tag (got {})",
                                kApiVersionVariable, vyr::quoted(value)));
  }
  return value;
}

}  // namespace vyr::compile
