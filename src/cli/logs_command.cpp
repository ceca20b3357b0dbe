/*
 * Runs `vyr logs`: works out the deployment name from -n or the project, builds a platform client
 * from .env and the environment, finds the deployment id, and prints the newest page of lines
 * oldest first. When following, it polls from the last printed timestamp in ascending order, drops
 * lines whose key SeenKeys already holds, and loops until Ctrl-C, closed output or a fifth failed
 * poll in a row.
 */
#include "cli/logs_command.hpp"

#include <algorithm>
#include <deque>
#include <unordered_set>

#include <fmt/format.h>

#include "cli/arms.hpp"
#include "compile/agent_definition.hpp"
#include "compile/deployment_name.hpp"
#include "compile/project_layout.hpp"
#include "compile/compile.hpp"
#include "env.hpp"
#include "installation.hpp"
#include "quillmere/deploy_logs.hpp"
#include "quillmere/deployments.hpp"
#include "quillmere/platform_urls.hpp"
#include "quillmere/sign_in.hpp"
#include "quillmere/workspaces.hpp"
#include "util/text.hpp"
#include "util/url.hpp"
#include "util/utf8.hpp"

namespace vyr::cli {

namespace {

using quillmere::LogEntry;
using quillmere::LogQuery;

// A poll that fills this page and brings new lines is followed at once, without the pause.
constexpr std::uint32_t kFollowPageSize = 500;
// The fifth failed poll in a row ends the command.
constexpr int kMaxFailedPolls = 4;

// The keys of printed lines, the oldest forgotten first once there are more than `capacity`.
// Remembering more than the last batch keeps a server that ignores start_time from having old
// lines printed again (and from keeping the loop in a hurry with them).
class SeenKeys {
 public:
  // With capacity 2, inserting a, b, c forgets a.
  explicit SeenKeys(std::size_t capacity) : m_capacity(capacity) {}

  bool contains(const std::string& key) const { return m_keys.contains(key); }

  void insert(const std::string& key) {
    // A key already held returns here, so each key sits in m_order once and a repeat does not make
    // it younger.
    if (!m_keys.insert(key).second) return;
    m_order.push_back(key);
    while (m_order.size() > m_capacity) {
      m_keys.erase(m_order.front());
      m_order.pop_front();
    }
  }

