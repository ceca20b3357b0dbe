// The fixed tables of channel resolution: the GitHub and Linear events a channel may handle,
// the Linear app scopes, the GitHub App permission names, and permission levels.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vyr::deploy {

// A GitHub App permission level; read is lower than write.
enum class PermissionLevel : std::uint8_t { Read = 0, Write = 1 };

constexpr std::string_view permission_level_word(PermissionLevel level) {
  return level == PermissionLevel::Write ? "write" : "read";
}

// "read" or "write", exactly (no trimming, lower case only); none for any other word.
constexpr std::optional<PermissionLevel> parse_access_level(std::string_view word) {
  if (word == "read") return PermissionLevel::Read;
  if (word == "write") return PermissionLevel::Write;
  return std::nullopt;
}

struct GitHubChannelEvent {
  std::string_view event;
  std::string_view permission;
  PermissionLevel level;
};


// The GitHub events a GitHub channel may handle, each with the App permission it needs.
inline constexpr std::array<GitHubChannelEvent, 24> kGitHubChannelEvents{{
    {"issue_comment.created", "issues", PermissionLevel::Write},
    {"issue_comment.edited", "issues", PermissionLevel::Write},
    {"issues.edited", "issues", PermissionLevel::Write},
    {"issues.labeled", "issues", PermissionLevel::Write},
    {"issues.opened", "issues", PermissionLevel::Write},
    {"issues.reopened", "issues", PermissionLevel::Write},
    {"pull_request.closed", "pull_requests", PermissionLevel::Write},
    {"pull_request.converted_to_draft", "pull_requests", PermissionLevel::Write},
    {"pull_request.edited", "pull_requests", PermissionLevel::Write},
    {"pull_request.labeled", "pull_requests", PermissionLevel::Write},
    {"pull_request.opened", "pull_requests", PermissionLevel::Write},
    {"pull_request.ready_for_review", "pull_requests", PermissionLevel::Write},
    {"pull_request.reopened", "pull_requests", PermissionLevel::Write},
    {"pull_request.synchronize", "pull_requests", PermissionLevel::Write},
    {"pull_request_review.dismissed", "pull_requests", PermissionLevel::Write},
    {"pull_request_review.edited", "pull_requests", PermissionLevel::Write},
    {"pull_request_review.submitted", "pull_requests", PermissionLevel::Write},
    {"pull_request_review_comment.created", "pull_requests", PermissionLevel::Write},
    {"pull_request_review_comment.edited", "pull_requests", PermissionLevel::Write},
    {"check_run.completed", "checks", PermissionLevel::Read},
    {"check_suite.completed", "checks", PermissionLevel::Read},
    {"push", "contents", PermissionLevel::Read},
    {"status", "statuses", PermissionLevel::Read},
    {"workflow_run.completed", "actions", PermissionLevel::Read},
}};

struct LinearWebhookEvent {
  std::string_view event;
  std::string_view resource_type;
};

// The Linear events a Linear channel may handle, each with its webhook resource type.
inline constexpr std::array<LinearWebhookEvent, 5> kLinearWebhookEvents{{
    {"Issue.create", "Issue"},
    {"Issue.update", "Issue"},
    {"Comment.create", "Comment"},
    {"AgentSessionEvent.created", "AgentSessionEvent"},
    {"AgentSessionEvent.prompted", "AgentSessionEvent"},
}};

inline constexpr std::array<std::string_view, 8> kLinearAppScopes{
    "read", "write", "app:mentionable", "app:assignable",
    "customer:read", "customer:write", "initiative:read", "initiative:write"};

// The GitHub App permission names that GitHub knows.
inline constexpr std::array<std::string_view, 50> kGitHubPermissionNames{
    "actions", "administration", "attestations", "checks", "codespaces", "contents", "dependabot_secrets",
    "deployments", "email_addresses", "environments", "followers", "git_ssh_keys", "gpg_keys",
    "interaction_limits", "issues", "members", "merge_queues", "metadata", "organization_administration",
    "organization_announcement_banners", "organization_copilot_seat_management", "organization_custom_org_roles",
    "organization_custom_properties", "organization_custom_roles", "organization_events", "organization_hooks",
    "organization_packages", "organization_personal_access_token_requests", "organization_personal_access_tokens",
    "organization_plan", "organization_projects", "organization_secrets", "organization_self_hosted_runners",
    "organization_user_blocking", "packages", "pages", "profile", "pull_requests", "repository_custom_properties",
    "repository_hooks", "repository_projects", "secret_scanning_alerts", "secrets", "security_events",
    "single_file", "starring", "statuses", "team_discussions", "vulnerability_alerts", "workflows"};

// The text before the first "." of an event name, or the whole name without one: the GitHub
// webhook event it arrives as.
constexpr std::string_view webhook_event_of(std::string_view event) {
  return event.substr(0, event.find('.'));
}

}  // namespace vyr::deploy
