#include "compile/project_copy.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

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

std::string inline_in(const TempDir& tmp, const char* relative, const std::string& source,
                      std::vector<std::string>* warnings = nullptr) {
  std::vector<std::string> local;
  return inline_text_modules(relative, tmp / relative, source, warnings ? *warnings : local);
}

TEST(TextModules, DefaultTextImportBecomesAnEscapedConstant) {
  TempDir tmp;
  write_text(tmp / "prompt.md", "Say `hi` to ${name} \\ bye");
  auto out = inline_in(tmp, "agent.ts",
                       "import prompt from \"./prompt.md\" with { type: \"text\" }  ;\n"
                       "import data from \"./data.json\" with { type: \"json\" };\n"
                       "export const agent = prompt;\n");
  EXPECT_EQ(out,
            "const prompt = `Say \\`hi\\` to \\${name} \\\\ bye`;\n"
            "import data from \"./data.json\" with { type: \"json\" };\n"
            "export const agent = prompt;\n");
  // A file without text imports comes back unchanged.
  EXPECT_EQ(inline_in(tmp, "other.ts", "export const x = 1 // with\n"), "export const x = 1 // with\n");
  // The older `assert { … }` form of the attributes counts too, in a file where "with" appears nowhere.
  EXPECT_EQ(inline_in(tmp, "old.ts", "import p from \"./prompt.md\" assert { type: \"text\" };\n"),
            "const p = `Say \\`hi\\` to \\${name} \\\\ bye`;\n");
}

TEST(TextModules, SeveralImportsAndNestedFilesResolveBesideTheImporter) {
  TempDir tmp;
  write_text(tmp / "src/a.txt", "A");
  write_text(tmp / "src/b.txt", "B");
  auto out = inline_in(tmp, "src/mod.ts",
                       "import a from './a.txt' with { type: 'text' }\nimport b from './b.txt' with { type: 'text' };\n");
  EXPECT_EQ(out, "const a = `A`;\nconst b = `B`;\n");
}

TEST(TextModules, RefusesNonDefaultImportsAndMissingFiles) {
  TempDir tmp;
  write_text(tmp / "prompt.md", "x");
  struct Case {
    std::string source;
    std::string message;
  };
  std::vector<Case> cases = {
      {"import { prompt } from \"./prompt.md\" with { type: \"text\" };\n",
       "text-module import of \"./prompt.md\" in agent.ts; must use a single default import, e.g. `import name "
       "from \"./prompt.md\" with { type: \"text\" }`"},
      {"import p, { q } from \"./prompt.md\" with { type: \"text\" };\n",
       "text-module import of \"./prompt.md\" in agent.ts; must use a single default import"},
      {"import * as p from \"./prompt.md\" with { type: \"text\" };\n",
       "text-module import of \"./prompt.md\" in agent.ts; must use a single default import"},
      {"import p from \"./missing.md\" with { type: \"text\" };\n",
       "failed to inline text module \"./missing.md\" imported by agent.ts (resolved to " +
           (tmp / "./missing.md").string() + ")"},
  };
  for (const auto& c : cases) {
    try {
      inline_in(tmp, "agent.ts", c.source);
      ADD_FAILURE() << c.source;
    } catch (const Error& e) {
      EXPECT_EQ(e.chain_text().rfind(c.message, 0), 0u) << e.chain_text();
    }
  }
}

