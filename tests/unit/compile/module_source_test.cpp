/*
 * Checks read_module_source, which reads a project module relative to the layout's root, and
 * ModuleSnapshot, a scoped object that pins the bytes of the modules it lists to their first
 * successful read. Snapshots nest: while an inner one lives it answers for the modules it lists,
 * and the outer one's held bytes come back when it ends.
 */
#include "compile/module_source.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/error_text.hpp"
#include "support/temp_dir.hpp"

namespace vyr::compile {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_text;

// Only root and entry are set; the reads below resolve module paths against root.
ProjectLayout modules_at(const fs::path& root) {
  ProjectLayout layout;
  layout.root = root;
  layout.entry = "agent.ts";
  return layout;
}

// A module is read as the copy reads a file: what is not a regular file is refused at once,
// a FIFO without waiting for a writer.
TEST(ModuleSource, ReadsOnlyRegularFilesOfText) {
  TempDir tmp;
  const auto root = tmp.path();
  const auto layout = modules_at(root);
  write_text(root / "target.ts", "export const x = 1;\n");
  // A link to a regular file is still refused, with the system's error for too many levels of
  // links.
  fs::create_symlink(root / "target.ts", root / "linked.ts");
  ASSERT_EQ(::mkfifo((root / "fifo.ts").c_str(), 0600), 0);
  fs::create_directory(root / "dir.ts");
  write_text(root / "latin1.ts", "const s = \"\xe9\";\n");
  write_text(root / "latin1.py", "# coding: latin-1\ns = \"\xe9\"\n");

  EXPECT_EQ(read_module_source(layout, "target.ts"), "export const x = 1;\n");
  // The Python file comes back byte for byte, although it holds the same non-UTF-8 byte that makes
  // the TypeScript file fail below.
  EXPECT_EQ(read_module_source(layout, "latin1.py"), "# coding: latin-1\ns = \"\xe9\"\n");
  const struct {
    const char* module;
    std::string error;
  } refused[] = {
      {"missing.ts", "failed to read " + (root / "missing.ts").string() + ": No such file or directory (os error 2)"},
      {"linked.ts", "failed to read " + (root / "linked.ts").string() + ": Too many levels of symbolic links (os error 40)"},
      {"fifo.ts", "failed to read " + (root / "fifo.ts").string() + ": not a regular file"},
      {"dir.ts", "failed to read " + (root / "dir.ts").string() + ": not a regular file"},
      {"latin1.ts", "failed to read " + (root / "latin1.ts").string() + ": stream did not contain valid UTF-8"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(test::error_text([&] { read_module_source(layout, c.module); }), c.error) << c.module;
  }
}

TEST(ModuleSource, ASnapshotGivesEveryReadTheBytesOfTheFirst) {
  TempDir tmp;
  const auto root = tmp.path();
  const auto layout = modules_at(root);
  write_text(root / "agent.ts", "one");
  write_text(root / "tools/mcp.ts", "one");
  {
    ModuleSnapshot outer({"agent.ts"});
    EXPECT_EQ(read_module_source(layout, "agent.ts"), "one");
    write_text(root / "agent.ts", "two");
    write_text(root / "tools/mcp.ts", "two");
    EXPECT_EQ(read_module_source(layout, "agent.ts"), "one");
    // A module it does not hold is read anew each time.
    EXPECT_EQ(read_module_source(layout, "tools/mcp.ts"), "two");
    {
      ModuleSnapshot inner({"agent.ts", "tools/mcp.ts"});
      // The inner snapshot holds its own first read, so it sees the rewritten bytes that the outer
      // one hides.
      EXPECT_EQ(read_module_source(layout, "agent.ts"), "two");
      write_text(root / "tools/mcp.ts", "three");
      // find already answers for a listed module before that module has been read; only an
      // unlisted one gives null.
      EXPECT_NE(inner.find("tools/mcp.ts"), nullptr);
      EXPECT_EQ(read_module_source(layout, "tools/mcp.ts"), "three");
      write_text(root / "tools/mcp.ts", "four");
      EXPECT_EQ(read_module_source(layout, "tools/mcp.ts"), "three");
      EXPECT_EQ(inner.find("identity.ts"), nullptr);
    }
    // With the inner snapshot gone, the outer one's held bytes answer again.
    EXPECT_EQ(read_module_source(layout, "agent.ts"), "one");
  }
  // Once it ends, every read is a new one.
  EXPECT_EQ(read_module_source(layout, "agent.ts"), "two");

  // A read that failed holds nothing: the next one tries again.
  ModuleSnapshot snapshot({"memory.ts"});
  EXPECT_EQ(test::error_text([&] { read_module_source(layout, "memory.ts"); }),
            "failed to read " + (root / "memory.ts").string() + ": No such file or directory (os error 2)");
  write_text(root / "memory.ts", "five");
  EXPECT_EQ(read_module_source(layout, "memory.ts"), "five");
}

}  // namespace
}  // namespace vyr::compile
