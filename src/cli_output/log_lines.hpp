// The prompt library's own lines on standard error: information, warning, error, step
// and success lines, the intro and outro lines that open and close a session, and notes.
// Every function throws Error (an I/O error) when the write fails; callers add context.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli_output/style.hpp"
#include "terminal.hpp"

namespace vyr::cli_output {

enum class LineKind { Info, Warning, Error, Step, Success };

// "│", then the kind's symbol, two spaces and the message; further lines of a message with
// several lines are led by "│" and two spaces.
std::string render_log_line(LineKind kind, std::string_view message, const RenderTarget& target);
void log_line(const Terminal& terminal, LineKind kind, std::string_view message);
inline void log_info(const Terminal& t, std::string_view message) { log_line(t, LineKind::Info, message); }
inline void log_warning(const Terminal& t, std::string_view message) { log_line(t, LineKind::Warning, message); }
inline void log_error(const Terminal& t, std::string_view message) { log_line(t, LineKind::Error, message); }
inline void log_step(const Terminal& t, std::string_view message) { log_line(t, LineKind::Step, message); }
inline void log_success(const Terminal& t, std::string_view message) { log_line(t, LineKind::Success, message); }

// "┌  {title}": opens a session of prompts and lines.
std::string render_intro(std::string_view title, const RenderTarget& target);
void intro(const Terminal& terminal, std::string_view title);
// "│", then "└  {message}" and an empty line: closes a session.
std::string render_outro(std::string_view message, const RenderTarget& target);
void outro(const Terminal& terminal, std::string_view message);
// "└  {message}" in red and an empty line: closes a cancelled session.
std::string render_cancel_outro(std::string_view message, const RenderTarget& target);
void cancel_outro(const Terminal& terminal, std::string_view message);
// A dark grey "│" line on its own.
std::string render_bar_line(const RenderTarget& target);
void bar_line(const Terminal& terminal);

// A titled note framed in a box after a bar line; lines wider than the terminal allows
// are word-wrapped to fit. A word is never broken (a link or a command must stay whole to be
// copied), so when a word is too wide for the box the note is drawn as render_plain_note.
std::string render_note(std::string_view title, std::string_view message, const RenderTarget& target);
// A titled note without its box, for lines that must not be broken and do not fit one: a bar
// line, the title line, then each line whole behind the gutter bar ("│" alone for an empty line).
std::string render_plain_note(std::string_view title, const std::vector<std::string>& lines,
                              const RenderTarget& target);
void note(const Terminal& terminal, std::string_view title, std::string_view message);

}  // namespace vyr::cli_output
