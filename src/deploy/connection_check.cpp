/*
 * Checks a project's declared workspace connections before a deploy. verify_connections returns at
 * once when none are declared; otherwise it needs a workspace id, lists the workspace's slugs,
 * validates owners, and plans creations for missing user-owned slugs before making any, so an
 * ambiguous slug throws with nothing created. Created slugs join the present set, and every agent-
 * or user-owned name still absent goes into one error whose lines are padded to a common width.
 */
#include "deploy/connection_check.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "cli_output/log_lines.hpp"
#include "util/display_width.hpp"
#include "util/error.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vyr::deploy {

namespace {

// Linear search, as the owner lists are small.
bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Pads every quoted name to the widest one by display width, not bytes. Example: 'ab' (4 columns)
// and 'abcd' (6 columns) give width 6, so the first line gets 2 pad spaces before the two-space
// gap and its label.
Error missing_connections_error(const std::vector<std::pair<std::string, std::string_view>>& missing) {
  std::size_t width = 0;
  for (const auto& [name, label] : missing) width = std::max(width, display_width("'" + name + "'"));
  std::vector<std::string> lines;
  for (const auto& [name, label] : missing) {
    std::string quoted = "'" + name + "'";
    lines.push_back("  " + quoted + std::string(width - display_width(quoted), ' ') + "  " + std::string(label));
  }
  return error_msg(fmt::format(
      "connections declared by this project are not in the workspace\n\n{}\n\nCreate each with `vyr connections create`.",
      join(lines, "\n")));
}

}  // namespace

// The set removes a name that appears as both agent- and user-owned and sorts the result.
std::vector<std::string> declared_connection_slugs(const compile::ConnectorManifests& manifests) {
  std::set<std::string> slugs;
  for (auto& name : compile::agent_connection_names(manifests)) slugs.insert(std::move(name));
  for (auto& name : compile::user_connection_names(manifests)) slugs.insert(std::move(name));
  return {slugs.begin(), slugs.end()};
}

// User names are matched against every row of the channel token table; the first match throws. The
// doubled braces in the format string print literal braces.
void validate_connection_owners(const compile::ConnectorManifests& manifests) {
  const auto users = compile::user_connection_names(manifests);
  for (const auto& name : users) {
    for (const auto& row : compile::kChannelTokenConnections) {
      if (name != row.name) continue;
      throw error_msg(fmt::format(
          "'{0}' is not supported as a user connection yet: it is {1}, an agent connection. Use "
          "connections.get(\"{0}\", {{ type: \"agent\" }}) to {2}.",
          name, row.token, row.lets));
    }
  }
  // Duplicate ownership is checked only after the channel-token rule, so a name hitting both gets
  // the channel message.
  for (const auto& name : compile::agent_connection_names(manifests)) {
    if (contains(users, name)) {
      throw error_msg(fmt::format(
          "connection '{}' is declared as both agent-owned and user-owned in this project. Use one owner per slug in "
          "connectors.",
          name));
    }
  }
}

void verify_connections(const Terminal& terminal, const std::optional<std::string>& workspace_id,
                        const compile::ConnectorManifests& manifests,
                        const std::vector<compile::McpConnectionEntry>& mcp_entries, const WorkspaceConnections& workspace) {
  // No declared connection means no workspace id is needed and no listing call is made.
  if (declared_connection_slugs(manifests).empty()) return;
  if (!workspace_id || workspace_id->empty()) {
    throw error_msg(
        "connector connections are declared, but no workspace ID is configured. Set QUILLMERE_WORKSPACE_ID or pass "
        "--workspace-id so deploy can verify connections.");
  }
  // The listing happens before the owner validation, so a workspace call error can surface first.
  const auto listed = workspace.list_slugs();
  std::set<std::string> present(listed.begin(), listed.end());
  validate_connection_owners(manifests);

  const auto agents = compile::agent_connection_names(manifests);
  const auto users = compile::user_connection_names(manifests);

  // Everything to create is gathered first, so that an ambiguous slug leaves the workspace as it was.
  std::vector<const compile::McpConnectionEntry*> to_create;
  // A missing user slug with no matching user-owned MCP entry is not created here and falls
  // through to the missing list below; two or more matches throw.
  for (const auto& name : users) {
    if (present.contains(name)) continue;
    std::vector<const compile::McpConnectionEntry*> servers;
    for (const auto& entry : mcp_entries) {
      if (entry.slug == name && entry.owner_policy == "user") servers.push_back(&entry);
    }
    if (servers.size() == 1) {
      to_create.push_back(servers.front());
    } else if (servers.size() > 1) {
      std::vector<std::string> shown;
      for (const auto* entry : servers) shown.push_back(entry->connector_name + "::" + entry->server_name);
      throw error_msg(fmt::format(
          "connection '{}' is used by multiple user-owned MCP servers in this project: {}. Keep the slug unique per MCP "
          "server.",
          name, join(shown, ", ")));
    }
  }
  // Each successful creation adds its slug to present, so it is not reported as missing; a
  // creation error stops the loop with earlier creations already done.
  for (const auto* entry : to_create) {
    workspace.create_mcp(*entry);
    cli_output::log_success(terminal, fmt::format("Created MCP connection '{}' through OAuth discovery", escape_control_chars(entry->slug)));
    present.insert(entry->slug);
  }

  // Agent-owned names are listed before user-owned ones, each in the order the manifests give
  // them.
  std::vector<std::pair<std::string, std::string_view>> missing;
  for (const auto& name : agents) {
    if (!present.contains(name)) missing.emplace_back(name, "agent-owned");
  }
  for (const auto& name : users) {
    if (!present.contains(name)) missing.emplace_back(name, "user-owned");
  }
  if (!missing.empty()) throw missing_connections_error(missing);
}

}  // namespace vyr::deploy
