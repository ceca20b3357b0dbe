/*
 * Opens a URL in the browser through `xdg-open` only after a scheme and character check. It then
 * polls the opener until it exits or the wait limit passes, and drops every failure.
 */
#include "browser.hpp"

#include <thread>

#include "child.hpp"
#include "util/error.hpp"
#include "util/text.hpp"

namespace vyr {

bool is_openable_url(std::string_view url) {
  std::string lower = ascii_lower(url.substr(0, 8));
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) return false;
  for (unsigned char c : url) {
    // Rejects space, C0 controls and DEL. Bytes at or above 0x80, such as UTF-8 letters, pass.
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

void open_in_browser(const Environment& env, std::string_view url, std::chrono::milliseconds wait_limit) {
  if (!is_openable_url(url)) return;
  ChildCommand command;
  command.program = "xdg-open";
  command.args = {std::string(url)};
  command.env = env;
  command.stdin_stream = command.stdout_stream = command.stderr_stream = Stdio::null();
  try {
    Child opener = spawn(command);
    const auto deadline = std::chrono::steady_clock::now() + wait_limit;
    // Polls every 20 ms instead of blocking, so a hung opener costs at most wait_limit.
    while (!opener.try_wait() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  } catch (const Error&) {
    // No opener, or it could not be started or watched: the URL is on the screen anyway.
  }
}

}  // namespace vyr
