/*
 * Tests dev_summary_panel and touch_managed_entry. The panel's lines are checked for a bare
 * project and for one that declares identity, memory, connectors, schedules, sandbox, skills and
 * channels. The checks also cover how the public URL is cleaned and when it is shown, and how a
 * multi-line entry renders as a log line. touch_managed_entry must name the missing entry file for
 * Python, and for TypeScript it must move an existing entry's modification time forward while
 * leaving its content as it was.
 */
#include "dev/dev_build.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cli_output/log_lines.hpp"
#include "env.hpp"
#include "support/error_text.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace vyr::dev {
namespace {

using compile::CompiledProject;
using compile::ProjectLayout;

// No files and no declarations: only the agent name is set, giving four lines, each label padded
// to the same value column.
TEST(DevSummaryPanel, BarestProject) {
  test::TempDir tmp;
  ProjectLayout layout{tmp.path(), "agent.py", {}, compile::ProjectLanguage::Python};
  CompiledProject compiled;
  compiled.agent_name = "helper";
  EXPECT_EQ(dev_summary_panel(layout, compiled, {}, Environment{}),
            (std::vector<std::string>{"Agent          helper (agent.py)", "Identity       none — no managed auth",
                                      "Memory         off — no memory declaration",
                                      "Context        .vyr/__quirehold__ (local mock)"}));
}

TEST(DevSummaryPanel, EveryDeclaration) {
  test::TempDir tmp;
  tmp.write(".env", "VYR_PUBLIC_API_URL=http://tunnel.test/\n");
  tmp.write(".env.local", "VYR_PUBLIC_API_URL=https://hidden.test\n");
  tmp.write("tools/mcp.ts", "import { defineMcp } from \"managed-cindrals\";\nexport const mcp = defineMcp({ servers: {} });\n");
  tmp.write("connectors/github.ts",
            "import { defineMcp } from \"managed-cindrals\";\nexport const connector = defineMcp({ servers: {} });\n");
  tmp.write("channels/slack.ts",
            "import { channels } from \"managed-cindrals\";\nexport const channel = channels.slack({ name: \"bot\" });\n");
  // Sorted, as discovery lists them.
  ProjectLayout layout{tmp.path(), "agent.ts", {"channels/slack.ts", "connectors/github.ts", "tools/mcp.ts"},
                       compile::ProjectLanguage::TypeScript};
  CompiledProject compiled;
  compiled.agent_name = "helper";
  compiled.identity = compile::IdentitySummary{"identity.ts", compile::IdentityAuthKind::Backend, false,
                                               compile::IdentityScopeAxes{"user"}, false};
  compiled.memory = compile::MemoryDeclaration{"memory.ts", true, true};
  // Connector names come from the module paths. tools/mcp.ts shows as "mcp", connectors/github.ts
  // as "github (mcp)", and the two are listed sorted.
  compiled.mcp_modules = {"tools/mcp.ts", "connectors/github.ts"};
  // The daily schedule is a number rather than a string and is shown as "(?)". Schedules are
  // listed sorted, with daily before weekly.
  compiled.schedules = Json{{"weekly", {{"schedule", "0 9 * * 1"}}}, {"daily", {{"schedule", 5}}}};
  compiled.has_sandbox = compiled.has_skills = true;
  // GitHub and Linear each get a "not available in dev" line. The Slack channel file is what puts
  // the https requirement on the Public URL line.
  compiled.channel_providers = {"github", "linear", "slack"};
  DevServerOptions options;
  options.no_schedules = true;
  EXPECT_EQ(dev_summary_panel(layout, compiled, options, Environment{}),
            (std::vector<std::string>{
                "Agent          helper (agent.ts)",
                "Identity       identity.ts\n               auth=backend\n               credentials=user\n"
                "               local Loomview uses VYR_LOCAL_DEV",
                "Memory         agent, user\n               memory.ts",
                "Connectors     github (mcp), mcp",
                "Schedules      daily (?), weekly (0 9 * * 1)\n               not provisioned locally (--no-schedules)",
                "Sandbox        Quillmere (provisioned on first use)",
                "Skills         synced from skills/",
                "GitHub         not available in dev · deploy to receive GitHub events",
                "Linear         not available in dev · deploy to receive Linear events",
                "Public URL     http://tunnel.test (must be https:// for Slack/GitHub Events)",
                "Context        .vyr/__quirehold__ (local mock)",
            }));
  // Drawn as an info line, a continuation has the frame's one gutter bar and lines up with the values.
  auto panel = dev_summary_panel(layout, compiled, options, Environment{});
  // Rendering adds a "│" spacer line first. Each continuation line gets the gutter bar, and the
  // indentation keeps the values under the first value.
  EXPECT_EQ(cli_output::render_log_line(cli_output::LineKind::Info, panel[1], cli_output::RenderTarget{}),
            "│\n"
            "●  Identity       identity.ts\n"
            "│                 auth=backend\n"
            "│                 credentials=user\n"
            "│                 local Loomview uses VYR_LOCAL_DEV\n");
  auto lines = dev_summary_panel(layout, compiled, options, Environment{{{"VYR_PUBLIC_API_URL", " https://pub.test// "}}});
  EXPECT_EQ(lines[9], "Public URL     https://pub.test");
  // A password holding "/" is left out with the rest of the user information.
  lines = dev_summary_panel(layout, compiled, options,
                            Environment{{{"VYR_PUBLIC_API_URL", "https://u:S3cr/3tPw@tunnel.example"}}});
  EXPECT_EQ(lines[9], "Public URL     https://tunnel.example");
  // Without a channel that needs Events, a URL that is not https:// is not shown.
  fs::remove(tmp / "channels/slack.ts");
  // The files are sorted, so erasing the first one removes channels/slack.ts. Without it the
  // non-https URL line is dropped, and index 9 becomes the Context line.
  layout.files.erase(layout.files.begin());
  lines = dev_summary_panel(layout, compiled, options, Environment{});
  EXPECT_EQ(lines[9], "Context        .vyr/__quirehold__ (local mock)");
}

TEST(TouchManagedEntry, PokesTheEntryOrSaysItIsMissing) {
  test::TempDir tmp;
  // A Python project looks for _vyr_entry.py. Only a .ts entry exists so far, so this call fails.
  EXPECT_EQ(test::error_text([&] { touch_managed_entry(tmp.path(), compile::ProjectLanguage::Python); }),
            "cannot poke reload signal: missing managed entry " + (tmp / "_vyr_entry.py").string());
  auto entry = tmp.write("_vyr_entry.ts", "export {};\n");
  // The time is set back to 1000 seconds after the epoch, so any touch now makes it larger.
  struct timespec old_times[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, entry.c_str(), old_times, 0), 0);
  touch_managed_entry(tmp.path(), compile::ProjectLanguage::TypeScript);
  struct stat st {};
  ASSERT_EQ(::stat(entry.c_str(), &st), 0);
  EXPECT_GT(st.st_mtim.tv_sec, 1000);
  EXPECT_EQ(test::read_text(entry), "export {};\n");
}

}  // namespace
}  // namespace vyr::dev
