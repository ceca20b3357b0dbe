/*
 * Reads Sealwick's App records into SealwickApp values, and lists or deletes Apps through
 * sealwick_lookup, so a 404 becomes none or false instead of an error. sealwick_app_from_json
 * reads the top level with a JsonRecord over kAppFields, then opens nested records for the
 * manifest, the metadata and each stranded App. Unknown members are ignored at every level.
 */
#include "quillmere/sealwick_apps.hpp"

#include "quillmere/path_segment.hpp"
#include "quillmere/sealwick.hpp"
#include "util/json_record.hpp"

namespace vyr::quillmere {

namespace {

// Only "id" and "slug" are Required; for every other member the code below checks member() and
// keeps the struct's empty string or none when it is absent.
constexpr JsonField kAppFields[] = {
    {"id", Presence::Required},           {"provider", Presence::Defaulted},
    {"source", Presence::Defaulted},      {"slug", Presence::Required},
    {"app_id", Presence::Optional},       {"manifest", Presence::Defaulted},
    {"app_metadata", Presence::Optional}, {"stranded_apps", Presence::Defaulted},
    {"connection_id", Presence::Optional},
};
constexpr JsonField kManifestFields[] = {{"webhook_url", Presence::Defaulted}};
constexpr JsonField kMetadataFields[] = {{"slug", Presence::Required}, {"html_url", Presence::Required}};

AppMetadata metadata_from_json(const Json& value) {
  JsonRecord record(value, "AppMetadata", kMetadataFields, UnknownKeys::Ignore);
  return {record.string("slug"), record.string("html_url")};
}

}  // namespace

SealwickApp sealwick_app_from_json(const Json& value) {
  JsonRecord record(value, "SealwickApp", kAppFields, UnknownKeys::Ignore);
  SealwickApp app;
  app.id = record.string("id");
  app.provider = record.member("provider") ? record.string("provider") : "";
  app.source = record.member("source") ? record.string("source") : "";
  app.slug = record.string("slug");
  app.app_id = record.optional_string("app_id");
  if (const Json* manifest = record.member("manifest")) {
    JsonRecord fields(*manifest, "StoredManifest", kManifestFields, UnknownKeys::Ignore);
    if (fields.member("webhook_url")) app.manifest_webhook_url = fields.string("webhook_url");
  }
  if (const Json* metadata = record.member("app_metadata")) app.app_metadata = metadata_from_json(*metadata);
  if (const Json* stranded = record.member("stranded_apps")) {
    // The sequence type is checked here by hand. Items keep their received order, and any one item
    // that metadata_from_json rejects fails the whole App record.
    if (!stranded->is_array()) throw error_msg(invalid_type_message(*stranded, "a sequence"));
    for (const auto& item : *stranded) app.stranded_apps.push_back(metadata_from_json(item));
  }
  app.connection_id = record.optional_string("connection_id");
  return app;
}

std::optional<std::vector<SealwickApp>> list_sealwick_apps(const PlatformClient& client, std::string_view owner_id) {
  auto answer = sealwick_lookup(client, http::Method::Get, kSealwickAppsPath, {{"owner_id", std::string(owner_id)}});
  if (!answer) return std::nullopt;
  // Only the decoding runs under this context; request errors from sealwick_lookup reach the
  // caller without it.
  return with_context("failed to decode the agent's apps", [&] {
    if (!answer->is_array()) throw error_msg(invalid_type_message(*answer, "a sequence"));
    std::vector<SealwickApp> apps;
    for (const auto& item : *answer) apps.push_back(sealwick_app_from_json(item));
    return apps;
  });
}

std::string sealwick_app_path(std::string_view app_id) {
  return std::string(kSealwickAppsPath) + "/" + uuid_path_segment(app_id);
}

bool delete_sealwick_app(const PlatformClient& client, std::string_view app_id) {
  // sealwick_app_path throws for a non-UUID id before any request is sent.
  return sealwick_lookup(client, http::Method::Delete, sealwick_app_path(app_id)).has_value();
}

}  // namespace vyr::quillmere
