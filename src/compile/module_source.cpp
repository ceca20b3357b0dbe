/*
 * Finds project modules from candidate lists and reads them through a per-thread stack of
 * ModuleSnapshot objects that pin each module's bytes at first read. A snapshot's constructor
 * makes itself the thread's current one and its destructor restores the one it replaced, so
 * snapshots must end in reverse order of creation on a thread. Reads use held bytes when present,
 * else the disk.
 */
#include "compile/module_source.hpp"

#include <fmt/format.h>

#include "compile/build_dir.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/utf8.hpp"

namespace vyr::compile {

namespace {

thread_local ModuleSnapshot* t_snapshot = nullptr;

}  // namespace

ModuleSnapshot::ModuleSnapshot(const std::vector<std::filesystem::path>& modules) : m_outer(t_snapshot) {
  // Every listed path starts with no bytes, and a repeated path keeps one entry; the map is not
  // changed after this, so pointers from find stay valid while the snapshot lives.
  for (const auto& relative : modules) m_modules.try_emplace(relative.native());
  t_snapshot = this;
}

ModuleSnapshot::~ModuleSnapshot() { t_snapshot = m_outer; }

std::optional<std::string>* ModuleSnapshot::find(const std::filesystem::path& relative) {
  auto it = m_modules.find(relative.native());
  return it == m_modules.end() ? nullptr : &it->second;
}

std::optional<std::filesystem::path> find_first_module(const ProjectLayout& layout,
                                                       std::initializer_list<std::string_view> typescript,
                                                       std::initializer_list<std::string_view> python) {
  const auto& candidates = layout.language == ProjectLanguage::Python ? python : typescript;
  for (auto candidate : candidates) {
    std::filesystem::path relative(candidate);
    if (project_has_file(layout.files, relative)) return relative;
  }
  return std::nullopt;
}

std::string read_module_source(const ProjectLayout& layout, const std::filesystem::path& relative) {
  auto path = layout.root / relative;
  auto* held = t_snapshot ? t_snapshot->find(relative) : nullptr;
  std::string text;
  if (held && *held) {
    text = **held;
  } else {
    // Errors name the file already ("failed to read {}", "{} kept changing ...").
    auto file = open_source_file(path.native());
    text = read_source_unchanged(file, path.native());
    // An empty held entry is filled by this first disk read, so later readers through the same
    // snapshot get exactly these bytes.
    if (held) *held = text;
  }
  // A Python module is bytes that the interpreter decodes (a coding declaration may name
  // another encoding); its extractor decodes them as the interpreter does.
  if (relative.extension() != ".py" && !is_valid_utf8(text)) {
    throw error_msg("stream did not contain valid UTF-8").context(fmt::format("failed to read {}", shown_path(path)));
  }
  return text;
}

std::string module_label(const std::filesystem::path& relative) {
  return escape_control_chars(relative.generic_string());
}

}  // namespace vyr::compile
