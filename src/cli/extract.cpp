/*
 * Turns the generic parse result of the command-line parser into the typed args::Cli. The result's
 * levels are read by depth: level 0 is the root, level 1 the command chosen under it, level 2 a
 * group's verb and level 3 a channel provider, each with its name and matched values. Level wraps
 * one of these levels with typed reads that raise Error, with parser-style messages, for missing
 * or malformed values. command_args branches on the command name to fill the matching args struct,
 * and hands the connections, channels and evals groups to their own builders.
 */
#include "cli/extract.hpp"

#include <charconv>
#include <limits>

#include "util/error.hpp"

namespace vyr::cli {

namespace {

// Typed reads of one level's values.
class Level {
 public:
  explicit Level(const cmdline::MatchedLevel& level) : m_level(level) {}

  // Returns only the first value given. A missing id and an id with no values both read as absent.
  std::optional<std::string> optional_text(std::string_view id) const {
    const auto* m = m_level.find(id);
    if (!m || m->values.empty()) return std::nullopt;
    return m->values.front();
  }

  std::string text(std::string_view id) const {
    auto value = optional_text(id);
    if (!value) throw error_msg("the following required argument was not provided: " + std::string(id));
    return *value;
  }

  std::optional<args::Path> optional_path(std::string_view id) const {
    auto value = optional_text(id);
    if (!value) return std::nullopt;
    return args::Path(*value);
  }

  args::Path path(std::string_view id) const { return args::Path(text(id)); }

  // The parser stores every flag of the level, given or not.
  bool flag(std::string_view id) const { return text(id) == cmdline::kFlagGiven; }

  // Unlike the single-value reads, a list keeps every value in order, and an absent id gives an
  // empty vector.
  std::vector<std::string> list(std::string_view id) const {
    const auto* m = m_level.find(id);
    return m ? m->values : std::vector<std::string>{};
  }

  template <class E>
  std::optional<E> optional_choice(std::string_view id) const {
    auto value = optional_text(id);
    if (!value) return std::nullopt;
    return to_enum<E>(id, *value);
  }

  template <class E>
  E choice(std::string_view id) const {
    return to_enum<E>(id, text(id));
  }

  template <class E>
  std::vector<E> choice_list(std::string_view id) const {
    std::vector<E> out;
    // Each value is parsed on its own, so one bad entry fails the whole list.
    for (const auto& v : list(id)) out.push_back(to_enum<E>(id, v));
    return out;
  }

  template <class N>
  std::optional<N> optional_number(std::string_view id) const {
    auto value = optional_text(id);
    if (!value) return std::nullopt;
    return to_number<N>(id, *value);
  }

  template <class N>
  N number(std::string_view id) const {
    return to_number<N>(id, text(id));
  }

 private:
  const cmdline::MatchedLevel& m_level;

  template <class E>
  static E to_enum(std::string_view id, const std::string& value) {
    auto parsed = args::parse_enum<E>(value);
    if (!parsed) throw error_msg("invalid value '" + value + "' for '" + std::string(id) + "'");
    return *parsed;
  }

