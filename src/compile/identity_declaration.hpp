// The identity declaration read statically: how callers of the deployed agent are
// identified (`identity.py` with `identity = define_identity(auth=...)`, or `identity.ts`
// with `export const identity = defineIdentity({ auth: ... })`).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "child.hpp"
#include "compile/project_layout.hpp"

namespace vyr::compile {

enum class IdentityAuthKind { Backend, QuillmereApiKey, ValidatedToken };

// "backend", "quillmere_api_key", "validated_token".
std::string_view auth_kind_name(IdentityAuthKind kind);

struct IdentityScopeAxes {
  std::string credentials;
  bool operator==(const IdentityScopeAxes&) const = default;
};

struct IdentitySummary {
  // The identity module's path relative to the project root.
  std::filesystem::path module;
  // Absent when `auth` is missing or of no recognised form.
  std::optional<IdentityAuthKind> auth;
  // The declaration certainly leaves `auth` out.
  bool auth_omitted = false;
  // The managed scope (credentials "user") whenever a declaration was found.
  std::optional<IdentityScopeAxes> scope;
  // The declaration's `scope` still carries the retired `memory` axis.
  bool declares_memory = false;

  bool operator==(const IdentitySummary&) const = default;
};

// The first of identity.ts, identity.tsx, identity.mts, identity.cts (TypeScript) or
// identity.py (Python) in the project's file list.
std::optional<std::filesystem::path> find_identity_module(const ProjectLayout& layout);

// The summary of the project's identity declaration; none without an identity module. A module
// without a recognisable declaration gives a summary with nothing set. `python` is the
// toolchain's python3 command. Throws a plain Error on read, parse or extractor failures.
std::optional<IdentitySummary> extract_identity_summary(const ProjectLayout& layout, const ChildCommand& python);

// The TypeScript walk over one module source (the summary's `module` is left empty).
IdentitySummary ts_identity_summary(std::string source, std::string label);

// The Python extractor's answer as a summary (`module` left empty). Throws Error
// "failed to parse identity summary JSON from {label}" over the reason.
IdentitySummary parse_python_identity_summary(std::string_view answer, std::string_view label);

// The identity-summary extractor script (Python, run behind the extractor prelude).
std::string_view identity_summary_script();

}  // namespace vyr::compile
