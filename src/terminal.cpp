#include "terminal.hpp"

#include <unistd.h>

#include <iostream>

namespace vyr {

Terminal Terminal::for_process(const Environment& env) {
  Flags flags;
  flags.stdin_tty = ::isatty(0) == 1;
  flags.stdout_tty = ::isatty(1) == 1;
  flags.stderr_tty = ::isatty(2) == 1;
  bool no_color = env.get("NO_COLOR").has_value();
  auto term = env.get("TERM");
  bool dumb = term && *term == "dumb";
  flags.stderr_colour = flags.stderr_tty && !no_color && !dumb;
  flags.stdout_colour = flags.stdout_tty && !no_color && !dumb;
  return Terminal(std::cout, std::cerr, flags);
}

}  // namespace vyr
