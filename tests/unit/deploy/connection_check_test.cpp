// The connector connection check over a recording stand-in for the workspace.
#include "deploy/connection_check.hpp"

#include <gtest/gtest.h>

#include "support/error_text.hpp"

namespace vyr::deploy {
namespace {

using compile::McpConnectionEntry;

// A single connector, "crm", declares both lists of slugs, one agent-owned and one user-owned.
compile::ConnectorManifests manifests(std::vector<std::string> agent, std::vector<std::string> user) {
  return {{"crm", Json{{"agentConnections", agent}, {"userConnections", user}}}};
}

struct Workspace {
  std::vector<std::string> slugs;
  std::vector<std::string> created;
  int lists = 0;
  WorkspaceConnections calls() {
    return {[this] {
              ++lists;
              return slugs;
            },
            [this](const McpConnectionEntry& entry) { created.push_back(entry.slug + " " + entry.url); }};
  }
};

// Each entry's URL is built from the server name, so the created entry shows which server supplied
// it.
McpConnectionEntry mcp(std::string connector, std::string server, std::string slug, std::string owner = "user") {
  std::string url = "https://mcp.test/" + server;
  return {std::move(connector), std::move(server), std::move(url), std::move(slug), std::move(owner)};
}

TEST(ConnectionCheck, NothingDeclaredNeedsNoWorkspace) {
  TestTerminal term;
  Workspace ws;
  // With nothing declared, the workspace is never listed, even though no workspace id is given.
  verify_connections(term.terminal, std::nullopt, manifests({}, {}), {}, ws.calls());
  EXPECT_EQ(ws.lists, 0);
  // Declared slugs from both owners are merged, sorted and made unique: {"b","a"} and {"a","c"}
  // give a, b, c.
  EXPECT_EQ(declared_connection_slugs(manifests({"b", "a"}, {"a", "c"})), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(ConnectionCheck, RefusesBadOwnersAndAMissingWorkspace) {
  struct Case {
    compile::ConnectorManifests manifests;
    std::optional<std::string> workspace;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {manifests({"x"}, {}), std::nullopt,
            "connector connections are declared, but no workspace ID is configured. Set QUILLMERE_WORKSPACE_ID or "
            "pass --workspace-id so deploy can verify connections."},
           {manifests({}, {"vyr/github-token"}), "ws",
            "'vyr/github-token' is not supported as a user connection yet: it is the GitHub App's installation "
            "token, an agent connection. Use connections.get(\"vyr/github-token\", { type: \"agent\" }) to act on "
            "GitHub as the App."},
           {manifests({"both"}, {"both"}), "ws",
            "connection 'both' is declared as both agent-owned and user-owned in this project. Use one owner per "
            "slug in connectors."},
       }) {
    TestTerminal term;
    Workspace ws;
    EXPECT_EQ(test::error_text([&] { verify_connections(term.terminal, c.workspace, c.manifests, {}, ws.calls()); }),
              c.want);
    // Each refusal happens before anything is created.
    EXPECT_TRUE(ws.created.empty());
  }
}

TEST(ConnectionCheck, CreatesAUserConnectionThatOneMcpServerDeclares) {
  TestTerminal term;
  Workspace ws;
  ws.slugs = {"present"};
  // Both entries use the slug "notion", but only the user-owned one counts. That is why exactly
  // one server is used for the creation and the slug is not ambiguous. "present" is already in the
  // workspace, so it is not created.
  std::vector<McpConnectionEntry> entries = {mcp("docs", "search", "notion"), mcp("docs", "agentside", "notion", "agent")};
  verify_connections(term.terminal, "ws", manifests({"present"}, {"notion"}), entries, ws.calls());
  EXPECT_EQ(ws.created, (std::vector<std::string>{"notion https://mcp.test/search"}));
  EXPECT_NE(term.err.str().find("Created MCP connection 'notion' through OAuth discovery"), std::string::npos);
}

TEST(ConnectionCheck, AnAmbiguousSlugCreatesNothing) {
  TestTerminal term;
  Workspace ws;
  // Nothing is created, not even "one", which has a single server. So the ambiguity check runs
  // over every slug before any creation.
  std::vector<McpConnectionEntry> entries = {mcp("a", "first", "one"), mcp("docs", "search", "shared"),
                                             mcp("docs", "files", "shared")};
  EXPECT_EQ(test::error_text([&] {
              verify_connections(term.terminal, "ws", manifests({}, {"one", "shared"}), entries, ws.calls());
            }),
            "connection 'shared' is used by multiple user-owned MCP servers in this project: docs::search, docs::files. "
            "Keep the slug unique per MCP server.");
  EXPECT_TRUE(ws.created.empty());
}

TEST(ConnectionCheck, ListsWhatIsMissingAgentOwnedFirstAndAligned) {
  TestTerminal term;
  // A connection with the slug counts whoever owns it.
  Workspace ws;
  // A slug already in the workspace counts as present whoever owns it. The missing ones are padded
  // to the longest quoted slug plus two spaces: "'longname'" is 10 characters, so "'a'", which is
  // 3, gets 9 spaces.
  ws.slugs = {"owned-elsewhere"};
  EXPECT_EQ(test::error_text([&] {
              verify_connections(term.terminal, "ws", manifests({"a", "owned-elsewhere"}, {"longname"}), {}, ws.calls());
            }),
            "connections declared by this project are not in the workspace\n\n"
            "  'a'         agent-owned\n"
            "  'longname'  user-owned\n\n"
            "Create each with `vyr connections create`.");
}

}  // namespace
}  // namespace vyr::deploy
