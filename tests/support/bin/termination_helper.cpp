// Starts like vyr does (termination handler first), optionally runs a registered child group
// whose members ignore SIGINT, announces that it is ready and then waits to be signalled.
//
// Usage: vyr_termination_helper READY_FILE [GROUP_FILE]
//   READY_FILE  created once everything is set up (by the group, when there is one)
//   GROUP_FILE  when given, a registered group is started and its id written here
// or:    vyr_termination_helper --late READY_FILE GO_FILE thread|pending
//   blocks the signals as vyr's start-up does, announces that it is ready, waits for GO_FILE
//   and only then starts the thread ("thread", as a command does) or checks for a pending
//   signal ("pending", as a run that ended in the parser does). Exits 0 when nothing ended it.
// or:    vyr_termination_helper --rewrite READY_FILE FILE
//   with the handler installed, replaces FILE with 1 MiB again and again (write_file_replacing),
//   announcing that it is ready after the first time.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string_view>
#include <thread>

#include "child_registry.hpp"
#include "termination.hpp"
#include "util/environment.hpp"
#include "util/file_io.hpp"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc < 2) return 2;
  if (std::string_view(argv[1]) == "--late") {
    if (argc < 5) return 2;
    vyr::block_termination_signals(std::cerr);
    std::ofstream(argv[2]) << "ready\n";
    while (!std::filesystem::exists(argv[3])) std::this_thread::sleep_for(10ms);
    if (std::string_view(argv[4]) == "thread") {
      vyr::start_termination_thread(std::cerr);
      // The thread takes the signal that waited and ends the process.
      std::this_thread::sleep_for(5s);
    } else {
      vyr::end_if_termination_pending();
    }
    return 0;
  }
  vyr::install_termination_handler(std::cerr, vyr::GroupStopTimings{300ms, 20ms});
  if (std::string_view(argv[1]) == "--rewrite") {
    if (argc < 4) return 2;
    const std::string bytes(std::size_t{1} << 20, 'x');
    vyr::write_file_replacing(argv[3], bytes, 0600);
    std::ofstream(argv[2]) << "ready\n";
    for (;;) vyr::write_file_replacing(argv[3], bytes, 0600);
  }

  std::optional<vyr::Child> child;
  if (argc > 2) {
    vyr::ChildCommand command;
    command.program = "/bin/sh";
    // The group announces readiness itself, once its SIGINT trap is in place.
    command.args = {"-c", "trap '' INT; echo ready > \"$0\"; while :; do sleep 1; done", argv[1]};
    command.env = vyr::Environment::from_process();
    command.stdin_stream = command.stdout_stream = command.stderr_stream = vyr::Stdio::null();
    child.emplace(vyr::spawn_registered(command));
    std::ofstream(argv[2]) << child->pid() << "\n";
  } else {
    std::ofstream(argv[1]) << "ready\n";
  }
  for (;;) {
    std::this_thread::sleep_for(100ms);
    vyr::wait_while_terminating();
  }
}
