/*
 * Builds the fake server's answers for sign-in, token, API key and identity requests as JSON
 * bodies with status codes. Each optional member is written only when it is set.
 */
#include "support/fake_quillmere.hpp"

namespace vyr::test::quillmere {

Answer device_code(const DeviceCodeOptions& o) {
  Json body = Json::object();
  body["device_code"] = o.device_code;
  body["user_code"] = o.user_code;
  body["verification_uri"] = o.verification_uri;
  // Without a complete URI the body holds only the plain verification URI.
  if (o.verification_uri_complete) body["verification_uri_complete"] = *o.verification_uri_complete;
  body["expires_in"] = o.expires_in;
  body["interval"] = o.interval;
  return Answer::json_of(200, body);
}

Answer oauth_error(const std::string& code) { return Answer::json_of(400, Json::object({{"error", code}})); }

Answer token(const std::string& access_token, const std::optional<std::string>& refresh_token, long expires_in) {
  Json body = Json::object();
  body["access_token"] = access_token;
  if (refresh_token) body["refresh_token"] = *refresh_token;
  body["expires_in"] = expires_in;
  // token_type is always Bearer, and expires_in is written even when it is zero.
  body["token_type"] = "Bearer";
  return Answer::json_of(200, body);
}

Answer personal_access_token(const std::string& key) {
  // The answer is 201 with the fixed id "pat-1", whatever key is given.
  return Answer::json_of(201, Json::object({{"key", key}, {"id", "pat-1"}}));
}

Answer identity(const std::optional<std::string>& user, const std::optional<std::string>& org,
                const std::optional<std::string>& tenant) {
  Json body = Json::object();
  if (user) body["qm_user_id"] = *user;
  if (org) body["organization_id"] = *org;
  if (tenant) body["tenant_id"] = *tenant;
  // Every identity answer carries the same fixed email address.
  body["email"] = "someone@example.test";
  return Answer::json_of(200, body);
}

}  // namespace vyr::test::quillmere
