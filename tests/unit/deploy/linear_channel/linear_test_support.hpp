// What the Linear set-up tests share: the Sealwick names of deployment dep-1's app, a channel
// that handles one event, and complete credentials whose secrets no output may show.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "deploy/trigger_channels.hpp"
#include "env.hpp"

namespace vyr::deploy::linear_test {

inline constexpr const char* kAppSlug = "vyr/linear-app/dep-1";
inline constexpr const char* kSecretSlug = "vyr/linear-app/dep-1/webhook-secret";
inline constexpr const char* kConnections = "/v1/sealwick/connections";

inline const DotenvMap kEnvCredentials = {{"VYR_LINEAR_CLIENT_ID", "cid-1"},
                                          {"VYR_LINEAR_CLIENT_SECRET", "client-s3cret"},
                                          {"VYR_LINEAR_WEBHOOK_SECRET", "lin_wh_signing-s3cret"}};

inline ResolvedLinearChannel triage_channel() {
  ResolvedLinearChannel c;
  c.name = "triage";
  c.events_path = "/channels/triage/events";
  c.events = {"Issue.create"};
  c.resource_types = {"Issue", "OAuthAuthorization"};
  c.default_scopes = {"read", "write"};
  c.allowed_scopes = {"read", "write", "customer:read"};
  c.app_name = "Triage";
  c.description = "Works on issues.";
  return c;
}

// Fails the test when any secret of the tests shows in `text`.
inline void expect_no_secret(const std::string& text) {
  for (const char* secret : {"client-s3cret", "signing-s3cret", "typed-s3cret"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;
  }
}

}  // namespace vyr::deploy::linear_test
