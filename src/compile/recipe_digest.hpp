// The digest that tells whether a sandbox recipe changed since its snapshot was baked.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/sha256.hpp"

namespace vyr::compile {

// A private registry the recipe pulls its image from; `password_env` names the variable
// holding the password (never the password itself).
struct RecipeRegistry {
  std::string url;
  std::string username;
  std::string password_env;
};

// Feeds one zero byte: the separator between digest inputs.
void hash_separator(Sha256& hash);

// The first 16 lower-case hexadecimal characters of the SHA-256 over: the setup script,
// then the snapshot name, snapshot id and Docker image (each after a zero byte, nothing when
// absent), then, only with a registry, a zero byte and url, username and password_env joined
// by zero bytes.
std::string recipe_digest(std::string_view setup_script, const std::optional<std::string>& snapshot_name,
                          const std::optional<std::string>& snapshot_id, const std::optional<std::string>& docker_image,
                          const std::optional<RecipeRegistry>& registry);

}  // namespace vyr::compile
