// The vyr command line as a table: argv to exit status, stream and parsed record.
#include <gtest/gtest.h>

#include "cli/command_tree.hpp"
#include "cli/extract.hpp"
#include "cli/help_sections.hpp"

namespace vyr::cli {
namespace {

// Which stream a parse exit wrote to; None means the parse produced a record instead of exiting.
enum class Stream { None, Out, Err };

// Holds either an exit (status, stream, text) or the extracted record in cli; a successful parse
// leaves status 0 and stream None.
struct Parsed {
  int status = 0;
  Stream stream = Stream::None;
  std::string text;
  std::optional<args::Cli> cli;
};

// Builds the command tree once, on first use, through a function-local static, and shares it
// across all tests. The version string passed here is what -V prints below.
const cmdline::Command& tree() {
  static const cmdline::Command root = [] {
    auto t = build_command_tree("0.0.1 (abcdef0 2024-01-02)");
    // Help sections come from docs_text(std::nullopt); the help tests below check text that these
    // sections and the tree's about strings produce.
    attach_help_sections(t, docs_text(std::nullopt));
    return t;
  }();
  return root;
}

Parsed parse_words(const std::vector<std::string>& words) {
  // argv[0] is "vyr", so each case lists only the words after the program name.
  std::vector<std::string> args{"vyr"};
  args.insert(args.end(), words.begin(), words.end());
  auto outcome = cmdline::parse(tree(), args, {});
  Parsed p;
  // Help, version and usage errors all arrive as ParseExit. Stdout maps to Out and any other
  // stream maps to Err.
  if (auto* exit = std::get_if<cmdline::ParseExit>(&outcome)) {
    p.status = exit->status;
    p.stream = exit->stream == cmdline::OutputStream::Stdout ? Stream::Out : Stream::Err;
    p.text = exit->text;
    return p;
  }
  // Anything that is not an exit must be a ParseResult; std::get would throw bad_variant_access
  // otherwise. The result is turned into an args::Cli record for comparison.
  p.cli = extract_cli(std::get<cmdline::ParseResult>(outcome));
  return p;
}

// Joins the words for failure messages, e.g. {"dev", "-p", "0"} gives "vyr dev -p 0".
std::string describe(const std::vector<std::string>& words) {
  std::string out = "vyr";
  for (const auto& w : words) out += " " + w;
  return out;
}

// Each argv must parse into exactly the expected record under ==, so any field a case does not set
// must keep its default.
TEST(VyrCommandLine, Records) {
  // Bare "deploy" must equal a default-constructed DeployArgs.
  args::DeployArgs deploy_defaults;
  // Filled through every deploy option; the matching case uses short -n and -y as well as long
  // flags.
  args::DeployArgs deploy_full;
  deploy_full.path = "app";
  deploy_full.name = "n";
  deploy_full.agent_environment = args::AgentEnvironment::Staging;
  deploy_full.deployment_type = args::DeploymentType::Prod;
  deploy_full.workspace_id = "w";
  deploy_full.host_url = "http://127.0.0.1:1";
  deploy_full.push_to = "reg/repo:tag";
  deploy_full.no_wait = true;
  deploy_full.context_strategy = args::ContextStrategy::KeepQuirehold;
  deploy_full.yes = true;
  deploy_full.wait_timeout_seconds = 3600;

  // Repeated -c and --channels accumulate into one list in the order given.
  args::InitArgs init_channels;
  init_channels.channels = {args::ChannelKind::Slack, args::ChannelKind::Github, args::ChannelKind::Linear};
  args::InitArgs init_full;
  init_full.name = "research-assistant";
  init_full.coding_agent = true;
  init_full.instructions_file = "-";
  init_full.memory = args::MemoryScope::None;
  init_full.model = "openai:gpt-5.6-terra";
  init_full.no_sandbox = true;

  // Both ends of the port range parse; 65536 is rejected in UsageErrors.
  args::DevArgs dev_port_max;
  dev_port_max.port = 65535;
  args::DevArgs dev_port_zero;
  dev_port_zero.port = 0;
  dev_port_zero.browser = true;

  args::LogsArgs logs_defaults;
  args::LogsArgs logs_level;
  logs_level.level = args::LogLevel::Warning;
  // 10000 is the top of the accepted 1..=10000 range for --lines.
  logs_level.lines = 10000;
  logs_level.follow = true;

  args::PrepareArgs prepare;
  prepare.deployment_id = "d";
  prepare.revision_id = "r";
  prepare.preview = true;

  args::ConnectionCreateArgs create_scopes;
  create_scopes.slug = "acme";
  create_scopes.oauth.scopes = {"a", "b"};
  args::ConnectionCreateArgs create_mcp;
  create_mcp.slug = "my-notion";
  create_mcp.mcp = "https://mcp.notion.example/mcp";
  create_mcp.authorize = true;
  // Combines OAuth method, grant type, a secret read from a file ("-") and a workspace id in one
  // create call.
  args::ConnectionCreateArgs create_methods;
  create_methods.slug = "x";
  create_methods.oauth.auth_method = "none";
  create_methods.oauth.grant_type = "client_credentials";
  create_methods.value.secret_from_file = "-";
  create_methods.common.workspace_id = "w";

  args::ConnectionListArgs list_project;
  list_project.common.path = "app";

  args::DeleteArgs delete_yes;
  delete_yes.yes = true;

  args::EvalCompileArgs compile;
  compile.artifact_id = "id";

  struct Case {
    std::vector<std::string> words;
    args::Cli want;
  };
  // The table also covers aliases ("connection", "channel", "eval") that yield the same records as
  // the plural forms, "-" taken as a positional path, "--" making "-odd" a name rather than an
  // option, and the --out=value form.
  const Case cases[] = {
      {{"deploy"}, {deploy_defaults}},
      {{"deploy", "app", "-n", "n", "--agent-environment", "staging", "--deployment-type", "prod", "--workspace-id",
        "w", "--host-url", "http://127.0.0.1:1", "--push-to", "reg/repo:tag", "--no-wait", "--context-strategy",
        "keep-quirehold", "-y", "--wait-timeout-seconds", "3600"},
       {deploy_full}},
      {{"deploy", "-"}, {[] { args::DeployArgs a; a.path = "-"; return a; }()}},
      {{"init"}, {args::InitArgs{}}},
      {{"init", "-c", "slack", "--channels", "github", "-c", "linear"}, {init_channels}},
      {{"init", "research-assistant", "-i", "--instructions-file", "-", "--memory", "none", "--model",
        "openai:gpt-5.6-terra", "--no-sandbox"},
       {init_full}},
      {{"init", "--", "-odd"}, {[] { args::InitArgs a; a.name = "-odd"; return a; }()}},
      {{"build", "--out=/tmp/x"}, {args::BuildArgs{".", "/tmp/x"}}},
      {{"dev", "--port", "65535"}, {dev_port_max}},
      {{"dev", "-p", "0", "--browser"}, {dev_port_zero}},
      {{"chat", "--url", "http://127.0.0.1:2024", "-t", "th"},
       {args::ChatArgs{".", "http://127.0.0.1:2024", {}, "th"}}},
      {{"logs"}, {logs_defaults}},
      {{"logs", "--level", "warning", "-l", "10000", "-f"}, {logs_level}},
      {{"prepare", "--deployment-id", "d", "--revision-id", "r", "--preview"}, {prepare}},
      {{"destroy", "-y"}, {delete_yes}},
      {{"connections", "create", "acme", "--scope", "a", "--scope", "b"}, {args::ConnectionArgs{create_scopes}}},
      {{"connections", "create", "my-notion", "--mcp", "https://mcp.notion.example/mcp", "--authorize"},
       {args::ConnectionArgs{create_mcp}}},
      {{"connection", "create", "x", "--auth-method", "none", "--grant-type", "client_credentials",
        "--secret-from-file", "-", "--workspace-id", "w"},
       {args::ConnectionArgs{create_methods}}},
      {{"connections", "list", "--project", "app"}, {args::ConnectionArgs{list_project}}},
      {{"connection", "list"}, {args::ConnectionArgs{args::ConnectionListArgs{}}}},
      {{"connections", "get", "github", "--json"}, {args::ConnectionArgs{args::ConnectionGetArgs{"github", {}, true}}}},
      {{"connections", "delete", "github", "-y"},
       {args::ConnectionArgs{args::ConnectionDeleteArgs{"github", {}, true}}}},
      {{"connections", "catalog", "--json"}, {args::ConnectionArgs{args::ConnectionCatalogArgs{true}}}},
      {{"channels", "init", "github"}, {args::ChannelArgs{args::ChannelInitArgs{args::ChannelKind::Github}}}},
      {{"channel", "init", "slack"}, {args::ChannelArgs{args::ChannelInitArgs{args::ChannelKind::Slack}}}},
      {{"evals", "init", "legacy-task"}, {args::EvalArgs{args::EvalInitArgs{"legacy-task", false}}}},
      {{"eval", "init", "-i"}, {args::EvalArgs{args::EvalInitArgs{{}, true}}}},
      {{"evals", "compile", "--artifact-id", "id"}, {args::EvalArgs{compile}}},
  };
  // ASSERT stops at the first case that exits instead of parsing, and prints that exit's text.
  for (const auto& c : cases) {
    auto p = parse_words(c.words);
    ASSERT_TRUE(p.cli.has_value()) << describe(c.words) << "\n" << p.text;
    EXPECT_TRUE(*p.cli == c.want) << describe(c.words);
  }
  // LogLevel values must order by severity, Warning < Error < Critical.
  EXPECT_LT(args::LogLevel::Warning, args::LogLevel::Error);
  EXPECT_LT(args::LogLevel::Error, args::LogLevel::Critical);
}

// Every usage error exits with status 2 on stderr, names the fault on its first line, and ends
// with the --help hint.
TEST(VyrCommandLine, UsageErrors) {
  struct Case {
    std::vector<std::string> words;
    std::string first_line;
    // Checked as a whole line, so it must be framed by newlines in the message.
    std::string also;  // another line the message must hold, when not empty
  };
  // The cases cover unknown subcommands with and without a "similar" tip, misspelled flags, range
  // limits at both ends, conflicting flags, repeated flags, missing values and missing required
  // arguments.
  const Case cases[] = {
      {{"frobnicate"}, "error: unrecognized subcommand 'frobnicate'", ""},
      {{"int"}, "error: unrecognized subcommand 'int'", "  tip: a similar subcommand exists: 'init'"},
      {{"deplyo"}, "error: unrecognized subcommand 'deplyo'", "  tip: a similar subcommand exists: 'deploy'"},
      {{"destory"}, "error: unrecognized subcommand 'destory'", "  tip: a similar subcommand exists: 'destroy'"},
      {{"deploy", "--no-wiat"}, "error: unexpected argument '--no-wiat' found",
       "  tip: a similar argument exists: '--no-wait'"},
      {{"init", "--version"}, "error: unexpected argument '--version' found", ""},
      {{"init", "-c", "slack,github"}, "error: invalid value 'slack,github' for '--channel <CHANNEL>'",
       "  [possible values: slack, github, linear]"},
      {{"init", "--memory", "Agent"}, "error: invalid value 'Agent' for '--memory <SCOPE>'",
       "  [possible values: agent, none]"},
      {{"init", "--instructions", "x", "--instructions-file", "y"},
       "error: the argument '--instructions <TEXT>' cannot be used with '--instructions-file <PATH>'", ""},
      {{"dev", "--port", "65536"}, "error: invalid value '65536' for '--port <PORT>': 65536 is not in 0..=65535", ""},
      {{"dev", "--browser", "--no-browser"}, "error: the argument '--browser' cannot be used with '--no-browser'", ""},
      {{"logs", "--lines", "10001"},
       "error: invalid value '10001' for '--lines <LINES>': 10001 is not in 1..=10000", ""},
      {{"logs", "--lines", "0"}, "error: invalid value '0' for '--lines <LINES>': 0 is not in 1..=10000", ""},
      {{"logs", "-f", "--no-follow"}, "error: the argument '--follow' cannot be used with '--no-follow'", ""},
      {{"deploy", "--wait-timeout-seconds", "3601"},
       "error: invalid value '3601' for '--wait-timeout-seconds <WAIT_TIMEOUT_SECONDS>': 3601 is not in 1..=3600", ""},
      {{"deploy", "--wait-timeout-seconds", "0"},
       "error: invalid value '0' for '--wait-timeout-seconds <WAIT_TIMEOUT_SECONDS>': 0 is not in 1..=3600", ""},
      {{"deploy", "--deployment-type", "staging"},
       "error: invalid value 'staging' for '--deployment-type <DEPLOYMENT_TYPE>'", "  [possible values: dev, prod]"},
      {{"deploy", "--name"}, "error: a value is required for '--name <NAME>' but none was supplied", ""},
      {{"deploy", "-y", "--yes"}, "error: the argument '--yes' cannot be used multiple times", ""},
      {{"deploy", "a", "b"}, "error: unexpected argument 'b' found", ""},
      {{"prepare", "--deployment-id", "X"}, "error: the following required arguments were not provided:",
       "  --revision-id <UUID>"},
      {{"connections", "create"}, "error: the following required arguments were not provided:", "  <SLUG>"},
      {{"connections", "get"}, "error: the following required arguments were not provided:", "  <SLUG>"},
      {{"connections", "create", "a", "--mcp", "u", "--scope", "s"},
       "error: the argument '--mcp <URL>' cannot be used with '--scope <SCOPE>'", ""},
      {{"connections", "create", "a", "--secret-from-file", "f", "--mcp", "u"},
       "error: the argument '--secret-from-file <PATH>' cannot be used with '--mcp <URL>'", ""},
      {{"connections", "create", "a", "--secret-from-env", "V", "--secret-from-file", "f"},
       "error: the argument '--secret-from-env <VAR>' cannot be used with '--secret-from-file <PATH>'", ""},
      {{"connections", "create", "a", "--grant-type", "password"},
       "error: invalid value 'password' for '--grant-type <GRANT>'",
       "  [possible values: authorization_code, client_credentials]"},
      {{"connections", "catalog", "--project", "."}, "error: unexpected argument '--project' found", ""},
      {{"channels", "init", "discord"}, "error: unrecognized subcommand 'discord'", ""},
      {{"channels", "init", "slack", "extra"}, "error: unexpected argument 'extra' found", ""},
  };
  for (const auto& c : cases) {
    auto p = parse_words(c.words);
    EXPECT_EQ(p.status, 2) << describe(c.words);
    EXPECT_EQ(p.stream, Stream::Err) << describe(c.words);
    // Compares only the text before the first newline; with no newline the whole text is compared.
    EXPECT_EQ(p.text.substr(0, p.text.find('\n')), c.first_line) << describe(c.words);
    if (!c.also.empty()) {
      EXPECT_NE(p.text.find("\n" + c.also + "\n"), std::string::npos) << p.text;
    }
    EXPECT_NE(p.text.find("\nFor more information, try '--help'.\n"), std::string::npos) << p.text;
  }
}

// The word typed is the alias "connection", yet the usage line names the canonical "connections
// create".
TEST(VyrCommandLine, UsageErrorNamesTheFailingCommand) {
  auto p = parse_words({"connection", "create", "a", "--grant-type", "password"});
  EXPECT_EQ(p.text,
            "error: invalid value 'password' for '--grant-type <GRANT>'\n"
            "  [possible values: authorization_code, client_credentials]\n"
            "\n"
            "Usage: vyr connections create [OPTIONS] <SLUG>\n"
            "\n"
            "For more information, try '--help'.\n");
}

TEST(VyrCommandLine, HelpAndVersionExits) {
  struct Case {
    std::vector<std::string> words;
    int status;
    Stream stream;
    std::string starts_with;
  };
  // Expected start of the root help text, shared by the bare, --help and help cases.
  const std::string root_about = "Compile and deploy a code-first Cindral to a managed Tessarine runtime on Quillmere.\n";
  // No arguments, or a command group given without a subcommand, prints help on stderr with status
  // 2. Explicit help requests and all three version flags print on stdout with status 0.
  const Case cases[] = {
      {{}, 2, Stream::Err, root_about},
      {{"--help"}, 0, Stream::Out, root_about},
      {{"help"}, 0, Stream::Out, root_about},
      {{"-V"}, 0, Stream::Out, "vyr 0.0.1 (abcdef0 2024-01-02)\n"},
      {{"-v"}, 0, Stream::Out, "vyr 0.0.1 (abcdef0 2024-01-02)\n"},
      {{"--version"}, 0, Stream::Out, "vyr 0.0.1 (abcdef0 2024-01-02)\n"},
      {{"connections"}, 2, Stream::Err, "Manage workspace connections (opaque secrets and OAuth slots)\n"},
      {{"connection"}, 2, Stream::Err, "Manage workspace connections (opaque secrets and OAuth slots)\n"},
      {{"channels"}, 2, Stream::Err, "Initialize an external messaging channel in the current project\n"},
      {{"channels", "init"}, 2, Stream::Err, "Initialize a channel in the current project\n"},
      {{"evals"}, 2, Stream::Err, "Initialize evaluations for a Cindral project\n\nUsage: vyr evals <COMMAND>\n"},
      {{"help", "deploy"}, 0, Stream::Out, "Build and deploy a Cindral project to Quillmere\n"},
      {{"connections", "help", "create"}, 0, Stream::Out, "Create a connection in one of three modes:\n"},
      {{"connections", "create", "-h"}, 0, Stream::Out,
       "Create an opaque secret, general OAuth, or MCP OAuth connection\n"},
      {{"prepare", "--help"}, 0, Stream::Out, "Prepare a checked-out Cindral project for a Quillmere build job"},
      {{"evals", "compile", "-h"}, 0, Stream::Out, "Internal entrypoint used by the VYR Harbor JobPlugin\n"},
  };
  for (const auto& c : cases) {
    auto p = parse_words(c.words);
    EXPECT_EQ(p.status, c.status) << describe(c.words);
    EXPECT_EQ(p.stream, c.stream) << describe(c.words);
    // rfind(prefix, 0) == 0 is a starts-with check: it only matches at position 0.
    EXPECT_EQ(p.text.rfind(c.starts_with, 0), 0u) << describe(c.words) << "\n" << p.text;
  }
}

// Hidden commands, aliases and flags still parse (see Records) but must not appear in help output.
TEST(VyrCommandLine, HiddenItemsStayOutOfHelp) {
  auto root = parse_words({"--help"}).text;
  EXPECT_EQ(root.find("prepare"), std::string::npos);
  // The trailing space keeps "connections" from matching the hidden singular alias.
  EXPECT_EQ(root.find("connection "), std::string::npos);
  auto evals = parse_words({"evals", "--help"}).text;
  EXPECT_EQ(evals.find("compile"), std::string::npos);
  auto dev = parse_words({"dev", "--help"}).text;
  EXPECT_NE(dev.find("--no-browser"), std::string::npos);
  // "--no-browser" does not contain "--browser" as a substring, so this only fails if the hidden
  // flag itself is listed.
  EXPECT_EQ(dev.find("--browser"), std::string::npos);
  // --host-url parses on these commands yet stays out of each one's help.
  for (const char* cmd : {"deploy", "logs", "delete"}) {
    EXPECT_EQ(parse_words({cmd, "--help"}).text.find("--host-url"), std::string::npos) << cmd;
  }
  EXPECT_EQ(parse_words({"evals", "compile", "--help"}).text.find("--artifact-id"), std::string::npos);
  EXPECT_EQ(parse_words({"connections", "list", "--help"}).text.find("--host-url"), std::string::npos);
}

// Checks the facts a parse exposes beyond the record: the command path and which options came from
// the command line.
TEST(VyrCommandLine, TelemetryFactsOfTheParse) {
  std::vector<std::string> args{"vyr", "connection", "create", "acme", "--project", "app", "--host-url", "h", "--scope",
                                "a"};
  auto outcome = cmdline::parse(tree(), args, {});
  const auto& result = std::get<cmdline::ParseResult>(outcome);
  // The path uses canonical names even though the alias "connection" was typed.
  EXPECT_EQ(result.command_path(), (std::vector<std::string>{"connections", "create"}));
  std::vector<std::string> given;
  for (const auto& m : result.levels.back().args) {
    // Only non-positional options given on the command line are kept, so the slug "acme" is left
    // out and defaulted values do not appear.
    if (m.source == cmdline::ValueSource::CommandLine && !m.positional) given.push_back(m.long_name);
  }
  // Long names come back in the order they were typed, without leading dashes.
  EXPECT_EQ(given, (std::vector<std::string>{"project", "host-url", "scope"}));
  // The outcome owns what `find` points into, so it lives as long as the pointer.
  auto deploy = cmdline::parse(tree(), {"vyr", "deploy"}, {});
  // find looks up by argument id, written with underscores, not by the flag spelling.
  const auto* wait = std::get<cmdline::ParseResult>(deploy).levels.back().find("wait_timeout_seconds");
  ASSERT_NE(wait, nullptr);
  // The option was not typed, so its value is marked as coming from the default.
  EXPECT_EQ(wait->source, cmdline::ValueSource::Default);
}

}  // namespace
}  // namespace vyr::cli
