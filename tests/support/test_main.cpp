// Shared gtest main: like vyr itself, tests ignore SIGPIPE so that a closed pipe
// to a child shows up as a write error instead of ending the test binary.
#include <csignal>

#include <gtest/gtest.h>

#include "util/server_text.hpp"

namespace {

// Many commands run in one test process: the secrets one test's run registered must not
// blot out the server texts of the next.
class ForgetSecrets : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo&) override { vyr::forget_registered_secrets(); }
};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new ForgetSecrets);
  return RUN_ALL_TESTS();
}
