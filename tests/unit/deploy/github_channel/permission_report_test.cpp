#include "deploy/github_channel/permission_report.hpp"

#include <gtest/gtest.h>

namespace vyr::deploy {
namespace {

using quillmere::GitHubAccount;
using quillmere::GitHubApp;
using quillmere::GitHubChannelStatus;
using quillmere::GitHubInstallation;
constexpr auto kRead = PermissionLevel::Read;
constexpr auto kWrite = PermissionLevel::Write;

// A channel handling issues.opened and push, limited to two acme repositories.
ResolvedGitHubChannel issues_and_push_channel() {
  ResolvedGitHubChannel channel;
  channel.name = "github";
  channel.events = {"issues.opened", "push"};
  channel.webhook_events = {"issues", "push"};
  channel.permissions = {{"contents", kRead}, {"issues", kWrite}, {"metadata", kRead}};
  channel.permission_needs = {{"contents", {"push"}, kRead}, {"issues", {"issues.opened"}, kWrite}};
  channel.repositories = std::vector<std::string>{"acme/gadget", "acme/widget"};
  return channel;
}

GitHubApp acme_app(std::map<std::string, std::string> permissions, std::vector<std::string> events) {
  GitHubApp app;
  app.slug = "acme-bot";
  app.owner = {"acme", "Organization"};
  app.permissions = std::move(permissions);
  app.events = std::move(events);
  return app;
}

GitHubInstallation installation_on(std::string login, std::uint64_t id, std::vector<std::string> repositories) {
  GitHubInstallation installation;
  installation.id = id;
  installation.account = {std::move(login), "Organization"};
  installation.repository_selection = "selected";
  installation.repositories = std::move(repositories);
  return installation;
}

TEST(PermissionReportText, JoinsScopesUrlsAndReasons) {
  EXPECT_EQ(join_with_and({}), "");
  EXPECT_EQ(join_with_and({"a"}), "a");
  EXPECT_EQ(join_with_and({"a", "b"}), "a and b");
  EXPECT_EQ(join_with_and({"a", "b", "c"}), "a, b and c");

  EXPECT_EQ(parse_scope("issues:write"), std::make_pair(std::string("issues"), std::optional{kWrite}));
  EXPECT_EQ(parse_scope("a:b:read"), std::make_pair(std::string("a"), std::optional<PermissionLevel>{}));
  EXPECT_EQ(parse_scope("bogus"), std::make_pair(std::string("bogus"), std::optional<PermissionLevel>{}));

  EXPECT_EQ(app_permissions_url("acme", true, "bot"), "https://github.com/organizations/acme/settings/apps/bot/permissions");
  EXPECT_EQ(app_permissions_url("ann", false, "bot"), "https://github.com/settings/apps/bot/permissions");
  EXPECT_EQ(app_install_url("bot"), "https://github.com/apps/bot/installations/new");
  auto installation = installation_on("acme", 42, {});
  EXPECT_EQ(installation_settings_url(installation), "https://github.com/organizations/acme/settings/installations/42");
  installation.account.type = "User";
  EXPECT_EQ(installation_settings_url(installation), "https://github.com/settings/installations/42");
  installation.settings_url = "https://github.example/custom";
  EXPECT_EQ(installation_settings_url(installation), "https://github.example/custom");
  installation.settings_url = "https://u:secretpw@github.example/custom";
  EXPECT_EQ(installation_settings_url(installation), "https://github.example/custom");

  auto channel = issues_and_push_channel();
  EXPECT_EQ(requirement_reason("issues", channel.permission_needs), "to reply to issues.opened");
  EXPECT_EQ(requirement_reason("contents", channel.permission_needs), "to receive push");
  EXPECT_EQ(requirement_reason("pages", channel.permission_needs), "from app.permissions");

  EXPECT_EQ(permission_name_suggestions("hooks"), (std::vector<std::string>{"organization_hooks", "repository_hooks"}));
  EXPECT_EQ(permission_name_suggestions("isues"), std::vector<std::string>{"issues"});
  EXPECT_TRUE(permission_name_suggestions("zzzzzzzzzz").empty());
}

TEST(PermissionReportText, CoverageComparesKnownLevelsOnly) {
  const PermissionMap needed{{"checks", kRead}, {"contents", kRead}, {"issues", kWrite}, {"pages", kRead}};
  const GrantMap granting{{"checks", "write"}, {"contents", "admin"}, {"issues", "read"}};
  EXPECT_EQ(covered_permissions(needed, granting), std::vector<std::string>{"checks:read"});
  EXPECT_EQ(uncovered_permissions(needed, granting),
            (std::vector<std::string>{"contents: read", "issues: write", "pages: read"}));
}

TEST(PermissionReportText, RowsPadByCharactersSoTheArrowCountsOnce) {
  std::vector<ReportRow> rows{{"issues", "read → write", "to reply to issues.opened"}, {"pages", "write", ""}};
  auto widths = report_row_widths({&rows});
  EXPECT_EQ(widths.name, 6u);
  EXPECT_EQ(widths.level, 12u);
  EXPECT_EQ(format_report_rows(rows, widths),
            (std::vector<std::string>{"  issues  read → write  to reply to issues.opened", "  pages   write"}));
}

TEST(GitHubChannelReport, ListsEveryMismatchAndTheReadyLine) {
  GitHubChannelStatus status;
  status.app = acme_app({{"contents", "admin"}, {"issues", "read"}, {"metadata", "read"}, {"pages", "write"}},
                        {"issues"});
  auto active = installation_on("acme", 7, {"acme/widget", "acme/other"});
  active.permissions = {{"issues", "read"}, {"metadata", "read"}};
  auto suspended = installation_on("bob", 9, {});
  suspended.suspended_at = "2024-01-01T00:00:00Z";
  suspended.settings_url = "https://github.com/settings/installations/9";
  status.installations = {active, suspended};
  status.installation_requests = {{{"acme", "Organization"}, GitHubAccount{"carol", "User"}},
                                  {{"dave", "User"}, std::nullopt}};

  auto report = github_channel_report(status, issues_and_push_channel());
  ASSERT_EQ(report.warnings.size(), 6u);
  EXPECT_EQ(report.warnings[0],
            "GitHub App acme-bot's permissions do not match this channel.\n"
            "\n"
            "GitHub has no API to change an App's permissions, so the App owner makes the changes below at\n"
            "https://github.com/organizations/acme/settings/apps/acme-bot/permissions\n"
            "\n"
            "Add (required):\n"
            "  issues    read → write  to reply to issues.opened\n"
            "  push      event         to receive push\n"
            "\n"
            "Remove or lower (optional: deploy already keeps these out of the agent's token, but the App still holds "
            "them):\n"
            "  contents  admin → read  the channel needs only read\n"
            "  pages     write         unused");
  EXPECT_EQ(report.warnings[1], "Waiting for an owner of acme to approve the installation requested by carol.");
  EXPECT_EQ(report.warnings[2], "Waiting for an owner of dave to approve the installation.");
  EXPECT_EQ(report.warnings[3],
            "The installation on acme does not include acme/gadget, which this channel is limited to. Add them at "
            "https://github.com/organizations/acme/settings/installations/7");
  EXPECT_EQ(report.warnings[4],
            "An owner of acme must accept the App's updated permissions (pages: write) at "
            "https://github.com/organizations/acme/settings/installations/7");
  EXPECT_EQ(report.warnings[5],
            "The installation on bob is suspended, so it receives no events. Unsuspend it at "
            "https://github.com/settings/installations/9");
  EXPECT_EQ(report.ready_line, "GitHub channel ready · App acme-bot (acme) · installed on acme/widget, acme/other");
}

TEST(GitHubChannelReport, MatchingAppAndInstallationStates) {
  ResolvedGitHubChannel metadata_only;
  metadata_only.permissions = {{"metadata", kRead}};
  GitHubChannelStatus status;
  status.app = acme_app({{"metadata", "read"}}, {});
  status.app.owner.type = "User";

  // Not installed: one warning, no ready line.
  auto report = github_channel_report(status, metadata_only);
  EXPECT_EQ(report.warnings, std::vector<std::string>{
                                 "GitHub App acme-bot is not installed yet. Install it on your repositories at "
                                 "https://github.com/apps/acme-bot/installations/new"});
  EXPECT_FALSE(report.ready_line);

  // Every installation suspended: no ready line and nothing more.
  auto suspended = installation_on("acme", 1, {});
  suspended.suspended_at = "now";
  status.installations = {suspended};
  report = github_channel_report(status, metadata_only);
  EXPECT_EQ(report.warnings.size(), 1u);
  EXPECT_FALSE(report.ready_line);

  // Descriptions: all repositories, none, at most five, truncated lists.
  auto all = installation_on("acme", 1, {});
  all.repository_selection = "all";
  auto none = installation_on("beta", 2, {});
  auto seven = installation_on("gamma", 3, {"g/1", "g/2", "g/3", "g/4", "g/5", "g/6", "g/7"});
  auto truncated = installation_on("delta", 4, {"d/1"});
  truncated.repositories_truncated = true;
  status.installations = {all, none, seven, truncated};
  for (auto& installation : status.installations) installation.permissions = {{"metadata", "read"}};
  report = github_channel_report(status, metadata_only);
  EXPECT_TRUE(report.warnings.empty());
  EXPECT_EQ(report.ready_line,
            "GitHub channel ready · App acme-bot (acme) · installed on all repositories of acme; no repositories of "
            "beta; g/1, g/2, g/3, g/4, g/5 and more; d/1 and more");
}

TEST(GitHubChannelReport, HigherGrantsUnknownNamesAndRepositoryCoverage) {
  ResolvedGitHubChannel channel;
  channel.permissions = {{"hooks", kRead}, {"issues", kRead}, {"metadata", kRead}};
  channel.repositories = std::vector<std::string>{"Acme/Widget", "acme/gadget"};
  GitHubChannelStatus status;
  status.app = acme_app({{"hooks", "read"}, {"issues", "write"}, {"metadata", "read"}}, {});
  auto listed = installation_on("acme", 5, {"acme/widget"});
  listed.repositories_truncated = true;  // a truncated list cannot tell what is missing
  listed.permissions = {{"hooks", "read"}, {"issues", "write"}, {"metadata", "read"}};
  status.installations = {listed};

  auto report = github_channel_report(status, channel);
  ASSERT_EQ(report.warnings.size(), 2u);
  EXPECT_EQ(report.warnings[0],
            "app.permissions names hooks, which GitHub does not list as an App permission. Did you mean "
            "organization_hooks or repository_hooks?");
  EXPECT_NE(report.warnings[1].find("Remove or lower"), std::string::npos);
  EXPECT_NE(report.warnings[1].find("  issues  write → read  the channel needs only read"), std::string::npos);
  EXPECT_EQ(report.warnings[1].find("Add (required)"), std::string::npos);

  // Without truncation only the unlisted repository is missing; names compare ignoring case.
  status.installations[0].repositories_truncated = false;
  report = github_channel_report(status, channel);
  ASSERT_EQ(report.warnings.size(), 3u);
  EXPECT_EQ(report.warnings[2].substr(0, 60), "The installation on acme does not include acme/gadget, which");
}

TEST(AgentTokenReport, ShowsWhatTheTokenHasAndTheStepsToTheRest) {
  auto channel = issues_and_push_channel();
  auto app = acme_app({{"issues", "write"}, {"metadata", "read"}}, {"issues"});
  auto installation = installation_on("acme", 7, {});

  EXPECT_EQ(agent_token_report(channel, app, installation, {"issues:write", "metadata:read", "bogus"}, false),
            "The agent's GitHub token has:\n"
            "  issues    write  to reply to issues.opened\n"
            "\n"
            "Waiting for GitHub:\n"
            "  contents  read   to receive push\n"
            "\n"
            "1. The App owner grants contents (read) and subscribes to the push event at "
            "https://github.com/organizations/acme/settings/apps/acme-bot/permissions\n"
            "2. An owner of acme accepts them at https://github.com/organizations/acme/settings/installations/7\n"
            "3. Run `vyr deploy` again.");

  // The App already grants what is missing: the owner of the installation acts first, and the
  // events clause never stands alone.
  app.permissions["contents"] = "admin";
  auto report = agent_token_report(channel, app, installation, {"issues:read", "issues:write", "contents:nope"}, true);
  EXPECT_EQ(report.find("The App owner"), std::string::npos);
  EXPECT_NE(report.find("\n1. An owner of acme accepts them at"), std::string::npos);
  EXPECT_EQ(report.substr(0, 30), "The agent's GitHub token now h");

  channel.permissions = {{"metadata", kRead}};
  EXPECT_EQ(agent_token_report(channel, app, installation, {"metadata:read"}, true),
            "The agent's GitHub token now has no permissions beyond reading repository metadata.");
}

}  // namespace
}  // namespace vyr::deploy
