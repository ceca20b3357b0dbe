/*
 * Checks check_project_dir on a temp tree. Directories holding agent.tsx or agent.py pass. A plain
 * file, a missing path, a directory without an entry file, and one whose agent.ts is itself a
 * directory each fail. The error text is the path followed by a fixed message, and the error is
 * classified as a project error.
 */
#include "project_dir.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace vyr {
namespace {

TEST(CheckProjectDir, AcceptsAnyEntryFileAndNamesWhatIsWrong) {
  test::TempDir tmp;
  tmp.write("tsx/agent.tsx", "");
  tmp.write("py/agent.py", "");
  tmp.write("file", "");
  tmp.write("empty/README.md", "");
  std::filesystem::create_directories(tmp / "dir-entry/agent.ts");
  EXPECT_NO_THROW(check_project_dir(tmp / "tsx"));
  EXPECT_NO_THROW(check_project_dir(tmp / "py"));
  struct Case {
    const char* name;
    std::string message;
  };
  for (const auto& c : {Case{"file", " is not a directory"}, Case{"missing", " is not a directory"},
                        Case{"empty", " is not a Managed Cindral project (expected agent.ts or agent.py in the directory)"},
                        Case{"dir-entry", " is not a Managed Cindral project (expected agent.ts or agent.py in the directory)"}}) {
    try {
      check_project_dir(tmp / c.name);
      ADD_FAILURE() << c.name;
    } catch (const Error& e) {
      EXPECT_EQ(e.chain_text(), (tmp / c.name).string() + c.message);
      EXPECT_EQ(classify_error_chain(e), ErrorCategory::Project);
    }
  }
}

}  // namespace
}  // namespace vyr
