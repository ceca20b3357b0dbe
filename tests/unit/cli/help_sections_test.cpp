#include "cli/help_sections.hpp"

#include <gtest/gtest.h>

#include "cli/command_tree.hpp"

namespace vyr::cli {
namespace {

const std::string kPython = "  https://docs.quillmere.example/cindrals/python-quickstart";
const std::string kJavaScript = "  https://docs.quillmere.example/cindrals/javascript-quickstart";

TEST(HelpSections, DocsTextFollowsTheRawInstallChannel) {
  struct Case {
    std::optional<std::string> channel;
    std::string want;
  };
  const Case cases[] = {
      {"npm", kJavaScript},
      {"pypi", kPython},
      {std::nullopt, kPython + "\n" + kJavaScript},
      {"npm ", kPython + "\n" + kJavaScript},  // not trimmed here, unlike elsewhere
      {"NPM", kPython + "\n" + kJavaScript},
      {"", kPython + "\n" + kJavaScript},
      {"n\xffpm", kPython + "\n" + kJavaScript},
  };
  for (const auto& c : cases) EXPECT_EQ(docs_text(c.channel), c.want) << c.channel.value_or("<unset>");
}

TEST(HelpSections, StyledHeadingIsBoldUnderlinedUntilTheColon) {
  EXPECT_EQ(styled_heading("Docs"), "\x1b[1m\x1b[4mDocs:\x1b[0m");
}

TEST(HelpSections, TemplateEndsWithExamplesThenDocs) {
  EXPECT_EQ(help_template_with_sections(std::nullopt, "  d"),
            "{before-help}{about-with-newline}\n{usage-heading} {usage}\n\n{all-args}\n\n" + styled_heading("Docs") +
                "\n  d");
  EXPECT_EQ(help_template_with_sections("  e", "  d"),
            "{before-help}{about-with-newline}\n{usage-heading} {usage}\n\n{all-args}\n\n" +
                styled_heading("Examples") + "\n  e\n\n" + styled_heading("Docs") + "\n  d");
}

TEST(HelpSections, AttachedWhereTheyBelong) {
  auto root = build_command_tree("1");
  attach_help_sections(root, "  D");
  auto page = [&](std::vector<std::string> path, bool colour = false) {
    return cmdline::render_help(root, path, true, colour);
  };
  auto ends_with = [](const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  };
  EXPECT_TRUE(ends_with(page({}), "\n\nExamples:\n" + std::string(kRootExamples) + "\n\nDocs:\n  D\n"));
  EXPECT_TRUE(ends_with(page({"connections"}), "\n\nExamples:\n" + std::string(kConnectionsExamples) + "\n\nDocs:\n  D\n"));
  EXPECT_TRUE(ends_with(page({"connections", "create"}),
                        "\n\nExamples:\n" + std::string(kConnectionCreateExamples) + "\n\nDocs:\n  D\n"));
  for (const char* cmd : {"init", "build", "dev", "chat", "deploy", "prepare", "channels", "logs", "delete", "evals"}) {
    auto text = page({cmd});
    EXPECT_TRUE(ends_with(text, "\n\nDocs:\n  D\n")) << cmd;
    EXPECT_EQ(text.find("Examples:"), std::string::npos) << cmd;
  }
  for (std::vector<std::string> verb : std::vector<std::vector<std::string>>{
           {"connections", "list"}, {"connections", "catalog"}, {"evals", "init"}, {"channels", "init"},
           {"channels", "init", "slack"}}) {
    auto text = page(verb);
    EXPECT_EQ(text.find("Docs:"), std::string::npos) << verb.back();
    EXPECT_EQ(text.find("Examples:"), std::string::npos) << verb.back();
  }
  auto coloured = page({}, true);
  EXPECT_NE(coloured.find("\n\n\x1b[1m\x1b[4mExamples:\x1b[0m\n"), std::string::npos);
  EXPECT_NE(coloured.find("\n\n\x1b[1m\x1b[4mDocs:\x1b[0m\n"), std::string::npos);
}

}  // namespace
}  // namespace vyr::cli
