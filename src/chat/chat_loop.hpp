// The conversation of `vyr chat`: the Runhall URL it talks to, the thread it talks in, the loop
// of messages, chat commands, runs and pauses, and the command that resumes it later.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "chat/chat_session.hpp"
#include "util/error.hpp"

namespace vyr::chat {

// The text trimmed, without trailing "/", which must start with "http://" or "https://" in
// either case; else the UserInput error "Runhall URL must start with http:// or https:// (got
// {text})", the text shown without user information (shown_url). Also the UserInput error of
// require_base_url("Runhall URL", ...) for a URL that parse_url refuses (no host, an "@" in
// its user information) or that holds a query or a fragment.
std::string normalize_runhall_url(std::string_view text);

// The thread named by `requested` (which must be a UUID: "--thread must be a UUID (got {})"),
// fetched from the server, or a new one; the canonical id the server reported. Throws the
// Runhall errors, "the Runhall did not return a thread_id" and "the Runhall returned an
// invalid thread_id".
std::string open_chat_thread(const ChatSession& session, const std::optional<std::string>& requested);

// Asks for messages and runs them until the user leaves (success) or the interrupt flag is
// found set (cancelled). `thread_id` is replaced by "/new". Every failure is an Error.
Outcome run_chat(const ChatSession& session, std::string& thread_id, const ChatTerminal& io);

// The text and an empty line on standard error, in grey. Throws Error when writing fails.
void print_paragraph(const Terminal& terminal, std::string_view text);

}  // namespace vyr::chat
