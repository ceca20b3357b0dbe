// Reading the project's dependency manifests with the errors every caller reports.
#pragma once

#include <filesystem>
#include <string>

#include "util/json.hpp"
#include "util/toml_document.hpp"

namespace vyr::compile {

// The whole file; throws "failed to read {path}" over the I/O error.
std::string read_manifest_text(const std::filesystem::path& path);

// The file parsed as TOML / JSON; throws "failed to read {path}" or "failed to parse {path}"
// over the cause (the parser's message with the line).
toml::table read_toml_manifest(const std::filesystem::path& path);
Json read_json_manifest(const std::filesystem::path& path);

// The text parsed, with "failed to parse {path}" over a parse error.
toml::table parse_toml_manifest(const std::string& text, const std::filesystem::path& path);
Json parse_json_manifest(const std::string& text, const std::filesystem::path& path);

}  // namespace vyr::compile
