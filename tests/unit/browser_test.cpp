#include "browser.hpp"

#include <gtest/gtest.h>

#include "support/run_vyr.hpp"
#include "support/temp_dir.hpp"

namespace vyr {
namespace {

TEST(Browser, OnlyWebUrlsReachTheOpenerAsItsOneArgument) {
  test::TempDir dir;
  auto log = dir / "browser.log";
  Environment env = Environment()
                        .with("PATH", (test::fixtures_dir() / "bin-browser").string() + ":/usr/bin:/bin")
                        .with("VYR_TEST_BROWSER_LOG", log.string());
  const char* refused[] = {
      "-a /bin/sh",
      "--help",
      "file:///etc/passwd",
      "javascript:alert(1)",
      "https://example.test/a b",
      "https://example.test/\x1b[31m",
      "",
  };
  for (const char* url : refused) {
    EXPECT_FALSE(is_openable_url(url)) << url;
    open_in_browser(env, url);
  }
  open_in_browser(env, "https://example.test/device?code=AB-CD");
  open_in_browser(env, "HTTP://example.test/");
  EXPECT_EQ(test::read_text(log), "1\thttps://example.test/device?code=AB-CD\n1\tHTTP://example.test/\n");
}

TEST(Browser, AMissingOrHangingOpenerIsIgnored) {
  test::TempDir dir;
  open_in_browser(Environment().with("PATH", dir.path().string()), "https://example.test/");
  dir.write_executable("bin/xdg-open", "#!/bin/sh\nexec sleep 30\n");
  auto start = std::chrono::steady_clock::now();
  open_in_browser(Environment().with("PATH", (dir / "bin").string() + ":/usr/bin:/bin"), "https://example.test/",
                  std::chrono::milliseconds(100));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace vyr