// Only regular files are inlined, and only up to the limit: a FIFO would block the build for
// ever and /dev/zero would fill its memory. A link to a regular file is read as the file.
TEST(TextModules, ReadsOnlyRegularFilesUpToTheLimit) {
  TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "fifo.md").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", tmp / "zero.md");
  fs::create_directory(tmp / "folder.md");
  // Sparse, so the test writes nothing of its size.
  write_text(tmp / "huge.md", "");
  fs::resize_file(tmp / "huge.md", kMaxTextModuleBytes + 1);
  write_text(tmp / "at-limit.md", std::string(1000, 'a'));
  fs::create_symlink("at-limit.md", tmp / "linked.md");

  const std::string not_regular = "not a regular file; a text module must be a regular file";
  const std::string too_large = "the file is larger than 16 MiB, the limit for a text module";
  for (auto [file, reason] : {std::pair{"fifo.md", not_regular}, std::pair{"zero.md", not_regular},
                              std::pair{"folder.md", not_regular}, std::pair{"huge.md", too_large}}) {
    try {
      inline_in(tmp, "agent.ts", fmt::format("import p from \"./{}\" with {{ type: \"text\" }};\n", file));
      ADD_FAILURE() << file;
    } catch (const Error& e) {
      EXPECT_EQ(e.chain_text(), fmt::format("failed to inline text module \"./{}\" imported by agent.ts (resolved to "
                                            "{}): {}",
                                            file, (tmp / ("./" + std::string(file))).string(), reason));
    }
  }
  EXPECT_EQ(inline_in(tmp, "agent.ts", "import p from \"./linked.md\" with { type: \"text\" };\n"),
            "const p = `" + std::string(1000, 'a') + "`;\n");
}

TEST(TextModules, WarnsAboutImportsThatLeaveTheProject) {
  TempDir tmp;
  std::vector<std::string> warnings;
  inline_in(tmp, "src/agent.ts",
            "import { a } from \"../shared/x\";\n"
            "import { b } from \"../../lib/x\";\n"
            "import type { T } from \"../../t\";\n"
            "export * from \"../../lib/y\";\n"
            "export { c } from \"../../lib/x\";\n",
            &warnings);
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0],
            "src/agent.ts imports \"../../lib/x\" from outside the project, so the build does not include it. Make "
            "it a local package (`npm install <path>`) or move it into the project.");
  EXPECT_NE(warnings[1].find("\"../../lib/y\""), std::string::npos);
  EXPECT_NE(warnings[2].find("\"../../lib/x\""), std::string::npos);
  // Escapes spell the same sources, also in a file where "../" appears nowhere.
  warnings.clear();
  inline_in(tmp, "src/agent.ts", "import \"\\x2e./\\u002e\\u{2e}/esc\";\n", &warnings);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("\"../../esc\""), std::string::npos);
}

ProjectLayout layout_of(const fs::path& root, ProjectLanguage language, std::vector<fs::path> files) {
  ProjectLayout layout;
  layout.root = root;
  layout.entry = language == ProjectLanguage::Python ? "agent.py" : "agent.ts";
  layout.files = std::move(files);
  layout.language = language;
  return layout;
}

