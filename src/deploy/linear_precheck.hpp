// The Linear half of deploy's channel pre-checks: a run without a terminal must not build and
// deploy only to find that the Linear set-up afterwards needs to ask for something.
#pragma once

#include <optional>

#include "deploy/channel_precheck.hpp"
#include "deploy/trigger_channels.hpp"
#include "env.hpp"
#include "http_client_builder.hpp"
#include "quillmere/platform_client.hpp"

namespace vyr::deploy {

struct LinearPrecheck {
  // Standard input and standard error are both terminals.
  bool interactive = false;
  const DotenvMap& dotenv;
  const Environment& env;
  HttpClientFactory& http;
  const quillmere::PlatformClient& client;
  const std::optional<PrecheckDeployment>& existing;
};

// Passes at a terminal, for a channel that handles no events, with complete and valid
// VYR_LINEAR_* credentials, or when Sealwick already holds a finished app whose signing secret
// is stored or given in VYR_LINEAR_WEBHOOK_SECRET. Otherwise throws what the user has to set:
// the credentials' error, the install hint, or the missing signing secret; also the errors of
// reaching Sealwick ("failed to check the Linear app before deploying" around a look-up).
void check_linear_before_build(const LinearPrecheck& check, const ResolvedLinearChannel& channel);

}  // namespace vyr::deploy
