// Shared gtest main: like vyr itself, tests ignore SIGPIPE so that a closed pipe
// to a child shows up as a write error instead of ending the test binary.
#include <csignal>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
