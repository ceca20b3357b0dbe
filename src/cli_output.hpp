// Terminal output of vyr: framed output sequences, link notes, the wordmark, the prompt
// library's lines, notes, spinners and prompts. Everything here writes to standard error.
//
//   using namespace vyr::cli_output;
//   show_output_sequence(term, {output_item_from_text("Run locally", "cd my-agent\nvyr dev")});
//   Spinner spinner(term, "Compiling project");
//   ... spinner.succeed("Compiled 3 file(s) into .vyr/build") or spinner.fail("Could not compile the project");
//   TerminalPrompter prompter(term);   // or a scripted prompter in tests
//   std::string name = prompter.text({.message = "Name your agent", .placeholder = "my-agent"});
#pragma once

#include "cli_output/command_hint.hpp"
#include "cli_output/link_note.hpp"
#include "cli_output/log_lines.hpp"
#include "cli_output/output_sequence.hpp"
#include "cli_output/prompt_theme.hpp"
#include "cli_output/prompter.hpp"
#include "cli_output/spinner.hpp"
#include "cli_output/style.hpp"
#include "cli_output/terminal_prompter.hpp"
#include "cli_output/wordmark.hpp"
