#include "installation.hpp"

namespace vyr {

std::string runtime_version(const Environment& env) {
  auto value = env.get("VYR_RUNTIME_VERSION");
  if (value && env.get_non_blank("VYR_RUNTIME_VERSION")) return *value;
  return "0.0.1";
}

}  // namespace vyr
