// Keeps an agent's Quirehold repo in step with the project's `instructions.md` and `skills/`.
//
// The repo can be edited outside the project, so every sync records in the repo itself
// (".vyr/deploy-manifest.json") a content hash per section of what it last wrote. The next sync
// compares, per section, that recorded hash, the repo's content and the local content: a
// section that Quirehold changed since and that does not already equal the local copy is a
// conflict, which a strategy, a question or an error resolves. Files under "memories/" are
// never deleted.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "args/value_enums.hpp"
#include "cli_output/prompter.hpp"
#include "compile/project_layout.hpp"
#include "quillmere/quirehold.hpp"
#include "terminal.hpp"
#include "util/json.hpp"

namespace vyr::deploy {

inline constexpr std::string_view kDeployManifestPath = ".vyr/deploy-manifest.json";

// Repo path to text, ordered by path.
using ContextFiles = std::map<std::string, std::string>;

// "fnv1a128:" and 32 hexadecimal digits of the 128-bit FNV-1a hash of one (path, text) entry,
// each written as its 64-bit big-endian byte length followed by its bytes.
std::string hash_context_file(std::string_view path, std::string_view text);
// The same over every entry in path order; none for no entries.
std::optional<std::string> hash_context_files(const ContextFiles& entries);

// The hashes a sync last wrote; none is JSON null.
struct DeployManifest {
  std::optional<std::string> instructions;
  std::optional<std::string> skills;
  bool operator==(const DeployManifest&) const = default;
};

// Compact JSON, `instructions` first, both keys always present, then one line break.
std::string deploy_manifest_text(const DeployManifest& manifest);
// A missing key is null; other keys are ignored. Throws Error for text that is not a JSON
// object whose two keys are strings or null.
DeployManifest parse_deploy_manifest(std::string_view text);

// What the repo holds: its head commit and every file entry ({"content": text, ...}) by path.
struct QuireholdDirectory {
  std::optional<std::string> commit_hash;
  std::map<std::string, Json> files;
};

// GET "{prefix}/repos/-/{handle}/directories": none on 404, the ApiError of another non-2xx
// answer, or the Error of an answer without a usable `files` member or with files but no
// commit hash.
std::optional<QuireholdDirectory> read_quirehold_directory(const quillmere::QuireholdClient& client,
                                                           std::string_view handle);

struct RemoteContextState {
  std::optional<std::string> manifest_text;
  std::optional<DeployManifest> manifest;
  std::optional<std::string> instructions_hash;
  std::optional<std::string> skills_hash;
  bool operator==(const RemoteContextState&) const = default;
};

// Throws Error for a manifest, instructions or skill file that is not text, and for an invalid
// manifest.
RemoteContextState remote_context_state(const std::map<std::string, Json>& files);

// Files larger than this are refused instead of read.
inline constexpr std::size_t kMaxContextFileBytes = 4 * 1024 * 1024;

// The file's text. Only a regular file is read: a symbolic link, FIFO, device or directory at
// `path` is refused without being opened (nor followed). Throws "Quirehold only accepts UTF-8
// text files; failed to read {path}" (with the cause) for a path that is missing, not a regular
// file, cannot be read, is over kMaxContextFileBytes or is not UTF-8.
std::string read_context_text_file(const std::filesystem::path& path);

// The project's context: "instructions.md" and every file under "skills/" of the agent
// directory (Python caches and junk files skipped, and so are the files env_files.hpp withholds:
// entries named ".env"/".env.*" and the files the project's or the skills' env links lead to,
// none of them read). Otherwise only what is absent is left out: an `instructions.md` or an
// entry under `skills/` that is not a regular file (a link, a FIFO) is the reading error naming
// it, and so is a `skills` that is not a directory. Throws the reading errors, and an Error when
// `skills/` holds more than `max_files` files.
ContextFiles read_local_context(const compile::ProjectLayout& layout, std::size_t max_files = 10000);

// Adds {"type": "file", "content": text} under `path` to `changes` unless the repo already
// holds exactly that text there.
void stage_changed_file(const std::map<std::string, Json>& repo_files, std::map<std::string, Json>& changes,
                        const std::string& path, const std::string& text);

struct QuireholdSyncResult {
  std::string repo_handle;
  // Files under "memories/" in the repo while the project declares no memory (else 0).
  std::size_t memory_files_not_mounted = 0;
  // The deployed context has skills: the repo's when the skills section was kept, else the
  // project's.
  bool has_skills = false;
  bool committed = false;
  // The agent directory holds `memories/`.
  bool local_memories_present = false;
};

struct QuireholdSyncInputs {
  const Terminal& terminal;
  cli_output::Prompter& prompter;
  const quillmere::QuireholdClient& client;
  const compile::ProjectLayout& layout;
  // The repo's handle: the deployment name.
  std::string repo_handle;
  // The project declares the agent memory layer.
  bool declares_memory = false;
  // None: ask on a terminal, fail elsewhere.
  std::optional<args::ContextStrategy> strategy;
};

// The sync, under two spinners ("Checking Quirehold context '{}'", then "Syncing Quirehold
// context '{}'"): creates the repo when absent, reads both sides, resolves conflicts, then
// makes at most one commit (parented on the commit it read, so concurrent edits fail it).
// Throws every Error of the requests, the reading and the prompts; a declined or cancelled
// question is the prompt's interruption.
QuireholdSyncResult sync_quirehold_context(const QuireholdSyncInputs& in);

}  // namespace vyr::deploy
