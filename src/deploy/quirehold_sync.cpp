/*
 * Brings an agent's Quirehold repo in line with the project's instructions.md and skills/ in two
 * spinner steps that share state. The first step makes sure the repo exists and reads the local
 * context through read_local_context, walk_skills, read_skills and read_context_text_file. It also
 * reads the remote directory and hashes both sides with Fnv1a128. Between the steps, conflicts
 * against the manifest recorded in the repo are resolved by a strategy, a prompt or an error. The
 * second step stages edits, deletions, a memory seed and a new manifest into one commit parented
 * on the commit read in the first step; with nothing to change, it re-reads the repo to confirm
 * nothing moved.
 */
#include "deploy/quirehold_sync.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "cli_output/log_lines.hpp"
#include "cli_output/spinner.hpp"
#include "compile/build_dir.hpp"
#include "compile/env_files.hpp"
#include "compile/module_paths.hpp"
#include "deploy/spinner_step.hpp"
#include "quillmere/api_error.hpp"
#include "quillmere/path_segment.hpp"
#include "util/dir_listing.hpp"
#include "util/file_io.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

namespace vyr::deploy {
namespace {

using quillmere::QuireholdClient;
using Files = std::map<std::string, Json>;

// Repo paths. The two prefixes end in "/" so that a lower_bound scan of a path-ordered map stays
// inside that directory; kSharedMemory is only read, as the seed text for kAgentMemory.
constexpr std::string_view kInstructions = "instructions.md";
constexpr std::string_view kSkillsPrefix = "skills/";
constexpr std::string_view kMemoriesPrefix = "memories/";
constexpr std::string_view kAgentMemory = "memories/agent/AGENTS.md";
constexpr std::string_view kSharedMemory = "memories/AGENTS.md";

// substr clamps to the text's length, so a text shorter than the prefix simply compares unequal
// instead of throwing.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// 128-bit FNV-1a: each byte is XORed into the state, then the state is multiplied by the prime.
// Unsigned __int128 arithmetic wraps, which gives the modulo 2^128 the hash needs.
class Fnv1a128 {
 public:
  void bytes(std::string_view data) {
    for (unsigned char c : data) {
      m_hash ^= c;
      m_hash *= kPrime;
    }
  }
  // Writes n as 8 big-endian bytes by filling from the last index down. For example, n = 258
  // becomes 00 00 00 00 00 00 01 02.
  void length(std::size_t n) {
    std::string be(8, '\0');
    for (int i = 7; i >= 0; --i) {
      be[i] = static_cast<char>(n & 0xff);
      n >>= 8;
    }
    bytes(be);
  }
  // The length prefixes keep entry boundaries unambiguous: ("ab", "c") and ("a", "bc") feed
  // different bytes even though their concatenations match.
  void entry(std::string_view path, std::string_view text) {
    length(path.size());
    bytes(path);
    length(text.size());
    bytes(text);
  }
  // High half first, each half zero-padded to 16 digits, so the result is the prefix plus exactly
  // 32 hex digits whatever the value.
  std::string hex() const {
    auto high = static_cast<std::uint64_t>(m_hash >> 64);
    auto low = static_cast<std::uint64_t>(m_hash);
    return fmt::format("fnv1a128:{:016x}{:016x}", high, low);
  }

