// The staged environment of the dev build, `<project>/.vyr/dev/.env`: a mirror of the project's
// own env file plus the values local development needs (generated secrets, public and channel
// URLs, assistant id, default tracing project). Every write replaces the file with a temporary
// file renamed over it (quillmere::EnvFile: a new file is 0600, an existing one keeps its mode),
// and quotes values so that "#", quotes and line breaks survive.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "dev/dev_server.hpp"
#include "quillmere/env_file_update.hpp"
#include "util/environment.hpp"

namespace vyr::dev {

// Why the environment is staged: a start or a code rebuild keeps the secrets the staging
// generated; a restage after a change to the project's env files makes them anew when the
// project has no env file to carry them.
enum class StageReason { Start, CodeRebuild, EnvRestage };

// `<root>/.env` when it is there, else `<root>/.env.local` when that is; none otherwise.
std::optional<std::filesystem::path> mirrored_env_file(const std::filesystem::path& root);

// Mirrors the project env file into `<dev build dir>/.env` (a byte copy the first time) and
// writes VYR_CHANNEL_API_URL, all edits of a restage in one write. The staged file reads as the
// project's file plus vyr's own values: where the edits of a restage would read otherwise, it
// starts again from the project's file. Throws "failed to copy {} to {}" or the writer's error.
void stage_dev_env(const std::filesystem::path& root, const std::filesystem::path& dev_build_dir,
                   const std::string& agent_name, const std::string& local_url, const Environment& env,
                   StageReason reason = StageReason::Start);

// How the staged file is written: vyr's own copy, made anew by every write.
inline constexpr quillmere::EnvFileRole kStagedFile = quillmere::EnvFileRole::VyrsCopy;

// Drops every assignment of `key` (all the lines of a value over several); nothing is written
// when none assigns it. A file that is missing, cannot be read or must not be rewritten (see
// quillmere::EnvFile) is left alone. Throws "failed to write {}".
void remove_env_var(const std::filesystem::path& path, const std::string& key,
                    quillmere::EnvFileRole role = quillmere::EnvFileRole::Users);

// Whether a staged API key came from the local sign-in cache (and so survives restaging).
bool keeps_session_key(const std::filesystem::path& root, const std::string& key, const std::string& value,
                       const Environment& env);

// QUILLMERE_PROJECT = "{agent}-local" unless a project name is staged.
void stage_default_project_name(const std::filesystem::path& dev_build_dir, const std::string& agent_name);

// A generated VYR_HANDOFF_SECRET unless one is staged.
void ensure_handoff_secret(const std::filesystem::path& dev_build_dir);

// The shell's VYR_INGRESS_SECRET, else the staged one, else none when an API key is at hand,
// else a generated one. True when it generated one.
bool ensure_ingress_secret(const std::filesystem::path& dev_build_dir, const Environment& env);

// The shell's VYR_PUBLIC_API_URL, else the staged one, else the server's local URL. True when it
// wrote the local URL.
bool ensure_public_api_url(const std::filesystem::path& dev_build_dir, const DevServerOptions& options,
                           const Environment& env);

// VYR_ASSISTANT_ID = the agent name.
void stage_assistant_id(const std::filesystem::path& dev_build_dir, const std::string& agent_name);

// Two random UUIDs as 64 lower-case hexadecimal digits.
std::string generate_handoff_secret();

}  // namespace vyr::dev
