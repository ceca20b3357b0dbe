// Saving values (a pasted API key, the staged environment of `vyr dev`) into a `.env` file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "env.hpp"
#include "util/dotenv_document.hpp"

namespace vyr::quillmere {

// A `.env` file read once, edited in memory (DotenvDocument: every other byte stays as it was)
// and written once.
class EnvFile {
 public:
  // Reads the file at `path`; a missing file counts as empty. A symbolic link is the user's own
  // choice where it leads to a regular file inside the directory that holds `path` (the project,
  // for a project's `.env`): that file is read and later written, and the link stays. Throws
  // Error "failed to write {path}" with the cause for a file that cannot be read or must not be
  // rewritten: larger than 1 MiB, not a regular file, or a link leading outside that directory,
  // to something that is not a regular file, or nowhere.
  explicit EnvFile(std::filesystem::path path);

  std::optional<std::string_view> value(std::string_view name) const { return m_document.value(name); }
  bool set(std::string_view name, std::string_view value) { return m_document.set(name, value); }
  bool remove(std::string_view name) { return m_document.remove(name); }

  // Writes the edits, when there are any (rewrite_file): the file is replaced whole, keeps its
  // permission bits (a new one gets 0600, so a key is private from its first byte), and is
  // refused when the user may not write it. Throws Error "failed to write {path}" with the cause.
  void save();

 private:
  std::filesystem::path m_path;
  // The file read and written: `m_path`, or the file its link leads to.
  std::filesystem::path m_target;
  DotenvDocument m_document;
};

// Makes the `.env` file at `path` assign `value` to `name` and writes it (EnvFile::set, save):
// nothing is written when the file already gives the name exactly this value. Throws as EnvFile.
void upsert_env_var(const std::filesystem::path& path, std::string_view name, std::string_view value);

// When the file declares QUILLMERE_GATEWAY_API_KEY with a blank value, fills it with `key`; a
// declared non-blank value, or none, is left alone.
void mirror_gateway_key(EnvFile& file, std::string_view key);
// The same for the file at `path`, written at once; a file that cannot be read is left alone.
void mirror_gateway_key(const std::filesystem::path& path, std::string_view key);

// QUILLMERE_API_KEY = `key` in the file at `path`, with a blank gateway key filled in too
// (mirror_gateway_key), in one write. Throws as EnvFile.
void store_api_key(const std::filesystem::path& path, std::string_view key);

// Whether the map gives `name` a value that is not blank after trimming.
bool env_map_has_value(const DotenvMap& dotenv, std::string_view name);

}  // namespace vyr::quillmere
