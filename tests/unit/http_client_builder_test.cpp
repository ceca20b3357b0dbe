/*
 * Checks StandardHttpClientFactory against local fake servers: its User-Agent header, and the
 * extra root certificates it loads from the file named by VYR_EXTRA_CA_CERTS. reaches builds a
 * client, sends one request to /ping and turns any Error into false, so a refused certificate
 * shows as false rather than as an exception. Warnings go to the test terminal's error stream,
 * which the tests inspect.
 */
#include "http_client_builder.hpp"

#include <gtest/gtest.h>

#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"
#include "util/file_io.hpp"

namespace vyr {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeServer;

bool reaches(HttpClientFactory& factory, const FakeServer& server) {
  try {
    // Only status 200 counts as reached.
    return factory.build(5s).send({.url = server.base_url() + "/ping"}).status == 200;
  } catch (const Error&) {
    return false;
  }
}

TEST(HttpClientBuilder, UserAgentCarriesTheRuntimeVersion) {
  FakeServer server;
  server.on("GET", "/ping").reply_always(Answer::json(200, "{}"));
  TestTerminal t;
  StandardHttpClientFactory plain(Environment(), t.terminal);
  StandardHttpClientFactory pinned(Environment().with("VYR_RUNTIME_VERSION", "1.2.3"), t.terminal);
  ASSERT_TRUE(reaches(plain, server));
  ASSERT_TRUE(reaches(pinned, server));
  // Requests are recorded in order, so index 0 is the plain factory's request.
  EXPECT_EQ(server.requests()[0].header("User-Agent"), "vyr-cli/0.0.1");
  EXPECT_EQ(server.requests()[1].header("User-Agent"), "vyr-cli/1.2.3");

  // A version that is no header value makes the build fail, not the request.
  StandardHttpClientFactory broken(Environment().with("VYR_RUNTIME_VERSION", "1.0\r\nX-Evil: 1"), t.terminal);
  // A version holding CR LF cannot be a header value, so build throws before any request is sent.
  EXPECT_THROW(broken.build(1s), Error);
}

TEST(HttpClientBuilder, ExtraRootsFileAddsEveryCertificate) {
  FakeServer first({.tls = true});
  FakeServer second({.tls = true});
  first.on("GET", "/ping").reply(Answer::json(200, "{}"));
  second.on("GET", "/ping").reply(Answer::json(200, "{}"));
  test::TempDir dir;
  // One bundle with both servers' CA certificates concatenated; each server has its own CA, so
  // reaching both shows every certificate in the file was added.
  auto bundle = dir.write("roots.pem", read_file(first.ca_cert_path()) + read_file(second.ca_cert_path()));
  TestTerminal t;
  StandardHttpClientFactory factory(Environment().with("VYR_EXTRA_CA_CERTS", bundle.string()), t.terminal);
  EXPECT_TRUE(reaches(factory, first));
  EXPECT_TRUE(reaches(factory, second));
  // A usable bundle produces no warning.
  EXPECT_EQ(t.err.str(), "");
}

TEST(HttpClientBuilder, UnusableRootsFileWarnsOnceAndIsIgnored) {
  FakeServer tls({.tls = true});
  test::TempDir dir;
  const std::string good = read_file(tls.ca_cert_path());
  auto missing = dir / "missing.pem";
  auto text = dir.write("text.pem", "just some words\n");
  // A valid certificate followed by a malformed certificate block.
  auto partly_bad = dir.write("bad.pem", good + "-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----\n");
  struct Case {
    std::string path;
    std::string warning_start;
  };
  const Case cases[] = {
      {missing.string(), "warning: ignoring VYR_EXTRA_CA_CERTS: could not read " + missing.string() +
                             ": No such file or directory (os error 2)\n"},
      {text.string(), "warning: ignoring VYR_EXTRA_CA_CERTS: " + text.string() + " contains no certificates\n"},
      {partly_bad.string(), "warning: ignoring VYR_EXTRA_CA_CERTS: could not parse " + partly_bad.string() + ": "},
  };
  for (const auto& c : cases) {
    TestTerminal t;
    StandardHttpClientFactory factory(Environment().with("VYR_EXTRA_CA_CERTS", c.path), t.terminal);
    // Two builds, yet the warning must appear only once per factory.
    factory.build(1s);
    factory.build(2s);
    // No certificate of a partly bad file is trusted.
    EXPECT_FALSE(reaches(factory, tls)) << c.path;
    const std::string err = t.err.str();
    // rfind at position 0 tests for a prefix; the parser's detail after the colon is not fixed.
    EXPECT_EQ(err.rfind(c.warning_start, 0), 0u) << err;
    // Exactly one line on stderr, so neither the second build nor the request adds a warning.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }

  TestTerminal t;
  // An empty value produces no warning.
  StandardHttpClientFactory empty(Environment().with("VYR_EXTRA_CA_CERTS", ""), t.terminal);
  empty.build(1s);
  EXPECT_EQ(t.err.str(), "");
}

}  // namespace
}  // namespace vyr
