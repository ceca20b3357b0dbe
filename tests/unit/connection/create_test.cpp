// `connections create` in process, against a fake Sealwick behind a self-hosted endpoint
// (Sealwick under "/api", the deployment host under "/api-host").
#include "connection/create.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "connection/oauth_create.hpp"
#include "support/error_text.hpp"
#include "support/fake_sealwick.hpp"
#include "support/temp_dir.hpp"
#include "support/test_context.hpp"

namespace vyr::connection {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::error_text;

// The deployment listing path on the deployment host, which the tests serve under "/api-host".
constexpr const char* kDeployments = "/api-host/v2/deployments";

// Each test gets a fresh fake server with a fake Sealwick mounted under "/api", and a temporary
// directory. That directory serves as HOME and as the default project path.
struct CreateTest : ::testing::Test {
  test::FakeServer server;
  test::FakeSealwick sealwick{server, "/api"};
  test::TempDir tmp;
  // Not an agent project: nothing is declared there and nothing is compiled.
  fs::path project = tmp.path();

  // Points the endpoint at the fake server with a fixed key and workspace, then adds the extra
  // variables after the base ones. Each call builds a new TestContext, so its terminal output is
  // separate from other contexts.
  std::unique_ptr<test::TestContext> context(Environment extra = {}, Terminal::Flags flags = {}) {
    Environment env = Environment()
                          .with("QUILLMERE_ENDPOINT", server.base_url())
                          .with("QUILLMERE_API_KEY", "key-1")
                          .with("QUILLMERE_WORKSPACE_ID", "ws-1")
                          .with("HOME", tmp.path().string());
    for (const auto& [k, v] : extra.vars()) env = env.with(k, v);
    return std::make_unique<test::TestContext>(env, flags);
  }

  // Only the slug and project path are set; each case adds just the flags it is about.
  ConnectionCreate create(std::string slug) {
    ConnectionCreate c;
    c.slug = std::move(slug);
    c.common.path = project;
    return c;
  }

  // The connection record the fake answers with on a 201 create.
  Json created_answer(const std::string& slug, const std::string& kind = "oauth2") {
    return test::connection_json(test::kConnectionA, slug, kind);
  }

