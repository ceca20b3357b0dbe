// What a deployment runs, produced and handed over. The source path archives the build
// directory, uploads it to a signed URL and triggers a remote build on the deployment; the image
// path (self-hosted platforms) builds the image with the Tessarine CLI, pushes it with docker and
// pins it by its digest. Every step runs under a spinner and ends the deploy on failure; nothing
// is retried or cleaned up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "compile/project_layout.hpp"
#include "deploy/deploy_secrets.hpp"
#include "deploy/push_target.hpp"
#include "http_client_builder.hpp"
#include "quillmere/platform_client.hpp"
#include "terminal.hpp"
#include "util/environment.hpp"
#include "util/unique_fd.hpp"

namespace vyr::deploy {

// 200 MiB: the most the platform accepts for a source archive.
inline constexpr std::uint64_t kMaxSourceArchiveBytes = 209'715'200;

// The source archive: an unnamed temporary file (mode 0600, no name in any directory, freed
// with its descriptor however the run ends) and its size in bytes.
struct SourceArchive {
  UniqueFd file;
  std::uint64_t size = 0;
};

// The gzip-compressed tar of the build directory's regular files, named by their "/"-separated
// path in it, in byte order of the names; symbolic links are never followed nor stored, and the
// top-level ".vyr-emit-venv", ".vyr-emit-site" and "node_modules" are left out. Streamed into an
// unnamed file in `temp_dir` up to `max_bytes` and past that only counted, so memory stays small
// and constant whatever the tree holds. `cancelled`, when given, is asked as the archive grows;
// once it answers true the archive ends with interrupted_error(). Throws Error: no
// tessarine.json, a file that cannot be archived, a temporary file that cannot be made or
// written, or an archive over `max_bytes` ("source archive is {} MB, which exceeds the 200 MB
// limit").
SourceArchive build_source_archive(const std::filesystem::path& build_dir, const std::filesystem::path& temp_dir,
                                   std::uint64_t max_bytes = kMaxSourceArchiveBytes,
                                   const std::function<bool()>& cancelled = {});

// build_source_archive under the spinner "Creating source archive".
SourceArchive create_source_archive(const Terminal& terminal, const std::filesystem::path& build_dir,
                                    const std::filesystem::path& temp_dir,
                                    std::uint64_t max_bytes = kMaxSourceArchiveBytes,
                                    const std::function<bool()>& cancelled = {});

struct UploadTarget {
  std::string upload_url;
  std::string object_path;
};

// POST "/v2/deployments/{id}/upload-url" on the deployment-host API.
UploadTarget request_upload_url(const quillmere::PlatformClient& client, std::string_view deployment_id);

// PUT of the archive, streamed from its file, to the signed URL on a fresh client without a
// time-out of its own. Throws Error "source upload failed" over a transport error, or "source
// upload failed with status {}: {body}".
// `should_cancel` ends the upload early (interrupted_error()).
void upload_source(HttpClientFactory& http, const std::string& upload_url, const SourceArchive& archive,
                   const std::function<bool()>& should_cancel = {});

// The remote build request body.
Json remote_build_body(std::string_view object_path, const std::vector<DeploySecret>& secrets);

// The source steps once the deployment id is known: upload URL, upload of the archive (its file
// is closed once sent), and the remote build PATCH. Returns the deployment object that the PATCH
// answered.
struct SourceSteps {
  const Terminal& terminal;
  const quillmere::PlatformClient& client;
  HttpClientFactory& http;
  // Cuts the upload when it returns true.
  std::function<bool()> should_cancel{};
};
Json run_source_steps(const SourceSteps& steps, SourceArchive archive, std::string_view deployment_id,
                      const std::vector<DeploySecret>& secrets);

// A tool the image path runs: the program ("npx" and "uv" through the toolchain's names, any
// other as given) and its arguments.
struct ImageToolCommand {
  std::string program;
  std::vector<std::string> args;
};

// Runs the command in `cwd` with captured output and returns its standard output. Throws Error
// "failed to {action}: could not run {program}" over the start error, or "failed to {action}:
// {the bounded tail of its standard error (output_excerpt)}" when it exits unsuccessfully.
std::string run_image_tool(const ImageToolCommand& command, const std::filesystem::path& cwd, std::string_view action,
                           const Environment& env);

// The command that builds the image for the project's language.
ImageToolCommand image_build_command(compile::ProjectLanguage language, const std::string& image);

// The pinned reference: the first RepoDigests entry that starts with "{repository}@sha256:" and
// carries exactly 64 hexadecimal digits. Throws Error "docker returned an invalid image digest
// list", "pushed image did not resolve to an immutable sha256 digest" or "pushed image has no
// digest for {repository}".
std::string pin_image_digest(std::string_view repo_digests_json, std::string_view repository);

// Builds, pushes and pins under one spinner; all three commands run in the build directory.
std::string build_and_push_image(const Terminal& terminal, const Environment& env, compile::ProjectLanguage language,
                                 const PushTarget& target, const std::filesystem::path& build_dir);

}  // namespace vyr::deploy
