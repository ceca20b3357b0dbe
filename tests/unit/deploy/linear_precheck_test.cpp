/*
 * Runs check_linear_before_build over a table of situations, to decide before building whether a
 * deploy with a Linear channel can go ahead. Each row builds a fresh fake server and scripts,
 * through Held, what the credential service holds for dep-1. It then compares the start of the
 * error text, where an empty want means the check must pass. Each row also checks whether the
 * VYR_LINEAR_WORKSPACE sentence appears, and that no secret leaks into the text.
 */
#include "deploy/linear_precheck.hpp"

#include <gtest/gtest.h>

#include "unit/deploy/linear_channel/linear_test_support.hpp"
#include "support/error_text.hpp"
#include "support/fake_sealwick.hpp"
#include "support/fake_server.hpp"
#include "support/test_context.hpp"

namespace vyr::deploy {
namespace {

using test::Answer;
using test::connection_json;
using test::kConnectionA;
using test::kConnectionB;
using test::kCredentialA;

using namespace linear_test;

// Prefixes of expected errors. Rows compare only the start of the message, so longer texts are cut
// here.
constexpr const char* kHint = "This agent's Linear channel needs a Linear app, and without a terminal deploy cannot ask";
constexpr const char* kWorkspaceSentence = "Set VYR_LINEAR_WORKSPACE to the workspace's URL key";
constexpr const char* kAllOrNone =
    "Set all of VYR_LINEAR_CLIENT_ID, VYR_LINEAR_CLIENT_SECRET and VYR_LINEAR_WEBHOOK_SECRET, or none of them.";
constexpr const char* kNotStored = "The Linear app is installed, but its webhook signing secret is not stored.";

const DotenvMap kPartial = {{"VYR_LINEAR_CLIENT_ID", "cid"}, {"VYR_LINEAR_CLIENT_SECRET", "client-s3cret"}};

// What the fake credential service is scripted to hold. Nothing scripts no reply, and LookupFails
// answers the listing with 503.
enum class Held { Nothing, NoApp, Unfinished, ReadyWithSecret, ReadyWithoutSecret, LookupFails };

TEST(LinearPrecheck, EveryCaseWithoutATerminal) {
  struct Case {
    std::string name;
    bool interactive;
    bool handles_events;
    DotenvMap dotenv;
    bool existing;
    Held held;
    std::string want;  // "" passes; else the start of the error
    bool workspace_sentence = false;
  };
  // An interactive terminal, a channel without events, or complete credentials pass. A first
  // deploy with no existing deployment fails on the hint, all-or-none or signing error. A Ready
  // app with its secret stored ignores partial credentials. A Ready app without one needs a valid
  // VYR_LINEAR_WORKSPACE-free signing secret in env. A lookup failure and a half-configured
  // service URL each give their own error.
  const std::vector<Case> cases = {
      {"terminal", true, true, {}, true, Held::Nothing, ""},
      {"no events", false, false, {}, true, Held::Nothing, ""},
      {"complete credentials", false, true, kEnvCredentials, true, Held::Nothing, ""},
      {"first deploy, nothing set", false, true, {}, false, Held::Nothing, kHint, true},
      {"first deploy, workspace known", false, true, {{"VYR_LINEAR_WORKSPACE", "acme"}}, false, Held::Nothing, kHint},
      {"first deploy, two set", false, true, kPartial, false, Held::Nothing, kAllOrNone},
      {"first deploy, bad signing secret", false, true,
       {{"VYR_LINEAR_CLIENT_ID", "c"}, {"VYR_LINEAR_CLIENT_SECRET", "s"}, {"VYR_LINEAR_WEBHOOK_SECRET", "x"}}, false,
       Held::Nothing, "Enter the webhook signing secret: it starts with lin_wh_"},
      {"no app yet", false, true, {}, true, Held::NoApp, kHint, true},
      {"unfinished app, two set", false, true, kPartial, true, Held::Unfinished, kAllOrNone},
      {"finished app drops the credentials' error", false, true, kPartial, true, Held::ReadyWithSecret, ""},
      {"finished app, secret in env", false, true, {{"VYR_LINEAR_WEBHOOK_SECRET", "lin_wh_x"}}, true,
       Held::ReadyWithoutSecret, ""},
      {"finished app, bad secret in env", false, true, {{"VYR_LINEAR_WEBHOOK_SECRET", "whsec"}}, true,
       Held::ReadyWithoutSecret, "VYR_LINEAR_WEBHOOK_SECRET is not valid: "},
      {"finished app, no secret", false, true, {}, true, Held::ReadyWithoutSecret, kNotStored},
      {"sealwick down", false, true, {}, true, Held::LookupFails,
       "failed to check the Linear app before deploying: down (HTTP 503)"},
      {"sealwick misconfigured", false, true, {{"VYR_SEALWICK_URL", "https://sw.example"}}, true, Held::Nothing,
       "VYR_SEALWICK_URL is set, so VYR_SEALWICK_API_KEY must be set too"},
  };
  for (const auto& c : cases) {
    test::FakeServer server;
    test::FakeSealwick sealwick(server);
    test::TestContext t;
    auto client = quillmere::new_platform_client(t.http, server.base_url(), server.base_url(), "key-1", "ws-1");
    switch (c.held) {
      case Held::Nothing: break;
      case Held::LookupFails: sealwick.connections().reply(Answer::json(503, R"({"detail":"down"})")); break;
      case Held::NoApp: sealwick.connections().reply(test::sealwick_page({})); break;
      case Held::Unfinished:
        sealwick.connections().reply(test::sealwick_page({connection_json(kConnectionA, kAppSlug, "oauth2")}));
        sealwick.connection("GET", kConnectionA).reply(Answer::json(404, "{}"));
        break;
      case Held::ReadyWithSecret:
      case Held::ReadyWithoutSecret: {
        std::vector<Json> listed = {connection_json(kConnectionA, kAppSlug, "oauth2")};
        if (c.held == Held::ReadyWithSecret) {
          listed.push_back(connection_json(kConnectionB, kSecretSlug, "secret"));
        }
        sealwick.connections().reply(test::sealwick_page(listed));
        sealwick.connection("GET", kConnectionA)
            .reply(Answer::json_of(200, test::connection_with_credential(kConnectionA, kAppSlug, kCredentialA)));
        // An active credential makes the app Ready, matching the state test's "active" row.
        sealwick.credential(kCredentialA).reply(test::credential_answer(kCredentialA, "active"));
        break;
      }
    }
    std::optional<PrecheckDeployment> existing;
    // The existing deployment id matches the slugs in linear_test_support, so the scripted
    // connections belong to it.
    if (c.existing) existing = PrecheckDeployment{"dep-1", "https://rh.example"};
    ResolvedLinearChannel channel;
    // A channel with no events leaves events empty.
    if (c.handles_events) channel.events = {"Issue.create"};
    std::string got = test::error_text([&] {
      check_linear_before_build({c.interactive, c.dotenv, t.env, t.http, client, existing}, channel);
    });
    if (c.want.empty()) {
      EXPECT_EQ(got, "") << c.name;
    } else {
      // rfind with position 0 only matches at the start, so this is a prefix test.
      EXPECT_EQ(got.rfind(c.want, 0), 0u) << c.name << ": " << got;
    }
    // The workspace sentence must appear exactly in the rows marked for it: "first deploy, nothing
    // set" and "no app yet".
    EXPECT_EQ(got.find(kWorkspaceSentence) != std::string::npos, c.workspace_sentence) << c.name;
    expect_no_secret(got);
  }
}

}  // namespace
}  // namespace vyr::deploy
