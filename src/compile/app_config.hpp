// tessarine.json, the app configuration that servers and builders read, and
// sandbox-recipe.json, the sandbox recipe that deploy, prepare and dev bake.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"

#include "compile/build_dir.hpp"
#include "compile/compile_types.hpp"
#include "compile/recipe_digest.hpp"

namespace vyr::compile {

struct AppConfigInputs {
  ProjectLanguage language = ProjectLanguage::TypeScript;
  CompileTarget target = CompileTarget::Local;
  std::string python_version;  // "M.m"; Python only
  std::string api_version;     // the Runhall API version
  std::vector<std::string> local_package_names;  // discovery order; listed for Python deploys
  std::string agent_name;
  std::string graph;                       // "./_vyr_entry.py:agent"
  std::optional<std::string> auth_module;  // slash path of `_vyr_auth`, when written
  std::optional<std::string> http_module;  // slash path of `_vyr_http`, when written
};

// The text of tessarine.json (two-space indentation, final line feed).
std::string render_tessarine_json(const AppConfigInputs& inputs);

// A private registry of the sandbox image ("url", "username", "passwordEnv"); `password_env`
// names a variable, never a password. The same record the recipe digest takes.
using SandboxRegistryManifest = RecipeRegistry;

struct SandboxRecipeManifest {
  bool has_setup_script = false;
  std::optional<std::string> setup_sha_preview;
  std::optional<std::string> snapshot_name;
  std::optional<std::string> snapshot_id;
  std::optional<std::string> docker_image;
  std::optional<SandboxRegistryManifest> registry;
  std::string digest;
};

// "url\0username\0passwordEnv", or none without a registry; the registry input of the digest.
std::optional<std::string> registry_digest_key(const std::optional<SandboxRegistryManifest>& registry);

// The manifest as sandbox-recipe.json holds it (camelCase keys, in order).
Json sandbox_recipe_to_json(const SandboxRecipeManifest& recipe);
// Reads sandbox-recipe.json content back; throws when a key has the wrong type.
SandboxRecipeManifest sandbox_recipe_from_json(const Json& json);

// The project's sandbox recipe: from the sandbox module's static configuration and
// sandbox/setup.sh; none when the project declares nothing to bake. Throws the extraction
// and validation errors.
std::optional<SandboxRecipeManifest> build_sandbox_recipe(const ProjectLayout& layout, bool is_factory,
                                                          const ChildCommand& python);

// Writes sandbox-recipe.json (adding it to `written`) or, without a recipe, removes a stale one.
void write_sandbox_recipe(const std::filesystem::path& build_dir, const std::optional<SandboxRecipeManifest>& recipe,
                          WrittenFiles& written);

}  // namespace vyr::compile
