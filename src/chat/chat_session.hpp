// What one `vyr chat` run talks to, and the terminal services its conversation uses.
#pragma once

#include <chrono>
#include <string>

#include "cli_output/prompter.hpp"
#include "interrupt.hpp"
#include "quillmere/runhall.hpp"
#include "terminal.hpp"

namespace vyr::chat {

struct ChatSession {
  // Base URL without trailing "/" and the session's HTTP client.
  quillmere::RunhallConnection runhall;
  // The assistant every run names.
  std::string assistant_id;
  // A streamed run fails when nothing arrives for this long (each read, not the whole run).
  std::chrono::milliseconds stream_idle_timeout{std::chrono::seconds(30)};
};

// Where the chat draws and asks: everything goes to standard error.
struct ChatTerminal {
  const Terminal& terminal;
  cli_output::Prompter& prompter;
  const InterruptFlag& interrupt;
};

}  // namespace vyr::chat
