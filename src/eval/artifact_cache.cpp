/*
 * Builds the manifest an eval artifact should hold and decides whether an artifact directory can
 * be reused. artifact_is_reusable goes from cheap checks to costly ones: the directory and its
 * project subdirectory by lstat, then the four required files, the stamp text, and the stored
 * manifest against expected_eval_manifest once the tree hash and graph are filled in. Then come
 * the config's graph entry and, last, a full read of the gzip tar archive. Bounded reads keep
 * oversized files from being read whole. A damaged or differing artifact gives false, while a
 * symlinked or non-directory path and read errors throw.
 */
#include "eval/artifact_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "compile/agent_definition.hpp"
#include "compile/build_dir.hpp"
#include "compile/compile.hpp"
#include "eval/input_fingerprint.hpp"
#include "eval/workspace_paths.hpp"
#include "util/deflate_stream.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/tar_reader.hpp"
#include "util/unique_fd.hpp"

namespace vyr::eval {

namespace fs = std::filesystem;

namespace {

// Files this tool writes into an artifact stay far below these; a larger one was not written
// by it and is not read whole.
constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
constexpr std::size_t kMaxAppConfigBytes = 16 * 1024 * 1024;

// None becomes JSON null, so an unset value is still a manifest member and matches only a stored
// null.
Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Equality of JSON values in which the order of object members does not matter.
bool same_json(const Json& a, const Json& b) {
  // Object member order is ignored but array order counts: [1,2] and [2,1] differ. Values of
  // different kinds fall through to ==.
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !same_json(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_json(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

// The file's text, or none when it is larger than `limit`. Throws the read's io_error.
std::optional<std::string> read_bounded(const fs::path& path, std::size_t limit) {
  // Asks for one byte past the limit, so a file of exactly `limit` bytes passes and a larger one
  // is refused without reading the rest.
  auto text = read_file_prefix(path, limit + 1);
  if (text.size() > limit) return std::nullopt;
  return text;
}

std::optional<Json> parse_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  try {
    return parse_json(*text);
  } catch (const Error&) {
    // A file that does not parse is damaged and gives none instead of an error.
    return std::nullopt;
  }
}

// Whether the archive reads through to its end and holds "project/tessarine.json".
bool archive_is_whole(const fs::path& archive) {
  // O_NOFOLLOW refuses a symlink at the archive path. A failed open throws, because it is outside
  // the try.
  UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) throw io_error(errno).context(fmt::format("failed to open {}", shown_path(archive)));
  try {
    // Reads are retried on EINTR; a return of 0 is end of file for the inflater.
    InflateReader gzip(DeflateFormat::Gzip, [&](char* buffer, std::size_t size) -> std::size_t {
      for (;;) {
        ssize_t n = ::read(fd.get(), buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) throw io_error(errno);
      }
    });
    // Every entry is read to the end, so truncation or corrupt data anywhere throws and becomes
    // false; finding the config entry alone is not enough.
    bool found = false;
    read_tar_entries([&](char* buffer, std::size_t size) { return gzip.read(buffer, size); },
                     [&](const std::string& path) { found = found || path == "project/tessarine.json"; });
    return found;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace

Json expected_eval_manifest(const ManifestInputs& in) {
  const bool python = in.language == compile::ProjectLanguage::Python;
  Json manifest = Json::object();
  // Every member is compared in artifact_is_reusable, so changing any value here (schema version,
  // Node "22", adapter protocol 1) makes existing artifacts unreusable.
  manifest["schema_version"] = "vyr.eval-artifact/v2";
  manifest["artifact_sha256"] = in.fingerprint;
  manifest["project_tree_hash"] = in.tree_hash;
  manifest["language"] = python ? "python" : "typescript";
  // The version fields of the other language are null, so a change of language changes the
  // manifest.
  manifest["node_version"] = python ? Json(nullptr) : Json("22");
  manifest["python_version"] = python ? optional_json(in.python_version) : Json(nullptr);
  manifest["graph"] = in.graph;
  manifest["adapter_protocol_version"] = 1;
  manifest["model_name"] = optional_json(in.model_name);
  manifest["model_override"] = optional_json(in.model_override);
  manifest["tessarine_api_version"] = in.api_version;
  manifest["source_revision"] = optional_json(in.source_revision);
  manifest["dirty"] = in.dirty;
  manifest["runtime_version"] = in.runtime_version;
  return manifest;
}

Json read_eval_manifest(const fs::path& artifact_dir) {
  const auto path = artifact_dir / kEvalManifestName;
  auto text = with_context(fmt::format("failed to read {}", shown_path(path)),
                           [&] { return read_bounded(path, kMaxManifestBytes); });
  try {
    if (!text) throw error_msg(fmt::format("it is larger than {} bytes", kMaxManifestBytes));
    return parse_json(*text);
  } catch (Error& e) {
    throw std::move(e).context(fmt::format("invalid eval manifest at {}", shown_path(path)));
  }
}

bool artifact_is_reusable(const fs::path& dir, const compile::ProjectLayout& layout, ManifestInputs inputs,
                          const Environment& env) {
  struct stat st {};
  // A missing artifact directory is simply not reusable; any other lstat failure is an error.
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    throw io_error(errno).context(fmt::format("failed to inspect {}", shown_path(dir)));
  }
  if (S_ISLNK(st.st_mode)) throw error_msg(fmt::format("eval artifact path must not be a symlink: {}", shown_path(dir)));
  if (!S_ISDIR(st.st_mode)) throw error_msg(fmt::format("eval artifact path is not a directory: {}", shown_path(dir)));

  const fs::path project = dir / "project";
  if (::lstat(project.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    throw io_error(errno).context(fmt::format("failed to inspect {}", shown_path(project)));
  }
  // lstat does not follow links, so a symlinked or non-directory project entry is a no here, not
  // an error.
  if (!S_ISDIR(st.st_mode)) return false;

  const fs::path stamp = project / compile::kBuildStampName;
  const fs::path app_config = project / "tessarine.json";
  const fs::path archive = dir / "project.tar.gz";
  const fs::path manifest_path = dir / kEvalManifestName;
  for (const auto& required : {stamp, app_config, archive, manifest_path}) {
    if (!is_regular_file_checked(required)) return false;
  }

  std::string stamp_text;
  try {
    stamp_text = read_file_prefix(stamp, compile::kBuildStampText.size() + 1);
  } catch (const Error& e) {
    const auto* io = e.find<IoError>();
    // A stamp that vanished after the regular-file check is a no; any other read failure throws.
    if (io && io->kind() == IoKind::NotFound) return false;
    throw Error(e).context(fmt::format("failed to read build marker {}", shown_path(stamp)));
  }
  // The read stops one byte past the expected text, so trailing content makes the stamp differ.
  if (stamp_text != compile::kBuildStampText) return false;

  auto stored = parse_or_none(with_context(fmt::format("failed to read {}", shown_path(manifest_path)),
                                           [&] { return read_bounded(manifest_path, kMaxManifestBytes); }));
  if (!stored) return false;

  // The tree hash is recomputed from the artifact's compiled tree instead of taken from the
  // manifest, so a tree edited after the build is not reused.
  inputs.tree_hash = tree_digest(project);
  inputs.graph = compile::agent_name_of_project(layout, compile::extractor_python(layout, env));
  if (!same_json(*stored, expected_eval_manifest(inputs))) return false;

  auto config = parse_or_none(with_context(fmt::format("failed to read {}", shown_path(app_config)),
                                           [&] { return read_bounded(app_config, kMaxAppConfigBytes); }));
  // For example, with graph "support", the config must map graphs.support to exactly
  // "./_vyr_eval_entry.ts:agent" for TypeScript.
  const std::string want = layout.language == compile::ProjectLanguage::Python ? "./_vyr_eval_entry.py:agent"
                                                                               : "./_vyr_eval_entry.ts:agent";
  if (!config || !config->is_object()) return false;
  auto graphs = config->find("graphs");
  if (graphs == config->end() || !graphs->is_object()) return false;
  auto graph = graphs->find(inputs.graph);
  if (graph == graphs->end() || *graph != want) return false;

  // Last because it reads and inflates the whole archive.
  return archive_is_whole(archive);
}

}  // namespace vyr::eval
