/*
 * Tests the manifest rewrites applied when packaging projects: pyproject local-package dependency
 * rewrites in three modes, adding a runtime entry to npm workspaces, stripping devDependencies
 * from package.json on disk, and reading a TOML item as a string. Rewrites are compared against
 * exact expected text or JSON, with golden files holding the larger pyproject cases.
 */
#include "compile/manifest_edits.hpp"

#include <gtest/gtest.h>

#include "support/run_vyr.hpp"
#include "support/error_text.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"
#include "util/toml_document.hpp"

namespace vyr::compile {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_text;

// Reads an input or expected TOML file from fixtures/toml-edits by name.
std::string toml_golden(const std::string& name) { return test::read_text(test::fixtures_dir() / "toml-edits" / name); }

TEST(RewritePyprojectLocalPackages, EachModeAgainstGoldenFiles) {
  const std::string before = toml_golden("pyproject-local.before.toml");
  EXPECT_EQ(rewrite_pyproject_local_packages(before, {"util", "other", "helpers"}, LocalSourceMode::Editable,
                                             "__local__"),
            toml_golden("pyproject-local.editable.after.toml"));
  // Omitted mode is given a different package list from the other two modes, and its golden file
  // matches that list.
  EXPECT_EQ(rewrite_pyproject_local_packages(before, {"util", "helpers"}, LocalSourceMode::Omitted, "__local__"),
            toml_golden("pyproject-local.omitted.after.toml"));
  EXPECT_EQ(rewrite_pyproject_local_packages(before, {"util", "other", "helpers"}, LocalSourceMode::DirectReference,
                                             "__local__"),
            toml_golden("pyproject-local.direct.after.toml"));
}

TEST(RewritePyprojectLocalPackages, SiblingBaseAndRepeatedItems) {
  const std::string text = "[project]\ndependencies = [\"util\", \"x\", \"util[a]\"]\n[tool.uv.sources]\n";
  // With base ".." Editable appends one editable path source for util, though util appears twice
  // in dependencies (once with extras).
  EXPECT_EQ(rewrite_pyproject_local_packages(text, {"util"}, LocalSourceMode::Editable, ".."),
            text + "util = { path = \"../util\", editable = true }\n");
  // Omitted drops every util entry, extras included, leaving only x.
  EXPECT_EQ(rewrite_pyproject_local_packages(text, {"util"}, LocalSourceMode::Omitted, "__local__"),
            "[project]\ndependencies = [\"x\"]\n[tool.uv.sources]\n");
  // DirectReference rewrites each util entry in place, keeping extras, to a file URL under /app/
  // plus the base.
  EXPECT_EQ(rewrite_pyproject_local_packages(text, {"util"}, LocalSourceMode::DirectReference, "__local__"),
            "[project]\ndependencies = [\"util @ file:///app/__local__/util\", \"x\", \"util[a] @ "
            "file:///app/__local__/util\"]\n[tool.uv.sources]\n");
}

TEST(RewritePyprojectLocalPackages, Refusals) {
  const std::string marker = "[project]\ndependencies = [\"util[cli] ; sys_platform == 'linux'\"]\n"
                             "[tool.uv.sources]\nutil = { path = \"../util\" }\n";
  // Omitted refuses a marker because the package is always installed and the condition could not
  // be honored.
  EXPECT_EQ(test::error_text([&] { rewrite_pyproject_local_packages(marker, {"util"}, LocalSourceMode::Omitted, "__local__"); }),
            "vyr deploy always installs local package `util`, so it cannot honor the marker `sys_platform == "
            "'linux'`. Remove the marker from `util[cli] ; sys_platform == 'linux'`.");
  // DirectReference keeps the marker after the URL and removes util from [tool.uv.sources].
  EXPECT_EQ(rewrite_pyproject_local_packages(marker, {"util"}, LocalSourceMode::DirectReference, "__local__"),
            "[project]\ndependencies = [\"util[cli] @ file:///app/__local__/util ; sys_platform == 'linux'\"]\n"
            "[tool.uv.sources]\n");

  // Neither text has a usable [tool.uv.sources] table: one lacks it, the other holds a string
  // there; with packages to rewrite, that is an error.
  for (const char* text : {"[project]\n", "[tool.uv]\nsources = \"x\"\n"}) {
    EXPECT_EQ(test::error_text([&] { rewrite_pyproject_local_packages(text, {"util"}, LocalSourceMode::Editable, "__local__"); }),
              "[tool.uv.sources] is not a table")
        << text;
    // Nothing to rewrite: no check, text unchanged.
    EXPECT_EQ(rewrite_pyproject_local_packages(text, {}, LocalSourceMode::Editable, "__local__"), text);
  }
  // Parse errors carry a line and column; only the line is pinned.
  std::string parse = test::error_text([] { rewrite_pyproject_local_packages("a = 1\nb = = 2\n", {}, LocalSourceMode::Editable, ""); });
  EXPECT_NE(parse.find("(line 2, column "), std::string::npos) << parse;
}

TEST(AddNpmWorkspace, EveryShapeOfWorkspaces) {
  struct Case {
    const char* before;
    const char* after;
  };
  // An entry already present, with or without a leading ./, is not added again and non-string
  // members stay; a string form is replaced by an array; the object form gets packages appended or
  // created after existing keys; a missing key is added last.
  std::vector<Case> cases = {
      {R"({"workspaces": ["./__runtime__"]})", R"({"workspaces":["./__runtime__"]})"},
      {R"({"workspaces": ["__runtime__", 3]})", R"({"workspaces":["__runtime__",3]})"},
      {R"({"workspaces": ["pkgs/*"]})", R"({"workspaces":["pkgs/*","__runtime__"]})"},
      {R"({"workspaces": "pkgs/*", "name": "x"})", R"({"workspaces":["__runtime__"],"name":"x"})"},
      {R"({"workspaces": {"packages": ["a"], "nohoist": []}})",
       R"({"workspaces":{"packages":["a","__runtime__"],"nohoist":[]}})"},
      {R"({"workspaces": {"nohoist": []}})", R"({"workspaces":{"nohoist":[],"packages":["__runtime__"]}})"},
      {R"({"workspaces": {"packages": "a"}})", R"({"workspaces":{"packages":["__runtime__"]}})"},
      {R"({"name": "x"})", R"({"name":"x","workspaces":["__runtime__"]})"},
  };
  for (const auto& c : cases) {
    Json root = parse_json(c.before);
    add_npm_workspace(root, "__runtime__");
    // dump() is compact and keeps key order, so the expected strings show where new keys land.
    EXPECT_EQ(root.dump(), c.after) << c.before;
  }
}

TEST(StripDevDependencies, LastMemberTakesItsPlace) {
  TempDir dir;
  write_text(dir / "package.json",
             R"({"name": "x", "devDependencies": {"t": "1"}, "dependencies": {"a": "1"}, "private": true})");
  // Output uses two-space indentation and a trailing newline; private moves into the slot
  // devDependencies held, ahead of dependencies.
  strip_dev_dependencies(dir.path());
  EXPECT_EQ(test::read_text(dir / "package.json"),
            "{\n  \"name\": \"x\",\n  \"private\": true,\n  \"dependencies\": {\n    \"a\": \"1\"\n  }\n}\n");

  // An empty devDependencies is still removed and causes a rewrite.
  write_text(dir / "package.json", R"({"name": "x", "devDependencies": {}})");
  strip_dev_dependencies(dir.path());
  EXPECT_EQ(test::read_text(dir / "package.json"), "{\n  \"name\": \"x\"\n}\n");

  // Nothing to strip: the file is not rewritten.
  const std::string untouched = "{ \"name\":\"x\" }";
  // Without devDependencies the odd spacing survives, proving the file is not reformatted.
  write_text(dir / "package.json", untouched);
  strip_dev_dependencies(dir.path());
  EXPECT_EQ(test::read_text(dir / "package.json"), untouched);

  write_text(dir / "package.json", "{\"devDependencies\": ");
  // rfind with position 0 checks only that the message starts with the path and parse position.
  EXPECT_EQ(test::error_text([&] { strip_dev_dependencies(dir.path()); })
                .rfind("failed to parse " + (dir / "package.json").string() + ": parse error at line 1", 0),
            0u);
  fs::remove(dir / "package.json");
  // A missing package.json is not an error.
  EXPECT_NO_THROW(strip_dev_dependencies(dir.path()));
}

TEST(TomlItemAsStr, OnlyStringsPass) {
  auto doc = parse_toml("[tool.vyr]\npython-version = 3.12\nname = \"x\"\n");
  const fs::path file = "/p/pyproject.toml";
  // A null node stands for an absent key and yields nullopt; a number is refused with the label
  // and file in the message.
  EXPECT_EQ(toml_item_as_str(file, nullptr, "[tool.vyr] python-version"), std::nullopt);
  EXPECT_EQ(toml_item_as_str(file, doc["tool"]["vyr"]["name"].node(), "label"), "x");
  EXPECT_EQ(test::error_text([&] { toml_item_as_str(file, doc["tool"]["vyr"]["python-version"].node(), "[tool.vyr] python-version"); }),
            "[tool.vyr] python-version in /p/pyproject.toml must be a quoted string");
}

}  // namespace
}  // namespace vyr::compile
