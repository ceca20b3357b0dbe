/*
 * Builds the text deploy shows about a GitHub App channel: tables of permissions and webhook
 * events the App must gain or may drop, warnings for each installation (suspended, repositories
 * not covered, updated permissions not accepted), a ready line, and a report of what the agent's
 * token holds with numbered steps toward the rest. Levels are compared as parsed PermissionLevel
 * values, and permission words that parse_access_level rejects count as not granted. Rows of name,
 * level and reason are padded to column widths shared across every list in one report, so that
 * paired tables line up. Settings and install page links are built on github.com from the owner
 * type, slug and installation id.
 */
#include "deploy/github_channel/permission_report.hpp"

#include <algorithm>
#include <numeric>

#include <fmt/format.h>

#include "util/text.hpp"
#include "util/url.hpp"
#include "util/utf8.hpp"

namespace vyr::deploy {

namespace {

constexpr std::string_view kGitHubWeb = "https://github.com";
constexpr std::string_view kArrow = " → ";
// At most this many repository names are listed for an installation; a longer or truncated list
// gets " and more".
constexpr std::size_t kShownRepositories = 5;

// "a", "a {word} b", "a, b {word} c".
std::string join_with_word(const std::vector<std::string>& items, std::string_view word) {
  // No items give an empty string and one item gives itself; {"a","b","c"} with "or" gives "a, b
  // or c".
  if (items.size() <= 1) return items.empty() ? "" : items.front();
  std::vector<std::string> head(items.begin(), items.end() - 1);
  return fmt::format("{} {} {}", join(head, ", "), word, items.back());
}

// The level granted for a permission; none when it is not granted or its word is unrecognised.
std::optional<PermissionLevel> granted_level(const GrantMap& granting, const std::string& name) {
  auto it = granting.find(name);
  // A present name whose word does not parse is reported as none, the same as an absent one, so
  // callers treat it as not granted.
  return it == granting.end() ? std::nullopt : parse_access_level(it->second);
}

bool is_known_permission(std::string_view name) {
  return std::find(kGitHubPermissionNames.begin(), kGitHubPermissionNames.end(), name) != kGitHubPermissionNames.end();
}

// Used for GitHub logins and "owner/name" repository names.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

// Edit distance kept in one row: before each cell is overwritten, diagonal holds the previous
// row's value at j-1. For example, "isues" against "issues" gives 1, since one insertion turns it
// into the other.
std::size_t levenshtein(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), 0);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Width is counted in UTF-8 characters, not bytes, so rows holding the multi-byte arrow still line
// up; text already at or past the width is returned unchanged, not cut.
std::string pad(std::string_view text, std::size_t width) {
  std::string out(text);
  auto chars = utf8_char_count(text);
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

// Events the channel needs that the App is not subscribed to, in the channel's order, matched by
// exact string.
std::vector<std::string> missing_webhook_events(const ResolvedGitHubChannel& channel, const quillmere::GitHubApp& app) {
  std::vector<std::string> missing;
  for (const auto& event : channel.webhook_events) {
    if (std::find(app.events.begin(), app.events.end(), event) == app.events.end()) missing.push_back(event);
  }
  return missing;
}

std::string app_permissions_url_of(const quillmere::GitHubApp& app) {
  // Only an owner type of exactly "Organization" picks the organization settings path.
  return app_permissions_url(app.owner.login, app.owner.type == "Organization", app.slug);
}

// The rows an owner must add to the App, then those it may remove or lower.
std::pair<std::vector<ReportRow>, std::vector<ReportRow>> permission_rows(const quillmere::GitHubApp& app,
                                                                          const ResolvedGitHubChannel& channel) {
  // An add row is made when the App lacks a permission, or holds exactly "read" where Write is
  // needed, shown as "read → write"; any other granted word gives no add row.
  std::vector<ReportRow> add, remove;
  for (const auto& [name, need] : channel.permissions) {
    auto it = app.permissions.find(name);
    if (it == app.permissions.end()) {
      add.push_back({name, std::string(permission_level_word(need)), requirement_reason(name, channel.permission_needs)});
    } else if (it->second == "read" && need == PermissionLevel::Write) {
      add.push_back({name, fmt::format("read{}write", kArrow), requirement_reason(name, channel.permission_needs)});
    }
  }
  // Each missing event gets one row, whose reason names every channel event that webhook_event_of
  // maps to it.
  for (const auto& event : missing_webhook_events(channel, app)) {
    std::vector<std::string> handled;
    for (const auto& e : channel.events) {
      if (webhook_event_of(e) == event) handled.push_back(e);
    }
    add.push_back({event, "event", "to receive " + join(handled, ", ")});
  }
  // A remove row is made for an App permission the channel does not need ("unused"), or one above
  // the need or unparseable, shown as, for example, "write → read".
  for (const auto& [name, word] : app.permissions) {
    auto need = channel.permissions.find(name);
    if (need == channel.permissions.end()) {
      remove.push_back({name, word, "unused"});
      continue;
    }
    auto granted = parse_access_level(word);
    if (!granted || *granted > need->second) {
      auto needed_word = permission_level_word(need->second);
      remove.push_back({name, fmt::format("{}{}{}", word, kArrow, needed_word),
                        fmt::format("the channel needs only {}", needed_word)});
    }
  }
  return {std::move(add), std::move(remove)};
}

std::string installation_description(const quillmere::GitHubInstallation& installation) {
  const auto& login = installation.account.login;
  // With selection "all", the whole account is named. With a selected list of seven repositories,
  // the first five are joined and " and more" is added; these names are not prefixed with the
  // login.
  if (installation.repository_selection == "all") return "all repositories of " + login;
  if (installation.repositories.empty()) return "no repositories of " + login;
  auto shown_end = installation.repositories.begin() +
                   static_cast<std::ptrdiff_t>(std::min(kShownRepositories, installation.repositories.size()));
  auto shown = join(std::vector<std::string>(installation.repositories.begin(), shown_end), ", ");
  if (installation.repositories.size() > kShownRepositories || installation.repositories_truncated) {
    shown += " and more";
  }
  return shown;
}

// The repository must be "owner/name". The owner must match the account login, ignoring case;
// "all" or a truncated list counts as covering, because the list cannot rule the repository out.
// Otherwise a listed full name must match, ignoring case.
bool covers_repository(const quillmere::GitHubInstallation& installation, std::string_view repository) {
  auto slash = repository.find('/');
  if (slash == std::string_view::npos) return false;
  if (!equals_ignoring_ascii_case(repository.substr(0, slash), installation.account.login)) return false;
  if (installation.repository_selection == "all" || installation.repositories_truncated) return true;
  return std::any_of(installation.repositories.begin(), installation.repositories.end(),
                     [&](const std::string& listed) { return equals_ignoring_ascii_case(listed, repository); });
}

}  // namespace

// Formatted as "name:level", like a token scope, and it counts only grants at or above the need.
std::vector<std::string> covered_permissions(const PermissionMap& needed, const GrantMap& granting) {
  std::vector<std::string> covered;
  for (const auto& [name, need] : needed) {
    auto level = granted_level(granting, name);
    if (level && *level >= need) covered.push_back(fmt::format("{}:{}", name, permission_level_word(need)));
  }
  return covered;
}

// Formatted as "name: level" for display; a need for issues at Write with "read" granted gives
// "issues: write".
std::vector<std::string> uncovered_permissions(const PermissionMap& needed, const GrantMap& granting) {
  std::vector<std::string> uncovered;
  for (const auto& [name, need] : needed) {
    auto level = granted_level(granting, name);
    if (!level || *level < need) uncovered.push_back(fmt::format("{}: {}", name, permission_level_word(need)));
  }
  return uncovered;
}

// "issues:write" gives {"issues", Write}; no colon gives the whole text with no level, as does a
// level word that does not parse.
std::pair<std::string, std::optional<PermissionLevel>> parse_scope(std::string_view scope) {
  auto colon = scope.find(':');
  if (colon == std::string_view::npos) return {std::string(scope), std::nullopt};
  return {std::string(scope.substr(0, colon)), parse_access_level(scope.substr(colon + 1))};
}

std::string app_permissions_url(std::string_view owner_login, bool owner_is_organization, std::string_view slug) {
  if (owner_is_organization) {
    return fmt::format("{}/organizations/{}/settings/apps/{}/permissions", kGitHubWeb, owner_login, slug);
  }
  return fmt::format("{}/settings/apps/{}/permissions", kGitHubWeb, slug);
}

std::string app_install_url(std::string_view slug) {
  return fmt::format("{}/apps/{}/installations/new", kGitHubWeb, slug);
}

std::string installation_settings_url(const quillmere::GitHubInstallation& installation) {
  // A settings URL reported for the installation is preferred; otherwise the path is built from
  // the account type and id.
  if (installation.settings_url) return shown_url(*installation.settings_url);
  if (installation.account.type == "Organization") {
    return fmt::format("{}/organizations/{}/settings/installations/{}", kGitHubWeb, installation.account.login,
                       installation.id);
  }
  return fmt::format("{}/settings/installations/{}", kGitHubWeb, installation.id);
}

std::string join_with_and(const std::vector<std::string>& items) { return join_with_word(items, "and"); }

// Widths are the maximum over all given lists, so the add and remove tables, or the has and
// missing tables, share columns.
RowWidths report_row_widths(std::initializer_list<const std::vector<ReportRow>*> lists) {
  RowWidths widths;
  for (const auto* rows : lists) {
    for (const auto& row : *rows) {
      widths.name = std::max(widths.name, utf8_char_count(row.name));
      widths.level = std::max(widths.level, utf8_char_count(row.level));
    }
  }
  return widths;
}

std::vector<std::string> format_report_rows(const std::vector<ReportRow>& rows, RowWidths widths) {
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    std::string line = fmt::format("  {}  {}  {}", pad(row.name, widths.name), pad(row.level, widths.level), row.reason);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

// The first need naming the permission supplies the reason: Write reads "to reply to", any other
// level "to receive", then its events. A permission no need names is attributed to
// app.permissions.
std::string requirement_reason(std::string_view permission, const std::vector<PermissionNeed>& needs) {
  for (const auto& need : needs) {
    if (need.permission != permission) continue;
    return fmt::format("{} {}", need.level == PermissionLevel::Write ? "to reply to" : "to receive",
                       join(need.events, ", "));
  }
  return "from app.permissions";
}

std::vector<std::string> permission_name_suggestions(std::string_view name) {
  std::vector<std::string> suggestions;
  const std::string ending = "_" + std::string(name);
  for (auto candidate : kGitHubPermissionNames) {
    // A candidate is suggested if it ends in "_" plus the name, or lies within two edits of it.
    if (candidate.ends_with(ending) || levenshtein(candidate, name) <= 2) suggestions.emplace_back(candidate);
  }
  return suggestions;
}

ChannelReport github_channel_report(const quillmere::GitHubChannelStatus& status,
                                    const ResolvedGitHubChannel& channel) {
  const auto& app = status.app;
  ChannelReport report;
  for (const auto& [name, level] : channel.permissions) {
    // Unknown names only get a warning; they still take part in the rows below.
    if (is_known_permission(name)) continue;
    auto suggestions = permission_name_suggestions(name);
    report.warnings.push_back(fmt::format(
        "app.permissions names {}, which GitHub does not list as an App permission.{}", name,
        suggestions.empty() ? "" : fmt::format(" Did you mean {}?", join_with_word(suggestions, "or"))));
  }

  // Both tables go into one warning together with the App's permissions page, since the owner must
  // change them there by hand.
  auto [add, remove] = permission_rows(app, channel);
  if (!add.empty() || !remove.empty()) {
    auto widths = report_row_widths({&add, &remove});
    std::vector<std::string> lines{
        fmt::format("GitHub App {}'s permissions do not match this channel.", app.slug), "",
        "GitHub has no API to change an App's permissions, so the App owner makes the changes below at",
        app_permissions_url_of(app)};
    if (!add.empty()) {
      lines.insert(lines.end(), {"", "Add (required):"});
      for (auto& line : format_report_rows(add, widths)) lines.push_back(std::move(line));
    }
    if (!remove.empty()) {
      lines.insert(lines.end(), {"", "Remove or lower (optional: deploy already keeps these out of the agent's "
                                     "token, but the App still holds them):"});
      for (auto& line : format_report_rows(remove, widths)) lines.push_back(std::move(line));
    }
    report.warnings.push_back(join(lines, "\n"));
  }

  for (const auto& request : status.installation_requests) {
    report.warnings.push_back(fmt::format("Waiting for an owner of {} to approve the installation{}.",
                                          request.account.login,
                                          request.requester ? " requested by " + request.requester->login : ""));
  }

  PermissionMap app_grants;
  // The App's valid grants become the levels every active installation must have accepted; any
  // shortfall is listed as "name: level".
  for (const auto& [name, level] : valid_permission_grants(app.permissions)) app_grants[name] = level;
  std::vector<std::string> descriptions;
  for (const auto& installation : status.installations) {
    const auto& login = installation.account.login;
    const auto url = installation_settings_url(installation);
    // A suspended installation gets only this warning and adds no description. If all
    // installations are suspended, neither the ready line nor the not-installed warning is
    // produced.
    if (installation.suspended_at) {
      report.warnings.push_back(fmt::format(
          "The installation on {} is suspended, so it receives no events. Unsuspend it at {}", login, url));
      continue;
    }
    std::vector<std::string> uncovered_repositories;
    // A channel with no repository list checks no coverage.
    for (const auto& repository : channel.repositories.value_or(std::vector<std::string>{})) {
      if (!covers_repository(installation, repository)) uncovered_repositories.push_back(repository);
    }
    if (!uncovered_repositories.empty()) {
      report.warnings.push_back(
          fmt::format("The installation on {} does not include {}, which this channel is limited to. Add them at {}",
                      login, join(uncovered_repositories, ", "), url));
    }
    auto unaccepted = uncovered_permissions(app_grants, installation.permissions);
    if (!unaccepted.empty()) {
      report.warnings.push_back(fmt::format("An owner of {} must accept the App's updated permissions ({}) at {}",
                                            login, join(unaccepted, ", "), url));
    }
    descriptions.push_back(installation_description(installation));
  }

  // The not-installed warning appears only when the status lists no installations at all.
  if (status.installations.empty()) {
    report.warnings.push_back(fmt::format("GitHub App {} is not installed yet. Install it on your repositories at {}",
                                          app.slug, app_install_url(app.slug)));
  } else if (!descriptions.empty()) {
    report.ready_line = fmt::format("GitHub channel ready · App {} ({}) · installed on {}", app.slug,
                                    app.owner.login, join(descriptions, "; "));
  }
  return report;
}

std::string agent_token_report(const ResolvedGitHubChannel& channel, const quillmere::GitHubApp& app,
                               const quillmere::GitHubInstallation& installation,
                               const std::vector<std::string>& token_scopes, bool renewed) {
  PermissionMap token;
  for (const auto& scope : token_scopes) {
    // Scopes without a colon, and levels that do not parse, are left out of the token map.
    if (scope.find(':') == std::string::npos) continue;
    auto [name, level] = parse_scope(scope);
    if (level) token[name] = *level;
  }

  std::vector<ReportRow> has, missing;
  for (const auto& [name, level] : token) {
    // Metadata is skipped in both lists, matching the header's "beyond reading repository
    // metadata".
    if (name == "metadata") continue;
    has.push_back({name, std::string(permission_level_word(level)), requirement_reason(name, channel.permission_needs)});
  }
  for (const auto& [name, need] : channel.permissions) {
    if (name == "metadata") continue;
    auto held = token.find(name);
    // A permission is missing when the token lacks it or holds it below the channel's need.
    if (held == token.end() || held->second < need) {
      missing.push_back({name, std::string(permission_level_word(need)), requirement_reason(name, channel.permission_needs)});
    }
  }
  auto widths = report_row_widths({&has, &missing});

  const char* verb = renewed ? "now has" : "has";
  std::vector<std::string> lines;
  if (has.empty()) {
    lines.push_back(fmt::format("The agent's GitHub token {} no permissions beyond reading repository metadata.", verb));
  } else {
    lines.push_back(fmt::format("The agent's GitHub token {}:", verb));
    for (auto& line : format_report_rows(has, widths)) lines.push_back(std::move(line));
  }
  // With nothing missing, only the token's section is returned, with no steps.
  if (missing.empty()) return join(lines, "\n");

  lines.insert(lines.end(), {"", "Waiting for GitHub:"});
  for (auto& line : format_report_rows(missing, widths)) lines.push_back(std::move(line));
  lines.emplace_back("");

  // Permissions the App itself must be granted first; a word GitHub did not recognise counts as enough.
  std::vector<std::string> app_lacks;
  for (const auto& row : missing) {
    auto it = app.permissions.find(row.name);
    bool lacks = it == app.permissions.end();
    if (!lacks) {
      // row.level came from permission_level_word, so parsing it back yields the needed level to
      // compare against.
      auto level = parse_access_level(it->second);
      lacks = level && *level < *parse_access_level(row.level);
    }
    if (lacks) app_lacks.push_back(fmt::format("{} ({})", row.name, row.level));
  }
  std::vector<std::string> steps;
  // The App owner's step appears only when the App itself lacks something, and it also names the
  // webhook events to subscribe to. Steps are numbered from 1, giving three steps with it and two
  // without.
  if (!app_lacks.empty()) {
    auto events = missing_webhook_events(channel, app);
    std::string subscribe;
    if (events.size() == 1) subscribe = fmt::format(" and subscribes to the {} event", events.front());
    if (events.size() > 1) subscribe = fmt::format(" and subscribes to the {} events", join_with_and(events));
    steps.push_back(
        fmt::format("The App owner grants {}{} at {}", join_with_and(app_lacks), subscribe, app_permissions_url_of(app)));
  }
  steps.push_back(fmt::format("An owner of {} accepts them at {}", installation.account.login,
                              installation_settings_url(installation)));
  steps.emplace_back("Run `vyr deploy` again.");
  for (std::size_t i = 0; i < steps.size(); ++i) lines.push_back(fmt::format("{}. {}", i + 1, steps[i]));
  return join(lines, "\n");
}

}  // namespace vyr::deploy