  // An agent project whose deployment `name` is listed with the given managed flag.
  void agent_project(const std::string& name) {
    // The project moves into tmp/agent, and agent.ts declares the deployment name that the owner
    // lookup searches for. Whether it is managed comes from the listing each case serves.
    project = tmp / "agent";
    fs::create_directories(project);
    std::ofstream(project / "agent.ts") << "import { defineCindral } from \"managed-cindrals\";\n"
                                        << "export const agent = defineCindral({ name: \"" << name << "\" });\n";
  }
};

// Applies the setter to default-constructed args, so a case writes only the fields it changes.
args::ConnectionOAuthCreateArgs oauth_args(std::function<void(args::ConnectionOAuthCreateArgs&)> set) {
  args::ConnectionOAuthCreateArgs o;
  set(o);
  return o;
}

TEST_F(CreateTest, RefusalsComeBeforeAnyRequest) {
  struct Case {
    std::string name;
    std::function<void(ConnectionCreate&)> set;
    std::string error;
  };
  // Wraps an OAuth setter into a create setter that replaces the whole oauth block.
  auto with_oauth = [](std::function<void(args::ConnectionOAuthCreateArgs&)> set) {
    return [set](ConnectionCreate& c) { c.oauth = oauth_args(set); };
  };
  // The full list the unknown-service message spells out, in the order it prints them.
  const std::string supported =
      "atlassian, bitbucket, box, click-up, discord, dropbox, facebook, figma, github, gitlab, google, hubspot, "
      "huggingface, linear, linkedin, notion-api, patreon, reddit, salesforce, slack, spotify, stripe-link, twitch, x";
  // Grant type and service names are trimmed, so " client_credentials " counts as client
  // credentials and " gitlabs " is quoted as 'gitlabs'. Reserved token parameters are matched
  // after trimming and ignoring case, and reported in the user's spelling. The scope ceiling names
  // every offending scope in request order: repo, then gist.
  const Case cases[] = {
      {"grant", with_oauth([](auto& o) { o.grant_type = "password"; }),
       "unsupported OAuth grant type 'password'; expected authorization_code or client_credentials"},
      {"ftp mcp", [](auto& c) { c.mcp = "ftp://files.example.com/mcp"; },
       "--mcp only accepts http or https URLs, not ftp."},
      {"blank mcp", [](auto& c) { c.mcp = "  "; },
       "--mcp needs an MCP server URL, for example https://mcp.example.com/mcp."},
      {"mcp with a secret",
       [](auto& c) {
         c.mcp = "https://mcp.example.com/mcp";
         c.secret = SecretFromEnv{"X"};
       },
       "--mcp cannot be combined with --oauth, --authorize-url, --token-url, --client-id, or a secret value."},
      {"authorize a secret",
       [](auto& c) {
         c.authorize = true;
         c.secret = SecretFromEnv{"X"};
       },
       "--authorize requires OAuth connection flags such as --oauth <service>."},
      {"one endpoint", with_oauth([](auto& o) { o.authorize_url = "https://id.example.com/authorize"; }),
       "manual OAuth create requires both --authorize-url and --token-url."},
      {"endpoint without a scheme",
       with_oauth([](auto& o) {
         o.authorize_url = "https://id.example.com/authorize";
         o.token_url = "id.example.com/token";
       }),
       "--token-url must be an http(s) URL"},
      {"no endpoint", with_oauth([](auto& o) { o.client_id = "c"; }),
       "OAuth create requires --oauth <service>, or manual OAuth endpoint flags."},
      {"cc without client",
       with_oauth([](auto& o) {
         o.grant_type = "client_credentials";
         o.oauth = "slack";
       }),
       "OAuth client credentials requires --client-id."},
      {"cc with authorize url",
       with_oauth([](auto& o) {
         o.grant_type = "client_credentials";
         o.authorize_url = "https://id.example.com/a";
       }),
       "OAuth client credentials cannot use --authorize-url, --authorization-param, or --allowed-scope."},
      {"cc public client",
       with_oauth([](auto& o) {
         o.grant_type = " client_credentials ";
         o.token_url = "https://id.example.com/t";
         o.client_id = "c";
         o.auth_method = "none";
       }),
       "OAuth client credentials requires --auth-method client_secret_basic or client_secret_post."},
      {"scope over the ceiling",
       with_oauth([](auto& o) {
         o.oauth = "github";
         o.scopes = {"repo", "read:user", "gist"};
         o.allowed_scopes = {"read:user"};
       }),
       "--scope repo, gist is not in --allowed-scope, which the server requires to be the ceiling. Add it to "
       "--allowed-scope or drop it from --scope."},
      {"reserved token param",
       with_oauth([](auto& o) {
         o.oauth = "github";
         o.token_params = {"audience=x", " Client_Secret =y"};
       }),
       "--token-param cannot set reserved OAuth parameter 'Client_Secret'"},
      {"param without =", with_oauth([](auto& o) {
         o.oauth = "github";
         o.authorization_params = {"prompt"};
       }),
       "--authorization-param takes KEY=VALUE, but got 'prompt'"},
      {"param without key", with_oauth([](auto& o) {
         o.oauth = "github";
         o.token_params = {" =v"};
       }),
       "--token-param needs a key before the '=', but got ' =v'"},
      {"reserved header", with_oauth([](auto& o) {
         o.oauth = "github";
         o.token_request_headers = {"Content-Length=5"};
       }),
       "--token-request-header contains a reserved header"},
      {"header without name", with_oauth([](auto& o) {
         o.oauth = "github";
         o.token_request_headers = {" =5"};
       }),
       "--token-request-header requires a non-empty header name"},
      {"unknown service", with_oauth([](auto& o) { o.oauth = " gitlabs "; }),
       "'gitlabs' is not a known OAuth service. Supported: " + supported +
           ". See `vyr connections catalog`, or pass --authorize-url and --token-url for a service the catalog does "
           "not cover."},
      {"secret without client id",
       [](auto& c) {
         c.oauth = oauth_args([](auto& o) { o.oauth = "github"; });
         c.secret = SecretFromFile{"key.txt"};
       },
       "OAuth create cannot read --secret-from-env or --secret-from-file unless also supplying --client-id for BYOT "
       "credentials."},
      {"public client with a secret",
       [](auto& c) {
         c.oauth = oauth_args([](auto& o) {
           o.oauth = "github";
           o.client_id = "c";
           o.auth_method = "none";
         });
         c.secret = SecretFromEnv{"S"};
       },
       "--auth-method none registers a public client, which stores no secret, so it cannot be combined with "
       "--secret-from-env or --secret-from-file."},
      {"local mcp against a hosted platform",
       [](auto& c) {
         // With a hosted host_url, a loopback MCP URL is refused before any request.
         // McpConnectionWithoutAGrant below accepts a local URL because no hosted platform is set.
         c.mcp = "http://127.0.0.1:8811/mcp";
         c.common.host_url = "https://api.host.example";
       },
       "Could not reach 'http://127.0.0.1:8811/mcp'. Make sure the MCP server is available on the public internet."},
  };
  for (const auto& c : cases) {
    auto t = context();
    ConnectionCreate cr = create("acme");
    c.set(cr);
    // Every refusal comes with nothing written to stderr.
    EXPECT_EQ(error_text([&] { run_connections_create(t->ctx, cr); }), c.error) << c.name;
    EXPECT_EQ(t->terminal.err.str(), "") << c.name;
  }
  // Sealwick is mounted on the same server, so this also proves no Sealwick call was made.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CreateTest, CatalogServiceFillsTheProvider) {
  // Only the one POST is answered; any other request is unexpected.
  sealwick.connections("POST").reply(Answer::json_of(201, created_answer("google")));
  auto t = context(Environment().with("G_SECRET", "  s3cret  "));
  ConnectionCreate c = create("google");
  c.oauth = oauth_args([](auto& o) {
    o.oauth = "Google";
    o.client_id = "cid";
    o.authorization_params = {"prompt=select_account", "hd=example.com"};
  });
  // The environment value has surrounding spaces; the request body must carry it trimmed.
  c.secret = SecretFromEnv{"G_SECRET"};
  run_connections_create(t->ctx, c);

  // The catalog fills the URLs, auth method and grant type, and adds access_type ahead of the
  // user's authorization parameters. Its default scopes also become the allowed scopes when none
  // are given.
  Json provider = sealwick.requests_to("POST", "/v1/sealwick/connections")[0].json()["credential"]["provider"];
  EXPECT_EQ(provider.dump(),
            R"({"display_name":"Google","client_id":"cid","authorization_url":"https://accounts.google.com/o/oauth2/v2/auth",)"
            R"("token_url":"https://oauth2.googleapis.com/token","token_endpoint_auth_method":"client_secret_post",)"
            R"("grant_type":"authorization_code","authorization_params":{"access_type":"offline","prompt":"select_account",)"
            R"("hd":"example.com"},"token_params":{},"token_request_headers":{},)"
            R"("default_scopes":["openid","https://www.googleapis.com/auth/userinfo.email"],)"
            R"("allowed_scopes":["openid","https://www.googleapis.com/auth/userinfo.email"],"client_secret":"s3cret"})");
  const std::string err = t->terminal.err.str();
  EXPECT_NE(err.find("OAuth connection created"), std::string::npos) << err;
  // The redirect URI is the endpoint plus Sealwick's "/api" mount plus the callback path.
  EXPECT_NE(err.find("Redirect URI: " + server.base_url() + "/api/v1/sealwick/oauth/callback"), std::string::npos);
  EXPECT_NE(err.find("Scopes: openid https://www.googleapis.com/auth/userinfo.email"), std::string::npos);
  EXPECT_EQ(err.find("No scopes registered"), std::string::npos);
  // The secret value must never reach the terminal.
  EXPECT_EQ(err.find("s3cret"), std::string::npos);
}

TEST_F(CreateTest, WhatTheUserSeesWithoutAClientOrScopes) {
  // Without --client-id the redirect URI and the registration page come first, then the refusal.
  auto t = context();
  ConnectionCreate c = create("gh");
  c.oauth = oauth_args([](auto& o) { o.oauth = "github"; });
  // The redirect URI and registration page are printed to stderr before the refusal is thrown, and
  // no POST is sent.
  EXPECT_EQ(error_text([&] { run_connections_create(t->ctx, c); }),
            "This OAuth connection needs --client-id (and usually --secret-from-env for the client secret). Register "
            "an app at https://github.com/settings/developers, then pass the credentials.");
  EXPECT_NE(t->terminal.err.str().find(server.base_url() + "/api/v1/sealwick/oauth/callback"), std::string::npos);
  EXPECT_NE(t->terminal.err.str().find("Register an app at https://github.com/settings/developers"),
            std::string::npos);
  EXPECT_TRUE(sealwick.requests_to("POST", "/v1/sealwick/connections").empty());

  // Manual endpoints and no scope: a warning item follows; a public client reads no secret.
  sealwick.connections("POST").reply(Answer::json_of(201, created_answer("manual")));
  auto m = context();
  ConnectionCreate manual = create("manual");
  manual.oauth = oauth_args([](auto& o) {
    o.authorize_url = "https://id.example.com/authorize";
    o.token_url = "https://id.example.com/token";
    o.client_id = "cid";
    o.auth_method = "none";
  });
  // With auth method none, no secret is read and the provider has no client_secret key. Having no
  // scopes is allowed but warned about.
  run_connections_create(m->ctx, manual);
  const std::string err = m->terminal.err.str();
  EXPECT_NE(err.find("Scopes: none"), std::string::npos) << err;
  EXPECT_NE(err.find("No scopes registered"), std::string::npos);
  EXPECT_NE(err.find("Most providers reject that."), std::string::npos);
  Json provider = sealwick.requests_to("POST", "/v1/sealwick/connections")[0].json()["credential"]["provider"];
  EXPECT_FALSE(provider.contains("client_secret"));
  EXPECT_EQ(provider["token_endpoint_auth_method"], "none");
}

TEST_F(CreateTest, ExistingSlugIsExplained) {
  // A 409 from the create call is turned into the explanation below, naming the delete command for
  // the slug.
  sealwick.connections("POST").reply(Answer::json(409, R"({"detail":"exists"})"));
  auto t = context();
  ConnectionCreate c = create("crm");
  c.mcp = "mcp.example.com/mcp";
  EXPECT_EQ(error_text([&] { run_connections_create(t->ctx, c); }),
            "A connection named 'crm' already exists in this workspace. Delete it with `vyr connections delete crm` "
            "and create again, or pick a different slug.");
  // No scheme: https is assumed.
  EXPECT_EQ(sealwick.requests_to("POST", "/v1/sealwick/connections")[0].json()["credential"]["provider"].dump(),
            R"({"display_name":"crm","mcp_server_url":"https://mcp.example.com/mcp"})");
}

TEST_F(CreateTest, McpConnectionWithoutAGrant) {
  sealwick.connections("POST").reply(Answer::json_of(201, created_answer("notion")));
  auto t = context();
  ConnectionCreate c = create("notion");
  // The platform runs on this machine too, so a local server is reachable for it.
  c.mcp = "http://localhost:8811/mcp";
  // The success output lists the slug and URL in label columns padded to the same width.
  run_connections_create(t->ctx, c);
  const std::string err = t->terminal.err.str();
  EXPECT_NE(err.find("Automatically discovered and created MCP connection"), std::string::npos) << err;
  EXPECT_NE(err.find("connection:   notion"), std::string::npos);
  EXPECT_NE(err.find("url:          http://localhost:8811/mcp"), std::string::npos);
}

TEST_F(CreateTest, FixedSecretNeedsTheProjectsDeployment) {
  // Not a project: the value is read, then the owner cannot be found.
  auto t = context(Environment().with("CRM_KEY", "v"));
  ConnectionCreate c = create("crm");
  c.secret = SecretFromEnv{"CRM_KEY"};
  EXPECT_NE(error_text([&] { run_connections_create(t->ctx, c); }).find("no agent entry file found in"),
            std::string::npos);
  EXPECT_TRUE(sealwick.requests_to("POST", "/v1/sealwick/connections").empty());
}

// Each case uses its own FakeServer, and builds the client directly with the deployment host and
// Sealwick bases. Routes are served only by the server of the case that set them. The listing puts
// "crm-bot-2" before "crm-bot", so the name_contains search must be narrowed to the exact name.
TEST_F(CreateTest, DeploymentOwnerLookUp) {
  agent_project("crm-bot");
  struct Case {
    std::string name;
    std::vector<Answer> listing;
    std::vector<Answer> record;
    std::string result;
  };
  auto listing = [](const std::string& members) {
    return Answer::json(200, R"({"resources":[{"name":"crm-bot-2","id":"other"},{"name":"crm-bot")" + members + "}]}");
  };
  // The managed flag is read from the listing under either key name. When absent there, the
  // deployment record decides; absent in both, the deployment is accepted, as dep-3 shows. An
  // explicit false is refused.
  const Case cases[] = {
      {"managed", {listing(R"(,"id":"dep-1","managed_cindral":true)")}, {}, "dep-1"},
      {"flag only in the record", {listing(R"(,"id":"dep-2")")}, {Answer::json(200, R"({"is_managed_cindral":true})")},
       "dep-2"},
      {"no flag anywhere", {listing(R"(,"id":"dep-3")")}, {Answer::json(200, "{}")}, "dep-3"},
      {"not managed", {listing(R"(,"id":"dep-4","is_managed_cindral":false)")}, {},
       "A deployment named 'crm-bot' exists but is not a Managed Cindral. Recreate it with `vyr deploy`."},
      {"no id", {listing("")}, {}, "deployment 'crm-bot' is missing an id"},
      {"none", {Answer::json(200, R"({"resources":[]})")}, {},
       "No deployment named 'crm-bot' exists in this workspace. Deploy it with `vyr deploy` first."},
      {"listing fails", {Answer::json(500, R"({"detail":"down"})")}, {},
       "failed to check for an existing deployment: down (HTTP 500)"},
  };
  for (const auto& c : cases) {
    test::FakeServer s;
    for (const auto& a : c.listing) s.on("GET", kDeployments).reply(a);
    // The record route is built from the expected result, so for accepted cases it serves only the
    // expected deployment id.
    for (const auto& a : c.record) s.on("GET", std::string(kDeployments) + "/" + c.result).reply(a);
    auto t = context();
    auto client = quillmere::new_platform_client(t->http, s.base_url() + "/api-host", s.base_url(), "k", "ws");
    std::string got;
    try {
      got = resolve_deployment_owner(t->ctx, client, project);
    } catch (const Error& e) {
      got = e.chain_text();
    }
    EXPECT_EQ(got, c.result) << c.name;
    auto listed = s.requests_to("GET", kDeployments);
    // Exactly one listing request, filtered by name, is made in every case.
    ASSERT_EQ(listed.size(), 1u) << c.name;
    EXPECT_EQ(listed[0].query, "name_contains=crm-bot");
  }
}

}  // namespace
}  // namespace vyr::connection
