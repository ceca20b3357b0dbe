#include "quillmere/platform_urls.hpp"

#include <gtest/gtest.h>

#include "support/error_text.hpp"
#include "support/test_context.hpp"
#include "util/url.hpp"

namespace vyr::quillmere {
namespace {

// The build's host names, so the tables hold whatever the build sets them to.
const std::string PD(platform_domain());
const std::string DH(deployment_host_domain());

TEST(PlatformUrls, ResolutionForEachLayout) {
  struct Case {
    std::string endpoint;  // "" for none
    std::string host_url;
    std::string api_url;
  };
  const Case cases[] = {
      // Hosted.
      {"", "https://api." + DH, "https://api." + PD},
      {"https://api." + PD + "/", "https://api." + DH, "https://api." + PD},
      {"https://eu.api." + PD, "https://eu.api." + DH, "https://eu.api." + PD},
      {"https://api." + DH, "https://api." + DH, "https://api." + PD},
      {"https://eu.api." + DH + "/", "https://eu.api." + DH, "https://eu.api." + PD},
      // Local.
      {"http://localhost:1980/", "http://localhost:8300", "http://localhost:1980"},
      {"http://127.0.0.1:1980", "http://localhost:8300", "http://127.0.0.1:1980"},
      {"http://[::1]:1980", "http://localhost:8300", "http://[::1]:1980"},
      {"http://localhost:1981", "http://localhost:1981/api-host", "http://localhost:1981"},
      // Self-hosted.
      {"https://qm.corp.test/api/v1", "https://qm.corp.test/api-host", "https://qm.corp.test/api/v1"},
      {"https://qm.corp.test", "https://qm.corp.test/api-host", "https://qm.corp.test"},
      {"https://qm.corp.test/base/", "https://qm.corp.test/base/api-host", "https://qm.corp.test/base"},
      // Only the URL without its user information names the layout.
      {"http://u:" + DH + "@127.0.0.1:8080", "http://127.0.0.1:8080/api-host", "http://127.0.0.1:8080"},
  };
  for (const auto& c : cases) {
    DotenvMap dotenv;
    if (!c.endpoint.empty()) dotenv["QUILLMERE_ENDPOINT"] = c.endpoint;
    PlatformUrls urls = resolve_platform_urls(dotenv, Environment());
    EXPECT_EQ(urls.host_url, c.host_url) << c.endpoint;
    EXPECT_EQ(urls.api_url, c.api_url) << c.endpoint;
  }
}

// The user information of the endpoint is read once, where the endpoint is resolved: whatever
// the layout, no base holds it (bases go into deployment values, links and cache keys), and its
// credentials are kept for the endpoint's own origin.
TEST(PlatformUrls, NoBaseHoldsTheUserInformationOfTheEndpoint) {
  struct Case {
    std::string endpoint;
    http::OriginCredentials credentials;
  };
  const Case cases[] = {
      {"http://localhost:1980", {"http", "localhost", 1980, "u", "S3cr3tPw"}},
      {"http://127.0.0.1:1980/", {"http", "127.0.0.1", 1980, "u", "S3cr3tPw"}},
      {"http://[::1]:1980", {"http", "[::1]", 1980, "u", "S3cr3tPw"}},
      {"http://localhost:1981", {"http", "localhost", 1981, "u", "S3cr3tPw"}},
      {"https://api." + PD, {"https", "api." + PD, 443, "u", "S3cr3tPw"}},
      {"https://eu.api." + PD + "/", {"https", "eu.api." + PD, 443, "u", "S3cr3tPw"}},
      {"https://api." + DH, {"https", "api." + DH, 443, "u", "S3cr3tPw"}},
      {"https://eu.api." + DH, {"https", "eu.api." + DH, 443, "u", "S3cr3tPw"}},
      {"https://qm.corp.test/api/v1", {"https", "qm.corp.test", 443, "u", "S3cr3tPw"}},
      {"HTTPS://QM.corp.test:8443/base/", {"https", "qm.corp.test", 8443, "u", "S3cr3tPw"}},
  };
  for (const auto& c : cases) {
    const auto at = c.endpoint.find("://") + 3;
    const std::string with = c.endpoint.substr(0, at) + "u:S3cr3tPw@" + c.endpoint.substr(at);
    const std::vector<http::OriginCredentials> credentials{c.credentials};
    const PlatformUrls plain = resolve_platform_urls({{"QUILLMERE_ENDPOINT", c.endpoint}}, Environment());
    EXPECT_TRUE(plain.credentials.empty()) << c.endpoint;
    const PlatformUrls given = resolve_platform_urls({{"QUILLMERE_ENDPOINT", with}}, Environment());
    EXPECT_EQ(given.host_url, plain.host_url) << with;
    EXPECT_EQ(given.api_url, plain.api_url) << with;
    EXPECT_EQ(given.credentials, credentials) << with;

    const Environment env = Environment().with("QUILLMERE_ENDPOINT", with);
    const std::string plain_api =
        resolve_platform_api_url(plain.host_url, {}, Environment().with("QUILLMERE_ENDPOINT", c.endpoint));
    EXPECT_EQ(resolve_platform_api_url(plain.host_url, {}, env), plain_api) << with;
    const PlatformUrls command = command_platform_urls({}, env, std::nullopt);
    EXPECT_EQ(command.host_url, plain.host_url) << with;
    EXPECT_EQ(command.api_url, plain_api) << with;
    EXPECT_EQ(command.credentials, credentials) << with;
  }
}

// --host-url takes the place of the endpoint's deployment-host base; its credentials come
// before the endpoint's, and neither base holds either.
TEST(PlatformUrls, TheHostUrlOptionKeepsItsCredentialsApart) {
  const DotenvMap dotenv{{"QUILLMERE_ENDPOINT", "https://u:S3cr3tPw@qm.corp.test/api/v1"}};
  const PlatformUrls urls =
      command_platform_urls(dotenv, Environment(), std::string(" http://h%40st:H0stPw%2F@127.0.0.1:8300/ "));
  EXPECT_EQ(urls.host_url, "http://127.0.0.1:8300/");
  EXPECT_EQ(urls.api_url, "https://qm.corp.test");
  const std::vector<http::OriginCredentials> credentials{{"http", "127.0.0.1", 8300, "h@st", "H0stPw/"},
                                                         {"https", "qm.corp.test", 443, "u", "S3cr3tPw"}};
  EXPECT_EQ(urls.credentials, credentials);
}

TEST(PlatformUrls, EndpointLookUpPrefersANonBlankDotenvValue) {
  Environment env = Environment().with("QUILLMERE_ENDPOINT", "https://from-env.test/");
  EXPECT_EQ(platform_endpoint({{"QUILLMERE_ENDPOINT", "  "}}, env), "https://from-env.test");
  EXPECT_EQ(platform_endpoint({{"QUILLMERE_ENDPOINT", " https://dotenv.test// "}}, env), "https://dotenv.test");
  EXPECT_EQ(platform_endpoint({}, Environment().with("QUILLMERE_ENDPOINT", "///")), std::nullopt);
  EXPECT_EQ(resolve_platform_urls({{"QUILLMERE_ENDPOINT", ""}}, env).api_url, "https://from-env.test");
}

// A bare "host:port" would be taken for a self-hosted server and sent requests on a guessed
// scheme and path; the user is told which setting lacks its scheme instead.
TEST(PlatformUrls, AnEndpointOrHostUrlWithoutAScheme) {
  const std::string refused = "QUILLMERE_ENDPOINT must be an http(s) URL";
  for (const char* endpoint : {"127.0.0.1:43825", "localhost:1980", "qm.corp.test/api/v1"}) {
    EXPECT_EQ(test::error_text([&] { resolve_platform_urls({{"QUILLMERE_ENDPOINT", endpoint}}, Environment()); }),
              refused)
        << endpoint;
    Environment env = Environment().with("QUILLMERE_ENDPOINT", endpoint);
    EXPECT_EQ(test::error_text([&] { resolve_platform_api_url("https://api." + DH, {}, env); }), refused) << endpoint;
  }
  EXPECT_EQ(host_url_option(std::nullopt), std::nullopt);
  EXPECT_EQ(host_url_option(std::string("  ")), std::nullopt);
  EXPECT_EQ(host_url_option(std::string(" http://127.0.0.1:8300/ "))->url, "http://127.0.0.1:8300/");
  EXPECT_EQ(test::error_text([] { host_url_option(std::string("127.0.0.1:8300")); }),
            "--host-url must be an http(s) URL");
}

// Paths are appended to both bases, so a query or a fragment would send every request to the
// wrong path; each setting is refused by name before anything is sent.
TEST(PlatformUrls, AnEndpointOrHostUrlWithAQueryOrAFragment) {
  struct Case {
    std::string value;
    std::string refused;  // what follows the setting's name
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080?x=1", "must be an http(s) URL without a query"},
      {"http://127.0.0.1:8080/?x=1//", "must be an http(s) URL without a query"},
      {"https://user:secretpw@qm.corp.test/api/v1?", "must be an http(s) URL without a query"},
      {"http://127.0.0.1:8080#frag", "must be an http(s) URL without a fragment"},
      {"https://qm.corp.test/api-host#", "must be an http(s) URL without a fragment"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::error_text([&] { resolve_platform_urls({{"QUILLMERE_ENDPOINT", c.value}}, Environment()); }),
              "QUILLMERE_ENDPOINT " + c.refused)
        << c.value;
    Environment env = Environment().with("QUILLMERE_ENDPOINT", c.value);
    EXPECT_EQ(test::error_text([&] { resolve_platform_api_url("https://api." + DH, {}, env); }),
              "QUILLMERE_ENDPOINT " + c.refused)
        << c.value;
    EXPECT_EQ(test::error_text([&] { host_url_option(c.value); }), "--host-url " + c.refused) << c.value;
  }
}

TEST(PlatformUrls, ApiBaseForAHost) {
  struct Case {
    std::string endpoint;
    std::string host_url;
    std::string api;
  };
  const Case cases[] = {
      {"https://qm.corp.test/api/v1/", "https://qm.corp.test/api-host", "https://qm.corp.test"},
      {"", "https://eu.api." + DH, "https://eu.api." + PD},
      {"", "https://qm.corp.test/api/v1", "https://qm.corp.test"},
      {"", "  ", "https://api." + PD},
  };
  for (const auto& c : cases) {
    DotenvMap dotenv;
    if (!c.endpoint.empty()) dotenv["QUILLMERE_ENDPOINT"] = c.endpoint;
    EXPECT_EQ(resolve_platform_api_url(c.host_url, dotenv, Environment()), c.api) << c.host_url;
  }
  EXPECT_EQ(normalize_api_base(" https://x.test/api/v1/ "), "https://x.test");
  EXPECT_EQ(normalize_api_base("/api/v1"), std::nullopt);

  struct HostCase {
    std::string host_url;
    std::string api;
  };
  const HostCase hosts[] = {
      {"http://127.0.0.1:8300", "http://127.0.0.1:1980"},
      {"http://u:S3cr3tPw@localhost:8300/", "http://localhost:1980"},
      // parse_url reads no port with a sign; neither does libcurl.
      {"http://localhost:+8300/", "https://fallback.test"},
      {"https://u:S3cr3tPw@eu.api." + DH, "https://eu.api." + PD},
      {"http://localhost:9000", "https://fallback.test"},
      {"https://api." + DH, "https://api." + PD},
      {"https://eu.api." + DH, "https://eu.api." + PD},
      {"https://qm.corp.test/api-host", "https://fallback.test"},
  };
  for (const auto& h : hosts) EXPECT_EQ(platform_api_url_for_host(h.host_url, "https://fallback.test/"), h.api);
}

TEST(PlatformUrls, WebAppAndPathSegments) {
  struct Case {
    std::string host_url;
    std::string web;
  };
  const Case cases[] = {
      {"https://api." + DH, "https://" + PD},
      {"https://eu.api." + DH, "https://eu." + PD},
      {"https://qm.corp.test/api-host/", "https://qm.corp.test"},
      {"https://qm.corp.test/x/api/v1?q=1#f", "https://qm.corp.test/x"},
      {"http://localhost:8300", "http://localhost:8300"},
      // A link for people, also sent to deployments: never with user information.
      {"https://user:secret@qm.corp.test/api-host", "https://qm.corp.test"},
      {"http://u:S3cr3tPw@127.0.0.1:8080/api-host", "http://127.0.0.1:8080"},
      {"https://u:S3cr3tPw@eu.api." + DH, "https://eu." + PD},
      {"not a url", "https://" + PD},
  };
  for (const auto& c : cases) EXPECT_EQ(web_app_url(c.host_url), c.web) << c.host_url;

  EXPECT_EQ(with_path_segment("https://s.test/api", "api"), "https://s.test/api");
  EXPECT_EQ(with_path_segment("https://s.test/api/v1?x=1#f", "api"), "https://s.test/api");
  EXPECT_EQ(with_path_segment("https://s.test", "api-host"), "https://s.test/api-host");
  EXPECT_EQ(with_path_segment("ftp://s.test", "api"), std::nullopt);
  EXPECT_TRUE(ends_in_api_host_segment("https://s.test/api-host/"));
  EXPECT_FALSE(ends_in_api_host_segment("https://s.test/api-hosts"));
  EXPECT_FALSE(ends_in_api_host_segment("api-host"));

}

TEST(PlatformUrls, SealwickBaseFollowsTheLayout) {
  test::TestContext t;
  auto self_hosted = new_platform_client(t.http, "https://s.test/api-host/", "https://s.test", "k", std::nullopt);
  EXPECT_EQ(sealwick_api_base(self_hosted), "https://s.test/api");
  auto hosted = new_platform_client(t.http, "https://api." + DH, std::nullopt, "k", std::nullopt);
  EXPECT_EQ(hosted.api_url, "https://api." + PD);
  EXPECT_EQ(sealwick_api_base(hosted), "https://api." + PD);
  hosted.api_url.reset();
  EXPECT_EQ(test::error_text([&] { sealwick_api_base(hosted); }),
            "the Quillmere platform API is not available for this host");
}

}  // namespace
}  // namespace vyr::quillmere
