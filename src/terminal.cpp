#include "terminal.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <iostream>

#include "util/text.hpp"

namespace vyr {

namespace {
constexpr int kDefaultColumns = 80;
}  // namespace

bool locale_supports_unicode(const Environment& env) {
  auto term = env.get("TERM");
  if (term && (*term == "linux" || *term == "dumb")) return false;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    auto value = env.get(name);
    if (!value || value->empty()) continue;
    auto text = ascii_lower(*value);
    return text.find("utf-8") != std::string::npos || text.find("utf8") != std::string::npos;
  }
  return false;
}

Terminal Terminal::for_process(const Environment& env) {
  Flags flags;
  flags.stdin_tty = ::isatty(0) == 1;
  flags.stdout_tty = ::isatty(1) == 1;
  flags.stderr_tty = ::isatty(2) == 1;
  // An empty NO_COLOR does not count: only a value switches colour off.
  auto no_color_value = env.get("NO_COLOR");
  bool no_color = no_color_value && !no_color_value->empty();
  auto term = env.get("TERM");
  bool dumb = term && *term == "dumb";
  flags.stderr_colour = flags.stderr_tty && !no_color && !dumb;
  flags.stdout_colour = flags.stdout_tty && !no_color && !dumb;
  // Output that goes to a file or a pipe keeps its Unicode glyphs; only a terminal
  // that cannot draw them gets the ASCII fallbacks.
  flags.unicode = !flags.stderr_tty || locale_supports_unicode(env);
  Terminal terminal(std::cout, std::cerr, flags);
  terminal.m_stdin_fd = 0;
  terminal.m_stderr_fd = 2;
  return terminal;
}

int Terminal::stderr_columns() const {
  if (m_stderr_fd < 0) return m_flags.stderr_columns > 0 ? m_flags.stderr_columns : kDefaultColumns;
  if (!m_flags.stderr_tty) return kDefaultColumns;
  winsize size{};
  if (::ioctl(m_stderr_fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kDefaultColumns;
  return size.ws_col;
}

}  // namespace vyr
