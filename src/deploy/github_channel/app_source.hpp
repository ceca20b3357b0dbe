// Where the deployment's GitHub App comes from when Sealwick holds none: a new App created from
// a manifest in an account the user names (the organization of the project's git remote offered
// first), or an App the user already has, brought in by its App ID, private key and webhook
// secret, even when it serves another deployment of the workspace now.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deploy/github_channel/github_setup.hpp"
#include "quillmere/sealwick.hpp"

namespace vyr::deploy {

inline constexpr std::string_view kAppIdMessage = "Enter the numeric App ID from the App's settings page.";
inline constexpr std::string_view kInstallationIdMessage =
    "Enter the numeric installation ID from the end of the installation's settings URL.";

enum class GitHubAppSource { Create, UseExisting };

// One or more ASCII digits (blanks around them allowed), within 64 bits, not 0; the id as its
// decimal text without leading zeros. Throws `message` otherwise.
std::string parse_numeric_id(std::string_view text, std::string_view message);

// The trimmed PEM private key of the file with one final line feed. Throws the errors of
// read_secret_file (unreadable, over 1 MiB, blank, a .env file) or "The file is not a PEM
// private key. Download a private key from the GitHub App's settings page.".
std::string read_private_key_file(std::string_view path);

// The GitHub organization of a remote URL ("git@github.com:acme/x.git", "https://github.com/acme"):
// the owner part when it is a valid account name; none for any other host or form.
std::optional<std::string> github_remote_organization(std::string_view remote_url);

// The organization of the remote "origin" in the git configuration of the repository that holds
// `project_dir` (read as text: a regular file, bounded); none when there is no such remote.
std::optional<std::string> repository_organization(const std::filesystem::path& project_dir);

// Create without a terminal (no question); else the user's choice. Throws the prompt's errors.
GitHubAppSource choose_github_app_source(GitHubSetup& setup);

// VYR_GITHUB_APP_OWNER when set; else the user's choice. Throws the owner error without a
// terminal, or the prompts' errors.
quillmere::GitHubAppOwner choose_github_app_owner(GitHubSetup& setup);

// The providers (in map order) of grant type "github_app" whose client id is the App ID.
std::vector<std::string> github_app_provider_ids(const quillmere::OAuthProviderMap& providers,
                                                 std::string_view github_app_id);

// Asks for the App ID, key file and webhook secret and imports the App (moving it from another
// deployment when the user agrees). Sets the context's App id. Throws the prompts' and
// requests' errors and the refusals of a held App.
quillmere::GitHubAppState bring_in_existing_github_app(GitHubSetup& setup);

}  // namespace vyr::deploy
