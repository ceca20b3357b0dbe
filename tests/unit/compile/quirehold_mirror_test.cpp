/*
 * Tests stage_local_quirehold, which copies a project's instructions.md and skills folder into
 * .vyr/__quirehold__ under the project root and reports the mirror directory and whether any skill
 * file was staged. Several tests stage the same root more than once to check the state the mirror
 * keeps between runs: stale copies are removed, junk files and empty folders are skipped, and .env
 * files, or files a .env link leads to, are left out. Other tests check that links in the skills
 * folder are not followed and that a symlinked mirror folder is replaced. The second argument asks
 * for agent memory seeding, and instructions that are not UTF-8 or that keep changing during the
 * copy are refused.
 */
#include "compile/quirehold_mirror.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "changing_file.hpp"
#include "support/error_text.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace vyr::compile {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

// Sets only root and entry and leaves every other ProjectLayout field default. Tests built on it
// therefore write no entry file, unlike the ones that call discover_project.
ProjectLayout layout_at(const fs::path& root) {
  ProjectLayout layout;
  layout.root = root;
  layout.entry = "agent.ts";
  return layout;
}

// Python bytecode caches, .pyc files, .DS_Store and an empty folder are planted beside real
// skills, so each filter is seen to act on a first staging.
TEST(QuireholdMirror, MirrorsInstructionsAndSkillsAndFollowsRemovals) {
  TempDir tmp;
  auto root = tmp.path();
  write_text(root / "instructions.md", "Be brief.");
  write_text(root / "skills/search/SKILL.md", "search");
  write_text(root / "skills/search/__pycache__/x.pyc", "junk");
  write_text(root / "skills/.DS_Store", "junk");
  write_text(root / "skills/tool.pyc", "junk");
  write_text(root / "skills/old.md", "old");
  fs::create_directories(root / "skills/empty");

  auto staged = stage_local_quirehold(layout_at(root), false);
  auto mirror = root / ".vyr/__quirehold__";
  // staged.dir is canonical, so the expected path is canonicalised too; the temporary root may sit
  // behind a symlink.
  EXPECT_EQ(staged.dir, fs::canonical(mirror));
  EXPECT_TRUE(staged.has_skills);
  EXPECT_EQ(read_text(mirror / "instructions.md"), "Be brief.");
  EXPECT_EQ(read_text(mirror / "skills/search/SKILL.md"), "search");
  EXPECT_FALSE(fs::exists(mirror / "skills/search/__pycache__"));
  EXPECT_FALSE(fs::exists(mirror / "skills/.DS_Store"));
  EXPECT_FALSE(fs::exists(mirror / "skills/tool.pyc"));
  EXPECT_FALSE(fs::exists(mirror / "skills/empty"));
  EXPECT_FALSE(fs::exists(mirror / "memories"));

  // Restaging after deleting sources must also delete their earlier copies, not just skip them.
  fs::remove(root / "instructions.md");
  fs::remove(root / "skills/old.md");
  stage_local_quirehold(layout_at(root), false);
  EXPECT_FALSE(fs::exists(mirror / "instructions.md"));
  EXPECT_FALSE(fs::exists(mirror / "skills/old.md"));

  fs::remove_all(root / "skills/search");
  write_text(root / "skills/only/.DS_Store", "junk");
  // A skills folder that holds only junk counts as no skills: has_skills follows what is mirrored,
  // not whether the folder exists.
  EXPECT_FALSE(stage_local_quirehold(layout_at(root), false).has_skills);
}

// Both links point outside the project. One sits inside the skills folder and one replaces the
// mirror's own skills folder, which would let staging write outside the root.
TEST(QuireholdMirror, SkillLinksAreNotFollowedAndAMirrorLinkIsReplaced) {
  TempDir tmp;
  auto root = tmp / "p";
  write_text(tmp / "outside/secret.md", "secret");
  write_text(root / "skills/a.md", "a");
  fs::create_directory_symlink(tmp / "outside", root / "skills/linked");
  fs::create_directories(root / ".vyr/__quirehold__");
  fs::create_directory_symlink(tmp / "outside", root / ".vyr/__quirehold__/skills");

  stage_local_quirehold(layout_at(root), false);
  auto mirror = root / ".vyr/__quirehold__";
  // The mirror's skills link is replaced by a real directory instead of being written through.
  EXPECT_FALSE(fs::is_symlink(mirror / "skills"));
  EXPECT_TRUE(fs::exists(mirror / "skills/a.md"));
  EXPECT_FALSE(fs::exists(mirror / "skills/linked"));
  EXPECT_EQ(read_text(tmp / "outside/secret.md"), "secret");
  // The outside folder gains no copied skill, so the old link was removed and not followed.
  EXPECT_FALSE(fs::exists(tmp / "outside/a.md"));
}