  template <class N>
  static N to_number(std::string_view id, const std::string& value) {
    std::uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The text is parsed into uint64_t and then checked against the target type's maximum. For a
    // uint16_t port, "70000" exceeds 65535 and is rejected. Text with a sign, leading spaces or
    // trailing characters such as "80x" is also rejected, because from_chars must consume the
    // whole string. A value past the range of uint64_t fails through ec.
    if (ec != std::errc() || ptr != value.data() + value.size() || n > std::numeric_limits<N>::max()) {
      throw error_msg("invalid value '" + value + "' for '" + std::string(id) + "'");
    }
    return static_cast<N>(n);
  }
};

// Returns null when the parse stopped above depth; subcommand_at turns that into an error.
const cmdline::MatchedLevel* level_at(const cmdline::ParseResult& result, std::size_t depth) {
  return depth < result.levels.size() ? &result.levels[depth] : nullptr;
}

// The name of the subcommand chosen below `depth`; fails when there is none.
const std::string& subcommand_at(const cmdline::ParseResult& result, std::size_t depth) {
  // The subcommand under depth lives at depth + 1. A success here therefore also proves that this
  // level exists, which the callers' unchecked levels[] indexing relies on.
  const auto* level = level_at(result, depth + 1);
  if (!level) throw error_msg("a subcommand is required but one was not provided");
  return level->name;
}

// Marked noreturn so a builder can end on this call without a return after its last branch.
[[noreturn]] void unknown_subcommand(const std::string& name) {
  throw error_msg("the subcommand '" + name + "' wasn't recognized");
}

// Shared by create, list, get and delete: path is required, while the workspace and host are
// optional.
args::ConnectionCommonArgs common_args(const Level& l) {
  return args::ConnectionCommonArgs{l.path("path"), l.optional_text("workspace_id"), l.optional_text("host_url")};
}

args::ConnectionArgs connection_args(const cmdline::ParseResult& result) {
  const std::string& verb = subcommand_at(result, 1);
  // subcommand_at(result, 1) has just succeeded, so levels[2] exists and this unchecked index is
  // valid.
  Level l(result.levels[2]);
  if (verb == "create") {
    args::ConnectionCreateArgs a;
    a.slug = l.text("slug");
    a.common = common_args(l);
    a.value = args::ConnectionValueArgs{l.optional_text("secret_from_env"), l.optional_path("secret_from_file")};
    a.oauth.oauth = l.optional_text("oauth");
    a.oauth.grant_type = l.optional_text("grant_type");
    a.oauth.client_id = l.optional_text("client_id");
    a.oauth.auth_method = l.optional_text("auth_method");
    a.oauth.scopes = l.list("scopes");
    a.oauth.allowed_scopes = l.list("allowed_scopes");
    a.oauth.authorization_params = l.list("authorization_params");
    a.oauth.token_params = l.list("token_params");
    a.oauth.token_request_headers = l.list("token_request_headers");
    a.oauth.authorize_url = l.optional_text("authorize_url");
    a.oauth.token_url = l.optional_text("token_url");
    a.authorize = l.flag("authorize");
    a.mcp = l.optional_text("mcp");
    return {a};
  }
  if (verb == "list") return {args::ConnectionListArgs{common_args(l), l.flag("json")}};
  if (verb == "get") return {args::ConnectionGetArgs{l.text("slug"), common_args(l), l.flag("json")}};
  if (verb == "delete") return {args::ConnectionDeleteArgs{l.text("slug"), common_args(l), l.flag("yes")}};
  // The catalog verb reads no common arguments, only the json flag.
  if (verb == "catalog") return {args::ConnectionCatalogArgs{l.flag("json")}};
  unknown_subcommand(verb);
}

args::ChannelArgs channel_args(const cmdline::ParseResult& result) {
  const std::string& verb = subcommand_at(result, 1);
  if (verb != "init") unknown_subcommand(verb);
  // The provider is the name of level 3. A name that parse_enum rejects gets the same
  // unrecognised-subcommand error as an unknown verb.
  const std::string& provider = subcommand_at(result, 2);
  auto kind = args::parse_enum<args::ChannelKind>(provider);
  if (!kind) unknown_subcommand(provider);
  return {args::ChannelInitArgs{*kind}};
}

args::EvalArgs eval_args(const cmdline::ParseResult& result) {
  const std::string& verb = subcommand_at(result, 1);
  Level l(result.levels[2]);
  if (verb == "init") return {args::EvalInitArgs{l.optional_text("task_name"), l.flag("coding_agent")}};
  if (verb == "compile") {
    return {args::EvalCompileArgs{l.path("path"), l.optional_text("model"), l.optional_text("artifact_id")}};
  }
  unknown_subcommand(verb);
}

args::Commands command_args(const cmdline::ParseResult& result) {
  const std::string& name = subcommand_at(result, 0);
  // levels[1] is indexed only after subcommand_at(result, 0) has shown that it exists.
  Level l(result.levels[1]);
  if (name == "init") {
    // The braced reads must stay in the order InitArgs expects, since swapping two fields of the
    // same type would still compile.
    return args::InitArgs{l.optional_text("name"),        l.flag("coding_agent"),
                    l.optional_text("instructions"), l.optional_path("instructions_file"),
                    l.optional_choice<args::MemoryScope>("memory"), l.optional_text("model"),
                    l.flag("no_sandbox"),            l.choice_list<args::ChannelKind>("channels")};
  }
  if (name == "build") return args::BuildArgs{l.path("path"), l.optional_path("out")};
  if (name == "dev") {
    // port is optional and limited to the range of uint16_t. The browser and no_browser flags are
    // both passed through, and the dev arm combines them later.
    return args::DevArgs{l.path("path"),       l.optional_number<std::uint16_t>("port"),
                   l.optional_text("hostname"), l.flag("no_browser"),
                   l.flag("browser"),    l.flag("no_reload"),
                   l.flag("tunnel"),     l.flag("no_schedules")};
  }
  if (name == "chat") {
    return args::ChatArgs{l.path("path"), l.optional_text("url"), l.optional_text("assistant"),
                          l.optional_text("thread")};
  }
  if (name == "deploy") {
    // deployment_type and wait_timeout_seconds use the required reads, so a level lacking either
    // one fails. The other choices may be absent.
    return args::DeployArgs{l.path("path"),
                      l.optional_text("name"),
                      l.optional_choice<args::AgentEnvironment>("agent_environment"),
                      l.choice<args::DeploymentType>("deployment_type"),
                      l.optional_text("workspace_id"),
                      l.optional_text("host_url"),
                      l.optional_text("push_to"),
                      l.flag("no_wait"),
                      l.optional_choice<args::ContextStrategy>("context_strategy"),
                      l.flag("yes"),
                      l.number<std::uint64_t>("wait_timeout_seconds")};
  }
  if (name == "prepare") {
    return args::PrepareArgs{l.path("path"),          l.optional_path("out"),
                       l.text("deployment_id"), l.text("revision_id"),
                       l.optional_path("env_json"), l.optional_text("host_url"),
                       l.flag("preview"),       l.optional_text("snapshot_owner")};
  }
  // The grouped commands read their own verb level and ignore l.
  if (name == "connections") return connection_args(result);
  if (name == "channels") return channel_args(result);
  // lines is required and limited to uint32_t, so 5000000000 is rejected as an invalid value.
  if (name == "logs") {
    return args::LogsArgs{l.path("path"),
                    l.optional_text("name"),
                    l.number<std::uint32_t>("lines"),
                    l.optional_choice<args::LogLevel>("level"),
                    l.flag("follow"),
                    l.flag("no_follow"),
                    l.optional_text("workspace_id"),
                    l.optional_text("host_url")};
  }
  if (name == "delete") {
    return args::DeleteArgs{l.path("path"),
                      l.optional_text("name"),
                      l.optional_choice<args::AgentEnvironment>("agent_environment"),
                      l.optional_text("workspace_id"),
                      l.optional_text("host_url"),
                      l.flag("yes")};
  }
  if (name == "evals") return eval_args(result);
  unknown_subcommand(name);
}

}  // namespace

// Errors from the reads above are not caught here and reach the caller unchanged.
args::Cli extract_cli(const cmdline::ParseResult& result) { return args::Cli{command_args(result)}; }

}  // namespace vyr::cli
