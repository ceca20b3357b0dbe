// What an owner must change when a GitHub App does not match its channel, worded precisely:
// GitHub has no interface that changes an App's permissions or an installation's consent.
// Pure text work over records fetched elsewhere.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "deploy/trigger_channels.hpp"
#include "quillmere/github_channel.hpp"

namespace vyr::deploy {

using PermissionMap = std::map<std::string, PermissionLevel>;
// Permission name → access level word, as GitHub reports it.
using GrantMap = std::map<std::string, std::string>;

// "{name}:{needed word}" for each needed permission, in name order, that `granting` holds at a
// known level at or above the need.
std::vector<std::string> covered_permissions(const PermissionMap& needed, const GrantMap& granting);

// "{name}: {needed word}" for each needed permission, in name order, that `granting` lacks,
// holds at an unrecognised word, or holds at a lower level.
std::vector<std::string> uncovered_permissions(const PermissionMap& needed, const GrantMap& granting);

// A scope such as "issues:write" split at its first ":"; without ":" all of it is the name and
// the level is unrecognised (none).
std::pair<std::string, std::optional<PermissionLevel>> parse_scope(std::string_view scope);

// https://github.com/organizations/{login}/settings/apps/{slug}/permissions for an App owned by
// an organization, else https://github.com/settings/apps/{slug}/permissions.
std::string app_permissions_url(std::string_view owner_login, bool owner_is_organization, std::string_view slug);
std::string app_install_url(std::string_view slug);
// The installation's settings_url (for display: without user information), else its settings
// page on github.com.
std::string installation_settings_url(const quillmere::GitHubInstallation& installation);

// "" / "a" / "a and b" / "a, b and c".
std::string join_with_and(const std::vector<std::string>& items);

struct ReportRow {
  std::string name;
  std::string level;
  std::string reason;
};

struct RowWidths {
  std::size_t name = 0;
  std::size_t level = 0;
};

// The widest name and level, in characters, over every row of the given lists.
RowWidths report_row_widths(std::initializer_list<const std::vector<ReportRow>*> lists);

// Each row as "  {name padded}  {level padded}  {reason}", trailing white space removed.
std::vector<std::string> format_report_rows(const std::vector<ReportRow>& rows, RowWidths widths);

// "to reply to {events}" (write) or "to receive {events}" (read) for a permission the channel's
// events need; "from app.permissions" for one only declared.
std::string requirement_reason(std::string_view permission, const std::vector<PermissionNeed>& needs);

// Known App permission names that end in "_{name}" or lie within 2 byte edits of it, in table order.
std::vector<std::string> permission_name_suggestions(std::string_view name);

struct ChannelReport {
  std::vector<std::string> warnings;
  // "GitHub channel ready · App ... · installed on ..." when some installation is active.
  std::optional<std::string> ready_line;
};

ChannelReport github_channel_report(const quillmere::GitHubChannelStatus& status,
                                    const ResolvedGitHubChannel& channel);

// What the agent's GitHub token holds (from its "name:level" scope list) and, when it lacks
// something the channel needs, the numbered steps that get it there. `renewed` says "now has".
std::string agent_token_report(const ResolvedGitHubChannel& channel, const quillmere::GitHubApp& app,
                               const quillmere::GitHubInstallation& installation,
                               const std::vector<std::string>& token_scopes, bool renewed);

}  // namespace vyr::deploy
