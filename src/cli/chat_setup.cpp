/*
 * Runs one `vyr chat` session. It first picks the Runhall URL: the --url argument, then the staged
 * VYR_PUBLIC_API_URL, then the default. When no --url was given and nothing answers at that URL,
 * it starts a dev server and polls it until it answers, Ctrl-C stops it, or the deadline passes.
 * It then settles the assistant id, opens the thread, prints the banner and hands the conversation
 * to chat::run_chat. StartedServer holds any server this function started, and its destructor
 * stops that server on every exit, thrown ones included. The resume command is printed after the
 * conversation, whether it returned or threw an Error.
 */
#include "cli/chat_setup.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "chat/chat_loop.hpp"
#include "chat/dev_server_log.hpp"
#include "cli_output.hpp"
#include "env.hpp"
#include "compile/agent_definition.hpp"
#include "compile/compile.hpp"
#include "quillmere/runhall.hpp"
#include "util/file_io.hpp"
#include "util/shell_quote.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"
#include "util/url.hpp"
#include "util/utf8.hpp"

namespace vyr::cli {

namespace {

using namespace std::chrono_literals;

// A server this session started; stopped when the session ends, however it ends.
struct StartedServer {
  // Null unless this session started a server; the destructor acts only on a non-null one, so a
  // reused or given server is never stopped.
  std::unique_ptr<ChatDevServer> server;
  // Set together with `server`; the banner shows it only when a server was started.
  std::filesystem::path log;

  StartedServer() = default;
  // Copying is refused, so exactly one object owns the duty to stop a started server.
  StartedServer(const StartedServer&) = delete;
  StartedServer& operator=(const StartedServer&) = delete;
  // Errors from stop() are swallowed because this can run while another exception unwinds, and a
  // throw then would call std::terminate.
  ~StartedServer() {
    if (!server) return;
    try {
      server->stop();
    } catch (const Error&) {
      // The session's own outcome is what the user needs to see.
    }
  }
};

// Refuses a symlinked directory, creates any missing directories, then refuses a symlinked log
// file. It truncates an existing log, so each session's log starts empty. The returned descriptor
// owns the file; directory and open failures become io_error with the path as context.
UniqueFd create_log(const std::filesystem::path& log) {
  std::filesystem::path dir = log.parent_path();
  chat::check_log_not_symlink(dir);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw io_error(ec.value()).context("failed to create " + shown_path(dir));
  chat::check_log_not_symlink(log);
  // O_NOFOLLOW: a link put there after the check is refused too, never written through.
  UniqueFd fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) throw io_error(errno).context("failed to create " + shown_path(log));
  return fd;
}

// Starts the server and waits for it to answer. False when Ctrl-C stopped it first.
bool start_and_wait(StartedServer& started, const std::string& url, CommandContext& ctx, InterruptFlag& flag,
                    const ChatSetupOptions& options) {
  // The order matters: the command is built first, the log is created next and the server starts
  // last. A failure in the first two throws before any process exists.
  started.server->build_command();
  UniqueFd log = create_log(started.log);
  started.server->start(log.get());
  // The deadline counts from the launch and uses the context's clock, the same clock that does the
  // sleeping between probes.
  const auto deadline = ctx.clock.now() + options.start_deadline;
  for (;;) {
    // The server is polled before each probe, so an exit or a Ctrl-C ends the wait without waiting
    // on an HTTP probe.
    auto ended = with_context("failed to poll the dev server", [&] { return started.server->poll(flag); });
    if (ended) {
      // poll has already stopped the server in this case, so the caller only reports a
      // cancellation.
      if (ended->by_ctrl_c) return false;
      throw categorized_error(ErrorCategory::Toolchain, "The local dev server exited during startup (" +
                                                            ended->status + ").\n" +
                                                            chat::dev_server_log_tail(started.log));
    }
    // Ctrl-C cuts the probe, and no probe runs past the deadline.
    quillmere::RunhallProbeTimes probe;
    // The probe's total time is cut to what is left before the deadline. The connect timeout is
    // then clamped to that total, so a short remainder shortens both.
    probe.total = timeout_before(ctx.clock, deadline, probe.total);
    probe.connect = std::min(probe.connect, probe.total);
    if (quillmere::runhall_is_up(ctx.http, url, probe, cancel_on(flag))) return true;
    // The deadline is checked only after a failed probe, so a server that answers on the last
    // probe still counts as ready. The later stop() by the destructor finds nothing running.
    if (ctx.clock.now() >= deadline) {
      started.server->stop();
      throw categorized_error(
          ErrorCategory::Toolchain,
          "The local dev server did not answer at " + shown_url(url) + " within " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options.start_deadline).count()) +
              "s.\n" + chat::dev_server_log_tail(started.log));
    }
    // The sleep takes the flag, and the next poll() reports a Ctrl-C that arrives during it.
    ctx.clock.sleep(options.start_poll, flag);
  }
}

// Both null and whitespace-only text count as absent; other text comes back trimmed, e.g. "  abc
// \n" becomes "abc".
std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text || trim_white_space(*text).empty()) return std::nullopt;
  return std::string(trim_white_space(*text));
}

// A missing key and a blank value both give nullopt, so a blank staged entry falls through to the
// next source.
std::optional<std::string> staged_value(const DotenvMap& staged, const char* key) {
  auto it = staged.find(key);
  return it == staged.end() ? std::nullopt : non_blank(it->second);
}

}  // namespace

