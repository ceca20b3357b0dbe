/*
 * Decides where a GitHub channel's App comes from. It can create a new App under an owner taken
 * from the environment, a prompt or the project's git origin remote. It can also bring in an
 * existing App by its id, private key and webhook secret. The origin's organization is found by
 * walking up from the project to a .git entry, following a linked worktree's gitdir and commondir,
 * and reading the last url of [remote "origin"]. Bringing an App in imports it to Sealwick. On a
 * 409 it finds the deployment holding the App and, once confirmed, deletes that Sealwick app and
 * imports again.
 */
#include "deploy/github_channel/app_source.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "cli_output/log_lines.hpp"
#include "connection/secret_input.hpp"
#include "deploy/github_channel/agent_token.hpp"
#include "deploy/github_channel/app_state.hpp"
#include "quillmere/api_error.hpp"
#include "quillmere/channel_app_connections.hpp"
#include "util/file_io.hpp"
#include "util/server_text.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vyr::deploy {

namespace {

// A git configuration is a few kilobytes; anything larger is not one worth reading.
constexpr std::size_t kGitConfigLimit = 1 << 20;
// How far up from the project the repository's top may lie.
constexpr int kMaxRepositoryDepth = 64;

// Only these four remote forms on github.com are recognised; any other remote gives no
// organization.
constexpr std::string_view kRemotePrefixes[] = {"git@github.com:", "ssh://git@github.com/", "https://github.com/",
                                                "http://github.com/"};

// Control characters are removed first, then shown_server_text formats what remains for display.
std::string shown(std::string_view server_text) { return shown_server_text(strip_control_chars(server_text)); }

// Runs `check` on an answer; its error's text is what the prompt shows.
cli_output::Validator validator_of(std::function<void(const std::string&)> check) {
  // The validator owns `check`. Only Error becomes prompt text; other exceptions leave the
  // validator.
  return [check = std::move(check)](const std::string& answer) -> std::optional<std::string> {
    try {
      check(answer);
      return std::nullopt;
    } catch (const Error& e) {
      return e.chain_text();
    }
  };
}

std::optional<std::string> read_small_text(const std::filesystem::path& path) {
  try {
    // A file that is not a regular one, exceeds 1 MiB (1 << 20 bytes) or is not valid UTF-8 is
    // treated as absent, and so are read errors.
    auto read = read_regular_file(path, kGitConfigLimit);
    if (read.status != RegularFileRead::Status::Read || !is_valid_utf8(read.bytes)) return std::nullopt;
    return std::move(read.bytes);
  } catch (const Error&) {
    return std::nullopt;
  }
}

// The configuration file of the repository holding `dir`: ".git/config", or for a linked
// worktree (".git" a file naming its git directory) the shared configuration.
std::optional<std::filesystem::path> git_config_path(std::filesystem::path dir) {
  std::error_code ec;
  // The path is made absolute first so that parent_path climbs through real directories instead of
  // stopping at the relative path's first component.
  dir = std::filesystem::absolute(dir, ec);
  if (ec) return std::nullopt;
  for (int depth = 0; depth < kMaxRepositoryDepth; ++depth) {
    auto dot_git = dir / ".git";
    // symlink_status does not follow links, so a .git that is a symbolic link is neither a
    // directory nor a file here, and the walk moves upward.
    auto status = std::filesystem::symlink_status(dot_git, ec);
    if (!ec && std::filesystem::is_directory(status)) return dot_git / "config";
    if (!ec && std::filesystem::is_regular_file(status)) {
      auto text = read_small_text(dot_git);
      // A .git file that does not start with "gitdir:" ends the search instead of continuing
      // upward.
      if (!text || !text->starts_with("gitdir:")) return std::nullopt;
      // substr(7) skips the seven characters of "gitdir:". A relative path is resolved from the
      // directory that holds the .git file.
      std::filesystem::path git_dir(std::string(trim_ascii(std::string_view(*text).substr(7))));
      if (git_dir.is_relative()) git_dir = dir / git_dir;
      if (auto common = read_small_text(git_dir / "commondir")) {
        std::filesystem::path common_dir(std::string(trim_ascii(*common)));
        // A relative commondir is resolved against the worktree's git directory; an absolute one
        // is used as it is.
        return (common_dir.is_relative() ? git_dir / common_dir : common_dir) / "config";
      }
      return git_dir / "config";
    }
    // The walk stops at the filesystem root, where parent_path returns the same path. Otherwise
    // kMaxRepositoryDepth bounds it.
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
  return std::nullopt;
}

// The last "url" of the section [remote "origin"].
std::optional<std::string> origin_url(std::string_view config) {
  std::optional<std::string> url;
  bool in_origin = false;
  std::size_t start = 0;
  // The `<=` lets a last line without a trailing newline be read. After that, start passes the end
  // and the loop stops.
  while (start <= config.size()) {
    std::size_t end = config.find('\n', start);
    if (end == std::string_view::npos) end = config.size();
    std::string_view line = trim_ascii(config.substr(start, end - start));
    start = end + 1;
    if (line.starts_with("[")) {
      std::string header(line);
      // Spaces are removed, so [ remote "origin" ] still matches. "[remote" is compared
      // case-insensitively and the quoted name exactly.
      header.erase(std::remove(header.begin(), header.end(), ' '), header.end());
      in_origin = ascii_lower(header.substr(0, 7)) == "[remote" && header.substr(7) == "\"origin\"]";
      continue;
    }
    if (!in_origin) continue;
    auto equals = line.find('=');
    // The key is compared case-insensitively, so "URL = ..." also counts.
    if (equals == std::string_view::npos || ascii_lower(trim_ascii(line.substr(0, equals))) != "url") continue;
    std::string_view value = trim_ascii(line.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    } else if (auto comment = value.find_first_of("#;"); comment != std::string_view::npos) {
      value = trim_ascii(value.substr(0, comment));
    }
    // Each later url line overwrites the earlier one, so the last one wins.
    url = std::string(value);
  }
  return url;
}

// Where the App that answered 409 is held: the deployment and its App at Sealwick.
struct AppHolder {
  std::string deployment_id;
  quillmere::SealwickApp app;
};

std::string already_connected(std::string_view github_app_id) {
  return fmt::format(
      "GitHub App {} is already connected to another Sealwick app in this workspace. Use another App, or remove that "
      "app's connection first.",
      github_app_id);
}

// When no OAuth provider carries the App id, the 409 cannot be traced further, so the plain
// "already connected" message is thrown.
std::optional<AppHolder> find_app_holder(const quillmere::PlatformClient& sealwick, std::string_view github_app_id) {
  auto provider_ids = github_app_provider_ids(quillmere::list_oauth_providers(sealwick), github_app_id);
  if (provider_ids.empty()) throw error_msg(already_connected(github_app_id));
  for (const auto& connection : quillmere::list_connections(sealwick)) {
    if (!connection.oauth_provider_id ||
        std::find(provider_ids.begin(), provider_ids.end(), *connection.oauth_provider_id) == provider_ids.end()) {
      continue;
    }
    std::string_view slug = connection.slug;
    // Only slugs with exactly one non-empty segment after the GitHub-App prefix are candidates.
    // That segment is the deployment id whose apps are listed.
    if (!slug.starts_with(quillmere::kGitHubAppPrefix)) continue;
    std::string_view rest = slug.substr(quillmere::kGitHubAppPrefix.size());
    if (rest.empty() || rest.find('/') != std::string_view::npos) continue;
    for (auto& app : quillmere::list_agent_apps(sealwick, rest)) {
      // The first Sealwick app whose provider is "github" and whose App id matches is the holder.
      if (app.provider == "github" && app.app_id == github_app_id) return AppHolder{std::string(rest), std::move(app)};
    }
  }
  return std::nullopt;
}

}  // namespace

std::string parse_numeric_id(std::string_view text, std::string_view message) {
  // Only ASCII digits are accepted after trimming, and canonical decimal text comes back, so "
  // 0042 " gives "42".
  std::string_view digits = trim_ascii(text);
  if (digits.empty()) throw error_msg(std::string(message));
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') throw error_msg(std::string(message));
    auto digit = static_cast<std::uint64_t>(c - '0');
    // The check runs before multiplying, so value * 10 + digit never exceeds the uint64 maximum
    // and 18446744073709551616 is rejected.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) throw error_msg(std::string(message));
    value = value * 10 + digit;
  }
  // Zero, including "000", is rejected as an id.
  if (value == 0) throw error_msg(std::string(message));
  return std::to_string(value);
}

