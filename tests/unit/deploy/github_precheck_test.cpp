// The GitHub pre-check of `vyr deploy`: every run without a terminal that the set-up after the
// deploy would have to stop is refused before anything is built, against a scripted Sealwick.
#include "deploy/github_precheck.hpp"

#include <gtest/gtest.h>

#include "deploy/github_channel/app_state.hpp"
#include "support/error_text.hpp"
#include "support/fake_sealwick.hpp"
#include "support/test_context.hpp"

namespace vyr::deploy {
namespace {

using test::Answer;

constexpr const char* kRunhall = "https://r.test";
constexpr const char* kWebhook = "https://r.test/github/events";
constexpr const char* kOwnerError = "This agent's GitHub channel needs a GitHub App, and without a terminal deploy";
constexpr const char* kBroughtIn = "This agent's GitHub App was brought in by its ID and key and is not installed";

ResolvedGitHubChannel channel_with_events(bool events) {
  ResolvedGitHubChannel channel;
  channel.events_path = "/github/events";
  if (events) channel.events = {"issues.opened"};
  return channel;
}

enum class Held { Nothing, NoApp, Registered, BroughtInNotInstalled, InstalledHere, InstalledElsewhere, Fails };

TEST(GitHubPrecheck, EveryCaseWithoutATerminal) {
  struct Case {
    std::string name;
    bool interactive;
    bool events;
    bool existing;
    std::optional<std::string> owner;
    std::optional<std::string> elsewhere;
    Held held;
    std::string want;  // "" passes; else the start of the error
  };
  const std::vector<Case> cases = {
      {"terminal", true, true, true, std::nullopt, std::nullopt, Held::Nothing, ""},
      {"bad owner even at a terminal", true, true, false, "-acme", std::nullopt, Held::Nothing,
       "VYR_GITHUB_APP_OWNER must be a GitHub organization name or @me.: '-acme' is not a valid GitHub account name."},
      {"no events", false, false, true, std::nullopt, std::nullopt, Held::Nothing, ""},
      {"first deploy without owner", false, true, false, std::nullopt, std::nullopt, Held::Nothing, kOwnerError},
      {"first deploy with owner", false, true, false, "@me", std::nullopt, Held::Nothing, ""},
      {"no App without owner", false, true, true, std::nullopt, std::nullopt, Held::NoApp, kOwnerError},
      {"no App with owner", false, true, true, "acme", std::nullopt, Held::NoApp, ""},
      {"registered without owner", false, true, true, std::nullopt, std::nullopt, Held::Registered, kOwnerError},
      {"registered with owner", false, true, true, "acme", std::nullopt, Held::Registered, ""},
      {"brought in, not installed", false, true, true, "acme", std::nullopt, Held::BroughtInNotInstalled, kBroughtIn},
      {"installed, webhook here", false, true, true, std::nullopt, std::nullopt, Held::InstalledHere, ""},
      {"installed, webhook elsewhere", false, true, true, std::nullopt, std::nullopt, Held::InstalledElsewhere,
       "GitHub App acme-bot sends its events to https://relay.test/hook."},
      {"installed, webhook kept by the environment", false, true, true, std::nullopt, " https://relay.test/hook ",
       Held::InstalledElsewhere, ""},
      {"look-up fails", false, true, true, std::nullopt, std::nullopt, Held::Fails,
       "failed to check the GitHub App before deploying: failed to look up the GitHub App: down (HTTP 500)"},
  };
  for (const auto& c : cases) {
    test::FakeServer server;
    test::FakeSealwick sealwick(server);
    test::TestContext t;
    test::GitHubAppRecord app;
    switch (c.held) {
      case Held::Nothing:
        break;
      case Held::NoApp:
        sealwick.apps().reply(Answer::json(200, "[]"));
        break;
      case Held::Registered:
      case Held::BroughtInNotInstalled:
        app.app_id = c.held == Held::Registered ? std::nullopt : std::optional<std::string>("42");
        app.source = "existing";
        app.connection_id.reset();
        sealwick.apps().reply(Answer::json_of(200, Json::array({app.json()})));
        sealwick.connections().reply(test::sealwick_page({}));
        break;
      case Held::InstalledHere:
      case Held::InstalledElsewhere:
        if (c.held == Held::InstalledHere) app.manifest_webhook_url = kWebhook;
        sealwick.apps().reply(Answer::json_of(200, Json::array({app.json()})));
        sealwick.connections().reply(test::sealwick_page({test::connection_json(
            test::kConnectionA, "vyr/github-app/dep-1", "oauth2", std::string(test::kProviderA))}));
        sealwick.provider("GET", test::kProviderA).reply(Answer::json(200, "{}"));
        sealwick.connection("GET", test::kConnectionA)
            .reply(Answer::json(200, R"({"id":"c","credential":{"kind":"oauth2","credential_id":"cred-1"}})"));
        if (c.held == Held::InstalledElsewhere) {
          sealwick.app("GET", test::kAppA).reply(test::github_status_answer("https://relay.test/hook", {}));
        }
        break;
      case Held::Fails:
        sealwick.apps().reply(Answer::json(500, R"({"detail":"down"})"));
        break;
    }
    GitHubPrecheck in{c.interactive,
                      c.existing ? std::optional<std::string>("dep-1") : std::nullopt,
                      kRunhall,
                      c.owner,
                      c.elsewhere,
                      [&] { return quillmere::new_platform_client(t.http, server.base_url(), server.base_url(), "k", "ws"); }};
    std::string error = test::error_text([&] { check_github_channel_before_deploy(channel_with_events(c.events), in); });
    if (c.want.empty()) {
      EXPECT_EQ(error, "") << c.name;
    } else {
      EXPECT_EQ(error.rfind(c.want, 0), 0u) << c.name << "\n" << error;
    }
  }
}

}  // namespace
}  // namespace vyr::deploy
