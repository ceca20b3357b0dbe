#include "compile/channel_manifests.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/json_record.hpp"

namespace vyr::compile {

namespace {

constexpr std::size_t kMaxManifestBytes = 16u << 20;

constexpr JsonField kHeaderFields[] = {
    {"name", Presence::Required},
    {"provider", Presence::Required},
    {"transport", Presence::Optional},
};

}  // namespace

ChannelManifests read_channel_manifests(const std::filesystem::path& build_dir) {
  const auto path = build_dir / kChannelManifestsFile;
  std::string text;
  try {
    text = read_file_prefix(path, kMaxManifestBytes + 1);
  } catch (const Error& e) {
    const auto* io = e.find<IoError>();
    if (io && io->errno_value() == ENOENT) return {};
    throw e.context(fmt::format("failed to read {}", kChannelManifestsFile));
  }
  if (text.size() > kMaxManifestBytes) {
    throw error_msg(fmt::format("the file is larger than {} bytes", kMaxManifestBytes))
        .context(fmt::format("failed to read {}", kChannelManifestsFile));
  }
  Json document = with_context(fmt::format("failed to parse {}", kChannelManifestsFile), [&] { return parse_json(text); });
  if (!document.is_object()) throw error_msg(fmt::format("{} must be a JSON object", kChannelManifestsFile));
  ChannelManifests manifests;
  for (auto& item : document.items()) manifests.emplace(item.key(), std::move(item.value()));
  return manifests;
}

ChannelManifestHeader read_channel_manifest_header(const Json& entry) {
  JsonRecord record(entry, "ChannelManifestHeader", kHeaderFields, UnknownKeys::Ignore);
  return {record.string("name"), record.string("provider"), record.optional_string("transport")};
}

}  // namespace vyr::compile
