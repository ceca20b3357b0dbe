/*
 * Wraps file reading and TOML or JSON parsing in with_context, so each failure reports "failed to
 * read" or "failed to parse" with the shown path. The read_* functions compose the two steps,
 * reading the text first and then parsing it, so the message says which step failed.
 */
#include "compile/manifest_io.hpp"

#include <fmt/format.h>

#include "util/error.hpp"
#include "util/file_io.hpp"

namespace vyr::compile {

std::string read_manifest_text(const std::filesystem::path& path) {
  return with_context(fmt::format("failed to read {}", shown_path(path)), [&] { return read_file(path); });
}

toml::table parse_toml_manifest(const std::string& text, const std::filesystem::path& path) {
  return with_context(fmt::format("failed to parse {}", shown_path(path)), [&] { return parse_toml(text); });
}

Json parse_json_manifest(const std::string& text, const std::filesystem::path& path) {
  return with_context(fmt::format("failed to parse {}", shown_path(path)), [&] { return parse_json(text); });
}

toml::table read_toml_manifest(const std::filesystem::path& path) {
  // Reading happens before parsing, so an unreadable file never reports a parse error.
  return parse_toml_manifest(read_manifest_text(path), path);
}

Json read_json_manifest(const std::filesystem::path& path) {
  return parse_json_manifest(read_manifest_text(path), path);
}

}  // namespace vyr::compile