std::string read_private_key_file(std::string_view path) {
  std::string content = connection::read_secret_file(std::filesystem::path(std::string(trim_ascii(path))));
  std::string_view key = trim_ascii(content);
  // Only the PEM markers are checked. The trimmed key is returned with exactly one trailing
  // newline.
  if (!key.starts_with("-----BEGIN ") || key.find("PRIVATE KEY-----") == std::string_view::npos) {
    throw error_msg("The file is not a PEM private key. Download a private key from the GitHub App's settings page.");
  }
  return std::string(key) + "\n";
}

std::optional<std::string> github_remote_organization(std::string_view remote_url) {
  std::string_view url = trim_ascii(remote_url);
  for (auto prefix : kRemotePrefixes) {
    if (!url.starts_with(prefix)) continue;
    std::string_view rest = url.substr(prefix.size());
    std::string_view owner = rest.substr(0, rest.find('/'));
    try {
      check_github_account_name(owner);
    } catch (const Error&) {
      return std::nullopt;
    }
    return std::string(owner);
  }
  return std::nullopt;
}

std::optional<std::string> repository_organization(const std::filesystem::path& project_dir) {
  auto config_path = git_config_path(project_dir);
  if (!config_path) return std::nullopt;
  auto config = read_small_text(*config_path);
  if (!config) return std::nullopt;
  auto url = origin_url(*config);
  if (!url) return std::nullopt;
  return github_remote_organization(*url);
}

