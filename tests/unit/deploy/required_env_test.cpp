// The checks that a variable reaches the deployment, and the preflight checks built on them,
// against a fake platform that lists the workspace's secret names.
#include "deploy/required_env.hpp"

#include <gtest/gtest.h>

#include "deploy/preflight.hpp"
#include "quillmere/platform_urls.hpp"
#include "support/error_text.hpp"
#include "support/fake_quillmere.hpp"
#include "support/fake_server.hpp"
#include "support/test_context.hpp"

namespace vyr::deploy {
namespace {

using test::Answer;
namespace fs = std::filesystem;

// Shared setup for env checks: client is built from t.http and server, which are declared before
// it. secrets is handed to every EnvCheck that check() builds, and the tests expect the workspace
// secret list to be fetched at most once per fixture.
struct EnvCheckFixture {
  test::TestContext t;
  test::FakeServer server;
  quillmere::PlatformClient client =
      quillmere::new_platform_client(t.http, server.base_url(), server.base_url(), "key", std::string("ws-1"));
  quillmere::WorkspaceSecrets secrets;
  DotenvMap dotenv;
  std::vector<DeploySecret> entries;
  fs::path project = "/work/my-agent";

  // A new EnvCheck is built from the current fields on each call, so changing dotenv between calls
  // takes effect.
  EnvCheck check() { return EnvCheck{t.terminal.terminal, project, dotenv, entries, client, client.host_url, secrets}; }
  void workspace_secrets(const std::string& body) {
    server.on("GET", test::quillmere::kWorkspaceSecretsPath).reply(Answer::json(200, body));
  }
  std::string err() const { return t.terminal.err.str(); }
  std::size_t secret_requests() const {
    return server.requests_to("GET", test::quillmere::kWorkspaceSecretsPath).size();
  }
};

// Turns a JSON object of name to manifest into a map; connectors() and channels() convert that map
// to the compile types.
std::map<std::string, Json> manifests(const char* text) {
  Json parsed = parse_json(text);
  std::map<std::string, Json> out;
  for (auto& [k, v] : parsed.items()) out[k] = v;
  return out;
}

compile::ConnectorManifests connectors(const char* text) { return manifests(text); }
compile::ChannelManifests channels(const char* text) { return manifests(text); }

// API_KEY is in .env but empty, which does not count; the non-string 7 in requiredEnv is passed
// over, as only API_KEY is named.
TEST(RequiredEnv, MissingVariableNamesItAndTheEnvFileTwice) {
  EnvCheckFixture f;
  f.dotenv = {{"API_KEY", ""}};
  f.workspace_secrets(R"([{"key":"OTHER"}])");
  auto text = test::error_text(
      [&] { check_connector_required_env(f.check(), connectors(R"({"crm":{"requiredEnv":["API_KEY", 7]}})")); });
  EXPECT_EQ(text, std::string(kConnectorRequirementsReason) +
                      ". API_KEY is not set in /work/my-agent/.env and not configured as a Quillmere workspace "
                      "secret.\nAdd `API_KEY=...` to /work/my-agent/.env, or add it under Settings > Workspaces > "
                      "Secrets in Quillmere (" +
                      quillmere::web_app_url(f.client.host_url) +
                      "), then deploy again. Values exported in your shell are not read.");
  EXPECT_NE(f.err().find("Checking that API_KEY is configured"), std::string::npos);
  EXPECT_NE(f.err().find("API_KEY is not configured"), std::string::npos);
}

TEST(RequiredEnv, LocalEntriesAndWorkspaceSecretsSatisfyTheCheck) {
  EnvCheckFixture f;
  // An entry of the deployment's own variables counts even when empty; a .env value must not be.
  f.entries = {{"FROM_ENTRIES", ""}};
  f.dotenv = {{"FROM_DOTENV", "x"}};
  f.workspace_secrets(R"([{"key":"FROM_WORKSPACE"}])");
  check_connector_required_env(
      f.check(),
      connectors(R"({"a":{"requiredEnv":["FROM_ENTRIES","FROM_WORKSPACE"]},"b":{"requiredEnv":["FROM_DOTENV","FROM_WORKSPACE"]}})"));
  EXPECT_EQ(f.secret_requests(), 1u);
  // Two connectors asking for one variable check it once.
  auto err = f.err();
  // find equal to rfind means the line appears once, even though two connectors require
  // FROM_WORKSPACE.
  EXPECT_EQ(err.find("Checking that FROM_WORKSPACE"), err.rfind("Checking that FROM_WORKSPACE"));
  EXPECT_NE(err.find("FROM_WORKSPACE found in Quillmere workspace secrets"), std::string::npos);
  EXPECT_EQ(err.find("FROM_ENTRIES"), std::string::npos);
}

// With no API URL the workspace is never asked, so the advice names only .env; with a failed
// listing the reason is quoted and the advice still names only .env.
TEST(RequiredEnv, UnavailableAndFailedSecretListsGiveTheirOwnAdvice) {
  {
    EnvCheckFixture f;
    f.client.api_url.reset();
    EXPECT_EQ(test::error_text([&] { ensure_env_configured(f.check(), "TOKEN", "Because"); }),
              "Because. TOKEN is not set in /work/my-agent/.env.\nAdd `TOKEN=...` to /work/my-agent/.env, then deploy "
              "again. Values exported in your shell are not read.");
  }
  {
    EnvCheckFixture f;
    f.server.on("GET", test::quillmere::kWorkspaceSecretsPath).reply(Answer::json(500, R"({"detail":"boom"})"));
    auto text = test::error_text([&] { ensure_env_configured(f.check(), "TOKEN", "Because"); });
    EXPECT_EQ(text,
              "Because. TOKEN is not set in /work/my-agent/.env, and Quillmere workspace secrets could not be checked "
              "(boom (HTTP 500)).\nAdd `TOKEN=...` to /work/my-agent/.env, then deploy again. Values exported in your "
              "shell are not read.");
    EXPECT_NE(f.err().find("Could not verify TOKEN (boom (HTTP 500))"), std::string::npos);
    // The failure is kept for the run: a second name asks nothing more.
    EXPECT_NE(test::error_text([&] { ensure_env_configured(f.check(), "OTHER", "Because"); }), "");
    EXPECT_EQ(f.secret_requests(), 1u);
  }
}

// Missing Slack credentials for a slack provider only warn, without any "Checking that" line; the
// same variable required by a linear channel is an error.
TEST(RequiredEnv, SlackCredentialsOnlyWarnButOtherChannelsRequireThem) {
  EnvCheckFixture f;
  f.workspace_secrets("[]");
  check_channel_required_env(
      f.check(), channels(R"({"slack":{"provider":"slack","requiredEnv":["SLACK_SIGNING_SECRET","SLACK_BOT_TOKEN"]}})"));
  EXPECT_NE(f.err().find("Slack is not configured yet. The agent will deploy with normal Slack events disabled."),
            std::string::npos);
  EXPECT_EQ(f.err().find("Checking that"), std::string::npos);

  EXPECT_NE(test::error_text([&] {
              check_channel_required_env(
                  f.check(), channels(R"({"linear":{"provider":"linear","requiredEnv":["SLACK_BOT_TOKEN"]}})"));
            }).find(std::string(kChannelRequirementsReason) + ". SLACK_BOT_TOKEN is not set"),
            std::string::npos);
}

// A failure to reach the platform, or a server fault, is told as that: only the platform's
// refusal means that something is missing or not allowed.
TEST(RequiredEnv, SlackSecretsThatCouldNotBeCheckedAreNotCalledMissing) {
  // A 503 means the secrets could not be checked, so the warning says that instead of calling
  // Slack unconfigured.
  EnvCheckFixture f;
  f.server.on("GET", test::quillmere::kWorkspaceSecretsPath).reply(Answer::json(503, R"({"detail":"down"})"));
  check_channel_required_env(
      f.check(), channels(R"({"slack":{"provider":"slack","requiredEnv":["SLACK_SIGNING_SECRET","SLACK_BOT_TOKEN"]}})"));
  EXPECT_EQ(f.err().find("Slack is not configured yet"), std::string::npos) << f.err();
  EXPECT_NE(f.err().find("Could not check whether Slack is configured, because Quillmere workspace secrets could not "
                         "be checked (down (HTTP 503))."),
            std::string::npos)
      << f.err();
}

// Only the 403 yields the unavailable message; a 503 is a check failure, and an address with
// nothing listening is a network error whose text never claims that access is denied.
TEST(Preflight, SandboxAccessIsOnlyDeniedWhenThePlatformRefuses) {
  const std::string unavailable =
      "project declares a managed sandbox, but sandbox access is unavailable for this organization";
  struct Case {
    const char* name;
    std::optional<Answer> answer;  // none: nothing listens at the platform's address
    std::string want;              // the start of the error
  };
  for (const auto& c : std::vector<Case>{
           {"refused", Answer::json(403, R"({"detail":"Sandboxes are not enabled"})"),
            unavailable + ": Sandboxes are not enabled (HTTP 403)"},
           {"server fault", Answer::json(503, R"({"detail":"down"})"), "could not check sandbox access: down (HTTP 503)"},
           {"unreachable", std::nullopt, "could not reach the Quillmere platform API at URL to check sandbox access: "
                                         "GET /v2/sandboxes/boxes request failed: "},
       }) {
    SCOPED_TRACE(c.name);
    EnvCheckFixture f;
    std::string want = c.want;
    if (c.answer) {
      f.server.on("GET", "/v2/sandboxes/boxes").reply(*c.answer);
    } else {
      // The platform client is rebuilt to point at a local port with nothing listening, and the
      // "URL" placeholder in the expected text becomes that address.
      const std::string closed = "http://127.0.0.1:" + std::to_string(test::closed_local_port());
      f.client = quillmere::new_platform_client(f.t.http, closed, closed, "key", std::string("ws-1"));
      want.replace(want.find("URL"), 3, closed);
    }
    auto error = test::caught_error([&] { probe_sandbox_access(f.client); });
    // rfind(want, 0) == 0 tests that the error chain text starts with want.
    EXPECT_EQ(error.chain_text().rfind(want, 0), 0u) << error.chain_text();
    if (!c.answer) {
      EXPECT_EQ(error.chain_text().find(unavailable), std::string::npos);
      EXPECT_EQ(classify_error_chain(error), ErrorCategory::Network);
    }
  }
}

// The shell sets ANTHROPIC_API_KEY in every case, yet "claude-sonnet" with an empty .env still
// fails, which shows the shell is not read. Rows with no secret list expect no request and nothing
// on stderr.
TEST(Preflight, ModelProviderKey) {
  struct Case {
    std::optional<std::string> model;
    std::string secrets;  // the workspace secret list; empty: no request expected
    DotenvMap dotenv;
    std::string want;  // the error, or "" for none
  };
  const std::string unsupported =
      "Uses Quillmere Gateway, but its provider is not supported. Use a supported `quillmere:<provider>/<model>` "
      "identifier, then configure that provider under Settings > Integrations > Provider Secrets in Quillmere before "
      "deploying.";
  auto unsupported_for = [&](const std::string& model) {
    // For "quillmere:acme/model" this gives "The agent model 'quillmere:acme/model' uses Quillmere
    // Gateway, but ...": the leading "U" of the shared text is dropped and a lower-case "u" put in
    // its place.
    return "The agent model '" + model + "' u" + unsupported.substr(1);
  };
  for (const auto& c : std::vector<Case>{
           {std::nullopt, "", {}, ""},
           {"quillmere:moonshotai/kimi-k3", "", {}, ""},
           {"quillmere:anthropic/claude-sonnet", R"([{"key":"ANTHROPIC_API_KEY"}])", {}, ""},
           {"quillmere:openai/gpt-5", "[]", {},
            "The agent model 'quillmere:openai/gpt-5' uses Quillmere Gateway and requires OPENAI_API_KEY in Quillmere "
            "workspace Provider Secrets. Add `OPENAI_API_KEY` under Settings > Integrations > Provider Secrets in "
            "Quillmere (WEB), then deploy again."},
           {"quillmere:anthropic", "", {}, unsupported_for("quillmere:anthropic")},
           {"quillmere:anthropic/", "", {}, unsupported_for("quillmere:anthropic/")},
           {"quillmere:acme/model", "", {}, unsupported_for("quillmere:acme/model")},
           // A provider key in .env is enough for a direct model; the shell environment is not read.
           {"anthropic:claude-sonnet", "", {{"ANTHROPIC_API_KEY", "k"}}, ""},
           {"claude-sonnet", "", {},
            "The agent model 'claude-sonnet' requires ANTHROPIC_API_KEY in /work/my-agent/.env. Add "
            "`ANTHROPIC_API_KEY=...` to /work/my-agent/.env, then deploy again."},
           {"ollama:llama3", "", {}, ""},
           {"no-such-model", "", {}, ""},
       }) {
    SCOPED_TRACE(c.model.value_or("(none)"));
    EnvCheckFixture f;
    f.t.env = Environment().with("ANTHROPIC_API_KEY", "from-shell");
    f.dotenv = c.dotenv;
    if (!c.secrets.empty()) f.workspace_secrets(c.secrets);
    std::string want = c.want;
    // "(WEB)" in an expected message stands for the fixture's web app URL in parentheses.
    if (auto at = want.find("(WEB)"); at != std::string::npos) {
      want.replace(at, 5, "(" + quillmere::web_app_url(f.client.host_url) + ")");
    }
    EXPECT_EQ(test::error_text([&] { check_model_provider_key(f.check(), c.model); }), want);
    if (c.secrets.empty()) {
      EXPECT_EQ(f.err(), "");
    }
  }
}

// An API-key identity and no identity pass without any request, as no secret list is scripted for
// them. A Backend identity fails until VYR_INGRESS_SECRET is in .env; check() picks up the new
// dotenv on the last call.
TEST(Preflight, IngressSecretOnlyForTrustedBackendIdentity) {
  EnvCheckFixture f;
  compile::IdentitySummary identity;
  identity.auth = compile::IdentityAuthKind::QuillmereApiKey;
  check_ingress_secret(f.check(), identity);
  check_ingress_secret(f.check(), std::nullopt);
  identity.auth = compile::IdentityAuthKind::Backend;
  f.workspace_secrets("[]");
  auto text = test::error_text([&] { check_ingress_secret(f.check(), identity); });
  EXPECT_TRUE(text.starts_with("This project declares identity with trusted_backend ingress, which requires an "
                               "ingress secret (generate with `openssl rand -hex 32`; clients send it as "
                               "`x-vyr-ingress-secret`). VYR_INGRESS_SECRET is not set in"))
      << text;
  f.dotenv = {{"VYR_INGRESS_SECRET", "s"}};
  check_ingress_secret(f.check(), identity);
}

}  // namespace
}  // namespace vyr::deploy
