#include "quillmere/sealwick.hpp"

#include <gtest/gtest.h>

#include "quillmere/api_error.hpp"
#include "quillmere/sealwick_apps.hpp"
#include "quillmere/sealwick_errors.hpp"
#include "support/error_text.hpp"
#include "support/fake_sealwick.hpp"
#include "support/test_context.hpp"

namespace vyr::quillmere {
namespace {

using test::Answer;
using test::connection_json;
using test::error_text;
using test::sealwick_page;

struct SealwickTest : ::testing::Test {
  test::FakeServer server;
  test::FakeSealwick sealwick{server};
  test::TestContext t;
  PlatformClient client = new_platform_client(t.http, server.base_url(), server.base_url(), "key-1", "ws-1");

  std::vector<std::string> listing_queries() {
    std::vector<std::string> out;
    for (const auto& r : sealwick.requests_to("GET", "/v1/sealwick/connections")) out.push_back(r.query);
    return out;
  }
};

TEST_F(SealwickTest, ListingFollowsCursorsInOrder) {
  sealwick.connections()
      .reply(sealwick_page({connection_json(test::kConnectionA, "crm", "secret")}, "c 1"))
      .reply(sealwick_page({connection_json(test::kConnectionB, "gh", "oauth2")}));
  auto connections = list_connections(client);
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_EQ(connections[0].slug, "crm");
  EXPECT_EQ(connections[0].connection_id, test::kConnectionA);
  EXPECT_EQ(connections[1].kind, "oauth2");
  EXPECT_EQ(listing_queries(), (std::vector<std::string>{"page_size=100", "page_size=100&cursor=c+1"}));
  auto r = server.requests();
  EXPECT_EQ(r[0].header("X-Api-Key"), "key-1");
  EXPECT_EQ(r[0].header("X-Tenant-Id"), "ws-1");
}

TEST_F(SealwickTest, ListingEndsAndRefusesRepeatedCursors) {
  struct Case {
    std::string name;
    std::vector<Answer> pages;
    std::string error;  // "" for success
    std::size_t requests;
  };
  const Case cases[] = {
      {"empty body ends it", {Answer::empty(200)}, "", 1},
      {"null cursor ends it", {Answer::json(200, R"({"items":[],"next_cursor":null})")}, "", 1},
      {"no items member", {Answer::json(200, R"({"next_cursor":null})")}, "", 1},
      // An empty cursor is a cursor: it is sent, and the second one in a row is a repeat.
      {"empty cursor twice",
       {sealwick_page({}, ""), sealwick_page({}, "")},
       "connection list returned a repeated cursor",
       2},
      {"same cursor twice", {sealwick_page({}, "a"), sealwick_page({}, "a")}, "connection list returned a repeated cursor", 2},
      // A server going round in a circle would page forever.
      {"cursor cycle",
       {sealwick_page({}, "a"), sealwick_page({}, "b"), sealwick_page({}, "a")},
       "connection list returned a repeated cursor",
       3},
      {"items not a list",
       {Answer::json(200, R"({"items":{}})")},
       "failed to decode the connection list response: invalid type: map, expected a sequence",
       1},
      {"answer names a member twice",
       {Answer::json(200, R"({"items":[],"items":[]})")},
       "failed to decode response from /v1/sealwick/connections: duplicate field `items`",
       1},
  };
  for (const auto& c : cases) {
    test::FakeServer s;
    test::FakeSealwick sw(s);
    auto& route = sw.connections();
    for (const auto& page : c.pages) route.reply(page);
    PlatformClient cl = new_platform_client(t.http, s.base_url(), s.base_url(), "k", std::nullopt);
    EXPECT_EQ(error_text([&] { EXPECT_TRUE(list_connections(cl).empty()); }), c.error) << c.name;
    EXPECT_EQ(s.requests().size(), c.requests) << c.name;
  }
  // The empty cursor goes out as an empty value.
  test::FakeServer s;
  test::FakeSealwick sw(s);
  sw.connections().reply(sealwick_page({}, "")).reply(sealwick_page({}));
  list_connections(new_platform_client(t.http, s.base_url(), s.base_url(), "k", std::nullopt));
  EXPECT_EQ(s.requests()[1].query, "page_size=100&cursor=");
}

TEST_F(SealwickTest, ConnectionAnswersLiftToSummaries) {
  ConnectionSummary lifted = connection_from_answer(Json::parse(
      R"({"id":"c1","slug":"s","kind":"ignored","credential":{"kind":"oauth2","oauth_provider_id":"p1"},"extra":1})"));
  EXPECT_EQ(lifted, (ConnectionSummary{"c1", "s", "", "oauth2", "p1", "", "", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(connection_from_answer(Json::parse(R"({"credential_id":"c2","slug":"s","kind":"secret"})")).connection_id,
            "c2");

  struct Case {
    std::string answer;
    std::string error;
  };
  const Case cases[] = {
      {R"([1])", "connection response must be a JSON object"},
      {R"({"id":"c","slug":"s"})", "connection response missing credential.kind"},
      {R"({"id":"c","slug":"s","credential":{"value":"x"}})", "connection response missing credential.kind"},
      {R"({"slug":"s","kind":"secret"})", "failed to decode the connection response: missing field `connection_id`"},
      {R"({"id":"a","connection_id":"b","slug":"s","kind":"secret"})",
       "failed to decode the connection response: duplicate field `connection_id`"},
      {R"({"id":"a","slug":5,"kind":"secret"})",
       "failed to decode the connection response: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text([&] { connection_from_answer(Json::parse(c.answer)); }), c.error);
}

TEST_F(SealwickTest, ProvidersFillAppSlugsOnlyWhenNeeded) {
  // No connection names a provider: the providers are never listed (an unmatched request fails).
  sealwick.connections().reply(sealwick_page({connection_json(test::kConnectionA, "crm", "secret")}));
  auto plain = list_connections_with_providers(client);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].display_name, "crm");
  EXPECT_EQ(plain[0].oauth_app_slug, std::nullopt);

  Json named = connection_json(test::kConnectionB, "gh", "oauth2", test::kProviderA);
  named["display_name"] = "GitHub";
  named["oauth_app_slug"] = "stale";
  sealwick.connections()
      .reply(sealwick_page({named, connection_json(test::kConnectionA, "other", "oauth2", "unknown-provider")}));
  sealwick.providers()
      .reply(Answer::json(200, std::string(R"({"items":[{"id":")") + test::kProviderA +
                                   R"(","slug":"old"}],"next_cursor":"p2"})"))
      .reply(Answer::json(200, std::string(R"({"items":[{"id":")") + test::kProviderA +
                                   R"(","slug":"github-app","client_id":"cid"}]})"));
  auto filled = list_connections_with_providers(client);
  ASSERT_EQ(filled.size(), 2u);
  EXPECT_EQ(filled[0].display_name, "GitHub");
  // A later record of the same provider replaces the earlier one.
  EXPECT_EQ(filled[0].oauth_app_slug, "github-app");
  EXPECT_EQ(filled[1].oauth_app_slug, std::nullopt);

