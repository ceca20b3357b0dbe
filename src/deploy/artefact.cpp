/*
 * Produces what a deployment runs and hands it to the platform. The source path streams the build
 * tree through a tar writer and gzip into an unnamed temporary file, uploads that file to a signed
 * URL by positioned reads, then sends the PATCH that starts the remote build with the uploaded
 * object path. The image path runs the language's image build, docker push and docker image
 * inspect as child processes in the build directory, then picks the digest reference for the
 * target repository. Each public step runs inside its own spinner, and the upload needs the
 * UploadTarget from request_upload_url first.
 */
#include "deploy/artefact.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "cli_output/spinner.hpp"
#include "deploy/spinner_step.hpp"
#include "quillmere/deployments.hpp"
#include "quillmere/path_segment.hpp"
#include "quillmere/quirehold.hpp"
#include "toolchain.hpp"
#include "util/deflate_stream.hpp"
#include "util/file_io.hpp"
#include "util/tar_writer.hpp"
#include "util/server_text.hpp"
#include "util/temp_file.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vyr::deploy {

namespace fs = std::filesystem;

namespace {

constexpr int kGzipLevel = 6;
constexpr std::string_view kDigestMarker = "@sha256:";

// Top-level entries of the build directory that belong to the local tool chain, not the app.
bool is_local_only_top_entry(std::string_view relative) {
  // Only the first path component is compared, so "node_modules/x/y" is left out but
  // "app/node_modules" is kept.
  std::string_view first = relative.substr(0, relative.find('/'));
  return first == ".vyr-emit-venv" || first == ".vyr-emit-site" || first == "node_modules";
}

std::string deployment_path(std::string_view deployment_id) {
  return "/v2/deployments/" + quillmere::encode_path_segment(deployment_id);
}

// Output of a tool shown in an error: its bounded tail (output_excerpt), lenient UTF-8, no
// control characters.
std::string shown_tool_output(std::string_view text, bool cut_before) {
  return escape_control_chars(utf8_lossy(output_excerpt(text, cut_before)), LineBreaks::Keep);
}

}  // namespace

