// The root command and the commands that act on one project or deployment.
#include "cli/command_tree.hpp"

namespace vyr::cli {

using cmdline::Arg;
using cmdline::ArgAction;
using cmdline::Command;
using cmdline::Visibility;

namespace {

// A long text: the short one with its final period restored, then a second paragraph.
std::string long_text(const std::string& short_text, const std::string& second_paragraph) {
  // The short text must not end in a period. For example, "Scaffold a new Cindral project" with a
  // second paragraph P gives "Scaffold a new Cindral project.\n\nP".
  return short_text + ".\n\n" + second_paragraph;
}

// Builds the long text from the argument's current help, so describe() must already have been
// called on `arg`.
Arg with_long(Arg arg, const std::string& second_paragraph) {
  std::string text = long_text(arg.help, second_paragraph);
  return arg.describe_long(std::move(text));
}

// Shared by `build` and `prepare` through out_arg().
const char kOutHelp[] = "Output directory for the compiled app (defaults to <path>/.vyr/build)";
// Shared by `deploy` and `delete` through agent_environment_arg().
const char kAgentEnvironmentHelp[] =
    "Agent environment to target; the deployment name is used as the agent ID (requires agent mode enabled for the "
    "workspace)";

// The first name passed to make_option/make_flag is the key that conflicts_with refers to; the
// second is the spelling on the command line.
Arg out_arg() { return Arg::make_option("out", "out").path().describe(kOutHelp); }

Arg agent_environment_arg() {
  return Arg::make_option("agent_environment", "agent-environment")
      .choices(possible_values<args::AgentEnvironment>())
      .describe(kAgentEnvironmentHelp);
}

// Here --instructions and --instructions-file exclude each other. The channel option is
// repeatable, reachable as -c, --channel or the visible alias --channels, and limited to the
// ChannelKind values.
Command init_command() {
  Command cmd("init");
  cmd.describe("Scaffold a new Cindral project")
      .describe_long(long_text("Scaffold a new Cindral project",
                               "The install channel selects the project language: TypeScript (npm) or Python (PyPI)."));
  cmd.arg(Arg::make_positional("name").describe(
      "Name of the new project directory. Prompts for the project name when omitted"));
  // The key `coding_agent` differs from the flag `--interactive`/-i; code reading the parsed
  // arguments uses the key.
  cmd.arg(Arg::make_flag("coding_agent", "interactive")
              .short_flag('i')
              .describe("Offer a coding-agent handoff after scaffolding"));
  cmd.arg(Arg::make_option("instructions", "instructions")
              .value("TEXT")
              .conflicts_with("instructions_file")
              .describe("System prompt to write into instructions.md"));
  cmd.arg(Arg::make_option("instructions_file", "instructions-file")
              .value("PATH")
              .path()
              .describe("Read the system prompt for instructions.md from a file, or from stdin when given \"-\""));
  cmd.arg(Arg::make_option("memory", "memory")
              .value("SCOPE")
              .choices(possible_values<args::MemoryScope>())
              .describe("Durable memory to declare. Omitted means no memory (the default)"));
  cmd.arg(Arg::make_option("model", "model")
              .value("SPEC")
              .describe("Model the agent runs on, as provider:model (for example openai:gpt-5.6-terra)"));
  cmd.arg(Arg::make_flag("no_sandbox", "no-sandbox").describe("Leave out the managed sandbox declaration"));
  cmd.arg(Arg::make_option("channels", "channel")
              .short_flag('c')
              .alias("channels", Visibility::Visible)
              .value("CHANNEL")
              .choices(possible_values<args::ChannelKind>())
              .repeat()
              .describe("Messaging channel to scaffold into the new project. Repeatable"));
  return cmd;
}

// The long help of --out warns that the directory is emptied first; prepare's --out lacks that
// second paragraph.
Command build_command() {
  Command cmd("build");
  cmd.describe("Compile a Cindral project into a managed Tessarine app (no deploy)");
  cmd.arg(project_path_arg());
  cmd.arg(with_long(out_arg(),
                    "The directory is emptied before the build, so it must be missing, empty, or a directory a "
                    "previous build wrote."));
  return cmd;
}

// The port accepts 0 through 65535. Without --port or --hostname, the help says the Tessarine CLI
// default applies.
Command dev_command() {
  Command cmd("dev");
  cmd.describe("Compile a Cindral project and run it on the local Tessarine dev server");
  cmd.arg(project_path_arg());
  cmd.arg(Arg::make_option("port", "port")
              .short_flag('p')
              .integer(0, 65535)
              .describe("Port the dev server binds to (defaults to the Tessarine CLI default)"));
  cmd.arg(Arg::make_option("hostname", "hostname")
              .describe("Hostname the dev server binds to (defaults to the Tessarine CLI default)"));
  cmd.arg(Arg::make_flag("no_browser", "no-browser")
              .describe("Prevent the dev server from opening Loomview in a browser when it starts"));
  // --browser is hidden and conflicts with --no-browser. It states the default explicitly and
  // cannot be combined with its opposite.
  cmd.arg(Arg::make_flag("browser", "browser")
              .hide()
              .conflicts_with("no_browser")
              .describe("Open a browser when the dev server starts. This is the default"));
  cmd.arg(Arg::make_flag("no_reload", "no-reload").describe("Disable the dev server's hot reload"));
  cmd.arg(with_long(Arg::make_flag("tunnel", "tunnel").describe("Expose the dev server through a public Cloudflare tunnel"),
                    "Needed by browsers that block requests from the HTTPS Loomview origin to localhost (Safari, "
                    "Brave)."));
  cmd.arg(Arg::make_flag("no_schedules", "no-schedules")
              .describe("Do not provision `schedules/` on the local server, so they never fire while you iterate"));
  return cmd;
}

// Only chat's --url carries a long help. It explains that a deployed agent rejects chat because
// chat sends no credentials.
Command chat_command() {
  Command cmd("chat");
  cmd.describe("Chat with a Cindral from the terminal (starts a local dev server when none is up)");
  cmd.arg(project_path_arg());
  cmd.arg(with_long(Arg::make_option("url", "url").describe("Runhall URL to talk to, instead of the default local one"),
                    "Must be a local dev server, or a tunnel to one: chat sends no credentials, so a deployed agent "
                    "rejects it. Without this flag, chat reuses a local dev server that is already up and otherwise "
                    "starts one for the session."));
  cmd.arg(Arg::make_option("assistant", "assistant")
              .describe("Assistant id (defaults to the one `vyr dev` staged, then the agent `name`)"));
  cmd.arg(Arg::make_option("thread", "thread")
              .short_flag('t')
              .describe("Continue an existing thread instead of starting a new one"));
  return cmd;
}

// --deployment-type defaults to "dev", and --wait-timeout-seconds accepts 1 through 3600 with a
// default of 1800.
Command deploy_command() {
  Command cmd("deploy");
  cmd.describe("Build and deploy a Cindral project to Quillmere");
  cmd.arg(project_path_arg());
  cmd.arg(Arg::make_option("name", "name")
              .short_flag('n')
              .describe("Deployment name (defaults to the static agent `name`, or `agent` for a dynamic entry)"));
  cmd.arg(agent_environment_arg());
  cmd.arg(Arg::make_option("deployment_type", "deployment-type")
              .choices(possible_values<args::DeploymentType>())
              .default_to("dev")
              .describe("Deployment type when creating"));
  cmd.arg(Arg::make_option("workspace_id", "workspace-id")
              .describe("Workspace ID to deploy into (overrides QUILLMERE_WORKSPACE_ID)"));
  cmd.arg(host_url_arg());
  cmd.arg(Arg::make_option("push_to", "push-to")
              .value("REPOSITORY[:TAG]")
              .describe("Build, push, and deploy through a customer-managed container registry"));
  cmd.arg(Arg::make_flag("no_wait", "no-wait").describe("Trigger the build but do not wait for it to finish"));
  cmd.arg(Arg::make_option("context_strategy", "context-strategy")
              .value("STRATEGY")
              .choices(possible_values<args::ContextStrategy>())
              .describe("Resolve instructions/skills edited in Quirehold without prompting"));
  cmd.arg(with_long(Arg::make_flag("yes", "yes")
                        .short_flag('y')
                        .describe("Overwrite existing same-name resources on a first deploy without asking"),
                    "Does not resolve Quirehold edits; use --context-strategy for those."));
  cmd.arg(Arg::make_option("wait_timeout_seconds", "wait-timeout-seconds")
              .integer(1, 3600)
              .default_to("1800")
              .describe("Maximum seconds to wait for the deployment to finish"));
  return cmd;
}

// Hidden from help. It declares its own path positional with the same "." default but different
// help, and it requires both --deployment-id and --revision-id.
Command prepare_command() {
  Command cmd("prepare");
  cmd.hide().describe(
      "Prepare a checked-out Cindral project for a Quillmere build job (Quirehold sync, compile, sandbox bake). Run "
      "by the build runner");
  cmd.arg(Arg::make_positional("path").path().default_to(".").describe(
      "Path to the Cindral project inside the checkout"));
  cmd.arg(out_arg());
  cmd.arg(Arg::make_option("deployment_id", "deployment-id")
              .value("UUID")
              .require()
              .describe("Deployment this build belongs to"));
  cmd.arg(Arg::make_option("revision_id", "revision-id").value("UUID").require().describe("Revision this build belongs to"));
  cmd.arg(Arg::make_option("env_json", "env-json")
              .value("PATH")
              .path()
              .describe("JSON object file holding the deployment's secrets"));
  cmd.arg(host_url_arg());
  cmd.arg(Arg::make_flag("preview", "preview")
              .describe("Prepare a preview deployment: never reconcile schedules or channels"));
  cmd.arg(Arg::make_option("snapshot_owner", "snapshot-owner")
              .value("NAME")
              .describe("Deployment name whose sandbox snapshots this build shares"));
  return cmd;
}

// --follow and --no-follow conflict; with neither, the help gives the default as following only in
// an interactive terminal. --lines accepts 1 through 10000 and defaults to 1000.
Command logs_command() {
  Command cmd("logs");
  cmd.describe("Tail the Runhall logs of a deployed Cindral");
  cmd.arg(project_path_arg());
  cmd.arg(Arg::make_option("name", "name")
              .short_flag('n')
              .describe("Deployment name (defaults to the agent `name` from the project)"));
  cmd.arg(Arg::make_option("lines", "lines")
              .short_flag('l')
              .integer(1, 10000)
              .default_to("1000")
              .describe("How many recent log lines to fetch"));
  cmd.arg(Arg::make_option("level", "level")
              .choices(possible_values<args::LogLevel>())
              .describe("Only show entries at or above this severity"));
  cmd.arg(Arg::make_flag("follow", "follow")
              .short_flag('f')
              .describe("Keep streaming new logs. This is the default in an interactive terminal"));
  cmd.arg(Arg::make_flag("no_follow", "no-follow")
              .conflicts_with("follow")
              .describe("Print the recent logs and exit. This is the default when output is piped"));
  cmd.arg(Arg::make_option("workspace_id", "workspace-id")
              .describe("Workspace ID to read from (overrides QUILLMERE_WORKSPACE_ID)"));
  cmd.arg(host_url_arg());
  return cmd;
}

// `destroy` is a visible alias of `delete`. --yes skips the confirmation.
Command delete_command() {
  Command cmd("delete");
  cmd.alias("destroy", Visibility::Visible).describe("Delete a deployed Cindral and the Quillmere resources it created");
  cmd.arg(project_path_arg());
  cmd.arg(Arg::make_option("name", "name")
              .short_flag('n')
              .describe("Deployment name (defaults to the agent `name` in the agent file)"));
  cmd.arg(agent_environment_arg());
  cmd.arg(Arg::make_option("workspace_id", "workspace-id")
              .describe("Workspace ID the deployment lives in (overrides QUILLMERE_WORKSPACE_ID)"));
  cmd.arg(host_url_arg());
  cmd.arg(Arg::make_flag("yes", "yes").short_flag('y').describe("Delete without asking for confirmation"));
  return cmd;
}

}  // namespace

// Defaults to "." when the path is omitted.
Arg project_path_arg() {
  return Arg::make_positional("path").path().default_to(".").describe(
      "Path to the Cindral project (defaults to the current directory)");
}

// The override is hidden from help but still parsed.
Arg host_url_arg() { return Arg::make_option("host_url", "host-url").hide().describe("Host backend URL override (advanced)"); }

// A subcommand is required. Version is a flag with the Version action, reachable as --version, -v
// and the visible short alias -V.
Command build_command_tree(const std::string& version_text) {
  Command root("vyr");
  root.describe("Compile and deploy a code-first Cindral to a managed Tessarine runtime on Quillmere.");
  root.version = version_text;
  root.require_subcommand();
  Arg version = Arg::make_flag("version", "version")
                    .short_flag('v')
                    .short_alias('V', Visibility::Visible)
                    .describe("Print version");
  version.action = ArgAction::Version;
  root.arg(std::move(version));
  root.subcommand(init_command())
      .subcommand(build_command())
      .subcommand(dev_command())
      .subcommand(chat_command())
      .subcommand(deploy_command())
      .subcommand(prepare_command())
      .subcommand(connections_command())
      .subcommand(channels_command())
      .subcommand(logs_command())
      .subcommand(delete_command())
      .subcommand(evals_command());
  // finalize() runs after every subcommand is attached, so the help flags and `help` subcommands
  // it adds cover the whole tree.
  root.finalize();
  return root;
}

}  // namespace vyr::cli
