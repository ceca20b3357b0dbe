// The thin `_vyr_*` modules a compile writes beside the project: they import the user's
// declarations by name and hand them to the managed runtime package.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "compile/compile_types.hpp"

namespace vyr::compile {

// One module collected by `_vyr_connectors` or `_vyr_channels`.
struct CollectedModule {
  std::string slash_path;  // relative to the project root, e.g. "tools/mcp.py"
  std::string specifier;   // its import specifier
  bool is_mcp_declaration = false;
};

// Source of `_vyr_connectors`.
std::string render_connectors_module(ProjectLanguage language, const std::vector<CollectedModule>& modules);
// Source of `_vyr_channels`.
std::string render_channels_module(ProjectLanguage language, const std::vector<CollectedModule>& modules);

// What the entry module imports and passes on. Specifiers are import specifiers in the
// project language; absent ones are not imported.
struct EntryModuleInputs {
  ProjectLanguage language = ProjectLanguage::TypeScript;
  CompileTarget target = CompileTarget::Local;
  bool is_factory = false;
  std::string agent;
  std::optional<std::string> sandbox;
  std::optional<std::string> connectors;
  std::optional<std::string> channels;
  std::optional<std::string> identity;
  std::optional<std::string> memory;  // never used for the Eval target
  // Local: the mirror directory; Deploy: the Quirehold repo; Eval: the system prompt.
  std::optional<std::string> context;
  bool has_skills = false;
  bool sandbox_setup = false;
};

// Source of `_vyr_entry` / `_vyr_eval_entry`.
std::string render_entry_module(const EntryModuleInputs& inputs);

// Source of `_vyr_auth`: builds the auth handler from the identity declaration; `side_effects`
// (connectors first, then channels) are imported for their registrations.
std::string render_auth_module(ProjectLanguage language, const std::string& identity,
                               const std::vector<std::string>& side_effects);

// Source of `_vyr_http`: the one HTTP app for connector routes and channel ingress.
std::string render_http_module(ProjectLanguage language, const std::optional<std::string>& identity,
                               const std::optional<std::string>& connectors,
                               const std::optional<std::string>& channels);

}  // namespace vyr::compile