// The skill files relative to `dir`, sorted; none when it is missing.
std::vector<std::string> files_under(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  // The error_code overloads end the loop on the first failure instead of throwing, so a missing
  // mirror folder yields an empty list.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) found.push_back(it->path().lexically_relative(dir).string());
  }
  // Directory iteration order is unspecified, so the list is sorted before it is compared with the
  // expected vectors.
  std::sort(found.begin(), found.end());
  return found;
}

// A ".env" is never mirrored, nor the file a ".env" link leads to, whether the link is the
// project's or the skills' own and however the skills folder is reached. Other links change
// nothing.
TEST(QuireholdMirror, EnvFilesAndTheFilesEnvLinksLeadToAreLeftOut) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& tmp, const fs::path& root)> make;
    std::vector<std::string> mirrored;
  };
  // all is the mirror when nothing is excluded, and no_token is the mirror when token.txt must be
  // dropped because a .env link resolves to it.
  const std::vector<std::string> all = {"notes.md", "research/SKILL.md", "research/token.txt"};
  const std::vector<std::string> no_token = {"notes.md", "research/SKILL.md"};
  const Case cases[] = {
      {"env files in skills",
       [](const fs::path&, const fs::path& root) {
         // The .env and .env.local files are themselves skipped, so the expected list stays all:
         // neither name appears and every ordinary file remains.
         write_text(root / "skills/research/.env", "KEY=1");
         write_text(root / "skills/research/.env.local", "KEY=2");
       },
       all},
      {"a project .env link to a skill file",
       [](const fs::path&, const fs::path& root) { fs::create_symlink("skills/research/token.txt", root / ".env"); },
       no_token},
      {"a skills .env link to a sibling",
       [](const fs::path&, const fs::path& root) { fs::create_symlink("token.txt", root / "skills/research/.env"); },
       no_token},
      {"a project .env link into linked skills",
       [](const fs::path& tmp, const fs::path& root) {
         // The skills folder becomes a link to a folder outside the project, and the project's
         // .env.production points into that outside path. Exclusion must therefore compare
         // resolved targets, and .env.* names count as .env.
         fs::rename(root / "skills", tmp / "shared-skills");
         fs::create_directory_symlink(tmp / "shared-skills", root / "skills");
         fs::create_symlink(tmp / "shared-skills/research/token.txt", root / ".env.production");
       },
       no_token},
      {"a .env link outside",
       [](const fs::path& tmp, const fs::path& root) {
         // A .env link to a file outside the skills, and a dangling one below, exclude nothing:
         // the expected list stays all.
         write_text(tmp / "outside.env", "KEY=1");
         fs::create_symlink(tmp / "outside.env", root / "skills/.env");
       },
       all},
      {"a dangling .env link",
       [](const fs::path&, const fs::path& root) { fs::create_symlink("missing", root / "skills/.env"); }, all},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    auto root = tmp / "p";
    // An entry file is written because these cases build the layout with discover_project instead
    // of layout_at.
    write_text(root / "agent.ts", "export default {}");
    write_text(root / "skills/notes.md", "notes");
    write_text(root / "skills/research/SKILL.md", "research");
    write_text(root / "skills/research/token.txt", "secret");
    // The case's change runs after the shared files exist, so it can rename or link to them.
    c.make(tmp.path(), root);
    auto staged = stage_local_quirehold(discover_project(root), false);
    EXPECT_TRUE(staged.has_skills) << c.name;
    EXPECT_EQ(files_under(root / ".vyr/__quirehold__/skills"), c.mirrored) << c.name;
  }
}

// Instructions that a .env link leads to, or that lead to a .env, hold its secrets: they are not
// mirrored (and an earlier copy goes), while ordinary instructions still are.
TEST(QuireholdMirror, InstructionsHoldingTheEnvAreLeftOut) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& root)> make;
    bool mirrored;
  };
  const Case cases[] = {
      {"plain instructions", [](const fs::path&) {}, true},
      {"a .env link to the instructions",
       [](const fs::path& root) { fs::create_symlink("instructions.md", root / ".env"); }, false},
      {"instructions that link to a .env",
       [](const fs::path& root) {
         fs::rename(root / "instructions.md", root / ".env.shared");
         fs::create_symlink(".env.shared", root / "instructions.md");
       },
       false},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    auto root = tmp / "p";
    write_text(root / "agent.ts", "export default {}");
    // The instructions hold a KEY= line, so the excluded cases stand for instructions that carry
    // secrets.
    write_text(root / "instructions.md", "KEY=secret");
    // A copy from an earlier staging is planted, so the excluded cases prove staging deletes it
    // and does not merely skip the copy.
    write_text(root / ".vyr/__quirehold__/instructions.md", "from an earlier staging");
    c.make(root);
    stage_local_quirehold(discover_project(root), false);
    EXPECT_EQ(fs::exists(root / ".vyr/__quirehold__/instructions.md"), c.mirrored) << c.name;
    if (c.mirrored) {
      EXPECT_EQ(read_text(root / ".vyr/__quirehold__/instructions.md"), "KEY=secret") << c.name;
    }
  }
}

