// The three things a GitHub channel needs beside its App: the App's webhook secret and its bot
// user's id, stored at Sealwick as agent-owned secrets named after the deployment, and the
// agent's GitHub token, whose scopes follow the channel's permissions. Every failure here is a
// warning line: the deployment is live and the next deploy retries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deploy/github_channel/github_setup.hpp"
#include "deploy/trigger_channels.hpp"
#include "quillmere/github_channel.hpp"

namespace vyr::deploy {

// Creates the agent-owned secret "vyr/github-app/{deployment id}{suffix}". Throws the request's error.
void store_app_credential(const GitHubSetup& setup, std::string_view suffix, const std::string& value);

// GH_WEBHOOK_SECRET (with an info line naming the variable), else on a terminal the masked
// prompt, else none. Throws the prompt's errors ("failed to read the webhook secret"), a
// cancellation included.
std::optional<std::string> obtain_webhook_secret(GitHubSetup& setup);

// Stores the webhook secret of an App brought in. Only warns.
void add_webhook_secret(GitHubSetup& setup);

// Stores the App's bot id from the status's metadata. Only warns.
void store_bot_id(GitHubSetup& setup, const quillmere::GitHubChannelCheck& found);

// "name:level" for each permission the channel needs, in name order.
std::vector<std::string> needed_scopes(const ResolvedGitHubChannel& channel);

// Whether `token` grants more than `needed`: an empty token list is unrestricted; otherwise a
// permission `needed` lacks, or write where read is needed.
bool scopes_broader_than(const std::vector<std::string>& token, const std::vector<std::string>& needed);

enum class TokenOutcome { Renewed, Kept, None };
struct TokenRenewal {
  TokenOutcome outcome = TokenOutcome::Renewed;
  // Why, unless renewed.
  std::optional<Error> error;
};

// Sets the token's scopes to `scopes` and renews it through a session for the installation;
// after a failed renewal, puts narrower old scopes back.
TokenRenewal renew_agent_token(const GitHubSetup& setup, const quillmere::GitHubAppState& state,
                               const std::vector<std::string>& scopes, std::uint64_t installation_id);

// Narrows the scopes without a renewal and says what that means.
void narrow_agent_token_scopes(const GitHubSetup& setup, std::string_view provider_id,
                               const std::vector<std::string>& scopes, std::string_view reason);

// Renews or narrows the agent's token to what the channel needs, as far as the installation allows.
void settle_agent_token(GitHubSetup& setup, const quillmere::GitHubAppState& state,
                        const quillmere::GitHubChannelStatus& status, const ResolvedGitHubChannel& channel);

}  // namespace vyr::deploy
