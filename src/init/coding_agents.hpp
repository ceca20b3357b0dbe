// The coding agents the hand-off can start, and how each one is started.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyr::init {

// In the order the hand-off lists them.
enum class CodingAgentKind { CindralsCode, ClaudeCode, Codex, Cursor, Droid, GeminiCli, Opencode, Pi };

inline constexpr std::array<CodingAgentKind, 8> kCodingAgentKinds = {
    CodingAgentKind::CindralsCode, CodingAgentKind::ClaudeCode, CodingAgentKind::Codex,
    CodingAgentKind::Cursor,       CodingAgentKind::Droid,      CodingAgentKind::GeminiCli,
    CodingAgentKind::Opencode,     CodingAgentKind::Pi,
};

// "Cindrals Code", "Claude Code", ...
std::string_view agent_display_name(CodingAgentKind kind);

// The executable looked up on PATH: `veskor`, `claude`, ...
std::string_view agent_executable_name(CodingAgentKind kind);

// The arguments of an agent run: the kind's own arguments, then the prompt as one argument.
std::vector<std::string> agent_arguments(CodingAgentKind kind, const std::string& prompt);

// The shell command line that installs Cindrals Code, shown to the user before it runs.
// It fetches the installer over HTTPS only and runs it only once the whole script arrived.
std::string cindrals_code_installer_command();

}  // namespace vyr::init