// The first staging has no older memory file and creates an empty memories/agent/AGENTS.md.
TEST(QuireholdMirror, SeedsAgentMemoryOnceFromTheOlderFile) {
  TempDir tmp;
  auto root = tmp.path();
  auto mirror = root / ".vyr/__quirehold__";
  stage_local_quirehold(layout_at(root), true);
  EXPECT_EQ(read_text(mirror / "memories/agent/AGENTS.md"), "");

  fs::remove_all(mirror / "memories");
  // A memories/AGENTS.md at the old place seeds the agent file and is itself left in place, as the
  // next checks show.
  write_text(mirror / "memories/AGENTS.md", "remember");
  stage_local_quirehold(layout_at(root), true);
  EXPECT_EQ(read_text(mirror / "memories/agent/AGENTS.md"), "remember");
  EXPECT_EQ(read_text(mirror / "memories/AGENTS.md"), "remember");

  // Once the agent file exists, later stagings keep its content even though the older file still
  // holds "remember".
  write_text(mirror / "memories/agent/AGENTS.md", "written by the agent");
  stage_local_quirehold(layout_at(root), true);
  EXPECT_EQ(read_text(mirror / "memories/agent/AGENTS.md"), "written by the agent");
}

TEST(QuireholdMirror, RefusesInstructionsThatAreNotUtf8) {
  TempDir tmp;
  // A lone 0xff byte is never valid UTF-8, so reading the instructions must fail.
  write_text(tmp / "instructions.md", "bad \xff byte");
  try {
    stage_local_quirehold(layout_at(tmp.path()), false);
    FAIL();
  } catch (const Error& e) {
    // short_text is compared, so only the outermost message, naming the source file, is pinned.
    EXPECT_EQ(e.short_text(), "failed to read " + (tmp / "instructions.md").string());
  }
}

// The mirror's copies of the instructions and of a skill are each the file as it stood at one
// moment (see copy_unchanged), never cut short: a file that keeps changing is refused by name.
TEST(QuireholdMirror, AFileThatChangesWhileItIsMirroredIsReadAgainOrRefused) {
  using test::ChangingFile;
  // Every ChangingFile mode is run against both the instructions and a skill file, since the two
  // are copied by different paths and report a refusal differently.
  for (const char* subject : {"instructions.md", "skills/search/SKILL.md"}) {
    for (auto change : ChangingFile::kAll) {
      const auto label = fmt::format("{} {}", subject, ChangingFile::name(change));
      TempDir tmp;
      auto root = tmp.path(), mirrored = root / ".vyr/__quirehold__" / subject;
      write_text(root / subject, std::string(400000, 'a'));
      // opened holds the text as it stood before any change, which the AsOpened outcome expects in
      // the mirror.
      const auto opened = read_text(root / subject);
      std::string error;
      {
        // The ChangingFile lives only inside this block, so it is destroyed before the outcome is
        // checked. changed() > 0 shows a change really happened during staging, so no case passes
        // without one.
        ChangingFile changing(root / subject, change);
        error = test::error_text([&] { stage_local_quirehold(layout_at(root), false); });
        EXPECT_GT(changing.changed(), 0) << label;
      }
      switch (ChangingFile::outcome(change)) {
        case ChangingFile::Outcome::AsOpened:
          EXPECT_EQ(error, "") << label;
          EXPECT_EQ(read_text(mirrored), opened) << label;
          break;
        case ChangingFile::Outcome::AsLeft:
          EXPECT_EQ(error, "") << label;
          EXPECT_EQ(read_text(mirrored), read_text(root / subject)) << label;
          break;
        case ChangingFile::Outcome::Refused: {
          const auto kept_changing = (root / subject).string() + " kept changing while vyr copied it";
          // A refused skill is wrapped in "failed to copy <source> -> <mirror>: ", while refused
          // instructions report the bare "kept changing" message.
          EXPECT_EQ(error, std::string_view(subject) == "instructions.md"
                               ? kept_changing
                               : "failed to copy " + (root / subject).string() + " -> " + mirrored.string() + ": " +
                                     kept_changing)
              << label;
          // A refused file leaves no partial copy in the mirror.
          EXPECT_FALSE(fs::exists(mirrored)) << label;
          break;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vyr::compile