  sealwick.providers().reply(sealwick_page({}, "x")).reply(sealwick_page({}, "x"));
  EXPECT_EQ(error_text([&] { list_oauth_providers(client); }), "OAuth provider list returned a repeated cursor");
  sealwick.providers().reply(Answer::json(200, R"({"items":[{"slug":"x"}]})"));
  EXPECT_EQ(error_text([&] { list_oauth_providers(client); }),
            "failed to decode the OAuth provider list response: missing field `id`");
}

TEST_F(SealwickTest, AListingThatNeverEndsStopsAtThePageLimit) {
  // Every page hands out a cursor never seen before, so no cursor repeats.
  test::FakeServer s;
  int served = 0;
  s.respond_with([&](const test::RecordedRequest&) { return sealwick_page({}, "c" + std::to_string(++served)); });
  PlatformClient cl = new_platform_client(t.http, s.base_url(), s.base_url(), "k", std::nullopt);
  EXPECT_EQ(error_text([&] { list_connections(cl, 4); }), "connection list did not end after 4 pages");
  EXPECT_EQ(s.requests().size(), 4u);
  EXPECT_EQ(error_text([&] { list_oauth_providers(cl, 3); }), "OAuth provider list did not end after 3 pages");
  EXPECT_EQ(s.requests().size(), 7u);
  // A listing that ends on its last allowed page is complete.
  test::FakeServer ends;
  test::FakeSealwick sw(ends);
  sw.connections().reply(sealwick_page({}, "a")).reply(sealwick_page({connection_json(test::kConnectionA, "crm", "secret")}));
  PlatformClient two = new_platform_client(t.http, ends.base_url(), ends.base_url(), "k", std::nullopt);
  EXPECT_EQ(list_connections(two, 2).size(), 1u);
}

TEST_F(SealwickTest, DeletionNeedsAUuidAndTellsDeletedFromAbsent) {
  sealwick.connection("DELETE", test::kConnectionA).reply(Answer::empty(204)).reply(Answer::text(404, "gone"));
  sealwick.connection("DELETE", test::kConnectionB).reply(Answer::json(500, R"({"detail":"boom"})"));
  EXPECT_TRUE(delete_connection(client, test::kConnectionA));
  EXPECT_FALSE(delete_connection(client, test::kConnectionA));
  EXPECT_EQ(error_text([&] { delete_connection(client, test::kConnectionB); }), "boom (HTTP 500)");
  EXPECT_EQ(server.requests()[0].header("Content-Length"), "0");
  // An id that is no UUID never reaches a path, not even as a placeholder.
  const std::size_t sent = server.requests().size();
  EXPECT_EQ(error_text([&] { delete_connection(client, "../apps/x"); }),
            "Sealwick id '../apps/x' is not a UUID, so vyr will not put it into a request path");
  EXPECT_EQ(error_text([&] { delete_sealwick_app(client, "invalid"); }),
            "Sealwick id 'invalid' is not a UUID, so vyr will not put it into a request path");
  EXPECT_EQ(server.requests().size(), sent);
}

TEST_F(SealwickTest, OpaqueCreateBodiesAndRefusals) {
  sealwick.connections("POST")
      .reply(Answer::json(201, std::string(R"({"id":")") + test::kConnectionA +
                                   R"(","slug":"api-key","credential":{"kind":"secret","credential_id":" cr1 "},"owner_policy":"user"})"))
      .reply(Answer::json(201, std::string(R"({"id":")") + test::kConnectionB + R"(","slug":"slot","kind":"secret"})"));
  auto agent = create_opaque_connection(client, "api-key", OwnerPolicy::Agent, "dep-1", "s3cret");
  // The owner reported is the one asked for, whatever the answer said.
  EXPECT_EQ(agent.owner_policy, "agent");
  auto slot = create_opaque_connection(client, "slot", OwnerPolicy::User, std::nullopt, std::nullopt);
  EXPECT_EQ(slot.owner_policy, "user");
  auto posts = sealwick.requests_to("POST", "/v1/sealwick/connections");
  EXPECT_EQ(posts[0].body,
            R"({"slug":"api-key","display_name":"api-key","credential":{"kind":"secret","owner_type":"agent",)"
            R"("owner_id":"dep-1","value":"s3cret"}})");
  EXPECT_EQ(posts[1].body, R"({"slug":"slot","display_name":"slot","credential":{"kind":"secret"}})");

  EXPECT_EQ(error_text([&] { create_opaque_connection(client, "a", OwnerPolicy::Agent, "d", std::nullopt); }),
            "a secret value is required to create an agent-owned opaque connection");
  EXPECT_EQ(error_text([&] { create_opaque_connection(client, "a", OwnerPolicy::Agent, std::nullopt, "v"); }),
            "a deployment id is required to create an agent-owned opaque connection");
  EXPECT_EQ(error_text([&] { create_opaque_connection(client, "a", OwnerPolicy::User, std::nullopt, "v"); }),
            "user-owned opaque connections are slots only; omit the secret value");

  // A refusal that repeats the value never shows it.
  sealwick.connections("POST").reply(Answer::json(422, R"({"detail":"value s3cret is malformed"})"));
  try {
    create_opaque_connection(client, "api-key", OwnerPolicy::Agent, "dep-1", "s3cret");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.chain_text(), "the response was withheld because it echoed the value (HTTP 422)");
    EXPECT_EQ(e.find<ApiError>()->status(), 422);
  }
  EXPECT_EQ(created_credential_id(Json::parse(R"({"credential":{"credential_id":" cr1 "}})")), "cr1");
  EXPECT_EQ(created_credential_id(Json::parse(R"({"credential":{"credential_id":"  "}})")), std::nullopt);
  EXPECT_EQ(created_credential_id(Json::parse(R"({"credential_id":"top"})")), std::nullopt);
}

OAuthConnectionSpec authorization_code_spec() {
  OAuthConnectionSpec spec;
  spec.slug = "team/github";
  spec.display_name = "GitHub";
  spec.default_scopes = {"read:user"};
  spec.allowed_scopes = {"read:user", "repo"};
  spec.token_endpoint_auth_method = "client_secret_post";
  spec.authorization_params = Json::object({{"prompt", "consent"}});
  spec.grant_type = "authorization_code";
  spec.token_request_headers = Json::object({{"X-Team", "Bearer hdr-token"}});
  spec.service = "github";
  spec.client_id = "cid";
  spec.client_secret = "csecret";
  spec.authorization_url = "https://auth.test/authorize";
  spec.token_url = "https://auth.test/token";
  spec.owner = OwnerPolicy::User;
  return spec;
}

TEST_F(SealwickTest, OAuthCreateBodies) {
  auto created = std::string(R"({"id":")") + test::kConnectionA + R"(","slug":"x","credential":{"kind":"oauth2"}})";
  sealwick.connections("POST").reply(Answer::json(201, created)).reply(Answer::json(201, created)).reply(
      Answer::json(201, created));
  auto summary = create_oauth_connection(client, authorization_code_spec());
  EXPECT_EQ(summary.owner_policy, "user");
  EXPECT_EQ(summary.service, "github");

  OAuthConnectionSpec cc = authorization_code_spec();
  cc.slug = "svc";
  cc.grant_type = "client_credentials";
  cc.token_endpoint_auth_method = "client_secret_basic";
  cc.owner = OwnerPolicy::Agent;
  create_oauth_connection(client, cc);

  OAuthConnectionSpec mcp;
  mcp.slug = "docs";
  mcp.display_name = "docs";
  mcp.grant_type = "authorization_code";
  mcp.token_endpoint_auth_method = "none";
  mcp.mcp_server_url = "https://mcp.test/mcp";
  create_oauth_connection(client, mcp);

  auto posts = sealwick.requests_to("POST", "/v1/sealwick/connections");
  ASSERT_EQ(posts.size(), 3u);
  // The provider's slug cannot hold "/"; the connection's keeps it.
  EXPECT_EQ(posts[0].body,
            R"({"slug":"team/github","display_name":"team/github","credential":{"kind":"oauth2","provider":{)"
            R"("display_name":"GitHub","client_id":"cid","authorization_url":"https://auth.test/authorize",)"
            R"("token_url":"https://auth.test/token","token_endpoint_auth_method":"client_secret_post",)"
            R"("grant_type":"authorization_code","authorization_params":{"prompt":"consent"},"token_params":{},)"
            R"("token_request_headers":{"X-Team":"Bearer hdr-token"},"default_scopes":["read:user"],)"
            R"("allowed_scopes":["read:user","repo"],"client_secret":"csecret","slug":"team-github"}}})");
  // Client credentials: no authorization endpoint, and the ceiling is what is requested.
  EXPECT_EQ(posts[1].body,
            R"({"slug":"svc","display_name":"svc","credential":{"kind":"oauth2","provider":{"display_name":"GitHub",)"
            R"("client_id":"cid","token_url":"https://auth.test/token","token_endpoint_auth_method":)"
            R"("client_secret_basic","grant_type":"client_credentials","token_params":{},"token_request_headers":)"
            R"({"X-Team":"Bearer hdr-token"},"default_scopes":["read:user"],"allowed_scopes":["read:user"],)"
            R"("client_secret":"csecret"}}})");
  EXPECT_EQ(posts[2].body,
            R"({"slug":"docs","display_name":"docs","credential":{"kind":"oauth2","provider":{"display_name":"docs",)"
            R"("mcp_server_url":"https://mcp.test/mcp"}}})");
}

TEST_F(SealwickTest, OAuthCreateRefusalsSendNothing) {
  struct Case {
    std::string name;
    std::function<void(OAuthConnectionSpec&)> change;
    std::string error;
  };
  const std::string needs_endpoints =
      "This OAuth connection needs endpoints. Name a catalog service with --oauth, or pass --authorize-url and "
      "--token-url.";
  const Case cases[] = {
      {"no token url", [](auto& s) { s.token_url.reset(); }, needs_endpoints},
      {"no token url, client credentials",
       [](auto& s) {
         s.token_url.reset();
         s.grant_type = "client_credentials";
       },
       "This OAuth connection needs a token endpoint. Name a catalog service with --oauth, or pass --token-url."},
      {"no authorization url", [](auto& s) { s.authorization_url.reset(); }, needs_endpoints},
      {"no client id",
       [](auto& s) { s.client_id.reset(); },
       "This OAuth connection needs --client-id (and usually --secret-from-env for the client secret). Register an "
       "app, then pass the credentials."},
      {"no client id, known page",
       [](auto& s) {
         s.client_id.reset();
         s.client_registration_url = "https://reg.test/apps";
       },
       "This OAuth connection needs --client-id (and usually --secret-from-env for the client secret). Register an "
       "app at https://reg.test/apps, then pass the credentials."},
      {"client credentials, public client",
       [](auto& s) {
         s.grant_type = "client_credentials";
         s.token_endpoint_auth_method = "none";
       },
       "OAuth client credentials requires client_secret_basic or client_secret_post token endpoint authentication."},
      {"client credentials, no secret",
       [](auto& s) {
         s.grant_type = "client_credentials";
         s.client_secret.reset();
       },
       "OAuth client credentials requires a client secret."},
  };
  for (const auto& c : cases) {
    OAuthConnectionSpec spec = authorization_code_spec();
    c.change(spec);
    try {
      create_oauth_connection(client, spec);
      ADD_FAILURE() << c.name;
    } catch (const Error& e) {
      EXPECT_EQ(e.chain_text(), c.error) << c.name;
      EXPECT_EQ(classify_error_chain(e), ErrorCategory::UserInput) << c.name;
    }
  }
  EXPECT_TRUE(server.requests().empty());

  // Neither the client secret nor a header value comes back through a refusal.
  for (const char* detail : {"bad client csecret", "header token hdr-token rejected"}) {
    sealwick.connections("POST").reply(Answer::json(400, Json::object({{"detail", detail}}).dump()));
    EXPECT_EQ(error_text([&] { create_oauth_connection(client, authorization_code_spec()); }),
              "the response was withheld because it echoed the value (HTTP 400)")
        << detail;
  }
}

TEST(SealwickErrors, EchoedSecretsAreWithheld) {
  const std::string pem =
      "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\r\nshort\n-----END PRIVATE KEY-----\n";
  struct Case {
    std::string detail;
    std::string value;
    bool withheld;
  };
  const Case cases[] = {
      {"value abc123 rejected", "abc123", true},
      {"value rejected", "abc123", false},
      // A JSON document is never shown, whether or not it holds the value.
      {"  {\"field\":\"x\"}", "abc123", true},
      {"[1]", "abc123", true},
      // A scheme and a token: the token alone is the credential.
      {"token tok-999 expired", "Bearer tok-999", true},
      // A first word with "=" is no scheme: only the whole value counts.
      {"token tok-999 expired", "a=b tok-999", false},
      {"got a=b tok-999", "a=b tok-999", true},
      // Any long line of a multi-line key; short lines are too common to count.
      {"bad key line MIIEvQIBADANBgkqhkiG9w0BAQEFAASC here", pem, true},
      {"rejected: -----BEGIN PRIVATE KEY-----", pem, true},
      {"short", pem, false},
      // Nothing was submitted: nothing to hide.
      {"{\"a\":1}", "", false},
  };
  for (const auto& c : cases) {
    Error out = withhold_echoed_secret(api_error(400, c.detail).context("outer"), c.value);
    const std::string expected =
        c.withheld ? std::string(kWithheldDetail) + " (HTTP 400)" : "outer: " + c.detail + " (HTTP 400)";
    // The detail as shown loses its control characters; compare the withheld form exactly.
    if (c.withheld) {
      EXPECT_EQ(out.chain_text(), expected) << c.detail;
    } else {
      EXPECT_EQ(out.find<ApiError>()->detail(), c.detail) << c.detail;
    }
  }
  Error plain = withhold_echoed_secret(error_msg("no answer abc123"), "abc123");
  EXPECT_EQ(plain.chain_text(), "no answer abc123");
}

TEST(SealwickErrors, WellKnownRefusalsBecomeAdvice) {
  Error workspace = explain_connection_error(
      api_error(403, "Forbidden: ORG_SCOPED_KEY_REQUIRES_WORKSPACE").context("GET x request failed"), std::nullopt);
  EXPECT_EQ(workspace.chain_text(),
            "This API key is not scoped to a workspace, so Quillmere cannot tell which one to use. Pass "
            "--workspace-id, or set QUILLMERE_WORKSPACE_ID.");
  EXPECT_EQ(classify_error_chain(workspace), ErrorCategory::Permission);
  Error exists = explain_connection_error(api_error(409, "conflict"), std::string("crm"));
  EXPECT_EQ(exists.chain_text(),
            "A connection named 'crm' already exists in this workspace. Delete it with `vyr connections delete crm` "
            "and create again, or pick a different slug.");
  EXPECT_EQ(classify_error_chain(exists), ErrorCategory::Remote);
  EXPECT_EQ(exists.find<ApiError>(), nullptr);
  EXPECT_EQ(explain_connection_error(api_error(409, "conflict"), std::nullopt).chain_text(), "conflict (HTTP 409)");
  EXPECT_EQ(explain_connection_error(api_error(403, "nope"), std::string("crm")).chain_text(), "nope (HTTP 403)");
}

TEST_F(SealwickTest, SeparateSealwickDeployment) {
  DotenvMap dotenv{{"VYR_SEALWICK_URL", " " + server.base_url() + "/sw/ "}};
  EXPECT_EQ(error_text([&] { sealwick_client_from_env(t.http, client, dotenv, Environment()); }),
            "VYR_SEALWICK_URL is set, so VYR_SEALWICK_API_KEY must be set too");
  // The key may come from the shell while the URL comes from .env.
  PlatformClient own = sealwick_client_from_env(t.http, client, dotenv,
                                                Environment().with("VYR_SEALWICK_API_KEY", "sw-key"));
  EXPECT_EQ(own.api_url, server.base_url() + "/sw");
  EXPECT_EQ(own.api_key, "sw-key");
  EXPECT_EQ(own.workspace_id, std::nullopt);
  EXPECT_EQ(oauth_callback_url(own), server.base_url() + "/sw/v1/sealwick/oauth/callback");
  EXPECT_EQ(error_text([&] {
              sealwick_client_from_env(t.http, client, {{"VYR_SEALWICK_URL", "sw.test:8080"}},
                                       Environment().with("VYR_SEALWICK_API_KEY", "sw-key"));
            }),
            "VYR_SEALWICK_URL must be an http(s) URL");
  EXPECT_EQ(error_text([&] {
              sealwick_client_from_env(t.http, client, {{"VYR_SEALWICK_URL", server.base_url() + "/sw?x=1"}},
                                       Environment().with("VYR_SEALWICK_API_KEY", "sw-key"));
            }),
            "VYR_SEALWICK_URL must be an http(s) URL without a query");
  PlatformClient same = sealwick_client_from_env(t.http, client, {}, Environment());
  EXPECT_EQ(same.api_key, "key-1");
  EXPECT_EQ(same.workspace_id, "ws-1");

  // Its user information is read there: the callback sent to providers holds none, and only
  // requests to Sealwick's own server carry the credentials.
  const std::string address = server.base_url().substr(std::string("http://").size());
  PlatformClient with = sealwick_client_from_env(t.http, client, {{"VYR_SEALWICK_URL", "http://s:SwPw%2F12@" + address + "/sw"}},
                                                 Environment().with("VYR_SEALWICK_API_KEY", "sw-key"));
  EXPECT_EQ(with.host_url, server.base_url() + "/sw");
  EXPECT_EQ(oauth_callback_url(with), server.base_url() + "/sw/v1/sealwick/oauth/callback");
  const std::vector<http::OriginCredentials> credentials{
      {"http", "127.0.0.1", static_cast<std::uint16_t>(server.port()), "s", "SwPw/12"}};
  EXPECT_EQ(with.credentials, credentials);
  EXPECT_EQ(with.http.options().credentials, credentials);
}

TEST_F(SealwickTest, AppsOfAnOwner) {
  sealwick.apps()
      .reply(Answer::json(200, std::string(R"([{"id":")") + test::kAppA +
                                   R"(","slug":"vyr/github-app/d1","app_id":"42","provider":"github",)"
                                   R"("manifest":{"webhook_url":"https://h/events"},)"
                                   R"("app_metadata":{"slug":"a","html_url":"https://github.com/apps/a"},)"
                                   R"("stranded_apps":[{"slug":"b","html_url":"https://github.com/apps/b"}]},)"
                                   R"({"id":"x","slug":"bare"}])"))
      .reply(Answer::text(404, "no apps here"))
      .reply(Answer::json(200, R"({"items":[]})"));
  auto apps = list_sealwick_apps(client, "d1");
  ASSERT_TRUE(apps);
  ASSERT_EQ(apps->size(), 2u);
  EXPECT_EQ((*apps)[0].manifest_webhook_url, "https://h/events");
  EXPECT_EQ((*apps)[0].app_metadata, (AppMetadata{"a", "https://github.com/apps/a"}));
  EXPECT_EQ((*apps)[0].stranded_apps.size(), 1u);
  EXPECT_EQ((*apps)[1], (SealwickApp{"x", "", "", "bare", std::nullopt, "", std::nullopt, {}, std::nullopt}));
  EXPECT_EQ(sealwick.requests_to("GET", "/v1/sealwick/apps")[0].query, "owner_id=d1");
  EXPECT_EQ(list_sealwick_apps(client, "d1"), std::nullopt);
  EXPECT_EQ(error_text([&] { list_sealwick_apps(client, "d1"); }),
            "failed to decode the agent's apps: invalid type: map, expected a sequence");

  sealwick.app("DELETE", test::kAppA).reply(Answer::empty(204)).reply(Answer::empty(404));
  EXPECT_TRUE(delete_sealwick_app(client, test::kAppA));
  EXPECT_FALSE(delete_sealwick_app(client, test::kAppA));
}

}  // namespace
}  // namespace vyr::quillmere