 private:
  using U128 = unsigned __int128;
  static constexpr U128 kOffset = (U128{0x6c62272e07bb0142ULL} << 64) | U128{0x62b821756295c58dULL};
  static constexpr U128 kPrime = (U128{1} << 88) | U128{0x13b};
  U128 m_hash = kOffset;
};

// None for an entry that is not an object or whose "content" is missing or not a string. Callers
// treat that as "not a text file" or as differing from any local text.
std::optional<std::string> text_content(const Json& entry) {
  if (entry.is_object()) {
    auto it = entry.find("content");
    if (it != entry.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

std::string directory_path(const QuireholdClient& client, std::string_view handle) {
  return fmt::format("{}/repos/-/{}/directories", client.path_prefix, quillmere::encode_path_segment(handle));
}

// Any status outside 200..299 becomes the API error built from the body; only a 2xx body is
// decoded, with `what` naming it in decode errors.
Json decoded_answer(const quillmere::PlatformAnswer& answer, std::string_view what) {
  if (answer.status < 200 || answer.status > 299) throw quillmere::api_error_from_body(answer.status, answer.body);
  return quillmere::decode_json_body(answer.body, what);
}

// Creates the repo only when the probe reports it Absent; any other state returns at once.
void ensure_repo(const QuireholdClient& client, std::string_view handle) {
  if (quillmere::probe_quirehold_repo(client, handle) != quillmere::QuireholdRepoState::Absent) return;
  // The managed tag always comes first; a copy of it among the client's tags is skipped, so it
  // appears once.
  Json tags = Json::array({std::string(quillmere::kManagedRepoTag)});
  for (const auto& tag : client.repo_tags) {
    if (tag != quillmere::kManagedRepoTag) tags.push_back(tag);
  }
  Json body = {{"repo_handle", std::string(handle)},
               {"repo_type", "agent"},
               {"is_public", false},
               {"description", "Managed Cindrals deployed context"},
               {"tags", tags}};
  auto answer = quillmere::quirehold_request(client, http::Method::Post, "/api/v1/repos", body);
  // 409 counts as success: a repo created by someone else between the probe and this POST is as
  // good as one created here.
  if (answer.status == 409 || (answer.status >= 200 && answer.status <= 299)) return;
  throw quillmere::api_error_from_body(answer.status, answer.body);
}

// Callers pass at least one true flag; with both false it would still say "skills/".
std::string conflict_names(bool instructions, bool skills) {
  if (instructions && skills) return "instructions.md and skills/";
  return instructions ? "instructions.md" : "skills/";
}

Error changed_during_deploy(std::string_view handle) {
  return error_msg(fmt::format("Quirehold repo '{}' changed during deploy; rerun `vyr deploy` to retry",
                               escape_control_chars(handle)));
}

// What a kind of entry is called in the error that refuses it.
std::string_view kind_name(std::filesystem::file_type type) {
  switch (type) {
    case std::filesystem::file_type::regular: return "a regular file";
    case std::filesystem::file_type::directory: return "a directory";
    case std::filesystem::file_type::symlink: return "a symbolic link";
    case std::filesystem::file_type::fifo: return "a FIFO";
    case std::filesystem::file_type::socket: return "a socket";
    case std::filesystem::file_type::block:
    case std::filesystem::file_type::character: return "a device";
    default: return "of an unknown kind";
  }
}

std::filesystem::file_type type_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return std::filesystem::file_type::regular;
  if (S_ISDIR(mode)) return std::filesystem::file_type::directory;
  if (S_ISLNK(mode)) return std::filesystem::file_type::symlink;
  if (S_ISFIFO(mode)) return std::filesystem::file_type::fifo;
  if (S_ISSOCK(mode)) return std::filesystem::file_type::socket;
  if (S_ISBLK(mode)) return std::filesystem::file_type::block;
  if (S_ISCHR(mode)) return std::filesystem::file_type::character;
  return std::filesystem::file_type::unknown;
}

// The kind of entry at `path` itself (a link is not followed, nothing is opened); not_found
// when there is none. Throws the look-up's io_error.
std::filesystem::file_type entry_type(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return type_of_mode(st.st_mode);
  if (errno == ENOENT) return std::filesystem::file_type::not_found;
  throw io_error(errno);
}

// For example, a link in place of instructions.md gives "it is a symbolic link, not a regular
// file".
Error not_a(std::string_view wanted, std::filesystem::file_type found) {
  return error_msg(fmt::format("it is {}, not {}", kind_name(found), wanted));
}

// What a walk of `skills/` found, before any file is read.
struct FoundSkills {
  // One walked entry. `path` is on disk, `rel` is the repo key, and `type` is kept so non-regular
  // entries can be refused when read, not silently dropped.
  struct Entry {
    std::filesystem::path path;
    std::string rel;  // the repo path, "skills/..."
    std::filesystem::file_type type;
  };
  std::vector<Entry> entries;  // every entry but directories, junk and env-named ones
  // Env-named entries that are symbolic links; their targets are withheld later, and env-named
  // regular files are just skipped.
  std::vector<std::filesystem::path> env_links;
};

Error too_many_skill_files(std::size_t max_files) {
  return error_msg(
      fmt::format("skills/ holds more than {} files; Quirehold context is limited to that many", max_files));
}

// Lists `dir` into `found`. The list stays bounded: once it holds more files than `max_files`
// even if each link met so far and each of the project's `project_targets` withheld one, skills/
// holds too many.
void walk_skills(const std::filesystem::path& dir, const std::string& rel, FoundSkills& found, std::size_t max_files,
                 std::size_t project_targets, int depth) {
  // Bounds the recursion: more than 64 directory levels below skills/ ends the walk with an error.
  if (depth > 64) throw error_msg(fmt::format("{} is nested too deeply", shown_path(dir)));
  // The listing is collected first and handled after list_directory returns, so recursion and
  // errors raised per entry run outside the listing callback.
  std::vector<std::pair<std::string, std::filesystem::file_type>> entries;
  int err = list_directory(dir.string(), [&](const ListedEntry& e) {
    // Gone since it was listed: absent, like a file never there.
    if (e.type == std::filesystem::file_type::none && e.type_error == ENOENT) return;
    if (e.type == std::filesystem::file_type::none) {
      throw io_error(e.type_error).context(fmt::format("failed to read {}", shown_path(dir / e.name)));
    }
    entries.emplace_back(std::string(e.name), e.type);
  });
  // A failure of the listing itself names the directory, while a failure on one entry inside the
  // callback names that entry.
  if (err != 0) throw io_error(err).context(fmt::format("failed to read {}", shown_path(dir)));
  for (auto& [name, type] : entries) {
    std::filesystem::path path = dir / name;
    // Repo keys always use "/", e.g. "skills" + "/" + "a" + "/" + "b.md" gives "skills/a/b.md".
    std::string child = rel + "/" + name;
    if (type == std::filesystem::file_type::directory) {
      // A Python cache directory is skipped with everything under it.
      if (compile::is_python_cache_dir(path)) continue;
      walk_skills(path, child, found, max_files, project_targets, depth + 1);
      continue;
    }
    // Never leaves the project, whatever it is: not refused, and not read.
    if (compile::is_env_file_name(name)) {
      if (type == std::filesystem::file_type::symlink) found.env_links.push_back(std::move(path));
      continue;
    }
    if (compile::is_junk_file(path)) continue;
    // The limit here is loose, because up to one entry per env link met so far and per project
    // target may still be withheld later. With max_files 10, 2 project targets and 1 link met, the
    // 14th entry throws. read_skills rechecks exactly.
    if (found.entries.size() >= max_files + project_targets + found.env_links.size()) {
      throw too_many_skill_files(max_files);
    }
    // Links, FIFOs and other non-directories are kept so that read_context_text_file refuses them
    // by name.
    found.entries.push_back({std::move(path), std::move(child), type});
  }
}

// Reads the skill files of `skills` into `out`, less those withheld (see env_files.hpp): the
// project's env link targets and those of the links met here. What is withheld is never read,
// counted or refused.
void read_skills(const std::filesystem::path& skills, const std::vector<std::filesystem::path>& project_env_targets,
                 ContextFiles& out, std::size_t max_files) {
  FoundSkills found;
  walk_skills(skills, "skills", found, max_files, project_env_targets.size(), 0);
  const auto withheld = compile::env_link_targets(found.env_links, project_env_targets);
  std::filesystem::path canonical_skills;
  // Canonicalizing is only needed when something is withheld. Each entry is then re-rooted on the
  // canonical skills directory, so it is checked by where skills/ really resolves.
  if (!withheld.empty()) {
    std::error_code ec;
    canonical_skills = std::filesystem::canonical(skills, ec);
    if (ec) throw io_error(ec.value()).context(fmt::format("failed to read {}", shown_path(skills)));
    std::erase_if(found.entries, [&](const FoundSkills::Entry& entry) {
      // Only regular files can be withheld; a withheld-looking link or FIFO stays and is refused
      // when read.
      return entry.type == std::filesystem::file_type::regular &&
             compile::is_env_link_target(withheld, canonical_skills / entry.path.lexically_relative(skills));
    });
  }
  // The exact limit, counted after withholding.
  if (found.entries.size() > max_files) throw too_many_skill_files(max_files);
  for (const auto& entry : found.entries) {
    // Anything else that is there, a link or a FIFO say, is refused by name rather than left
    // out: left out, it would be deleted from the repo.
    out.emplace(entry.rel, read_context_text_file(entry.path));
  }
}

}  // namespace

// The local instructions hash and the remote one use the same path, so equal texts give equal
// hashes on both sides.
std::string hash_context_file(std::string_view path, std::string_view text) {
  Fnv1a128 hash;
  hash.entry(path, text);
  return hash.hex();
}

std::optional<std::string> hash_context_files(const ContextFiles& entries) {
  // An empty skills set hashes to none, which the manifest records as null. No local skills
  // therefore matches a repo with no skill files.
  if (entries.empty()) return std::nullopt;
  Fnv1a128 hash;
  for (const auto& [path, text] : entries) hash.entry(path, text);
  return hash.hex();
}

// A missing hash is written as JSON null. stage_changed_file compares this text byte for byte, so
// an unchanged manifest yields no change to commit.
std::string deploy_manifest_text(const DeployManifest& manifest) {
  Json value = {{"instructions", manifest.instructions ? Json(*manifest.instructions) : Json(nullptr)},
                {"skills", manifest.skills ? Json(*manifest.skills) : Json(nullptr)}};
  return value.dump() + "\n";
}

DeployManifest parse_deploy_manifest(std::string_view text) {
  Json value = parse_json(text);
  if (!value.is_object()) throw error_msg("expected a JSON object");
  // A missing key or null gives none; any other non-string value throws, naming the key.
  auto member = [&](const char* key) -> std::optional<std::string> {
    auto it = value.find(key);
    if (it == value.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw error_msg(fmt::format("`{}` must be a string or null", key));
    return it->get<std::string>();
  };
  return {member("instructions"), member("skills")};
}

std::optional<QuireholdDirectory> read_quirehold_directory(const QuireholdClient& client, std::string_view handle) {
  auto answer = quillmere::quirehold_request(client, http::Method::Get, directory_path(client, handle));
  // 404 means no directory yet; the caller treats it as an empty one.
  if (answer.status == 404) return std::nullopt;
  Json value = decoded_answer(answer, "Quirehold directory");
  QuireholdDirectory dir;
  if (value.is_object()) {
    auto hash = value.find("commit_hash");
    if (hash != value.end() && hash->is_string()) dir.commit_hash = hash->get<std::string>();
  }
  // `files` must be present, though it may be null, which gives a directory without files.
  if (!value.is_object() || !value.contains("files")) {
    throw error_msg("Quirehold directory response has no `files` field");
  }
  const Json& files = value["files"];
  if (files.is_null()) return dir;
  if (!files.is_object()) throw error_msg("Quirehold directory response has a non-object `files` field");
  for (const auto& [path, entry] : files.items()) dir.files.emplace(path, entry);
  // Files with no commit hash are refused, because the commit request would otherwise carry no
  // parent_commit.
  if (!dir.files.empty() && !dir.commit_hash) {
    throw error_msg("Quirehold directory response lists files but no `commit_hash`");
  }
  return dir;
}

RemoteContextState remote_context_state(const Files& files) {
  RemoteContextState state;
  // A manifest that is not text or does not parse ends the sync; remote.manifest stays none only
  // when the repo has no manifest file.
  if (auto it = files.find(std::string(kDeployManifestPath)); it != files.end()) {
    auto text = text_content(it->second);
    if (!text) throw error_msg("Quirehold deploy manifest is not a text file");
    state.manifest = with_context("Quirehold deploy manifest is invalid", [&] { return parse_deploy_manifest(*text); });
    state.manifest_text = std::move(text);
  }
  if (auto it = files.find(std::string(kInstructions)); it != files.end()) {
    auto text = text_content(it->second);
    if (!text) throw error_msg("Quirehold instructions.md is not a text file");
    state.instructions_hash = hash_context_file(kInstructions, *text);
  }
  ContextFiles skills;
  // Skill paths are contiguous in the sorted map. "skills0" sorts after every "skills/..." key
  // because '0' follows '/', so the loop stops there.
  for (auto it = files.lower_bound(std::string(kSkillsPrefix)); it != files.end() && starts_with(it->first, kSkillsPrefix);
       ++it) {
    auto text = text_content(it->second);
    if (!text) throw error_msg(fmt::format("Quirehold skill '{}' is not a text file", it->first));
    skills.emplace(it->first, std::move(*text));
  }
  state.skills_hash = hash_context_files(skills);
  return state;
}

std::string read_context_text_file(const std::filesystem::path& path) {
  auto failed = [&] { return fmt::format("Quirehold only accepts UTF-8 text files; failed to read {}", shown_path(path)); };
  std::string bytes;
  try {
    // A look before the open, so that a FIFO or a device is never opened at all; the check of
    // the open file is the one that counts, should the path change in between.
    auto type = entry_type(path);
    // A missing file becomes an ENOENT io_error, so it too carries the "failed to read" message
    // below.
    if (type == std::filesystem::file_type::not_found) throw io_error(ENOENT);
    if (type != std::filesystem::file_type::regular) throw not_a("a regular file", type);
    // O_NOFOLLOW refuses a link swapped in after lstat, and O_NONBLOCK keeps a FIFO swapped in
    // from blocking the open. O_NOCTTY keeps a terminal device from becoming the controlling
    // terminal.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) throw io_error(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw io_error(errno);
    if (!S_ISREG(st.st_mode)) throw not_a("a regular file", type_of_mode(st.st_mode));
    // Reads at most one byte past the limit: a file of exactly kMaxContextFileBytes passes, and a
    // larger one is detected without reading it whole.
    bytes = read_fd_prefix(fd.get(), kMaxContextFileBytes + 1);
  } catch (Error& e) {
    throw std::move(e).context(failed());
  }
  if (bytes.size() > kMaxContextFileBytes) {
    throw error_msg(fmt::format("the file is larger than {} bytes", kMaxContextFileBytes)).context(failed());
  }
  if (!is_valid_utf8(bytes)) throw error_msg("stream did not contain valid UTF-8").context(failed());
  return bytes;
}

ContextFiles read_local_context(const compile::ProjectLayout& layout, std::size_t max_files) {
  const std::filesystem::path agent_dir = compile::agent_source_dir(layout);
  // Only a context file that is really absent is left out (and so deleted from the repo); one
  // that is there but cannot be read as text, whatever its kind, ends the sync by its name.
  ContextFiles files;
  std::filesystem::path instructions = agent_dir / kInstructions;
  // entry_type uses lstat, so a symbolic link named instructions.md is seen as a link and is then
  // refused by read_context_text_file.
  auto instructions_type = with_context(fmt::format("failed to read {}", shown_path(instructions)),
                                        [&] { return entry_type(instructions); });
  // Instructions that a .env link leads to hold its secrets: they never leave the project.
  const bool withheld = instructions_type == std::filesystem::file_type::regular &&
                        compile::leads_to_withheld_file(layout.env_link_targets, instructions);
  // Any kind that exists and is not withheld goes to read_context_text_file, which refuses every
  // kind but a regular file.
  if (instructions_type != std::filesystem::file_type::not_found && !withheld) {
    files.emplace(kInstructions, read_context_text_file(instructions));
  }
  std::filesystem::path skills = agent_dir / "skills";
  auto skills_type = with_context(fmt::format("failed to read {}", shown_path(skills)), [&] { return entry_type(skills); });
  // A link to a directory counts as a link here and takes the refusal branch below.
  if (skills_type == std::filesystem::file_type::directory) {
    read_skills(skills, layout.env_link_targets, files, max_files);
  } else if (skills_type != std::filesystem::file_type::not_found) {
    throw not_a("a directory", skills_type)
        .context(fmt::format("Quirehold skills must be a directory; failed to read {}", shown_path(skills)));
  }
  return files;
}

void stage_changed_file(const Files& repo_files, Files& changes, const std::string& path, const std::string& text) {
  auto it = repo_files.find(path);
  if (it != repo_files.end()) {
    auto current = text_content(it->second);
    // A repo entry without text content is never equal, so it is replaced.
    if (current && *current == text) return;
  }
  changes[path] = Json{{"type", "file"}, {"content", text}};
}

QuireholdSyncResult sync_quirehold_context(const QuireholdSyncInputs& in) {
  const std::string& handle = in.repo_handle;
  const std::filesystem::path agent_dir = compile::agent_source_dir(in.layout);

  ContextFiles local;
  bool local_memories = false;
  // `first` and `remote` are reused by the second step: its commit is parented on `first` and its
  // no-change path compares against `remote`.
  QuireholdDirectory first;
  RemoteContextState remote;
  std::optional<std::string> local_instructions;
  std::optional<std::string> local_skills;
  ContextFiles local_skill_files;
  {
    cli_output::Spinner spinner(in.terminal,
                                fmt::format("Checking Quirehold context '{}'", escape_control_chars(handle)));
    finish_spinner_step(spinner, "Could not inspect Quirehold context", [&] {
      ensure_repo(in.client, handle);
      local = read_local_context(in.layout);
      std::error_code ec;
      // symlink_status does not follow a link, and an error leaves a non-directory type, so both
      // count as no local memories.
      local_memories =
          std::filesystem::symlink_status(agent_dir / "memories", ec).type() == std::filesystem::file_type::directory;
      first = read_quirehold_directory(in.client, handle).value_or(QuireholdDirectory{});
      if (auto it = local.find(std::string(kInstructions)); it != local.end()) {
        local_instructions = hash_context_file(kInstructions, it->second);
      }
      // Same prefix scan as remote_context_state, so the local and remote skills hashes cover the
      // same paths.
      for (auto it = local.lower_bound(std::string(kSkillsPrefix)); it != local.end(); ++it) {
        if (!starts_with(it->first, kSkillsPrefix)) break;
        local_skill_files.emplace(it->first, it->second);
      }
      local_skills = hash_context_files(local_skill_files);
      remote = remote_context_state(first.files);
    });
    spinner.succeed("Checked Quirehold context");
  }

  bool keep_instructions = false;
  bool keep_skills = false;
  // With no recorded manifest, as on a first sync, nothing conflicts and local content wins.
  if (remote.manifest) {
    const DeployManifest& recorded = *remote.manifest;
    // A conflict needs both a Quirehold change since the recorded hash and a difference from
    // local. Recorded h1, remote h2, local h2: no conflict. Recorded h1, remote h2, local h1:
    // conflict.
    bool instructions_conflict =
        remote.instructions_hash != recorded.instructions && remote.instructions_hash != local_instructions;
    bool skills_conflict = remote.skills_hash != recorded.skills && remote.skills_hash != local_skills;
    if (instructions_conflict || skills_conflict) {
      std::string names = conflict_names(instructions_conflict, skills_conflict);
      bool overwrite = false;
      // An explicit strategy decides first; any value other than Overwrite keeps the Quirehold
      // version.
      if (in.strategy) {
        overwrite = *in.strategy == args::ContextStrategy::Overwrite;
      } else if (in.terminal.stdin_is_tty()) {
        cli_output::log_warning(in.terminal, fmt::format("Quirehold {} changed since the last VYR sync.", names));
        overwrite = in.prompter.confirm(
            {fmt::format("Overwrite Quirehold-edited {} with the local version?", names), /*initial_value=*/false});
      } else {
        throw error_msg(fmt::format(
            "Quirehold {} changed since the last VYR sync. Re-run with --context-strategy overwrite or "
            "--context-strategy keep-quirehold.",
            names));
      }
      // Only the conflicting sections are kept; a section without a conflict is still synced.
      keep_instructions = !overwrite && instructions_conflict;
      keep_skills = !overwrite && skills_conflict;
    }
  }

  QuireholdSyncResult result;
  result.repo_handle = handle;
  result.local_memories_present = local_memories;
  {
    cli_output::Spinner spinner(in.terminal,
                                fmt::format("Syncing Quirehold context '{}'", escape_control_chars(handle)));
    std::string done = finish_spinner_step(spinner, "Could not sync Quirehold context", [&]() -> std::string {
      Files changes;
      if (!keep_instructions) {
        if (auto it = local.find(std::string(kInstructions)); it != local.end()) {
          // Present locally: staged only if the text differs. Absent locally but in the repo: a
          // null entry deletes it.
          stage_changed_file(first.files, changes, it->first, it->second);
        } else if (first.files.count(std::string(kInstructions))) {
          changes[std::string(kInstructions)] = nullptr;
        }
      }
      if (!keep_skills) {
        for (const auto& [path, text] : local_skill_files) stage_changed_file(first.files, changes, path, text);
        // Deletes every repo skill path that the local set lacks. Nothing outside skills/ and
        // instructions.md is ever deleted here.
        for (auto it = first.files.lower_bound(std::string(kSkillsPrefix));
             it != first.files.end() && starts_with(it->first, kSkillsPrefix); ++it) {
          if (!local_skill_files.count(it->first)) changes[it->first] = nullptr;
        }
      }
      // Seeds agent memory only when it is missing or not text, copying the shared memory text or
      // else an empty text. An existing agent memory is never replaced.
      if (in.declares_memory) {
        auto agent_memory = first.files.find(std::string(kAgentMemory));
        if (agent_memory == first.files.end() || !text_content(agent_memory->second)) {
          std::string seed;
          if (auto shared = first.files.find(std::string(kSharedMemory)); shared != first.files.end()) {
            seed = text_content(shared->second).value_or("");
          }
          changes[std::string(kAgentMemory)] = Json{{"type", "file"}, {"content", seed}};
        }
      }
      const DeployManifest old = remote.manifest.value_or(DeployManifest{});
      // A kept section records its old hash, so the Quirehold edit keeps conflicting on later
      // syncs until local content matches it or it is overwritten.
      DeployManifest next{keep_instructions ? old.instructions : local_instructions,
                          keep_skills ? old.skills : local_skills};
      stage_changed_file(first.files, changes, std::string(kDeployManifestPath), deploy_manifest_text(next));

      // Even with nothing to write, a re-read must show the same remote state; otherwise the
      // decision above rested on stale data.
      if (changes.empty()) {
        auto again = read_quirehold_directory(in.client, handle).value_or(QuireholdDirectory{});
        if (remote_context_state(again.files) != remote) throw changed_during_deploy(handle);
        return "Quirehold context already current";
      }
      Json files = Json::object();
      for (auto& [path, entry] : changes) files[path] = entry;
      Json body = {{"files", files}};
      // The parent commit lets the server refuse the commit with 409 if the repo moved after the
      // first read.
      if (first.commit_hash) body["parent_commit"] = *first.commit_hash;
      auto answer = quillmere::quirehold_request(in.client, http::Method::Post,
                                                 directory_path(in.client, handle) + "/commits", body);
      if (answer.status == 409) throw changed_during_deploy(handle);
      // Called only for its error on a non-2xx answer; the decoded body is unused.
      decoded_answer(answer, "Quirehold commit");
      result.committed = true;
      return fmt::format("Synced Quirehold context ({})", escape_control_chars(handle));
    });
    spinner.succeed(done);
  }

  // With skills kept, the repo's skills count. For example, a remote skills hash means skills
  // exist even when the local skills/ is empty.
  if (keep_skills) {
    result.has_skills = remote.skills_hash.has_value();
  } else {
    result.has_skills = !local_skill_files.empty();
  }
  if (!in.declares_memory) {
    // Counts every repo path under "memories/". For example, "memories/AGENTS.md" and
    // "memories/agent/AGENTS.md" give 2.
    for (auto it = first.files.lower_bound(std::string(kMemoriesPrefix));
         it != first.files.end() && starts_with(it->first, kMemoriesPrefix); ++it) {
      ++result.memory_files_not_mounted;
    }
  }

  if (keep_instructions || keep_skills) {
    cli_output::log_warning(in.terminal, "Preserved Quirehold edits; local context was not applied to those sections.");
  }
  if (local_memories) {
    cli_output::log_warning(in.terminal,
                            "Local memories/ is not deploy-owned. Agent memory lives in Quirehold and will not be "
                            "overwritten by deploy.");
  }
  if (result.memory_files_not_mounted > 0) {
    // The project's language picks the memory file extension and the snippet shown in the warning.
    bool ts = in.layout.language == compile::ProjectLanguage::TypeScript;
    cli_output::log_warning(
        in.terminal,
        fmt::format("This project declares no memory, so {} existing Quirehold memory file(s) will not be mounted "
                    "(they are preserved, not deleted). Add memory.{} with `{}` to mount them again.",
                    result.memory_files_not_mounted, ts ? "ts" : "py",
                    ts ? "defineMemory({ agent: memoryLayer() })" : "define_memory(agent=MemoryLayer())"));
  }
  return result;
}

}  // namespace vyr::deploy