GitHubAppSource choose_github_app_source(GitHubSetup& setup) {
  // Without a terminal a new App is created, because bringing one in needs prompts.
  if (!setup.ctx.interactive) return GitHubAppSource::Create;
  std::size_t choice = with_context("failed to choose a GitHub App", [&] {
    return setup.prompter.select({"This agent's GitHub channel needs a GitHub App",
                                  {{"Create a new GitHub App", "recommended"},
                                   {"Use an existing GitHub App", "enter its App ID and private key file"}},
                                  0});
  });
  // Index 0 is the create choice, so any other answer means UseExisting.
  return choice == 0 ? GitHubAppSource::Create : GitHubAppSource::UseExisting;
}

quillmere::GitHubAppOwner choose_github_app_owner(GitHubSetup& setup) {
  // An owner from the environment wins over every prompt and is checked by check_github_app_owner.
  if (setup.ctx.app_owner_env) return check_github_app_owner(*setup.ctx.app_owner_env);
  if (!setup.ctx.interactive) throw error_msg(std::string(kOwnerRequired));
  auto organization = repository_organization(setup.ctx.project_dir);
  cli_output::SelectPrompt prompt{"Where should the GitHub App be created?", {}, 0};
  if (organization) prompt.choices.push_back({"Organization " + *organization, "from this repository"});
  prompt.choices.push_back({"Another organization…", ""});
  prompt.choices.push_back({"My personal GitHub account", "the account signed in to GitHub in your browser"});
  std::size_t choice = with_context("failed to choose where to create the GitHub App",
                                    [&] { return setup.prompter.select(prompt); });
  // Indices shift with the optional organization entry. With it, 0 is that organization and 1 is
  // "Another". Without it, 0 is "Another". The last entry is the personal account, returned as a
  // default owner.
  if (organization && choice == 0) return {organization};
  if (choice + 1 == prompt.choices.size()) return {};
  // Any remaining choice is "Another organization…", which is read as text, checked like an
  // account name, then trimmed.
  std::string name = with_context("failed to read the organization name", [&] {
    return setup.prompter.text({"Organization name", "e.g. acme", false, validator_of([](const std::string& answer) {
                                  check_github_account_name(trim_ascii(answer));
                                })});
  });
  return {std::string(trim_ascii(name))};
}