SourceArchive build_source_archive(const fs::path& build_dir, const fs::path& temp_dir, std::uint64_t max_bytes,
                                   const std::function<bool()>& cancelled) {
  struct stat st {};
  // lstat, so a symbolic link named tessarine.json does not count as the configuration file.
  if (::lstat((build_dir / "tessarine.json").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw error_msg(fmt::format("compiled build at {} is missing tessarine.json", build_dir.string()));
  }
  SourceArchive archive{open_unnamed_temp_file(temp_dir), 0};
  // Past the limit the archive is only counted: its true size goes into the error.
  auto to_file = [&](std::string_view bytes) {
    // Because `archive.size` grows even for skipped chunks, the first chunk that would pass
    // `max_bytes` stops all later writes: with a limit of 100 and chunks of 60 and 50, only the 60
    // are written and the size becomes 110.
    if (archive.size + bytes.size() <= max_bytes) {
      if (int e = write_all(archive.file.get(), bytes)) {
        throw io_error(e).context(fmt::format("failed to write the archive to a temporary file in {}", shown_path(temp_dir)));
      }
    }
    archive.size += bytes.size();
  };
  {
    DeflateWriter gzip(DeflateFormat::Gzip, kGzipLevel, to_file);
    // Data flows tar, then the cancellation check, then gzip, then `to_file`, so cancellation is
    // asked once per tar output chunk.
    TarWriter tar([&](std::string_view bytes) {
      if (cancelled && cancelled()) throw interrupted_error();
      gzip.write(bytes);
    });
    TarTreeOptions options;
    options.directories = TarTreeOptions::Directories::Omit;
    options.links = TarTreeOptions::Links::Omit;
    options.special_files = TarTreeOptions::SpecialFiles::Omit;
    // One build gives one archive: owners and times would make it differ from run to run.
    options.metadata = TarTreeOptions::Metadata::Zeroed;
    options.include = [](std::string_view relative, bool) { return !is_local_only_top_entry(relative); };
    with_context("failed to walk build directory", [&] { tar.add_tree(build_dir, "", options); });
    with_context("failed to finalize tar archive", [&] { tar.finish(); });
    // The gzip trailer is written only by finish, so the counted size is final only after this
    // call.
    with_context("failed to gzip archive", [&] { gzip.finish(); });
  }
  if (archive.size > max_bytes) {
    // MB here is 1048576 bytes: 230686720 bytes are shown as 220.0 MB.
    throw error_msg(fmt::format("source archive is {:.1f} MB, which exceeds the 200 MB limit",
                                static_cast<double>(archive.size) / 1048576.0));
  }
  return archive;
}

SourceArchive create_source_archive(const Terminal& terminal, const fs::path& build_dir, const fs::path& temp_dir,
                                    std::uint64_t max_bytes, const std::function<bool()>& cancelled) {
  cli_output::Spinner spinner(terminal, "Creating source archive");
  SourceArchive archive = finish_spinner_step(spinner, "Could not archive the build", [&] {
    return build_source_archive(build_dir, temp_dir, max_bytes, cancelled);
  });
  // KB is 1024 bytes: a 51200-byte archive is shown as "50.0 KB".
  spinner.succeed(fmt::format("Archived build ({:.1f} KB)", static_cast<double>(archive.size) / 1024.0));
  return archive;
}

UploadTarget request_upload_url(const quillmere::PlatformClient& client, std::string_view deployment_id) {
  Json answer = quillmere::platform_request(client, client.host_url, http::Method::Post,
                                            deployment_path(deployment_id) + "/upload-url");
  // Both fields must be present strings; "upload URL" labels the error for either one.
  return {quillmere::required_json_string(answer, "upload_url", "upload URL"),
          quillmere::required_json_string(answer, "object_path", "upload URL")};
}

void upload_source(HttpClientFactory& http_factory, const std::string& upload_url, const SourceArchive& archive,
                   const std::function<bool()>& should_cancel) {
  // No time-out is passed, so a slow upload of a large archive is not cut by the client; only
  // `should_cancel` ends it early.
  http::Client client = with_context("failed to build upload client", [&] { return http_factory.build(std::nullopt); });
  http::Request request;
  request.method = http::Method::Put;
  request.url = upload_url;
  // The range header makes the storage side refuse a body outside 0 to 209715200 bytes, the same
  // bound as kMaxSourceArchiveBytes.
  request.headers = {{"Content-Type", "application/gzip"},
                     {"Content-Length", std::to_string(archive.size)},
                     {"X-Goog-Content-Length-Range", "0,209715200"}};
  // Read from the archive's file as it is sent: positioned reads, so the send starts at its
  // first byte and ends at the size counted, whatever the descriptor's offset.
  std::uint64_t sent = 0;
  const int fd = archive.file.get();
  const std::uint64_t size = archive.size;
  // The body callback fills at most `capacity` bytes per call from offset `sent`: with a size of
  // 100000 and a capacity of 65536 it returns 65536, then 34464, then 0 to end the body. A short
  // pread is returned as is and the next call continues from the new offset.
  request.upload = http::UploadBody{size, [fd, size, &sent](char* buffer, std::size_t capacity) -> std::size_t {
                                      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, size - sent));
                                      if (want == 0) return 0;
                                      for (;;) {
                                        ssize_t n = ::pread(fd, buffer, want, static_cast<off_t>(sent));
                                        if (n < 0 && errno == EINTR) continue;
                                        if (n < 0) throw io_error(errno).context("failed to read the source archive");
                                        // A zero read before `size` bytes means the file is
                                        // shorter than the count, and the upload is ended with an
                                        // error instead of sending a short body.
                                        if (n == 0) throw error_msg("the source archive ended before its size");
                                        sent += static_cast<std::uint64_t>(n);
                                        return static_cast<std::size_t>(n);
                                      }
                                    }};
  request.should_cancel = should_cancel;
  http::Response answer = with_context("source upload failed", [&] { return client.send(request); });
  // Any status outside 200 to 299 fails, and the server's text is included through
  // shown_server_text.
  if (answer.status < 200 || answer.status > 299) {
    throw error_msg(fmt::format("source upload failed with status {}: {}", answer.status,
                                shown_server_text(answer.body)));
  }
}

Json remote_build_body(std::string_view object_path, const std::vector<DeploySecret>& secrets) {
  Json body = Json::object();
  body["revision_source"] = "internal_source";
  body["source_revision_config"] = Json{{"source_tarball_path", object_path}, {"tessarine_config_path", "tessarine.json"}};
  body["managed_cindral"] = true;
  body["secrets"] = quillmere::secrets_to_json(secrets);
  return body;
}

// The archive is taken by value, so this function owns the descriptor and closes it once the
// upload is done.
Json run_source_steps(const SourceSteps& steps, SourceArchive archive, std::string_view deployment_id,
                      const std::vector<DeploySecret>& secrets) {
  using cli_output::Spinner;
  // Declared outside the first spinner block so the URL and object path outlive that spinner and
  // reach the upload and the PATCH.
  UploadTarget target;
  {
    Spinner spinner(steps.terminal, "Requesting upload URL");
    target = finish_spinner_step(spinner, "Could not request an upload URL",
                                 [&] { return request_upload_url(steps.client, deployment_id); });
    spinner.succeed("Received upload URL");
  }
  {
    Spinner spinner(steps.terminal, "Uploading source");
    finish_spinner_step(spinner, "Could not upload the source",
                        [&] { upload_source(steps.http, target.upload_url, archive, steps.should_cancel); });
    spinner.succeed("Uploaded source");
  }
  // Closing the descriptor frees the unnamed temporary file before the remote build request, whose
  // wait no longer needs it.
  archive.file.reset();
  Spinner spinner(steps.terminal, "Triggering remote build");
  Json answer = finish_spinner_step(spinner, "Could not trigger the remote build", [&] {
    return quillmere::platform_request(steps.client, steps.client.host_url, http::Method::Patch,
                                       deployment_path(deployment_id), {},
                                       remote_build_body(target.object_path, secrets));
  });
  spinner.succeed("Remote build triggered");
  return answer;
}

