// The variables a deployment receives: the project's forwardable `.env` entries, then the ones
// deploy sets itself. Sent only in request bodies; never printed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "env.hpp"
#include "quillmere/deployments.hpp"

namespace vyr::deploy {

// One (name, value) pair, as the deployment-host API takes it.
using DeploySecret = quillmere::DeploymentSecret;

// An ordered list of (name, value) pairs; a name may appear more than once when the caller
// appends it so.
class DeploySecrets {
 public:
  DeploySecrets() = default;
  // Every `.env` entry with a non-empty value and a name that is not reserved, in key order.
  static DeploySecrets from_dotenv(const DotenvMap& dotenv);

  // The first entry with the name takes the value; without one the pair is appended.
  void upsert(std::string_view name, std::string value);
  // Every entry with the name is removed, then the pair is appended.
  void replace(std::string_view name, std::string value);
  void remove(std::string_view name);
  bool contains(std::string_view name) const;

  const std::vector<DeploySecret>& entries() const { return m_entries; }

 private:
  std::vector<DeploySecret> m_entries;
};

// A fresh hand-off secret: two random version-4 UUIDs from the operating system's source, each
// as 32 lower-case hexadecimal digits, joined (64 characters).
std::string new_handoff_secret();

// The origins the deployment allows, from the `.env` map alone: VYR_PUBLIC_APP_URL and each
// comma-separated item of VYR_CORS_ORIGINS, trimmed and without trailing "/", empty items
// skipped, sorted and joined with ","; none when there is no origin.
std::optional<std::string> cors_allow_origins(const DotenvMap& dotenv);

}  // namespace vyr::deploy
