/*
 * Builds two generated outputs. One is the runtime JSON config, assembled from AppConfigInputs by
 * language and target. The other is the sandbox recipe. build_sandbox_recipe reads the setup
 * script and the sandbox module's static config, checks them and digests them.
 * write_sandbox_recipe stores the recipe through sandbox_recipe_to_json, or removes the file when
 * there is none. sandbox_recipe_from_json reads that JSON back.
 */
#include "compile/app_config.hpp"

#include <fmt/format.h>

#include "compile/declared_modules.hpp"
#include "compile/module_source.hpp"
#include "compile/recipe_digest.hpp"
#include "compile/static_config.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/text.hpp"

namespace vyr::compile {

namespace fs = std::filesystem;

namespace {

// Maps an absent value to JSON null, so the key is written either way.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// Serialisation errors get the name of the file being rendered as context.
std::string serialize(const Json& json, std::string_view what) {
  try {
    return dump_json_pretty(json);
  } catch (Error& e) {
    throw std::move(e).context(fmt::format("failed to serialize {}", what));
  }
}

// A trimmed, non-empty text under `key`, or none.
std::optional<std::string> optional_config_text(const Json& config, const char* key) {
  auto it = config.find(key);
  if (it == config.end() || !it->is_string()) return std::nullopt;
  auto value = std::string(trim_ascii(it->get_ref<const std::string&>()));
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

// Python projects record their Python version and the tag `{api_version}-py{python_version}`.
// TypeScript projects use the fixed Node version 22. Only Deploy adds the runtime directory and
// one `./__local__/{name}` entry per local package to the dependencies, after ".".
std::string render_tessarine_json(const AppConfigInputs& in) {
  bool python = in.language == ProjectLanguage::Python;
  Json config = Json::object();
  Json dependencies = Json::array({"."});
  if (python) {
    config["python_version"] = in.python_version;
    config["_INTERNAL_docker_tag"] = fmt::format("{}-py{}", in.api_version, in.python_version);
    if (in.target == CompileTarget::Deploy) {
      dependencies.push_back("./__runtime__");
      for (const auto& name : in.local_package_names) dependencies.push_back(fmt::format("./{}{}", "__local__/", name));
    }
  } else {
    config["node_version"] = "22";
    config["_INTERNAL_docker_tag"] = fmt::format("{}-node{}", in.api_version, "22");
  }
  config["dependencies"] = std::move(dependencies);
  config["graphs"] = Json{{in.agent_name, in.graph}};
  config["env"] = ".env";
  if (in.auth_module) {
    // The auth-disable flag is true for every target except Deploy.
    config["auth"] = Json{{"path", fmt::format("./{}:auth", *in.auth_module)},
                          {"disable_loomview_auth", in.target != CompileTarget::Deploy}};
  }
  // An http block is written when either module exists. The user-id header and middleware order
  // come only with auth; app comes only with an HTTP module.
  if (in.auth_module || in.http_module) {
    Json http = Json::object();
    if (in.auth_module) {
      http["configurable_headers"] = Json{{"includes", Json::array({"x-vyr-user-id"})}};
      http["middleware_order"] = "middleware_first";
    }
    if (in.http_module) http["app"] = fmt::format("./{}:app", *in.http_module);
    config["http"] = std::move(http);
  }
  return serialize(config, "tessarine.json");
}

// NUL separators keep fields from running together. Example: url "a" with user "bc" gives a
// different key from url "ab" with user "c".
std::optional<std::string> registry_digest_key(const std::optional<SandboxRegistryManifest>& registry) {
  if (!registry) return std::nullopt;
  return registry->url + '\0' + registry->username + '\0' + registry->password_env;
}

// Every key is always written, with null for an absent value, so sandbox_recipe_from_json finds
// them all.
Json sandbox_recipe_to_json(const SandboxRecipeManifest& r) {
  Json json = Json::object();
  json["hasSetupScript"] = r.has_setup_script;
  json["setupShaPreview"] = optional_text(r.setup_sha_preview);
  json["snapshotName"] = optional_text(r.snapshot_name);
  json["snapshotId"] = optional_text(r.snapshot_id);
  json["dockerImage"] = optional_text(r.docker_image);
  if (r.registry) {
    json["registry"] = Json{{"url", r.registry->url}, {"username", r.registry->username},
                            {"passwordEnv", r.registry->password_env}};
  } else {
    json["registry"] = nullptr;
  }
  json["digest"] = r.digest;
  return json;
}

SandboxRecipeManifest sandbox_recipe_from_json(const Json& json) {
  // Only hasSetupScript and digest are required; a missing optional key reads as null.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    return it->get<std::string>();
  };
  // at() on a missing required key and get<>() on a wrong type throw nlohmann exceptions. These
  // are caught below and become an Error naming sandbox-recipe.json.
  try {
    SandboxRecipeManifest r;
    r.has_setup_script = json.at("hasSetupScript").get<bool>();
    r.setup_sha_preview = text("setupShaPreview");
    r.snapshot_name = text("snapshotName");
    r.snapshot_id = text("snapshotId");
    r.docker_image = text("dockerImage");
    if (auto reg_it = json.find("registry"); reg_it != json.end() && !reg_it->is_null()) {
      const auto& reg = *reg_it;
      r.registry = SandboxRegistryManifest{reg.at("url").get<std::string>(), reg.at("username").get<std::string>(),
                                           reg.at("passwordEnv").get<std::string>()};
    }
    r.digest = json.at("digest").get<std::string>();
    return r;
  } catch (const nlohmann::json::exception& e) {
    throw error_msg(e.what()).context("failed to parse sandbox-recipe.json");
  }
}

// Returns none in two cases: with no sandbox module, unless a setup script exists and the agent is
// a factory; or when the module declares nothing and there is no script.
std::optional<SandboxRecipeManifest> build_sandbox_recipe(const ProjectLayout& layout, bool is_factory,
                                                          const ChildCommand& python_cmd) {
  bool python = layout.language == ProjectLanguage::Python;
  auto script = read_sandbox_setup_script(layout);
  // A whitespace-only script counts as no script.
  bool has_setup_script = script && !trim_ascii(*script).empty();
  SandboxRecipeManifest recipe;
  recipe.has_setup_script = has_setup_script;

  auto sandbox_module = find_sandbox_module(layout);
  if (!sandbox_module) {
    if (!(has_setup_script && is_factory)) return std::nullopt;
  } else {
    auto source = read_module_source(layout, *sandbox_module);
    auto label = module_label(*sandbox_module);
    Json config = python ? python_static_config(python_cmd, source, label, "sandbox", "define_sandbox",
                                                std::vector<std::string>{"snapshot_name", "snapshot_id", "docker_image", "registry"})
                         : ts_static_config(source, label, "sandbox", "defineSandbox",
                                            std::vector<std::string>{"snapshotName", "snapshotId", "dockerImage", "registry"});
    // A registry must be an object whose three fields are all present. A missing field is reported
    // under the project language's key spelling.
    if (auto reg = config.find("registry"); reg != config.end()) {
      if (!reg->is_object()) throw error_msg("sandbox registry must be an object");
      auto field = [&](const char* ts_key, const char* python_key) {
        auto value = config_string_field(*reg, layout.language, ts_key, python_key);
        if (!value) {
          throw error_msg(fmt::format("sandbox registry.{} must be a non-empty string", python ? python_key : ts_key));
        }
        return *value;
      };
      SandboxRegistryManifest registry;
      registry.url = field("url", "url");
      registry.username = field("username", "username");
      registry.password_env = field("passwordEnv", "password_env");
      recipe.registry = std::move(registry);
    }
    recipe.snapshot_name = optional_config_text(config, python ? "snapshot_name" : "snapshotName");
    recipe.snapshot_id = optional_config_text(config, python ? "snapshot_id" : "snapshotId");
    recipe.docker_image = optional_config_text(config, python ? "docker_image" : "dockerImage");
    // A registry only applies to a docker image, so declaring one without an image is refused.
    if (recipe.registry && !recipe.docker_image) {
      throw error_msg(fmt::format("sandbox registry requires {}", python ? "docker_image" : "dockerImage"));
    }
    if (!recipe.snapshot_name && !recipe.snapshot_id && !recipe.docker_image && !recipe.registry && !has_setup_script) {
      return std::nullopt;
    }
  }
  // Without a script the digests use the empty text. The preview digests the script alone; the
  // full digest also covers the snapshot, image and registry settings.
  std::string script_text = script.value_or("");
  if (has_setup_script) {
    recipe.setup_sha_preview = recipe_digest(script_text, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  }
  recipe.digest =
      recipe_digest(script_text, recipe.snapshot_name, recipe.snapshot_id, recipe.docker_image, recipe.registry);
  return recipe;
}

// With no recipe, a leftover file is removed and removal errors are ignored. Otherwise the file is
// recorded in written even when its content was unchanged.
void write_sandbox_recipe(const fs::path& build_dir, const std::optional<SandboxRecipeManifest>& recipe,
                          WrittenFiles& written) {
  auto path = build_dir / "sandbox-recipe.json";
  if (!recipe) {
    std::error_code ec;
    fs::remove(path, ec);  // a stale recipe that cannot be removed stays
    return;
  }
  write_if_changed(path, serialize(sandbox_recipe_to_json(*recipe), "sandbox-recipe.json"));
  written.insert("sandbox-recipe.json");
}

}  // namespace vyr::compile
