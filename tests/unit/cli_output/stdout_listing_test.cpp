/*
 * Checks that write_stdout_listing stays silent when the reader of its output has gone away, but
 * reports other write failures under the caller's context message.
 */
#include "cli_output/stdout_listing.hpp"

#include <ext/stdio_filebuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/error_text.hpp"
#include "support/failing_stream.hpp"

namespace vyr::cli_output {
namespace {

TEST(StdoutListing, AReaderThatWentAwayEndsItQuietly) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  {
    __gnu_cxx::stdio_filebuf<char> buf(fds[1], std::ios::out);
    std::ostream out(&buf);
    std::ostringstream err;
    Terminal terminal(out, err, {});
    EXPECT_EQ(test::error_text([&] { write_stdout_listing(terminal, std::string(100000, 'x'), "failed to list"); }),
              "");
  }
  test::FailingStream failing;
  std::ostringstream err;
  Terminal broken(failing, err, {});
  EXPECT_EQ(test::error_text([&] { write_stdout_listing(broken, "row\n", "failed to write connections to stdout"); })
                .rfind("failed to write connections to stdout: Input/output error", 0),
            0u);
}

}  // namespace
}  // namespace vyr::cli_output
