// Agent names: the slug rule for declared names and deployment names for agent environments.
// (The agent-name rule itself is `vyr::validate_agent_name`.)
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vyr::compile {

// Lower-case, hyphen-separated slug of a declared name: ASCII letters and digits kept (lowered),
// every run of other characters one hyphen, no hyphen at either end. Throws a plain Error when
// nothing is left ("name must contain at least one ASCII letter or digit") or when a
// Unicode-aware reading of the text gives another slug ("name {} is ambiguous after
// normalization; use {} explicitly").
std::string normalize_name(std::string_view text);

enum class AgentEnvironment { Development, Staging, Production };

// "development", "staging", "production".
std::string_view environment_name(AgentEnvironment environment);

struct DeploymentName {
  std::string name;
  // The agent ID, when an environment was given.
  std::optional<std::string> agent_id;
  std::optional<AgentEnvironment> environment;

  bool operator==(const DeploymentName&) const = default;
};

// Without an environment the ID itself, unchecked. With one, the ID must be 1-63 characters of
// a-z, 0-9 and "-", starting with a letter and ending with a letter or digit (else a plain
// Error); production deploys under the ID, development and staging under "{id}-{environment}".
DeploymentName deployment_name_for_environment(std::string_view agent_id, std::optional<AgentEnvironment> environment);

}  // namespace vyr::compile