// The build's own tessarine.json marks a finished build, so a project's is never copied (one in
// a folder is an ordinary file).
TEST(ProjectCopy, CopiesFilesWithModesAndLeavesOutTheLockTheAppConfigAndTheBuildItself) {
  TempDir tmp;
  auto root = tmp / "p";
  write_text(root / "agent.ts", "export const agent = 1;\n");
  write_text(root / "package-lock.json", "{}");
  write_text(root / "tessarine.json", "{\"project\": \"own\"}");
  write_text(root / "config/tessarine.json", "{}");
  write_text(root / "bin/run.sh", "#!/bin/sh\n");
  fs::permissions(root / "bin/run.sh", fs::perms(0755));
  write_text(root / "out/agent.ts", "old build output");
  auto build = root / "out";
  auto layout = layout_of(root, ProjectLanguage::TypeScript,
                          {"agent.ts", "bin/run.sh", "config/tessarine.json", "out/agent.ts", "package-lock.json",
                           "tessarine.json"});
  WrittenFiles written;
  auto copy = copy_project(layout, build, BuildKind::Full, written);
  EXPECT_EQ(copy.files, (std::vector<std::string>{"agent.ts", "bin/run.sh", "config/tessarine.json"}));
  EXPECT_EQ(written, (WrittenFiles{"agent.ts", "bin/run.sh", "config/tessarine.json"}));
  EXPECT_FALSE(fs::exists(build / "package-lock.json"));
  EXPECT_FALSE(fs::exists(build / "tessarine.json"));
  EXPECT_FALSE(fs::exists(build / "out"));
  EXPECT_EQ(fs::status(build / "bin/run.sh").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

TEST(ProjectCopy, IncrementalPythonKeepsARefreshedUvLock) {
  TempDir tmp;
  auto root = tmp / "p";
  auto build = tmp / "b";
  write_text(root / "agent.py", "agent = 1\n");
  write_text(root / "uv.lock", "project lock");
  auto layout = layout_of(root, ProjectLanguage::Python, {"agent.py", "uv.lock"});
  WrittenFiles written;
  auto first = copy_project(layout, build, BuildKind::Full, written);
  EXPECT_EQ(first.files, (std::vector<std::string>{"agent.py", "uv.lock"}));
  EXPECT_EQ(read_text(build / ".vyr-lock-input"), "project lock");

  write_text(build / "uv.lock", "refreshed in the build");
  written.clear();
  auto second = copy_project(layout, build, BuildKind::Incremental, written);
  EXPECT_EQ(second.files, (std::vector<std::string>{"agent.py"}));
  EXPECT_EQ(read_text(build / "uv.lock"), "refreshed in the build");

  // A changed project lock is copied again.
  write_text(root / "uv.lock", "new project lock");
  auto third = copy_project(layout, build, BuildKind::Incremental, written);
  EXPECT_EQ(third.files, (std::vector<std::string>{"agent.py", "uv.lock"}));
  EXPECT_EQ(read_text(build / "uv.lock"), "new project lock");
}

// A project file changed to another size, or to other bytes of the same size, is copied again
// even when its modification time was put back: the bytes decide, never the times.
TEST(ProjectCopy, IncrementalCopiesEveryChangeWhateverTheTimes) {
  TempDir tmp;
  auto root = tmp / "p";
  auto build = tmp / "b";
  std::vector<fs::path> files;
  for (int i = 0; i < 100; ++i) {
    files.push_back(fmt::format("src/f{:03}.{}", i, i % 2 ? "py" : "ts"));
    write_text(root / files.back(), fmt::format("value = {}\n", i));
  }
  auto layout = layout_of(root, ProjectLanguage::TypeScript, files);
  WrittenFiles written;
  copy_project(layout, build, BuildKind::Full, written, prepare_build_dir(build, root, BuildKind::Full));

  struct stat before {};
  ASSERT_EQ(::stat((root / files[10]).c_str(), &before), 0);
  const std::vector<std::pair<int, std::string>> edits = {
      {10, "value = 10 + 1\n"},  // another size
      {11, "value = 12\n"},      // the same size
      {12, "value = 13\n"},
      {13, "value = 14\n"},
  };
  for (const auto& [index, text] : edits) {
    auto path = root / files[static_cast<std::size_t>(index)];
    write_text(path, text);
    struct timespec times[2] = {before.st_mtim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  struct stat untouched {};
  ASSERT_EQ(::stat((build / files[50]).c_str(), &untouched), 0);
  copy_project(layout, build, BuildKind::Incremental, written, prepare_build_dir(build, root, BuildKind::Incremental));
  for (const auto& [index, text] : edits) {
    EXPECT_EQ(read_text(build / files[static_cast<std::size_t>(index)]), text) << index;
  }
  struct stat after {};
  ASSERT_EQ(::stat((build / files[50]).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, untouched.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, untouched.st_mtim.tv_nsec);
}

// Many files are copied on several threads, yet a failure is always that of the first failing
// file in list order, and every file before it is copied.
TEST(ProjectCopy, TheFirstFailingFileInListOrderIsReported) {
  TempDir tmp;
  auto root = tmp / "p";
  std::vector<fs::path> files;
  for (int i = 0; i < 300; ++i) {
    files.push_back(fmt::format("src/d{}/f{:03}.ts", i / 10, i));
    write_text(root / files.back(), fmt::format("export const v{} = {};\n", i, i));
  }
  // Failures of two kinds: a text import of a missing file, found after the parse of a long
  // module, and FIFOs right after it, found at once (on other threads they fail first).
  std::string slow = "import t from \"./missing.md\" with { type: \"text\" };\n";
  for (int line = 0; line < 20000; ++line) slow += fmt::format("export const x{} = {};\n", line, line);
  write_text(root / files[41], slow);
  for (std::size_t i = 42; i < 48; ++i) {
    fs::remove(root / files[i]);
    ASSERT_EQ(::mkfifo((root / files[i]).c_str(), 0644), 0);
  }
  auto layout = layout_of(root, ProjectLanguage::TypeScript, files);
  const std::string want = "failed to inline text module \"./missing.md\" imported by src/d4/f041.ts (resolved to " +
                           (root / "src/d4" / "./missing.md").string() + ")";
  for (int round = 0; round < 10; ++round) {
    auto build = tmp / fmt::format("b{}", round);
    WrittenFiles written;
    auto policy = prepare_build_dir(build, root, BuildKind::Full);
    auto error = test::error_text([&] { copy_project(layout, build, BuildKind::Full, written, policy); });
    EXPECT_EQ(error.rfind(want, 0), 0u) << error;
    for (std::size_t i = 0; i < 41; ++i) EXPECT_TRUE(fs::is_regular_file(build / files[i])) << files[i];
    EXPECT_FALSE(fs::exists(build / files[41]));
  }
  // With the first failure gone, the FIFO is the one reported.
  write_text(root / files[41], "export const v41 = 41;\n");
  WrittenFiles written;
  auto policy = prepare_build_dir(tmp / "last", root, BuildKind::Full);
  EXPECT_EQ(test::error_text([&] { copy_project(layout, tmp / "last", BuildKind::Full, written, policy); }),
            "failed to read " + (root / files[42]).string() + ": not a regular file");
}

// A file that changes while it is copied is copied as it stood at one moment, or not at all:
// as it was opened when only its time moved (its bytes read the same again), as it is then when
// it was cut short, grown or rewritten once, and refused by name when it keeps changing. Never a
// torn copy: the destination is what it was, or one state of the file. A text module that a
// TypeScript file inlines is read the same way: its text is inlined as one state, never a mix.
TEST(ProjectCopy, AFileThatChangesWhileItIsCopiedIsCopiedAgainOrRefused) {
  using test::ChangingFile;
  const std::string original(65536, 'a'), rewritten(65536, 'b');
  const std::string text_import = "import t from \"./t.txt\" with { type: \"text\" };\n";
  // The file that changes: a plain file (copied in the kernel where it can be), a TypeScript
  // file (read to be inlined), and a text module imported by the TypeScript file.
  for (const char* subject : {"data.bin", "agent.ts", "t.txt"}) {
    const bool text_module = std::string_view(subject) == "t.txt";
    const std::string copied = text_module ? "agent.ts" : subject;
    // The copy of the changing file's bytes.
    auto copy_of = [&](const std::string& bytes) { return text_module ? "const t = `" + bytes + "`;\n" : bytes; };
    // Into a new build directory, over an earlier build, and incrementally; over an earlier
    // build the source has other bytes of the destination's size, so both are read and compared.
    for (const char* how : {"new", "full", "incremental"}) {
      for (auto change : ChangingFile::kAll) {
        const auto label = fmt::format("{} {} {}", subject, how, ChangingFile::name(change));
        TempDir tmp;
        auto root = tmp / "p", build = tmp / "b";
        write_text(root / subject, original);
        if (text_module) write_text(root / copied, text_import);
        auto layout = layout_of(root, ProjectLanguage::TypeScript, {copied});
        WrittenFiles written;
        const bool built_before = std::string_view(how) != "new";
        const auto kind = std::string_view(how) == "incremental" ? BuildKind::Incremental : BuildKind::Full;
        if (built_before) {
          copy_project(layout, build, BuildKind::Full, written, prepare_build_dir(build, root, BuildKind::Full));
          write_text(root / subject, rewritten);
        }
        const std::string opened = read_text(root / subject);
        auto policy = prepare_build_dir(build, root, kind);
        std::string error;
        {
          ChangingFile changing(root / subject, change);
          error = test::error_text([&] { copy_project(layout, build, kind, written, policy); });
          EXPECT_GT(changing.changed(), 0) << label;
          if (ChangingFile::outcome(change) == ChangingFile::Outcome::Refused) {
            EXPECT_GE(changing.changed(), kCopyAttempts) << label;
          }
        }
        switch (ChangingFile::outcome(change)) {
          case ChangingFile::Outcome::AsOpened:
            EXPECT_EQ(error, "") << label;
            EXPECT_EQ(read_text(build / copied), copy_of(opened)) << label;
            break;
          case ChangingFile::Outcome::AsLeft:
            EXPECT_EQ(error, "") << label;
            EXPECT_EQ(read_text(build / copied), copy_of(read_text(root / subject))) << label;
            break;
          case ChangingFile::Outcome::Refused: {
            // A text module is named by the path its import resolved to.
            const auto shown = text_module ? root / "./t.txt" : root / subject;
            const std::string kept_changing = shown.string() + " kept changing while vyr copied it";
            EXPECT_EQ(error, text_module ? "failed to inline text module \"./t.txt\" imported by agent.ts (resolved to " +
                                               shown.string() + "): " + kept_changing
                                         : kept_changing)
                << label;
            if (built_before) {
              EXPECT_EQ(read_text(build / copied), copy_of(original)) << label;
            } else {
              EXPECT_FALSE(fs::exists(build / copied)) << label;
            }
            break;
          }
        }
        for (const auto& entry : fs::directory_iterator(build)) {
          EXPECT_EQ(entry.path().filename().string().find("vyr-tmp"), std::string::npos) << label;
        }
      }
    }
  }
}

// Gives `dir` a default ACL of u::rwx,g::-,o::- in the kernel's own form (a version, then a tag,
// permissions and id per entry, little-endian); false where the file system takes none.
bool give_owner_only_default_acl(const fs::path& dir) {
  std::string acl;
  auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) acl.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  put(2, 4);
  for (auto [tag, perms] : {std::pair{0x01u, 7u}, std::pair{0x04u, 0u}, std::pair{0x20u, 0u}}) {
    put(tag, 2);
    put(perms, 2);
    put(0xffffffffu, 4);
  }
  if (::setxattr(dir.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) return false;
  // The ACL must be the one that decides: a file created 0644 there comes out 0600.
  const auto probe = dir / "probe";
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return false;
  ::close(fd);
  const unsigned mode = test::permission_bits(probe);
  fs::remove(probe);
  return mode == 0600;
}

// A default ACL on a directory of the output, not only on the build directory, decides the
// mode a new file there gets: rewritten and new files still get their sources' modes.
TEST(ProjectCopy, FilesGetTheirSourceModesInAnOutputDirectoryWithADefaultAcl) {
  for (auto kind : {BuildKind::Full, BuildKind::Incremental}) {
    const char* label = kind == BuildKind::Full ? "full" : "incremental";
    TempDir tmp;
    auto root = tmp / "p", build = tmp / "b";
    write_text(root / "src/x/changed.ts", "export const v = 1;\n");
    write_text(root / "src/x/data.txt", "data");
    write_text(root / "src/x/run.sh", "#!/bin/sh\n");
    fs::permissions(root / "src/x/run.sh", fs::perms(0755));
    WrittenFiles written;
    copy_project(layout_of(root, ProjectLanguage::TypeScript, {"src/x/changed.ts", "src/x/data.txt", "src/x/run.sh"}),
                 build, BuildKind::Full, written, prepare_build_dir(build, root, BuildKind::Full));
    if (!give_owner_only_default_acl(build / "src/x")) GTEST_SKIP() << "no default ACLs on this file system";

    write_text(root / "src/x/changed.ts", "export const v = 22;\n");
    write_text(root / "src/x/new.txt", "new");
    write_text(root / "src/x/changed.sh", "#!/bin/sh\necho\n");
    fs::permissions(root / "src/x/changed.sh", fs::perms(0755));
    fs::remove(build / "src/x/run.sh");
    auto layout = layout_of(root, ProjectLanguage::TypeScript,
                            {"src/x/changed.sh", "src/x/changed.ts", "src/x/data.txt", "src/x/new.txt", "src/x/run.sh"});
    copy_project(layout, build, kind, written, prepare_build_dir(build, root, kind));
    for (const char* file : {"src/x/changed.ts", "src/x/data.txt", "src/x/new.txt"}) {
      EXPECT_EQ(test::permission_bits(build / file), 0644u) << label << " " << file;
    }
    for (const char* file : {"src/x/changed.sh", "src/x/run.sh"}) {
      EXPECT_EQ(test::permission_bits(build / file), 0755u) << label << " " << file;
    }
  }
}

}  // namespace
}  // namespace vyr::compile
