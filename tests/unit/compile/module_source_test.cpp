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
  fs::create_symlink(root / "target.ts", root / "linked.ts");
  ASSERT_EQ(::mkfifo((root / "fifo.ts").c_str(), 0600), 0);
  fs::create_directory(root / "dir.ts");
  write_text(root / "latin1.ts", "const s = \"\xe9\";\n");
  write_text(root / "latin1.py", "# coding: latin-1\ns = \"\xe9\"\n");

  EXPECT_EQ(read_module_source(layout, "target.ts"), "export const x = 1;\n");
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

}  // namespace
}  // namespace vyr::compile
