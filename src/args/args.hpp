// The parsed command line as typed records: `Cli`, the chosen command and one
// argument record per command. Plain values, moved into the command that handles them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "args/value_enums.hpp"

namespace vyr::args {

using Path = std::filesystem::path;

// Each optional stays empty when its flag is absent, so a handler can tell "not given" apart from
// a given but empty value.
struct InitArgs {
  std::optional<std::string> name;
  bool coding_agent = false;
  std::optional<std::string> instructions;
  std::optional<Path> instructions_file;
  std::optional<MemoryScope> memory;
  std::optional<std::string> model;
  bool no_sandbox = false;
  // Kept in the order given; this record does not remove duplicates.
  std::vector<ChannelKind> channels;
  // Memberwise comparison in declaration order: two records are equal only when every field is
  // equal.
  bool operator==(const InitArgs&) const = default;
};

struct BuildArgs {
  // The relative path ".", which the filesystem resolves against the working directory, when no
  // path is given.
  Path path = ".";
  std::optional<Path> out;
  bool operator==(const BuildArgs&) const = default;
};

struct DevArgs {
  Path path = ".";
  // A std::uint16_t, so any port held here is within 0 to 65535.
  std::optional<std::uint16_t> port;
  std::optional<std::string> hostname;
  // Two separate flags, both false by default, so an absent choice is told apart from an explicit
  // one either way.
  bool no_browser = false;
  bool browser = false;
  bool no_reload = false;
  bool tunnel = false;
  bool no_schedules = false;
  bool operator==(const DevArgs&) const = default;
};

struct ChatArgs {
  Path path = ".";
  std::optional<std::string> url;
  std::optional<std::string> assistant;
  std::optional<std::string> thread;
  bool operator==(const ChatArgs&) const = default;
};

struct DeployArgs {
  Path path = ".";
  std::optional<std::string> name;
  std::optional<AgentEnvironment> agent_environment;
  // Unlike agent_environment, this is never empty: Dev unless another type is given.
  DeploymentType deployment_type = DeploymentType::Dev;
  std::optional<std::string> workspace_id;
  std::optional<std::string> host_url;
  std::optional<std::string> push_to;
  bool no_wait = false;
  std::optional<ContextStrategy> context_strategy;
  bool yes = false;
  // Always within 1 to 3600.
  std::uint64_t wait_timeout_seconds = 1800;
  bool operator==(const DeployArgs&) const = default;
};

struct PrepareArgs {
  Path path = ".";
  std::optional<Path> out;
  // Plain strings rather than optionals, so they are empty when nothing set them.
  std::string deployment_id;
  std::string revision_id;
  std::optional<Path> env_json;
  std::optional<std::string> host_url;
  bool preview = false;
  std::optional<std::string> snapshot_owner;
  bool operator==(const PrepareArgs&) const = default;
};

// Held by the create, list, get and delete records below. Each holds its own copy.
struct ConnectionCommonArgs {
  // Given as --project.
  Path path = ".";
  std::optional<std::string> workspace_id;
  std::optional<std::string> host_url;
  bool operator==(const ConnectionCommonArgs&) const = default;
};

struct ConnectionValueArgs {
  // Two alternative sources of a secret value, a variable name or a file. Each is empty when not
  // given.
  std::optional<std::string> secret_from_env;
  std::optional<Path> secret_from_file;
  bool operator==(const ConnectionValueArgs&) const = default;
};

struct ConnectionOAuthCreateArgs {
  std::optional<std::string> oauth;
  // Only "authorization_code" or "client_credentials".
  std::optional<std::string> grant_type;
  std::optional<std::string> client_id;
  // Only "client_secret_basic", "client_secret_post" or "none".
  std::optional<std::string> auth_method;
  // Repeated values in the order given; empty when the flag never appears.
  std::vector<std::string> scopes;
  std::vector<std::string> allowed_scopes;
  std::vector<std::string> authorization_params;
  std::vector<std::string> token_params;
  std::vector<std::string> token_request_headers;
  std::optional<std::string> authorize_url;
  std::optional<std::string> token_url;
  bool operator==(const ConnectionOAuthCreateArgs&) const = default;
};

struct ConnectionCreateArgs {
  std::string slug;
  ConnectionCommonArgs common;
  ConnectionValueArgs value;
  ConnectionOAuthCreateArgs oauth;
  bool authorize = false;
  std::optional<std::string> mcp;
  bool operator==(const ConnectionCreateArgs&) const = default;
};

struct ConnectionListArgs {
  ConnectionCommonArgs common;
  bool json = false;
  bool operator==(const ConnectionListArgs&) const = default;
};

struct ConnectionGetArgs {
  std::string slug;
  ConnectionCommonArgs common;
  bool json = false;
  bool operator==(const ConnectionGetArgs&) const = default;
};

struct ConnectionDeleteArgs {
  std::string slug;
  ConnectionCommonArgs common;
  bool yes = false;
  bool operator==(const ConnectionDeleteArgs&) const = default;
};

struct ConnectionCatalogArgs {
  bool json = false;
  bool operator==(const ConnectionCatalogArgs&) const = default;
};

// A default-constructed ConnectionArgs holds ConnectionCreateArgs, the first alternative.
struct ConnectionArgs {
  std::variant<ConnectionCreateArgs, ConnectionListArgs, ConnectionGetArgs, ConnectionDeleteArgs, ConnectionCatalogArgs>
      command;
  bool operator==(const ConnectionArgs&) const = default;
};

struct ChannelInitArgs {
  ChannelKind provider = ChannelKind::Slack;
  bool operator==(const ChannelInitArgs&) const = default;
};

struct ChannelArgs {
  // A single alternative for now, so holds_alternative on ChannelInitArgs is always true.
  std::variant<ChannelInitArgs> command;
  bool operator==(const ChannelArgs&) const = default;
};

struct LogsArgs {
  Path path = ".";
  std::optional<std::string> name;
  // Always within 1 to 10000.
  std::uint32_t lines = 1000;
  std::optional<LogLevel> level;
  // Two separate flags, so an explicit --no-follow is told apart from the default.
  bool follow = false;
  bool no_follow = false;
  std::optional<std::string> workspace_id;
  std::optional<std::string> host_url;
  bool operator==(const LogsArgs&) const = default;
};

struct DeleteArgs {
  Path path = ".";
  std::optional<std::string> name;
  std::optional<AgentEnvironment> agent_environment;
  std::optional<std::string> workspace_id;
  std::optional<std::string> host_url;
  bool yes = false;
  bool operator==(const DeleteArgs&) const = default;
};

struct EvalInitArgs {
  // Accepted for compatibility and ignored.
  std::optional<std::string> task_name;
  bool coding_agent = false;
  bool operator==(const EvalInitArgs&) const = default;
};

struct EvalCompileArgs {
  Path path = ".";
  std::optional<std::string> model;
  std::optional<std::string> artifact_id;
  bool operator==(const EvalCompileArgs&) const = default;
};

struct EvalArgs {
  // Defaults to EvalInitArgs, the first alternative.
  std::variant<EvalInitArgs, EvalCompileArgs> command;
  bool operator==(const EvalArgs&) const = default;
};

// The chosen top-level command, in the order of the root's help.
using Commands = std::variant<InitArgs, BuildArgs, DevArgs, ChatArgs, DeployArgs, PrepareArgs, ConnectionArgs,
                              ChannelArgs, LogsArgs, DeleteArgs, EvalArgs>;

// A default-constructed Cli holds InitArgs, the first alternative of Commands.
struct Cli {
  Commands command;
  // Equal only when both hold the same command and its records compare equal.
  bool operator==(const Cli&) const = default;
};

}  // namespace vyr::args
