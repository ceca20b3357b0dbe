// The sign-in caches in the state directory, one entry per platform API base:
// `builder-tokens.json` (browser sessions) and `cli-api-keys.json` (minted two-hour keys).
// Both are written whole (pretty JSON, keys sorted, no final line break) into a 0700 directory,
// 0600 from their first byte. A missing, unreadable or malformed file reads as empty.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/environment.hpp"

namespace vyr::quillmere {

// One browser sign-in.
struct Session {
  std::string access_token;
  std::optional<std::string> refresh_token;
  // Unix seconds.
  std::uint64_t expires_at = 0;
  bool operator==(const Session&) const = default;
};

// One minted key.
struct CachedPat {
  std::string key;
  std::uint64_t expires_at = 0;
  bool operator==(const CachedPat&) const = default;
};

// The cache locations for one API base.
struct SignInStore {
  // The base as normalize_api_base gives it, or the public API URL: where sign-in requests go.
  // Commands give it without user information (its credentials travel beside it).
  std::string api_base;
  // The base without user information (without_userinfo): the resource a sign-in is for, and
  // the key of its entries in both files.
  std::string resource;
  std::optional<std::filesystem::path> sessions_path;
  std::optional<std::filesystem::path> keys_path;
};

// The two files in the state directory; none without one.
std::optional<std::filesystem::path> sessions_file_path(const Environment& env);
std::optional<std::filesystem::path> session_keys_file_path(const Environment& env);

SignInStore open_sign_in_store(std::string_view api_base, const Environment& env);

std::map<std::string, Session> read_sessions(const std::filesystem::path& file);
std::map<std::string, CachedPat> read_cached_keys(const std::filesystem::path& file);
// Create the state directory (0700) and replace the file (0600). Throw Error on failure.
void write_sessions(const std::filesystem::path& file, const std::map<std::string, Session>& sessions);
void write_cached_keys(const std::filesystem::path& file, const std::map<std::string, CachedPat>& keys);

// The cached key of the store's resource while now + 30 seconds is still before its expiry.
std::optional<std::string> cached_session_key(const SignInStore& store, std::uint64_t now);

// The process-wide list of keys this process took from the key cache or minted itself (the dev
// command asks whether the key in use is one of them). Thread-safe.
void remember_session_key(const std::string& key);
bool is_session_key(std::string_view key);

}  // namespace vyr::quillmere
