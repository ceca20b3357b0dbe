// The modules a project declares its tools, channels and sandbox in, found by fixed paths:
// `tools/mcp.*` and legacy `connectors/*`, `channels/*`, `sandbox/index.*` or
// `sandbox/__init__.py` with `sandbox/setup.sh`. Each module must bind the name it is collected
// by; channel (and legacy connector) modules are read for Events ingress.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "child.hpp"
#include "compile/generated_literal.hpp"  // quote_string_literal, for generated modules
#include "compile/project_layout.hpp"

namespace vyr::compile {

struct McpDeclaration {
  // The MCP module first when there is one, then each legacy connector module that binds `connector`.
  std::vector<std::filesystem::path> modules;
  // Some legacy connector module declares Events ingress.
  bool connector_ingress = false;

  bool operator==(const McpDeclaration&) const = default;
};

struct ChannelDeclarations {
  std::vector<std::filesystem::path> modules;
  // Resolved ingress providers: "slack", "github", "linear".
  std::set<std::string> providers;
  bool any_ingress = false;
  // A channel resolved to Slack, or a channel whose ingress provider is unresolved.
  bool slack_ingress = false;

  bool operator==(const ChannelDeclarations&) const = default;
};

// tools/mcp.{ts,tsx,mts,cts} or tools/mcp.py, the first the project holds.
std::optional<std::filesystem::path> find_mcp_module(const ProjectLayout& layout);
// sandbox/index.{ts,tsx,mts,cts} or sandbox/__init__.py, the first the project holds.
std::optional<std::filesystem::path> find_sandbox_module(const ProjectLayout& layout);
// The sandbox's setup script, project-relative.
inline constexpr std::string_view kSandboxSetupScript = "sandbox/setup.sh";
// The text of sandbox/setup.sh when the project holds it. Throws Error "failed to read {}".
std::optional<std::string> read_sandbox_setup_script(const ProjectLayout& layout);

// The project's source modules directly in `dir` (no nesting), in file-list order: files of the
// project language, without Python's __init__.py and without tests (a stem that ends in ".test"
// or ".spec", or starts with "test_", or ends with "_test", compared in lower case).
std::vector<std::filesystem::path> source_modules_in_dir(const ProjectLayout& layout, const std::filesystem::path& dir);

// The MCP module and legacy connector modules. `python` is the toolchain's python3 command.
// Throws a plain Error: read, parse or extractor failures, an MCP module that does not bind
// `mcp`, a module with a default export but no named declaration.
McpDeclaration extract_mcp_declaration(const ProjectLayout& layout, const ChildCommand& python);

// The channel modules and their Events ingress. Throws a plain Error as extract_mcp_declaration.
ChannelDeclarations extract_channels(const ProjectLayout& layout, const ChildCommand& python);

// True when the path's parent is "tools" and its stem is "mcp".
bool is_mcp_declaration_module(const std::filesystem::path& path);

// True when the first path component of some file in the list equals `name`. The list must be
// sorted as ProjectLayout::files is (a binary search).
bool project_has_top_dir(const std::vector<std::filesystem::path>& files, std::string_view name);

// The channel-ingress extractor script (Python, run behind the extractor prelude).
std::string_view channel_ingress_script();
// The connector-ingress extractor script (Python, run behind the extractor prelude).
std::string_view connector_ingress_script();

}  // namespace vyr::compile
