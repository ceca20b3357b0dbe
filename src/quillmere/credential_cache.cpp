/*
 * Keeps the sign-in caches as JSON objects keyed by API base, plus an in-memory set of session
 * keys. Both readers go through read_cache_object, which turns every read or parse failure into
 * none, and then check each entry. Both writers rebuild the whole object and replace the file
 * through write_cache_object. cached_session_key looks up the resource key that open_sign_in_store
 * derives.
 */
#include "quillmere/credential_cache.hpp"

#include <mutex>
#include <set>

#include "quillmere/platform_urls.hpp"
#include "state_dir.hpp"
#include "util/file_io.hpp"
#include "util/json.hpp"
#include "util/url.hpp"

namespace vyr::quillmere {

namespace {

// Far more than any real cache; a larger file is not read.
constexpr std::size_t kMaxCacheBytes = std::size_t{1} << 20;

// Any status other than Read gives none, as do a parse Error and a top-level value that is not an
// object; exceptions of other types than Error still propagate.
std::optional<Json> read_cache_object(const std::filesystem::path& file) {
  try {
    // Never opened to read when it is a FIFO or a device, nor read past the limit.
    RegularFileRead read = read_regular_file(file, kMaxCacheBytes);
    if (read.status != RegularFileRead::Status::Read) return std::nullopt;
    Json parsed = parse_json(read.bytes);
    if (!parsed.is_object()) return std::nullopt;
    return parsed;
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Only a non-negative integer counts here: a negative or fractional JSON number gives none, which
// makes an expires_at like -1 or 1.5 malformed.
std::optional<std::uint64_t> unsigned_member(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::optional<std::string> text_member(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void write_cache_object(const std::filesystem::path& file, const Json& object) {
  create_private_dir(file.parent_path());
  // A new file renamed into place: 0600 from its first byte, and a link at the path is
  // replaced, never written through.
  write_file_replacing_with_mode(file, object.dump(2), 0600);
}

// Function-local statics are built on first use, so the lock and the set need no initialisation
// order relative to other globals.
std::mutex& session_keys_mutex() {
  static std::mutex mutex;
  return mutex;
}

// std::less<> lets is_session_key search with a string_view without building a std::string.
std::set<std::string, std::less<>>& session_keys() {
  static std::set<std::string, std::less<>> keys;
  return keys;
}

}  // namespace

std::optional<std::filesystem::path> sessions_file_path(const Environment& env) {
  auto dir = state_dir(env);
  if (!dir) return std::nullopt;
  return *dir / "builder-tokens.json";
}

std::optional<std::filesystem::path> session_keys_file_path(const Environment& env) {
  auto dir = state_dir(env);
  if (!dir) return std::nullopt;
  return *dir / "cli-api-keys.json";
}

// A base that normalize_api_base rejects falls back to the public API URL, so api_base is never
// left empty. Stripping user information means two bases that differ only in credentials share one
// cache entry.
SignInStore open_sign_in_store(std::string_view api_base, const Environment& env) {
  std::string base = normalize_api_base(api_base).value_or(public_api_url());
  std::string resource = without_userinfo(base);
  return {std::move(base), std::move(resource), sessions_file_path(env), session_keys_file_path(env)};
}

std::map<std::string, Session> read_sessions(const std::filesystem::path& file) {
  std::map<std::string, Session> sessions;
  auto object = read_cache_object(file);
  if (!object) return sessions;
  for (const auto& [base, entry] : object->items()) {
    auto token = entry.is_object() ? text_member(entry, "access_token") : std::nullopt;
    auto expires_at = entry.is_object() ? unsigned_member(entry, "expires_at") : std::nullopt;
    // For a non-object entry, find is never called and refresh is end(), so refresh_ok is true,
    // but the missing token still rejects the entry.
    auto refresh = entry.is_object() ? entry.find("refresh_token") : entry.end();
    // refresh_token may be absent, null or a text; a number or any other type makes the entry
    // malformed.
    bool refresh_ok = refresh == entry.end() || refresh->is_null() || refresh->is_string();
    // One malformed entry makes the whole file malformed.
    if (!token || !expires_at || !refresh_ok) return {};
    Session session{*token, std::nullopt, *expires_at};
    if (refresh != entry.end() && refresh->is_string()) session.refresh_token = refresh->get<std::string>();
    sessions[base] = std::move(session);
  }
  return sessions;
}

std::map<std::string, CachedPat> read_cached_keys(const std::filesystem::path& file) {
  std::map<std::string, CachedPat> keys;
  auto object = read_cache_object(file);
  if (!object) return keys;
  for (const auto& [base, entry] : object->items()) {
    auto key = entry.is_object() ? text_member(entry, "key") : std::nullopt;
    auto expires_at = entry.is_object() ? unsigned_member(entry, "expires_at") : std::nullopt;
    // Here an entry needs both a text "key" and an unsigned "expires_at"; lacking either one
    // empties the whole result.
    if (!key || !expires_at) return {};
    keys[base] = {*key, *expires_at};
  }
  return keys;
}

void write_sessions(const std::filesystem::path& file, const std::map<std::string, Session>& sessions) {
  Json object = Json::object();
  for (const auto& [base, session] : sessions) {
    Json entry = Json::object();
    entry["access_token"] = session.access_token;
    // An absent refresh token is written as JSON null, which read_sessions reads back as absent.
    entry["refresh_token"] = session.refresh_token ? Json(*session.refresh_token) : Json();
    entry["expires_at"] = session.expires_at;
    object[base] = std::move(entry);
  }
  write_cache_object(file, object);
}

void write_cached_keys(const std::filesystem::path& file, const std::map<std::string, CachedPat>& keys) {
  Json object = Json::object();
  for (const auto& [base, pat] : keys) object[base] = Json::object({{"key", pat.key}, {"expires_at", pat.expires_at}});
  write_cache_object(file, object);
}

std::optional<std::string> cached_session_key(const SignInStore& store, std::uint64_t now) {
  if (!store.keys_path) return std::nullopt;
  auto keys = read_cached_keys(*store.keys_path);
  auto it = keys.find(store.resource);
  if (it == keys.end()) return std::nullopt;
  // The 30-second margin saturates at UINT64_MAX instead of wrapping. For example, with now 1000,
  // an expiry of 1031 returns the key (1030 < 1031), but an expiry of 1030 does not.
  const std::uint64_t soon = now > UINT64_MAX - 30 ? UINT64_MAX : now + 30;
  if (soon < it->second.expires_at) return it->second.key;
  return std::nullopt;
}

void remember_session_key(const std::string& key) {
  std::lock_guard lock(session_keys_mutex());
  session_keys().insert(key);
}

bool is_session_key(std::string_view key) {
  std::lock_guard lock(session_keys_mutex());
  return session_keys().find(key) != session_keys().end();
}

}  // namespace vyr::quillmere
