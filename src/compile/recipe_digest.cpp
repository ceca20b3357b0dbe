/*
 * Computes a short SHA-256 fingerprint of a sandbox recipe, writing a zero byte before each field
 * after the setup script so that neighbouring fields cannot run together.
 */
#include "compile/recipe_digest.hpp"

namespace vyr::compile {

void hash_separator(Sha256& hash) { hash.update(std::string_view("\0", 1)); }

std::string recipe_digest(std::string_view setup_script, const std::optional<std::string>& snapshot_name,
                          const std::optional<std::string>& snapshot_id, const std::optional<std::string>& docker_image,
                          const std::optional<RecipeRegistry>& registry) {
  Sha256 hash;
  hash.update(setup_script);
  for (const auto* input : {&snapshot_name, &snapshot_id, &docker_image}) {
    hash_separator(hash);
    if (*input) hash.update(**input);
  }
  if (registry) {
    hash_separator(hash);
    hash.update(registry->url);
    hash_separator(hash);
    hash.update(registry->username);
    hash_separator(hash);
    hash.update(registry->password_env);
  }
  // Sixteen hexadecimal characters keep the first 64 bits of the digest.
  return hash.finish_hex().substr(0, 16);
}

}  // namespace vyr::compile
