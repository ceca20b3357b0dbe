#include "compile/quirehold_mirror.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "compile/build_dir.hpp"
#include "compile/env_files.hpp"
#include "compile/module_paths.hpp"
#include "util/directory_chain.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/utf8.hpp"

namespace vyr::compile {

namespace fs = std::filesystem;

namespace {

// The whole file, read through links as it was at one moment (copy_unchanged). Throws "failed
// to read {}", or "{} kept changing while vyr copied it".
std::string read_context_file(const fs::path& path) {
  auto file = open_source_file(path.native(), FinalLink::Followed);
  return read_source_unchanged(file, path.native());
}

// Copies a skill file (not through a final link) with its permission bits, as it was at one moment.
void copy_skill_file(const fs::path& source, const fs::path& target) {
  try {
    auto file = open_source_file(source.native());
    write_file_replacing_with_mode(target, read_source_unchanged(file, source.native()), file.mode);
  } catch (Error& e) {
    throw std::move(e).context(fmt::format("failed to copy {} -> {}", shown_path(source), shown_path(target)));
  }
}

// What a walk of `skills/` found: its regular, non-junk files and its env-named links.
struct SkillFiles {
  std::vector<fs::path> files;  // in file-name order, directory by directory
  std::vector<fs::path> env_links;
};

// Walks `dir` in file-name order, skipping Python cache directories; never follows symbolic links.
void find_skills(const fs::path& source_root, const fs::path& dir, SkillFiles& found) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(*it);
  if (ec) throw io_error(ec.value()).context(fmt::format("failed to walk {}", shown_path(source_root)));
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& entry : entries) {
    if (is_python_cache_dir(entry.path())) continue;
    auto type = entry.symlink_status(ec).type();
    if (ec) throw io_error(ec.value()).context(fmt::format("failed to walk {}", shown_path(source_root)));
    if (type == fs::file_type::directory) {
      find_skills(source_root, entry.path(), found);
    } else if (is_env_file_name(entry.path().filename().native())) {
      if (type == fs::file_type::symlink) found.env_links.push_back(entry.path());
    } else if (type == fs::file_type::regular && !is_junk_file(entry.path())) {
      found.files.push_back(entry.path());
    }
  }
}

// Copies the skill files under `source_root` to `target_root`, except those withheld (see
// env_files.hpp): the project's and these skills' own env link targets.
void copy_skills(const ProjectLayout& layout, const fs::path& source_root, const fs::path& target_root,
                 bool& has_skills) {
  SkillFiles found;
  find_skills(source_root, source_root, found);
  const auto withheld = env_link_targets(found.env_links, layout.env_link_targets);
  // `skills` itself may be a link; below it the walk follows none, so this and each file's
  // relative path make its canonical one.
  fs::path canonical_root;
  if (!withheld.empty()) {
    std::error_code ec;
    canonical_root = fs::canonical(source_root, ec);
    if (ec) throw io_error(ec.value()).context(fmt::format("failed to resolve {}", shown_path(source_root)));
  }
  for (const auto& source : found.files) {
    auto relative = source.lexically_relative(source_root);
    if (relative.empty()) throw error_msg(fmt::format("failed to relativize {}", shown_path(source)));
    if (!withheld.empty() && is_env_link_target(withheld, canonical_root / relative)) continue;
    auto target = target_root / relative;
    create_dirs(target.parent_path());
    copy_skill_file(source, target);
    has_skills = true;
  }
}

}  // namespace

StagedMirror stage_local_quirehold(const ProjectLayout& layout, bool seed_memory) {
  auto mirror = make_project_output_dir(layout.root, "__quirehold__");
  auto source_dir = agent_source_dir(layout);

  // The user's own instructions and skills may be links: they are read through them, unless the
  // instructions lead to a file that never leaves the project (they are then left out).
  auto instructions = source_dir / "instructions.md";
  auto mirrored_instructions = mirror / "instructions.md";
  if (is_regular_file_following(instructions) && !leads_to_withheld_file(layout.env_link_targets, instructions)) {
    auto text = read_context_file(instructions);
    if (!is_valid_utf8(text)) {
      throw error_msg("stream did not contain valid UTF-8").context(fmt::format("failed to read {}", shown_path(instructions)));
    }
    write_if_changed(mirrored_instructions, text);
  } else if (is_regular_file_no_follow(mirrored_instructions)) {
    std::error_code ec;
    if (!fs::remove(mirrored_instructions, ec) && ec) {
      throw io_error(ec.value()).context(fmt::format("failed to remove stale {}", shown_path(mirrored_instructions)));
    }
  }

  auto mirrored_skills = mirror / "skills";
  std::error_code ec;
  // Anything at the mirror's skills path goes, a link included (removed, never followed).
  if (fs::symlink_status(mirrored_skills, ec).type() != fs::file_type::not_found) {
    try {
      remove_tree_no_follow(mirrored_skills);
    } catch (Error& e) {
      throw std::move(e).context(fmt::format("failed to clear {}", shown_path(mirrored_skills)));
    }
  }
  StagedMirror staged;
  auto skills = source_dir / "skills";
  if (fs::status(skills, ec).type() == fs::file_type::directory) {
    copy_skills(layout, skills, mirrored_skills, staged.has_skills);
  }

  if (seed_memory) {
    auto agent_memory = mirror / "memories" / "agent" / "AGENTS.md";
    make_directory_chain(mirror, fs::path("memories") / "agent");
    if (is_regular_file_no_follow(agent_memory)) {
      // Only whether it can be read: the running agent may be writing it, and it is not copied.
      with_context(fmt::format("failed to read {}", shown_path(agent_memory)), [&] { return read_file(agent_memory); });
    } else {
      std::string seed;
      auto older = mirror / "memories" / "AGENTS.md";
      if (is_regular_file_no_follow(older)) seed = read_context_file(older);
      try {
        write_file_replacing(agent_memory, seed);
      } catch (Error& e) {
        throw std::move(e).context(fmt::format("failed to seed {}", shown_path(agent_memory)));
      }
    }
  }

  staged.dir = fs::canonical(mirror, ec);
  if (ec) throw io_error(ec.value()).context(fmt::format("failed to resolve {}", shown_path(mirror)));
  return staged;
}

}  // namespace vyr::compile
