// Starts like vyr does (termination handler first), optionally runs a registered child group
// whose members ignore SIGINT, announces that it is ready and then waits to be signalled.
//
// Usage: vyr_termination_helper READY_FILE [GROUP_FILE]
//   READY_FILE  created once everything is set up (by the group, when there is one)
//   GROUP_FILE  when given, a registered group is started and its id written here
#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>

#include "child_registry.hpp"
#include "termination.hpp"
#include "util/environment.hpp"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc < 2) return 2;
  vyr::install_termination_handler(std::cerr, vyr::GroupStopTimings{300ms, 20ms});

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
