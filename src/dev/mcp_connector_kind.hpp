// Whether a connector module declares an MCP connector, read statically (the module is never
// run): its exported `connector` built by `defineMcp` / `connectors.mcp` (TypeScript) or
// `define_mcp` / `connectors.mcp` (Python), directly or through a few constants.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "child.hpp"
#include "compile/project_layout.hpp"
#include "compile/ts_module.hpp"

namespace vyr::dev {

// Hops through constants after the initializer itself.
inline constexpr int kMaxConstHops = 8;

// "mcp" when the expression (wrappers stripped, constants followed at most kMaxConstHops times
// from `depth`) calls `defineMcp` or `connectors.mcp` of the managed package; none otherwise.
std::optional<std::string> mcp_connector_kind(compile::TsNode expression, const compile::ImportAliases& define_aliases,
                                              const compile::ImportAliases& connectors_aliases,
                                              const compile::ConstBindings& bindings, int depth = 0);

// The kind of the connector module at `relative` (project-relative). Throws "failed to read {}",
// the parse error, or the Python extractor's error.
std::optional<std::string> connector_module_kind(const compile::ProjectLayout& layout,
                                                 const std::filesystem::path& relative, const ChildCommand& python);

// The panel label: the module's file stem (or "connector"), with " (mcp)" for an MCP connector
// whose stem is not itself "mcp".
std::string connector_label(const std::filesystem::path& relative, const std::optional<std::string>& kind);

}  // namespace vyr::dev
