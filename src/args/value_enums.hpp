// The value enums of the command line: their accepted names, in the order the
// parser tries them and help lists them, and the help text of each name.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace vyr::args {

enum class MemoryScope { Agent, None };
enum class ChannelKind { Slack, Github, Linear };
enum class ContextStrategy { Overwrite, KeepQuirehold };
enum class DeploymentType { Dev, Prod };
enum class AgentEnvironment { Development, Staging, Production };
// In ascending severity.
enum class LogLevel { Debug, Info, Warning, Error, Critical };

template <class E>
struct EnumEntry {
  E value;
  std::string_view name;
  // Shown in long help beside the name; empty for none.
  std::string_view help;
};

// Specialised per enum with `entries`, the variants in order.
template <class E>
struct ValueEnum;

template <>
struct ValueEnum<MemoryScope> {
  static constexpr std::array<EnumEntry<MemoryScope>, 2> entries{{
      {MemoryScope::Agent, "agent", "Deployment-shared memory at `/memories/agent/`, readable and writable by every caller"},
      {MemoryScope::None, "none", "No durable memory"},
  }};
};

template <>
struct ValueEnum<ChannelKind> {
  static constexpr std::array<EnumEntry<ChannelKind>, 3> entries{{
      {ChannelKind::Slack, "slack", "Slack, written as `channels/slack.{ts,py}`"},
      {ChannelKind::Github, "github", "GitHub, written as `channels/github.{ts,py}`"},
      {ChannelKind::Linear, "linear", "Linear, written as `channels/linear.{ts,py}`"},
  }};
};

template <>
struct ValueEnum<ContextStrategy> {
  static constexpr std::array<EnumEntry<ContextStrategy>, 2> entries{{
      {ContextStrategy::Overwrite, "overwrite", "Replace Quirehold-edited instructions or skills with their local versions"},
      {ContextStrategy::KeepQuirehold, "keep-quirehold", "Preserve Quirehold-edited instructions or skills"},
  }};
};

template <>
struct ValueEnum<DeploymentType> {
  static constexpr std::array<EnumEntry<DeploymentType>, 2> entries{{
      {DeploymentType::Dev, "dev", ""},
      {DeploymentType::Prod, "prod", ""},
  }};
};

template <>
struct ValueEnum<AgentEnvironment> {
  static constexpr std::array<EnumEntry<AgentEnvironment>, 3> entries{{
      {AgentEnvironment::Development, "development", ""},
      {AgentEnvironment::Staging, "staging", ""},
      {AgentEnvironment::Production, "production", ""},
  }};
};

template <>
struct ValueEnum<LogLevel> {
  static constexpr std::array<EnumEntry<LogLevel>, 5> entries{{
      {LogLevel::Debug, "debug", ""},
      {LogLevel::Info, "info", ""},
      {LogLevel::Warning, "warning", ""},
      {LogLevel::Error, "error", ""},
      {LogLevel::Critical, "critical", ""},
  }};
};

// The accepted name of a variant.
template <class E>
constexpr std::string_view enum_name(E value) {
  for (const auto& e : ValueEnum<E>::entries) {
    if (e.value == value) return e.name;
  }
  return {};
}

// The variant with exactly this name (case-sensitive); none for any other text.
template <class E>
constexpr std::optional<E> parse_enum(std::string_view name) {
  for (const auto& e : ValueEnum<E>::entries) {
    if (e.name == name) return e.value;
  }
  return std::nullopt;
}

}  // namespace vyr::args