Outcome run_chat_command(const args::ChatArgs& args, CommandContext& ctx, const ChatSetupOptions& options) {
  cli_output::show_wordmark(ctx.terminal, runtime_version(ctx.env));
  // This one flag is shared by the reuse probe, the startup wait and the chat terminal, so Ctrl-C
  // is seen at every stage.
  InterruptFlag& flag = ctx.interrupt_flag();

  const DotenvMap staged = load_dotenv(args.path / ".vyr" / "dev" / ".env");
  std::string url;
  // A blank --url counts as absent. The flag also decides whether the resume command repeats
  // --url, so a reused or started local server is found again on resume.
  const auto given_url = non_blank(args.url);
  // Declared before any server can start and outliving the whole session, so its destructor stops
  // the server on every return and every throw below.
  StartedServer started;
  if (given_url) {
    url = chat::normalize_runhall_url(*args.url);
  } else {
    url = chat::normalize_runhall_url(staged_value(staged, "VYR_PUBLIC_API_URL").value_or(std::string(kDefaultRunhallUrl)));
    // This probe uses default times. A failed probe caused by Ctrl-C ends the session as cancelled
    // instead of starting a server.
    if (!quillmere::runhall_is_up(ctx.http, url, {}, cancel_on(flag))) {
      if (flag.is_set()) return Outcome::cancelled();
      cli_output::log_info(ctx.terminal, "No local dev server is running — starting one for this session");
      auto installation = detect_installation(ctx.env);
      auto layout = compile::check_project_runtime(installation.channel, args.path, ctx.env);
      // The factory is called only here, when a server must be started.
      started.server = options.dev_server(ctx);
      // The URL becomes the one the prepared server will listen on, replacing the staged or
      // default one.
      url = started.server->prepare(layout, installation);
      started.log = layout.root / ".vyr" / "dev-server.log";
      cli_output::Spinner spinner(ctx.terminal, "Starting the dev server on " + shown_url(url));
      bool ready = false;
      // The spinner is marked failed before the error propagates; the server is still stopped
      // afterwards by `started`.
      try {
        ready = start_and_wait(started, url, ctx, flag, options);
      } catch (const Error&) {
        spinner.fail("Could not start the dev server");
        throw;
      }
      if (!ready) {
        spinner.cancel("Stopped before the dev server was ready");
        return Outcome::cancelled();
      }
      spinner.succeed("Dev server ready at " + shown_url(url));
    }
  }

  std::string assistant;
  // The assistant is taken from the argument, then the staged VYR_ASSISTANT_ID, then the agent
  // name read from the project. The last source checks the project runtime again, since the first
  // check runs only when a server was started.
  if (auto given = non_blank(args.assistant)) {
    assistant = *given;
  } else if (auto staged_id = staged_value(staged, "VYR_ASSISTANT_ID")) {
    assistant = *staged_id;
  } else {
    auto installation = detect_installation(ctx.env);
    auto layout = compile::check_project_runtime(installation.channel, args.path, ctx.env);
    assistant = compile::agent_name_of_project(layout, compile::extractor_python(layout, ctx.env));
  }

  http::Client client = with_context("failed to build HTTP client", [&] { return ctx.http.build(30s); });
  chat::ChatSession session{{url, client}, assistant, options.stream_idle_timeout};

  // The assistant id is escaped before it reaches the terminal.
  std::vector<std::optional<std::string>> banner{"Runhall: " + shown_url(url),
                                                 "Assistant: " + escape_control_chars(assistant)};
  // The log and restart lines appear only for a server this session started.
  if (started.server) {
    banner.emplace_back("Server log: " + shown_path(started.log));
    banner.emplace_back("Edits need a restart — `vyr dev` reloads");
  }
  auto target = cli_output::RenderTarget::stderr_of(ctx.terminal);
  std::string banner_text = cli_output::render_output_sequence(
      {cli_output::output_item_from_text_list("Connection", std::move(banner))}, cli_output::LeadingBlank::No,
      cli_output::Closing::No, target);
  with_context("failed to show CLI output", [&] { cli_output::write_stderr(ctx.terminal, banner_text); });

  // The thread id returned here is the one the resume command carries.
  std::string thread = chat::open_chat_thread(session, args.thread);
  cli_output::show_output_sequence_tight(
      ctx.terminal, {cli_output::output_item_from_two_texts(
                        "Conversation", "Thread: " + thread, "Type a message, /new for a fresh thread, /exit to leave.")});

  chat::ChatTerminal io{ctx.terminal, ctx.prompter, flag};
  // The thread lives on however the conversation ends: the way back to it is shown every time.
  auto show_resume_hint = [&] {
    // The password of a URL is never shown, not even in a command to copy.
    std::string resume = "vyr chat" + (given_url ? " --url " + shown_shell_quote(without_userinfo(url)) : std::string()) +
                         " --assistant " + shown_shell_quote(assistant) + " --thread " + shown_shell_quote(thread) +
                         " -- " + shown_shell_quote(args.path.string());
    chat::print_paragraph(ctx.terminal, "Resume this conversation with " + resume);
  };
  // For an Error, the resume hint is still shown before rethrowing, and the hint's own Error is
  // dropped so that the conversation's failure propagates. Exceptions of other types skip the
  // hint.
  Outcome outcome;
  try {
    outcome = chat::run_chat(session, thread, io);
  } catch (const Error&) {
    try {
      show_resume_hint();
    } catch (const Error&) {
      // The failure of the conversation is the one to report.
    }
    throw;
  }
  // After a normal end, the hint is shown before the outcome is returned.
  show_resume_hint();
  return outcome;
}

}  // namespace vyr::cli
