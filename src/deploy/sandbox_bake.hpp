// The sandbox recipe bake: a project's recipe (Docker image, optional private registry, base
// snapshot, setup.sh) turned into a ready snapshot on the platform's sandbox service, named by
// the recipe's digest so that an unchanged recipe is baked once and reused. Also the removal of
// an owner's older recipe snapshots once a deploy is live.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli_output/spinner.hpp"
#include "clock.hpp"
#include "compile/project_layout.hpp"
#include "compile/recipe_digest.hpp"
#include "http_client_builder.hpp"
#include "interrupt.hpp"
#include "quillmere/platform_client.hpp"
#include "terminal.hpp"
#include "util/environment.hpp"

namespace vyr::deploy {

struct SandboxRecipe {
  // Empty when the project has no sandbox/setup.sh.
  std::string setup_script;
  std::optional<std::string> snapshot_name;
  std::optional<std::string> snapshot_id;
  std::optional<std::string> docker_image;
  std::optional<compile::RecipeRegistry> registry;
};

struct RecipeSnapshot {
  std::string name;
  // How sandboxes refer to it (snapshot_reference); deploy sends it as
  // VYR_SANDBOX_RECIPE_SNAPSHOT.
  std::string reference;
  bool reused = false;
  bool operator==(const RecipeSnapshot&) const = default;
};

struct RecipeBakeOutcome {
  RecipeSnapshot snapshot;
  // The declared registry's password variable, which deploy then keeps out of the deployment.
  std::optional<std::string> registry_password_env;
};

enum class BakePhase : std::uint8_t { Check, Registry, DockerSnapshot, Builder, Setup, Capture, CleanUp };

std::string_view bake_phase_text(BakePhase phase);

// Whether the project has a recipe: a sandbox module, or else a non-blank sandbox/setup.sh of a
// factory agent (`is_factory` is asked only then). Errors of the reads propagate.
bool find_sandbox_recipe(const compile::ProjectLayout& layout, const std::function<bool()>& is_factory);

// The compiled recipe: none when `build_dir` holds no regular sandbox-recipe.json. Throws
// "failed to read {path}" or "failed to parse {path}" (the cause below), and the setup script's
// read error.
std::optional<SandboxRecipe> read_sandbox_recipe(const compile::ProjectLayout& layout,
                                                 const std::filesystem::path& build_dir);

// Time-outs of a bake and how it waits.
struct BakeLimits {
  std::chrono::seconds builder_request{210};
  std::chrono::seconds setup_request{630};
  std::chrono::seconds capture_ready{60};
  std::chrono::milliseconds poll_interval{std::chrono::seconds(2)};
};

// What a bake reaches outside the platform client.
struct BakeServices {
  HttpClientFactory& http;
  Clock& clock;
  const InterruptFlag& interrupt;
  // The process environment, where a registry password may come from.
  const Environment& process_env;
  BakeLimits limits{};
};

// Shows a phase on the spinner; when standard error is not a terminal, also as the line
// "Sandbox bake: {phase}".
void set_bake_phase(const Terminal& terminal, cli_output::Spinner& spinner, BakePhase phase);

using EnvEntries = std::vector<std::pair<std::string, std::string>>;

// The bake. Reuses a ready snapshot of the recipe's name; else stores the registry credential,
// makes the Docker base snapshot, starts a builder sandbox with `builder_env`, runs setup.sh in
// it and captures it under the recipe's name. The builder and the Docker base snapshot are
// removed after the capture and after every failure of setup or capture. A snapshot of the
// recipe's name left "failed" by an earlier bake is removed before the new one is made. Blocks;
// waits watch Ctrl-C. Throws the Error that ended the bake.
RecipeSnapshot bake_recipe_snapshot(const Terminal& terminal, const quillmere::PlatformClient& client,
                                    std::string_view owner, const SandboxRecipe& recipe, const EnvEntries& builder_env,
                                    cli_output::Spinner& spinner, const BakeServices& services);

// The step of deploy and prepare: the bake under the spinner "Baking sandbox recipe snapshot",
// with the forwardable variables of `env_map` (name order) in the builder.
RecipeBakeOutcome bake_recipe_step(const Terminal& terminal, const quillmere::PlatformClient& client,
                                   std::string_view owner, const std::map<std::string, std::string>& env_map,
                                   const SandboxRecipe& recipe, const BakeServices& services);

// Deletes every snapshot named exactly `name`; absent and in-use count as done. Throws the
// first error.
void delete_snapshots_named(const quillmere::PlatformClient& client, std::string_view name);

// Removes the owner's recipe and base snapshots other than `current`; returns the recipe
// snapshots kept because sandboxes use them. Throws the listing's Error, or "failed to delete
// {n} stale snapshot(s): '{name}': {message}; ..." after trying them all.
std::vector<std::string> delete_stale_snapshots(const quillmere::PlatformClient& client, std::string_view owner,
                                                const std::optional<std::string>& current);

// The info line about snapshots kept in place; none for none.
std::optional<std::string> retained_snapshots_note(const std::vector<std::string>& names);

// At most 2000 bytes, cut at a character boundary, then "…" when it was longer.
std::string truncate_command_output(std::string_view text);

}  // namespace vyr::deploy
