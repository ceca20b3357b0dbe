/*
 * Tests the Linear app configuration helpers one input at a time. It covers reading a workspace
 * key from a bare key or a linear.app address, and reading the three app credentials from .env and
 * the shell as all or none. It also covers building the app manifest JSON and the manifest page
 * URL, and the hint printed when deploy cannot prompt. The tables turn a thrown Error into its
 * chain text, so a returned value and an error message share one expected column. Error texts are
 * also checked to carry no secret value.
 */
#include "deploy/linear_channel/linear_app_config.hpp"

#include <gtest/gtest.h>

#include "support/error_text.hpp"
#include "util/percent_encoding.hpp"

namespace vyr::deploy {
namespace {

// Every rejected workspace input must give exactly this text, whatever made it invalid.
constexpr const char* kKeyError = "Enter the workspace's URL key, as in https://linear.app/<key>/.";
constexpr const char* kSigningError =
    "Enter the webhook signing secret: it starts with lin_wh_ and is shown under Webhooks on the app's page.";

// The rows show the accepted forms. Spaces are trimmed and case folded, so " ACME " gives "acme".
// A path after the key is ignored, hyphens and digits are kept, and 64 characters pass while 65
// fail. Underscores, a "/../" segment, an empty string, a linear.app address with no key, and any
// host other than linear.app all fail.
TEST(LinearWorkspaceKey, TakesAKeyOrAWorkspaceAddress) {
  struct Case {
    std::string input;
    std::string want;  // the key, or the error
  };
  const std::vector<Case> cases = {
      {" ACME ", "acme"},
      {"https://linear.app/acme/team/ENG/active", "acme"},
      {"https://linear.app/acme", "acme"},
      {"my-team-2", "my-team-2"},
      {std::string(64, 'a'), std::string(64, 'a')},
      {"https://linear.app/", kKeyError},
      {"https://linear.app", kKeyError},
      {std::string(65, 'a'), kKeyError},
      {"acme_co", kKeyError},
      {"acme/../x", kKeyError},
      {"", kKeyError},
      {"https://evil.example/acme/", kKeyError},
  };
  for (const auto& c : cases) {
    std::string got;
    // Catching Error lets a success and a failure be compared through the same want string.
    try {
      got = linear_workspace_key(c.input);
    } catch (const Error& e) {
      got = e.chain_text();
    }
    // Streaming the input names the failing row in the test output.
    EXPECT_EQ(got, c.want) << c.input;
  }
}

// check_linear_env_complete reads the three credentials from .env and the shell together. None set
// gives no credentials, and all three set gives them trimmed. Any other mix is an error, as is a
// signing secret without the lin_wh_ prefix.
TEST(LinearCredentials, AllThreeOrNoneAndAPrefixedSigningSecret) {
  const std::string all_or_none =
      "Set all of VYR_LINEAR_CLIENT_ID, VYR_LINEAR_CLIENT_SECRET and VYR_LINEAR_WEBHOOK_SECRET, or none of them.";
  struct Case {
    DotenvMap dotenv;
    std::map<std::string, std::string> shell;
    std::string want;  // "none", "ok", or the error
  };
  // A value of only spaces counts as unset. The second row shows one variable in .env and one in
  // the shell still add up to a partial set. " cid " and " lin_wh_abc " are trimmed, which the
  // checks inside the loop confirm.
  const std::vector<Case> cases = {
      {{}, {}, "none"},
      {{{"VYR_LINEAR_CLIENT_ID", "  "}}, {}, "none"},
      {{{"VYR_LINEAR_CLIENT_ID", "cid"}, {"VYR_LINEAR_CLIENT_SECRET", "cs3cret"}}, {}, all_or_none},
      {{{"VYR_LINEAR_CLIENT_ID", "cid"}}, {{"VYR_LINEAR_WEBHOOK_SECRET", "lin_wh_abc"}}, all_or_none},
      {{{"VYR_LINEAR_CLIENT_ID", "cid"}, {"VYR_LINEAR_CLIENT_SECRET", "cs3cret"}},
       {{"VYR_LINEAR_WEBHOOK_SECRET", "whsec_abc"}},
       kSigningError},
      {{{"VYR_LINEAR_CLIENT_ID", " cid "}, {"VYR_LINEAR_CLIENT_SECRET", "cs3cret"}},
       {{"VYR_LINEAR_WEBHOOK_SECRET", " lin_wh_abc "}},
       "ok"},
  };
  for (const auto& c : cases) {
    // The shell map becomes the process environment, so a row can split the variables between .env
    // and the shell.
    Environment env(c.shell);
    std::string got;
    try {
      auto credentials = check_linear_env_complete(c.dotenv, env);
      // Maps the optional result onto the "ok" or "none" spelling used in the table.
      got = credentials ? "ok" : "none";
      if (credentials) {
        EXPECT_EQ(credentials->client_id, "cid");
        EXPECT_EQ(credentials->webhook_secret, "lin_wh_abc");
      }
    } catch (const Error& e) {
      got = e.chain_text();
    }
    EXPECT_EQ(got, c.want);
    // No value ever reaches a message.
    EXPECT_EQ(got.find("cs3cret"), std::string::npos);
  }

  // linear_credentials_from_env also reports on the error stream which variable the app comes
  // from, and which values can be removed once stored.
  TestTerminal t;
  DotenvMap dotenv = {{"VYR_LINEAR_CLIENT_ID", "cid"},
                      {"VYR_LINEAR_CLIENT_SECRET", "cs3cret"},
                      {"VYR_LINEAR_WEBHOOK_SECRET", "lin_wh_abc"}};
  ASSERT_TRUE(linear_credentials_from_env(t.terminal, dotenv, Environment()));
  EXPECT_NE(t.err.str().find("Using the Linear app from VYR_LINEAR_CLIENT_ID. Sealwick stores it, so you can remove "
                             "the VYR_LINEAR_CLIENT_SECRET and VYR_LINEAR_WEBHOOK_SECRET values afterwards."),
            std::string::npos)
      << t.err.str();

  // The signing secret is read alone. Absent gives nullopt and a prefixed value is returned. An
  // unprefixed value throws the signing error, prefixed with the variable's name.
  EXPECT_EQ(linear_webhook_secret_from_env({}, Environment()), std::nullopt);
  EXPECT_EQ(linear_webhook_secret_from_env({{"VYR_LINEAR_WEBHOOK_SECRET", "lin_wh_x"}}, Environment()), "lin_wh_x");
  EXPECT_EQ(test::error_text([] { linear_webhook_secret_from_env({{"VYR_LINEAR_WEBHOOK_SECRET", "x"}}, Environment()); }),
            std::string("VYR_LINEAR_WEBHOOK_SECRET is not valid: ") + kSigningError);
  // The workspace value is folded to lower case. An invalid key here gives nullopt rather than the
  // error that linear_workspace_key throws.
  EXPECT_EQ(linear_workspace_from_env({{"VYR_LINEAR_WORKSPACE", "Acme"}}, Environment()), "acme");
  EXPECT_EQ(linear_workspace_from_env({{"VYR_LINEAR_WORKSPACE", "a_b"}}, Environment()), std::nullopt);
}

// Channel fixture with no icon and no scopes, so the manifest below holds only the members these
// fields produce.
ResolvedLinearChannel channel() {
  ResolvedLinearChannel c;
  c.name = "triage";
  c.events_path = "/channels/triage/events";
  c.events = {"Issue.create"};
  c.resource_types = {"Issue", "OAuthAuthorization"};
  c.app_name = "Triage bot";
  c.description = "Works on issues.";
  return c;
}

// The dump is compared as one string, so the member order and the exact set of members are part of
// the contract. Without an icon, "display" holds only the description.
TEST(LinearAppManifest, MembersInOrderAndTheIconOnlyWhenConfigured) {
  auto manifest = linear_app_manifest(channel(), "https://rh.example/a/channels/triage/events",
                                      "https://sealwick.example/cb");
  EXPECT_EQ(manifest.dump(),
            R"({"$schema":"https://linear.app/.well-known/oauth-app-manifest.schema.json","schemaVersion":"1.0.0",)"
            R"("distribution":"private","display":{"description":"Works on issues."},)"
            R"("developer":{"name":"Quillmere"},"oauth":{"client_name":"Triage bot",)"
            R"("client_uri":"https://quillmere.example","redirect_uris":["https://sealwick.example/cb"],)"
            R"("grant_types":["authorization_code"]},"webhook":{"url":"https://rh.example/a/channels/triage/events",)"
            R"("enabled":true,"resourceTypes":["Issue","OAuthAuthorization"]}})");

  auto with_icon = channel();
  with_icon.icon = "assets/icon.png";
  EXPECT_EQ(linear_app_manifest(with_icon, "https://rh.example/a/channels/triage/events", "x")["display"]["iconUrl"],
            "https://rh.example/a/channels/triage/icon");
  EXPECT_EQ(test::error_text([&] { linear_app_manifest(with_icon, "https://rh.example/other", "x"); }),
            "the Linear webhook URL does not end in the channel's events path");
}

// The manifest JSON becomes the page URL's only query pair. "b & c" shows the ampersand is
// encoded, so it cannot split the pair. Without a key, the URL has no workspace segment.
TEST(LinearAppPage, InTheWorkspaceWhenKnownWithTheManifestAsItsOneQueryPair) {
  Json manifest = {{"a", "b & c"}};
  std::string with_key = linear_app_page_url(manifest, "acme");
  EXPECT_EQ(with_key.rfind("https://linear.app/acme/settings/api/applications/new?manifest=", 0), 0u) << with_key;
  // Decoding everything after '?' must give back exactly one pair, holding the manifest's compact
  // dump.
  auto pairs = form_urldecode(with_key.substr(with_key.find('?') + 1));
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].second, R"({"a":"b & c"})");
  EXPECT_EQ(linear_app_page_url(manifest, std::nullopt).rfind("https://linear.app/settings/api/applications/new?", 0),
            0u);
}

