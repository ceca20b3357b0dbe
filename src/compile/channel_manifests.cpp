/*
 * Reads a build directory's channel manifests as one map, and reads the header of a single entry,
 * from which a reader decides how to read the rest.
 */
#include "compile/channel_manifests.hpp"

#include "compile/emit_environment.hpp"
#include "util/json_record.hpp"

namespace vyr::compile {

namespace {

// Name and provider must be present; transport may be absent.
constexpr JsonField kHeaderFields[] = {
    {"name", Presence::Required},
    {"provider", Presence::Required},
    {"transport", Presence::Optional},
};

}  // namespace

ChannelManifests read_channel_manifests(const std::filesystem::path& build_dir) {
  return read_json_object_file(build_dir, kChannelManifestsFile);
}

ChannelManifestHeader read_channel_manifest_header(const Json& entry) {
  JsonRecord record(entry, "ChannelManifestHeader", kHeaderFields, UnknownKeys::Ignore);
  return {record.string("name"), record.string("provider"), record.optional_string("transport")};
}

}  // namespace vyr::compile
