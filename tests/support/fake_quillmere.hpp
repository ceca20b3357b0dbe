// Answers of the Quillmere platform API for the fake server: sign-in, API keys and identity.
// Paths are relative to the platform API base (the fake server's base URL in tests).
#pragma once

#include <optional>
#include <string>

#include "support/fake_server.hpp"

namespace vyr::test::quillmere {

inline constexpr const char* kDeviceCodePath = "/oauth/device/code";
inline constexpr const char* kTokenPath = "/oauth/token";
inline constexpr const char* kPersonalAccessTokensPath = "/api/v1/orgs/current/personal-access-tokens";
inline constexpr const char* kIdentityPath = "/auth/public";
inline constexpr const char* kWorkspacesPath = "/api/v1/workspaces";
inline constexpr const char* kWorkspaceSecretsPath = "/api/v1/workspaces/current/secrets";

struct DeviceCodeOptions {
  std::string device_code = "dev-code-1";
  std::string user_code = "WXYZ-1234";
  std::string verification_uri = "https://quillmere.test/device";
  std::optional<std::string> verification_uri_complete = "https://quillmere.test/device?code=WXYZ-1234";
  long expires_in = 600;
  long interval = 2;
};
Answer device_code(const DeviceCodeOptions& options = {});

// A 400 answer with {"error": code}, as the token endpoint reports "authorization_pending",
// "slow_down", "access_denied" and "expired_token".
Answer oauth_error(const std::string& code);

// A token endpoint answer.
Answer token(const std::string& access_token, const std::optional<std::string>& refresh_token = "refresh-1",
             long expires_in = 3600);

// A personal access token endpoint answer with {"key": key}.
Answer personal_access_token(const std::string& key);

// GET /auth/public: members left out when none.
Answer identity(const std::optional<std::string>& user, const std::optional<std::string>& org,
                const std::optional<std::string>& tenant);

}  // namespace vyr::test::quillmere
