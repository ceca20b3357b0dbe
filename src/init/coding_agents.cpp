/*
 * Maps each coding-agent kind to one row of display name, executable name and optional leading
 * argument, and derives the public lookups and argument lists from that row. It also builds the
 * shell command line that downloads the installer to a temporary file and runs it.
 */
#include "init/coding_agents.hpp"

namespace vyr::init {
namespace {

struct AgentRow {
  std::string_view display_name;
  std::string_view executable;
  std::string_view leading_argument;  // empty: none
};

AgentRow row(CodingAgentKind kind) {
  switch (kind) {
    case CodingAgentKind::CindralsCode: return {"Cindrals Code", "veskor", "-m"};
    case CodingAgentKind::ClaudeCode: return {"Claude Code", "claude", ""};
    case CodingAgentKind::Codex: return {"Codex", "codex", ""};
    case CodingAgentKind::Cursor: return {"Cursor", "cursor-agent", ""};
    case CodingAgentKind::Droid: return {"Droid", "droid", ""};
    case CodingAgentKind::GeminiCli: return {"Gemini CLI", "gemini", "-i"};
    case CodingAgentKind::Opencode: return {"opencode", "opencode", "--prompt"};
    case CodingAgentKind::Pi: return {"Pi", "pi", ""};
  }
  return {"", "", ""};
}

constexpr std::string_view kInstallerUrl = "https://orvane.example/veskor/install.sh";

}  // namespace

std::string_view agent_display_name(CodingAgentKind kind) { return row(kind).display_name; }

std::string_view agent_executable_name(CodingAgentKind kind) { return row(kind).executable; }

std::vector<std::string> agent_arguments(CodingAgentKind kind, const std::string& prompt) {
  std::vector<std::string> args;
  // With GeminiCli and the prompt "fix it" this yields {"-i", "fix it"}, and with Codex just {"fix
  // it"}: the prompt stays one argument whatever spaces it holds.
  if (auto lead = row(kind).leading_argument; !lead.empty()) args.emplace_back(lead);
  args.push_back(prompt);
  return args;
}

// The exit code of bash is saved before rm runs, so the temporary file is removed either way and
// the shell still exits with the installer's code.
std::string cindrals_code_installer_command() {
  // Download to a file first so that a cut-off transfer never runs half a script.
  return "script=\"$(mktemp)\" &&\n"
         "  curl --proto '=https' --tlsv1.2 -LsSf " + std::string(kInstallerUrl) + " -o \"$script\" &&\n"
         "  bash \"$script\"; status=$?; rm -f \"$script\"; exit $status";
}

}  // namespace vyr::init