std::vector<std::string> github_app_provider_ids(const quillmere::OAuthProviderMap& providers,
                                                 std::string_view github_app_id) {
  std::vector<std::string> ids;
  for (const auto& [id, provider] : providers) {
    // Matches providers with grant type "github_app" whose client_id equals the App id; more than
    // one may match.
    if (provider.grant_type == "github_app" && provider.client_id == github_app_id) ids.push_back(id);
  }
  return ids;
}

quillmere::GitHubAppState bring_in_existing_github_app(GitHubSetup& setup) {
  std::string id_answer = with_context("failed to read the GitHub App ID", [&] {
    return setup.prompter.text({"GitHub App ID", "shown under About on the App's settings page", false,
                                validator_of([](const std::string& answer) { parse_numeric_id(answer, kAppIdMessage); })});
  });
  std::string path_answer = with_context("failed to read the private key path", [&] {
    return setup.prompter.text({"Path to the App's private key (.pem)", "", false,
                                validator_of([](const std::string& answer) { read_private_key_file(answer); })});
  });
  // The answers already passed these parsers in the validators; they run again here to produce the
  // values.
  const std::string github_app_id = parse_numeric_id(id_answer, kAppIdMessage);
  const std::string key = read_private_key_file(path_answer);
  auto secret = obtain_webhook_secret(setup);
  // An existing App without a webhook secret is refused here, whereas add_webhook_secret only
  // warns.
  if (!secret) throw error_msg("The GitHub App's webhook secret is required.");
  const std::string slug = quillmere::github_app_slug(setup.ctx.deployment_id);
  // The import is wrapped in a lambda so that the same request can be sent again after the App is
  // released.
  auto import = [&] {
    return quillmere::import_github_app(setup.ctx, setup.ctx.deployment_id, slug, github_app_id, key, *secret);
  };
  try {
    return quillmere::github_app_state_from_app(setup.ctx, import());
  } catch (const Error& e) {
    const auto* api = e.find<quillmere::ApiError>();
    // Only an API 409 continues to the holder search; any other error is rethrown.
    if (!api || api->status() != 409) throw;
  }
  auto holder = with_context("failed to look up which deployment holds the GitHub App",
                             [&] { return find_app_holder(setup.ctx.sealwick, github_app_id); });
  // With no holder, or with this same deployment as the holder, there is nothing to move, so the
  // conflict is reported as it is.
  if (!holder || holder->deployment_id == setup.ctx.deployment_id) throw error_msg(already_connected(github_app_id));
  const std::string holder_shown = shown(holder->deployment_id);
  bool move = with_context("failed to confirm moving the GitHub App", [&] {
    return setup.prompter.confirm(
        {fmt::format("GitHub App {} is connected to deployment {}. Move it to this deployment? That deployment's GitHub "
                     "channel stops receiving events, and the App is uninstalled on GitHub, so you install it again "
                     "next.",
                     github_app_id, holder_shown),
         true});
  });
  if (!move) {
    throw error_msg(fmt::format("GitHub App {} stays connected to deployment {}. Use another App for this deployment.",
                                github_app_id, holder_shown));
  }
  // Deleting the holder's Sealwick app is the step that lets the import below succeed for this App
  // id.
  with_context(fmt::format("failed to release GitHub App {} from deployment {}", github_app_id, holder_shown),
               [&] { quillmere::delete_sealwick_app(setup.ctx.sealwick, holder->app.id); });
  cli_output::log_info(setup.terminal,
                       fmt::format("Released GitHub App {} from deployment {}.", github_app_id, holder_shown));
  // Any failure of this second import, another 409 included, is thrown to the caller.
  return quillmere::github_app_state_from_app(setup.ctx, import());
}

}  // namespace vyr::deploy