// With no page, the hint says "create one" without a link. With true as the second argument, the
// text ends after the install-link sentence. With a page and false, it names the page and adds the
// VYR_LINEAR_WORKSPACE sentence.
TEST(LinearInstallHint, NamesThePageAndTheWorkspaceVariableWhenUnknown) {
  EXPECT_EQ(linear_install_hint(std::nullopt, true),
            "This agent's Linear channel needs a Linear app, and without a terminal deploy cannot ask for it. Have an "
            "admin of the Linear workspace create one, then set VYR_LINEAR_CLIENT_ID, VYR_LINEAR_CLIENT_SECRET and "
            "VYR_LINEAR_WEBHOOK_SECRET in the shell or .env and run `vyr deploy` again. Deploy prints the install link "
            "to approve.");
  std::string hint = linear_install_hint("https://linear.app/settings/api/applications/new?manifest=x", false);
  EXPECT_NE(hint.find("create one at https://linear.app/settings/api/applications/new?manifest=x, then set"),
            std::string::npos);
  EXPECT_NE(hint.find("to approve. Set VYR_LINEAR_WORKSPACE to the workspace's URL key, as in "
                      "https://linear.app/<key>/, so the link opens in that workspace."),
            std::string::npos)
      << hint;
}

}  // namespace
}  // namespace vyr::deploy
