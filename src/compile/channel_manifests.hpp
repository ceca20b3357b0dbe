// The channel manifests that the channel requirements emit writes into the build directory
// as channel-manifests.json: one entry per channel module, keyed by channel name.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace vyr::compile {

inline constexpr std::string_view kChannelManifestsFile = "channel-manifests.json";

// Channel name → manifest entry. std::map keeps the names in ascending byte order, the order
// in which every walk over the channels runs.
using ChannelManifests = std::map<std::string, Json>;

// Reads <build_dir>/channel-manifests.json (read_json_object_file): a missing file gives an empty
// map. Throws Error "failed to read {path}" (over the I/O error, also for a file over 16 MiB),
// "failed to parse {path}" (over the parser's message) or "channel-manifests.json must be a JSON
// object".
ChannelManifests read_channel_manifests(const std::filesystem::path& build_dir);

// What every manifest entry is read as first, to decide how to read the rest of it.
struct ChannelManifestHeader {
  std::string name;
  std::string provider;
  std::optional<std::string> transport;
};

// Reads the header of an entry; keys besides name, provider and transport are ignored.
// Throws Error with the JSON reader's message ("missing field `provider`", "invalid type: ...").
ChannelManifestHeader read_channel_manifest_header(const Json& entry);

}  // namespace vyr::compile