 private:
  std::size_t m_capacity;
  // m_keys answers contains; m_order keeps the same keys oldest first so the oldest can be erased
  // from both.
  std::unordered_set<std::string> m_keys;
  std::deque<std::string> m_order;
};


std::string deployment_name_of(const args::LogsArgs& args, const Environment& env) {
  // An explicit -n is normalized; otherwise the name comes from the project, after its runtime is
  // checked, which can throw.
  if (args.name) return compile::normalize_name(*args.name);
  Installation installation = detect_installation(env);
  compile::ProjectLayout layout = compile::check_project_runtime(installation.channel, args.path, env);
  return compile::agent_name_of_project(layout, compile::extractor_python(layout, env));
}

std::string find_deployment_id(const quillmere::PlatformClient& client, const std::string& name) {
  Json list = with_context("failed to reach Quillmere", [&] { return quillmere::list_deployments_by_name(client, name); });
  // A name the listing does not hold gives advice naming the web app URL of the client's host.
  if (auto id = quillmere::deployment_id_by_name(list, name)) return *id;
  throw error_msg(fmt::format("No deployment named '{}' exists in this workspace.\nDeploy it with `vyr deploy` first, "
                              "or pass `-n <name>` / `--workspace-id <id>` if it lives under a different name or "
                              "workspace ({}).",
                              name, shown_url(quillmere::web_app_url(client.host_url))));
}

bool should_follow(const args::LogsArgs& args, const Terminal& terminal) {
  // --follow wins over --no-follow; with neither, follow only when standard output is a terminal.
  if (args.follow) return true;
  if (args.no_follow) return false;
  return terminal.stdout_is_tty();
}

}  // namespace

Outcome run_logs(const args::LogsArgs& args, CommandContext& ctx, const LogsFollowSettings& settings) {
  const std::filesystem::path env_path = args.path / ".env";
  const DotenvMap dotenv = load_dotenv(env_path);
  const std::string name = deployment_name_of(args, ctx.env);

  quillmere::PlatformUrls urls = quillmere::command_platform_urls(dotenv, ctx.env, args.host_url);
  std::string key = quillmere::resolve_api_key(ctx, dotenv, env_path, urls.api_url, urls.credentials);
  std::optional<std::string> workspace = quillmere::workspace_id_setting(args.workspace_id, dotenv, ctx.env);
  const quillmere::PlatformClient client = quillmere::new_platform_client(
      ctx.http, urls.host_url, urls.api_url, std::move(key), std::move(workspace), std::move(urls.credentials));

  const std::string deployment_id = find_deployment_id(client, name);

  // The first read asks newest first with no start time, so it gets the last `lines` lines.
  LogQuery query{.start_time = std::nullopt, .limit = args.lines, .level = args.level, .ascending = false};
  quillmere::LogPage page = with_context(fmt::format("failed to read logs for '{}'", name),
                                         [&] { return quillmere::fetch_deploy_logs(client, deployment_id, query); });
  // Reversed into oldest first: a page of 3, 2, 1 prints as 1, 2, 3.
  std::vector<LogEntry> entries(std::make_move_iterator(page.logs.rbegin()), std::make_move_iterator(page.logs.rend()));

  const bool follow = should_follow(args, ctx.terminal);
  // Server text reaches a terminal only without its control characters.
  const auto control_chars =
      ctx.terminal.stdout_is_tty() ? quillmere::ControlChars::Remove : quillmere::ControlChars::Keep;
  std::ostream& out = ctx.terminal.out();
  auto printed = quillmere::print_log_entries(out, entries, control_chars);
  // Closed output ends quietly, without following.
  if (printed.output_closed) return Outcome::success();

  if (!follow) {
    // The "No logs found" note is written only when not following.
    if (entries.empty()) ctx.terminal.err() << fmt::format("No logs found for '{}'.\n", name) << std::flush;
    return Outcome::success();
  }
  if (entries.empty()) {
    ctx.terminal.err() << fmt::format("No logs yet for '{}'. Waiting for new output — press Ctrl-C to stop.\n", name);
  } else {
    ctx.terminal.err() << fmt::format("Tailing logs for '{}' — press Ctrl-C to stop.\n", name);
  }
  ctx.terminal.err() << std::flush;

  const InterruptFlag& interrupt = ctx.interrupt_flag();
  // Polls start from the newest printed timestamp; with nothing printed the first poll has no
  // start time.
  std::optional<std::string> last = entries.empty() ? std::nullopt : quillmere::entry_timestamp_text(&entries.back());
  // The capacity is at least the first page's size, so every key printed so far is remembered.
  SeenKeys seen(std::max(settings.remembered_keys, entries.size()));
  for (const auto& entry : entries) seen.insert(quillmere::log_entry_key(entry));
  int failures = 0;
  bool hurry = false;
  for (;;) {
    // The pause is skipped in a hurry; a false return from sleep, or a set interrupt flag, ends
    // with success.
    if (!hurry && !ctx.clock.sleep(settings.poll_interval, interrupt)) return Outcome::success();
    if (interrupt.is_set()) return Outcome::success();

    LogQuery poll{.start_time = last, .limit = kFollowPageSize, .level = args.level, .ascending = true};
    std::optional<quillmere::LogPage> next;
    try {
      next = quillmere::fetch_deploy_logs(client, deployment_id, poll, cancel_on(interrupt));
    } catch (Error& e) {
      // Ctrl-C cut the poll in flight.
      if (interrupt.is_set()) return Outcome::success();
      // failures counts polls failed in a row: the first four warn and retry, the fifth (5 > 4)
      // throws with context.
      if (++failures > kMaxFailedPolls) {
        throw std::move(e).context(fmt::format("lost connection while tailing logs for '{}'", name));
      }
      ctx.terminal.err() << "warning: could not read logs (" << escape_control_chars(e.chain_text()) << "); retrying\n"
                         << std::flush;
      // A retry always waits the full interval first.
      hurry = false;
      continue;
    }
    // One good poll resets the count.
    failures = 0;
    std::vector<LogEntry> fresh;
    for (auto& entry : next->logs) {
      if (!seen.contains(quillmere::log_entry_key(entry))) fresh.push_back(std::move(entry));
    }
    // A full page made only of seen lines does not hurry, so a server that ignores start_time is
    // polled at the normal pace.
    hurry = next->logs.size() >= kFollowPageSize && !fresh.empty();
    if (fresh.empty()) continue;

    auto batch = quillmere::print_log_entries(out, fresh, control_chars);
    if (batch.output_closed) return Outcome::success();
    for (const auto& entry : fresh) seen.insert(quillmere::log_entry_key(entry));
    // Polls are ascending, so the last fresh line is the newest; last moves only when it has a
    // timestamp that differs.
    if (auto ts = quillmere::entry_timestamp_text(&fresh.back()); ts && ts != last) last = std::move(ts);
  }
}

// Uses the default follow settings.
Outcome run_logs_arm(args::LogsArgs args, CommandContext& ctx) { return run_logs(args, ctx); }

}  // namespace vyr::cli
