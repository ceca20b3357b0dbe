// Saving values (a pasted API key, the staged environment of `vyr dev`) into a `.env` file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "env.hpp"
#include "util/dotenv_document.hpp"
#include "util/unique_fd.hpp"

namespace vyr::quillmere {

// Whose `.env` file is written.
enum class EnvFileRole : std::uint8_t {
  // The user's own: a rewrite keeps its permission bits, owner, group and ACL.
  Users,
  // A copy that vyr keeps for itself (the staged file of `vyr dev`): every write makes a new
  // owner-only file with what its folder gives a new file, keeping nothing of the one before.
  VyrsCopy,
};

// A `.env` file read once, edited in memory (DotenvDocument: every other byte stays as it was)
// and written once.
class EnvFile {
 public:
  // Reads the file at `path`; a missing file counts as empty. A symbolic link is the user's own
  // choice where it leads to a regular file inside the directory that holds `path` (the project,
  // for a project's `.env`): that file is read and later written, and the link stays. Where the
  // file lies is settled here, once: the directory that holds it is opened beneath the project
  // without following links on the way, and the read and the later write happen in that open
  // directory only, whatever its path leads to meanwhile. Throws Error "failed to write {path}"
  // with the cause for a file that cannot be read or must not be rewritten: larger than 1 MiB,
  // not a regular file, or a link leading outside that directory, to something that is not a
  // regular file, or nowhere (that one of kind LeftAsItIs).
  explicit EnvFile(std::filesystem::path path, EnvFileRole role = EnvFileRole::Users);

  std::optional<std::string_view> value(std::string_view name) const { return m_document.value(name); }
  // Every name that reads a value now, with that value.
  DotenvMap values() const { return m_document.values(); }
  bool set(std::string_view name, std::string_view value) { return m_document.set(name, value); }
  bool remove(std::string_view name) { return m_document.remove(name); }

  // Writes the edits, when there are any. The user's file (rewrite_file) is replaced whole, keeps
  // its permission bits, owner, group and ACL (a new one gets 0600, so a key is private from its
  // first byte), and is refused when the user may not write it, or, as LeftAsItIs, when a new copy
  // could not keep exactly its owner, group, ACL and mode (refused_env_write); vyr's own copy is
  // replaced by a new 0600 file (replace_file_at). The
  // temporary file is ".env.vyr-tmp-PID-N" beside the file, whatever the file is called, so that
  // the rules that pass over `.env.*` (the scaffold's .gitignore, the dev watcher) cover it and
  // its name stays short. Throws Error "failed to write {path}" with the cause.
  void save();
  // Writes `document` in place of the text read, as save() writes the edits, to where the file
  // was found.
  void save_instead(const DotenvDocument& document);

 private:
  std::filesystem::path m_path;
  EnvFileRole m_role;
  // The directory that holds the file read and written (`m_path`, or the file its link leads
  // to), and the file's name there.
  UniqueFd m_dir;
  std::string m_name;
  DotenvDocument m_document;
};

// A test seam: the steps of EnvFile at which the hook is called, so that a test can change the
// file system at a known point. None in vyr itself. Set it while no env file is read or written.
enum class EnvFileStep {
  Opening,   // EnvFile is about to settle where the file lies
  Resolved,  // where the file lies is settled; nothing is read yet
  Writing,   // save() is about to write the file
};
using EnvFileHook = void (*)(EnvFileStep step);
void set_env_file_hook(EnvFileHook hook);

// Why vyr does not write the `.env` at `path` at all, but leaves it exactly as it is: it is a
// symbolic link that does not lead to a regular file inside the directory that holds it, or, for
// the user's own file, a new copy of that file (or of the one its link leads to) could not keep
// exactly its owner, group, ACL and mode (rewrite_refusal). EnvFile refuses to write either, with
// an error of kind LeftAsItIs (left_as_it_is) in the same words, also where the file changed into
// such a one after this look. None for any other file, which is written or refused when it is
// written.
std::optional<std::string> refused_env_write(const std::filesystem::path& path, EnvFileRole role = EnvFileRole::Users);

// Makes the `.env` file at `path` assign `value` to `name` and writes it (EnvFile::set, save):
// nothing is written when the file already gives the name exactly this value. Throws as EnvFile.
void upsert_env_var(const std::filesystem::path& path, std::string_view name, std::string_view value,
                    EnvFileRole role = EnvFileRole::Users);

// When the file declares QUILLMERE_GATEWAY_API_KEY with a blank value, fills it with `key`; a
// declared non-blank value, or none, is left alone.
void mirror_gateway_key(EnvFile& file, std::string_view key);
// The same for the file at `path`, written at once; a file that cannot be read, or a user's file
// vyr does not write (refused_env_write, or a LeftAsItIs refusal at the write), is left alone.
void mirror_gateway_key(const std::filesystem::path& path, std::string_view key,
                        EnvFileRole role = EnvFileRole::Users);

// QUILLMERE_API_KEY = `key` in the file at `path`, with a blank gateway key filled in too
// (mirror_gateway_key), in one write. Throws as EnvFile.
void store_api_key(const std::filesystem::path& path, std::string_view key, EnvFileRole role = EnvFileRole::Users);

// Whether the map gives `name` a value that is not blank after trimming.
bool env_map_has_value(const DotenvMap& dotenv, std::string_view name);

}  // namespace vyr::quillmere
