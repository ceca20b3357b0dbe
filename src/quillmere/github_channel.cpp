/*
 * Reads Sealwick's details of a deployment's GitHub App into a GitHubChannelCheck, and sets the
 * App's webhook URL. fetch_github_channel_status builds the URL, sends a GET asking for
 * repositories, and hands the body to github_channel_check_from_json; every failure on that path
 * becomes a check kind or an Unchecked reason instead of an exception. The JSON readers share
 * helpers that give absent Defaulted members empty values and demand non-negative integers for
 * ids. set_github_app_webhook, by contrast, throws on every failure.
 */
#include "quillmere/github_channel.hpp"

#include <limits>

#include <fmt/format.h>

#include "quillmere/api_error.hpp"
#include "quillmere/platform_urls.hpp"
#include "quillmere/sealwick_apps.hpp"
#include "util/json_record.hpp"

namespace vyr::quillmere {

namespace {

// An answer without "github" means the App was never created at GitHub and yields NotCreated.
constexpr JsonField kDetailsFields[] = {{"app_metadata", Presence::Optional}, {"github", Presence::Optional}};
constexpr JsonField kBotMetadataFields[] = {{"bot_id", Presence::Optional}};
// The two lists are Defaulted: array_member gives an empty array when either is missing.
constexpr JsonField kStatusFields[] = {{"app", Presence::Required},
                                       {"installations", Presence::Defaulted},
                                       {"installation_requests", Presence::Defaulted}};
// Only id, slug and owner are Required; app_from_json dereferences exactly those without a null
// test.
constexpr JsonField kGitHubAppFields[] = {{"id", Presence::Required},          {"slug", Presence::Required},
                                          {"name", Presence::Defaulted},       {"owner", Presence::Required},
                                          {"permissions", Presence::Defaulted}, {"events", Presence::Defaulted},
                                          {"bot_id", Presence::Optional},      {"webhook_url", Presence::Optional}};
constexpr JsonField kInstallationFields[] = {
    {"id", Presence::Required},           {"account", Presence::Required},
    {"repository_selection", Presence::Defaulted}, {"repositories", Presence::Defaulted},
    {"repositories_truncated", Presence::Defaulted}, {"permissions", Presence::Defaulted},
    {"suspended_at", Presence::Optional}, {"settings_url", Presence::Optional}};
constexpr JsonField kRequestFields[] = {{"account", Presence::Required}, {"requester", Presence::Optional}};
constexpr JsonField kAccountFields[] = {{"login", Presence::Required}, {"type", Presence::Defaulted}};

std::uint64_t read_u64(const Json& value) {
  // The signed test runs only after is_number_integer, so get<std::int64_t> is asked only of an
  // integer; -1 fails and throws a type error naming "u64".
  bool non_negative = value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
  if (!non_negative) throw error_msg(invalid_type_message(value, "u64"));
  return value.get<std::uint64_t>();
}

// Absent gives none, but a present value that is not a non-negative integer throws rather than
// giving none.
std::optional<std::uint64_t> optional_u64(const JsonRecord& record, std::string_view key) {
  const Json* value = record.member(key);
  if (!value) return std::nullopt;
  return read_u64(*value);
}

std::string defaulted_string(const JsonRecord& record, std::string_view key) {
  return record.member(key) ? record.string(key) : std::string();
}

// The shared static empty array lets a missing list be returned by reference with a lifetime that
// outlives the call; a present non-array throws.
const Json& array_member(const JsonRecord& record, std::string_view key) {
  static const Json empty = Json::array();
  const Json* value = record.member(key);
  if (!value) return empty;
  if (!value->is_array()) throw error_msg(invalid_type_message(*value, "a sequence"));
  return *value;
}

GitHubAccount account_from_json(const Json& value) {
  JsonRecord record(value, "GitHubAccount", kAccountFields, UnknownKeys::Ignore);
  // A missing account type reads as "".
  return {record.string("login"), defaulted_string(record, "type")};
}

GitHubApp app_from_json(const Json& value) {
  JsonRecord record(value, "GitHubApp", kGitHubAppFields, UnknownKeys::Ignore);
  GitHubApp app;
  app.id = read_u64(*record.member("id"));
  app.slug = record.string("slug");
  app.name = defaulted_string(record, "name");
  app.owner = account_from_json(*record.member("owner"));
  app.permissions = record.string_map("permissions");
  app.events = record.string_list("events");
  app.bot_id = optional_u64(record, "bot_id");
  app.webhook_url = record.optional_string("webhook_url");
  return app;
}

GitHubInstallation installation_from_json(const Json& value) {
  JsonRecord record(value, "GitHubInstallation", kInstallationFields, UnknownKeys::Ignore);
  GitHubInstallation installation;
  installation.id = read_u64(*record.member("id"));
  installation.account = account_from_json(*record.member("account"));
  installation.repository_selection = defaulted_string(record, "repository_selection");
  installation.repositories = record.string_list("repositories");
  installation.repositories_truncated = record.boolean("repositories_truncated");
  installation.permissions = record.string_map("permissions");
  installation.suspended_at = record.optional_string("suspended_at");
  installation.settings_url = record.optional_string("settings_url");
  return installation;
}

GitHubInstallationRequest request_from_json(const Json& value) {
  JsonRecord record(value, "GitHubInstallationRequest", kRequestFields, UnknownKeys::Ignore);
  GitHubInstallationRequest request;
  request.account = account_from_json(*record.member("account"));
  // A request without a requester keeps the default requester.
  if (const Json* requester = record.member("requester")) request.requester = account_from_json(*requester);
  return request;
}

// A decimal text with at most one leading "+", within 64 bits; anything else is none.
std::optional<std::uint64_t> parse_bot_id(std::string_view text) {
  // Only one "+" is dropped: "++5" reaches the digit loop with a "+" and gives none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Both "" and a lone "+" give none.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // value * 10 + digit fits exactly when value <= (max - digit) / 10; for the last digit of
    // "18446744073709551615" value is 1844674407370955161 and (max - 5) / 10 equals it, so it is
    // accepted, while a final 6 gives 1844674407370955160 and none.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

GitHubChannelCheck unchecked(std::string reason) {
  GitHubChannelCheck check;
  check.kind = GitHubChannelCheck::Kind::Unchecked;
  check.reason = std::move(reason);
  return check;
}

// Only the status of an ApiError picks the kind: 403 and 404 give NoApp, 422 CredentialsRejected,
// and any other, say 500, Unchecked "HTTP 500".
GitHubChannelCheck check_from_failure(const Error& error) {
  if (const auto* api = error.find<ApiError>()) {
    switch (api->status()) {
      case 403:
      case 404:
        return {GitHubChannelCheck::Kind::NoApp, std::nullopt, std::nullopt, ""};
      case 422:
        return {GitHubChannelCheck::Kind::CredentialsRejected, std::nullopt, std::nullopt, ""};
      default:
        return unchecked(fmt::format("HTTP {}", api->status()));
    }
  }
  // A transport error without an ApiError is reported without its details; anything else keeps its
  // whole chain text.
  if (error.find<http::HttpError>()) return unchecked("Sealwick could not be reached");
  return unchecked(error.chain_text());
}

}  // namespace

GitHubChannelCheck github_channel_check_from_json(const Json& answer) {
  JsonRecord details(answer, "AppDetails", kDetailsFields, UnknownKeys::Ignore);
  std::optional<std::uint64_t> bot_id;
  if (const Json* metadata = details.member("app_metadata")) {
    JsonRecord fields(*metadata, "DetailsMetadata", kBotMetadataFields, UnknownKeys::Ignore);
    // A bot_id that is not a decimal string leaves bot_id none instead of failing the whole
    // answer.
    if (auto text = fields.optional_string("bot_id")) bot_id = parse_bot_id(*text);
  }
  const Json* github = details.member("github");
  // The bot id parsed above is dropped here, since a NotCreated check carries none.
  if (!github) return {GitHubChannelCheck::Kind::NotCreated, std::nullopt, std::nullopt, ""};
  JsonRecord record(*github, "GitHubChannelStatus", kStatusFields, UnknownKeys::Ignore);
  GitHubChannelStatus status;
  status.app = app_from_json(*record.member("app"));
  // A single malformed installation or request throws out of the whole decode, which the fetch
  // turns into one generic Unchecked.
  for (const auto& item : array_member(record, "installations")) {
    status.installations.push_back(installation_from_json(item));
  }
  for (const auto& item : array_member(record, "installation_requests")) {
    status.installation_requests.push_back(request_from_json(item));
  }
  return {GitHubChannelCheck::Kind::Found, bot_id, std::move(status), ""};
}

GitHubChannelCheck fetch_github_channel_status(const PlatformClient& client, std::string_view app_id,
                                               const std::function<bool()>& should_cancel) {
  std::string url;
  std::string path;
  try {
    // Failures while building the base URL or the app path become Unchecked as well, so nothing is
    // sent for them.
    url = sealwick_api_base(client);
    path = sealwick_app_path(app_id);
  } catch (const Error& e) {
    return unchecked(e.chain_text());
  }
  PlatformAnswer answer;
  try {
    answer = send_platform_request(client.http, http::Method::Get, url + path, client.api_key, client.workspace_id,
                                   {{"include", "repositories"}}, std::nullopt, false, std::nullopt, should_cancel);
    // Thrown inside the same try, so a non-2xx status reaches check_from_failure just as a
    // transport error does.
    if (answer.status < 200 || answer.status > 299) throw api_error_from_body(answer.status, answer.body);
  } catch (const Error& e) {
    return check_from_failure(e);
  }
  try {
    return github_channel_check_from_json(parse_json_unique_keys(answer.body));
  } catch (const Error&) {
    return unchecked("Sealwick returned an unexpected GitHub App status");
  }
}

void set_github_app_webhook(const PlatformClient& client, const std::optional<std::string>& app_id,
                            std::string_view webhook_url) {
  // Throws before any URL is built or request sent.
  if (!app_id) throw error_msg("the GitHub App is not set up yet");
  std::string base = sealwick_api_base(client);
  Json body = Json::object();
  // Only webhook_url goes in the manifest; overwrite_external is always sent as true.
  body["manifest"] = Json{{"webhook_url", webhook_url}};
  body["overwrite_external"] = true;
  const std::string path = sealwick_app_path(*app_id);
  PlatformAnswer answer;
  try {
    answer = send_platform_request(client.http, http::Method::Patch, base + path, client.api_key, client.workspace_id,
                                   {}, body, false);
  } catch (Error& e) {
    // The path context is added only to errors from sending; a non-2xx answer below throws without
    // it.
    throw std::move(e).context("PATCH " + path + " request failed");
  }
  // Any 2xx is success, whatever its body says.
  if (answer.status < 200 || answer.status > 299) throw api_error_from_body(answer.status, answer.body);
}

}  // namespace vyr::quillmere
