// The arms of `vyr init` and `vyr channels init`.
#include <filesystem>
#include <iostream>

#include "cli/arms.hpp"
#include "cli_output/output_sequence.hpp"
#include "init/channel_starter.hpp"
#include "init/init_command.hpp"

namespace vyr::cli {

// Reads the working directory before anything else and hands it to init with the context's
// terminal, environment, prompter and standard input; if it cannot be read, an I/O error is thrown
// with the system error code and the context message.
Outcome run_init_arm(args::InitArgs args, CommandContext& ctx) {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) throw io_error(ec.value()).context("failed to read the current directory");
  init::InitServices services{ctx.terminal, ctx.env, ctx.prompter, cwd, std::cin};
  return init::run_init(args, services);
}

// Writes the starter before showing anything; the note's lines are then the written path and one
// sentence for the provider.
Outcome run_channels_init_arm(args::ChannelInitArgs args, CommandContext& ctx) {
  auto written = init::write_channel_starter(".", args.provider);
  std::string title, sentence;
  // Each provider must set a non-empty title here, since render_output_sequence rejects an item
  // whose title is empty.
  switch (args.provider) {
    case args::ChannelKind::Slack:
      title = "Slack channel added";
      sentence = "Your agent will be added to Slack on the next deploy.";
      break;
    case args::ChannelKind::Github:
      title = "GitHub channel added";
      sentence = "The next deploy sets up a GitHub App for your agent.";
      break;
    case args::ChannelKind::Linear:
      title = "Linear channel added";
      sentence = "The next deploy sets up a Linear app for your agent; a Linear workspace admin creates and approves it.";
      break;
  }
  cli_output::show_output_sequence(ctx.terminal,
                                   {cli_output::OutputItem::lines_item(title, {written.string(), sentence})});
  return Outcome::success();
}

}  // namespace vyr::cli