std::string run_image_tool(const ImageToolCommand& command, const fs::path& cwd, std::string_view action,
                           const Environment& env) {
  ChildCommand child;
  // npx and uv come from the toolchain helpers, which supply the program and environment; the
  // arguments and directory set below apply to every branch.
  if (command.program == "npx") {
    child = npx_command(env);
  } else if (command.program == "uv") {
    child = uv_command(env);
  } else {
    child.program = command.program;
    child.env = env;
  }
  child.args = command.args;
  child.cwd = cwd;
  // An image build can say a great deal on standard error, which only a failure shows.
  child.stderr_kept = OutputKept::Tail;
  ChildResult result;
  try {
    result = run_captured(child);
  } catch (Error& e) {
    // A failure to start the process keeps its own error under the action and program name.
    throw std::move(e).context(fmt::format("failed to {}: could not run {}", action, command.program));
  }
  // Only standard error's kept tail is shown, made printable by shown_tool_output; standard output
  // is discarded on failure.
  if (!result.success()) throw error_msg(fmt::format("failed to {}: {}", action, shown_tool_output(result.err, result.err_cut)));
  return std::move(result.out);
}

ImageToolCommand image_build_command(compile::ProjectLanguage language, const std::string& image) {
  ImageToolCommand command;
  if (language == compile::ProjectLanguage::Python) {
    // Both branches pin a minimum version of the Tessarine CLI, so the build tool stays compatible
    // with the emitted build.
    command = {"uv", {"run", "--no-project", "--with", "tessarine-cli[inmem]>=0.4.36", "tessarine", "build", "-t", image}};
  } else {
    command = {"npx", {"--yes", "@orvane/tessarine-cli@^1.5.1", "build", "-t", image}};
  }
#if !defined(__x86_64__)
  // The platform runs x86-64 images; a build on another machine must say so.
  command.args.insert(command.args.end(), {"--platform", "linux/amd64"});
#endif
  return command;
}

// Entries for other repositories are skipped, but the first entry starting with
// "{repository}@sha256:" is final: if it is malformed the call throws instead of trying later
// entries.
std::string pin_image_digest(std::string_view repo_digests_json, std::string_view repository) {
  std::vector<std::string> digests;
  try {
    Json list = parse_json(repo_digests_json);
    if (!list.is_array()) throw error_msg("expected a JSON array of strings");
    for (const auto& item : list) {
      if (!item.is_string()) throw error_msg("expected a JSON array of strings");
      digests.push_back(item.get<std::string>());
    }
  } catch (Error& e) {
    throw std::move(e).context("docker returned an invalid image digest list");
  }
  const std::string start = std::string(repository) + std::string(kDigestMarker);
  for (const auto& entry : digests) {
    if (!entry.starts_with(start)) continue;
    auto at = entry.find(kDigestMarker);
    std::string_view before = std::string_view(entry).substr(0, at);
    std::string_view hex = std::string_view(entry).substr(at + kDigestMarker.size());
    // Exactly 64 characters, each accepted by hex_digit_value, as a sha256 digest in hexadecimal.
    bool hex_ok = hex.size() == 64 && std::all_of(hex.begin(), hex.end(), [](char c) { return hex_digit_value(c) >= 0; });
    // `before` is the text ahead of the first "@sha256:"; it must be non-empty and contain no '@',
    // so an empty repository, whose prefix is just "@sha256:", is refused.
    if (before.empty() || before.find('@') != std::string_view::npos || !hex_ok) {
      throw error_msg("pushed image did not resolve to an immutable sha256 digest");
    }
    return entry;
  }
  throw error_msg(fmt::format("pushed image has no digest for {}", repository));
}

std::string build_and_push_image(const Terminal& terminal, const Environment& env, compile::ProjectLanguage language,
                                 const PushTarget& target, const fs::path& build_dir) {
  cli_output::Spinner spinner(terminal, "Building and pushing deployment image");
  std::string pinned = finish_spinner_step(spinner, "Could not build and push the deployment image", [&] {
    // The outputs of the build and the push are discarded; only the inspect output, a JSON list of
    // RepoDigests, is used.
    run_image_tool(image_build_command(language, target.image), build_dir, "build the deployment image", env);
    run_image_tool({"docker", {"push", target.image}}, build_dir, "push the deployment image", env);
    std::string digests = run_image_tool({"docker", {"image", "inspect", "--format", "{{json .RepoDigests}}", target.image}},
                                         build_dir, "inspect the pushed deployment image", env);
    return pin_image_digest(digests, target.repository);
  });
  spinner.succeed("Built and pushed deployment image");
  return pinned;
}

}  // namespace vyr::deploy
