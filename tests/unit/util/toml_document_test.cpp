#include "util/toml_document.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/error_text.hpp"
#include "support/run_vyr.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace vyr {
namespace {

const TomlPath kSources = {"tool", "uv", "sources"};
const TomlPath kDeps = {"project", "dependencies"};

TomlAppendOptions one_line() {
  TomlAppendOptions o;
  o.layout = TomlArrayLayout::OneLine;
  return o;
}
TomlAppendOptions multi_line() {
  TomlAppendOptions o;
  o.layout = TomlArrayLayout::MultiLine;
  return o;
}
TomlAppendOptions indented_without_trailing_comma() {
  TomlAppendOptions o;
  o.indent = "    ";
  o.trailing_comma = false;
  return o;
}

std::string golden(const std::string& name) { return test::read_text(test::fixtures_dir() / "toml-edits" / name); }

// Each case edits tests/fixtures/toml-edits/<name>.before.toml and must give <name>.after.toml
// byte for byte: whatever an edit does not touch keeps its comments, quoting and layout.
TEST(TomlDocumentGolden, EditsKeepEverythingElse) {
  struct Case {
    std::string name;
    std::function<void(TomlDocument&)> edit;
  };
  std::vector<Case> cases = {
      {"uv-sources-set",
       [](TomlDocument& d) {
         d.set(kSources, "util", R"({ path = "__local__/util", editable = true })");
         d.set(kSources, "extra", R"({ path = "__local__/extra", editable = true })");
       }},
      {"uv-sources-remove",
       [](TomlDocument& d) {
         EXPECT_TRUE(d.remove(kSources, "util"));
         EXPECT_TRUE(d.remove(kSources, "weird key"));
         EXPECT_FALSE(d.remove(kSources, "absent"));
       }},
      {"inline-tables",
       [](TomlDocument& d) {
         d.remove(kSources, "b");  // middle
         d.remove(kSources, "c");  // last
         d.set(kSources, "d", R"({ path = "__local__/d" })");
         d.remove(kSources, "a");  // first
       }},
      {"array-multiline",
       [](TomlDocument& d) {
         d.replace_array_item(kDeps, 1, R"("util[cli] @ file:///app/__local__/util ; sys_platform == 'linux'")");
         d.remove_array_item(kDeps, 2);
         d.append_array_items(kDeps, {R"("x>=1")", R"("y")"});
       }},
      {"array-oneline",
       [](TomlDocument& d) {
         d.remove_array_item(kDeps, 1);
         d.append_array_items(kDeps, {R"("x")", R"("y")"});
         d.append_array_items({"project", "keywords"}, {R"("a")"}, one_line());
       }},
      {"crlf",
       [](TomlDocument& d) {
         d.remove({"project"}, "name");
         d.append_array_items(kDeps, {R"("b")"});
         d.set({"build-system"}, "requires", R"(["setuptools>=61"])");
         d.set({"build-system"}, "build-backend", R"("setuptools.build_meta")");
       }},
      {"new-tables",
       [](TomlDocument& d) {
         d.set({"tool", "setuptools"}, "py-modules", "[]");
         d.set({"tool", "uv"}, "package", "false");
       }},
      {"section-subtable",
       [](TomlDocument& d) { d.set(kSources, "util", R"({ path = "__local__/util", editable = true })"); }},
      {"dotted-keys",
       [](TomlDocument& d) {
         d.set(kSources, "new", R"({ path = "n" })");
         d.remove(kSources, "other");
       }},
      {"unicode",
       [](TomlDocument& d) {
         d.replace_value({"project", "description"}, R"("plain")");
         d.append_array_items(kDeps, {R"("b")"});
         d.set({"project"}, "version", R"("1")");
       }},
  };
  for (const auto& c : cases) {
    TomlDocument doc(golden(c.name + ".before.toml"));
    c.edit(doc);
    EXPECT_EQ(doc.text(), golden(c.name + ".after.toml")) << c.name;
    // The edited text still reads back as TOML.
    EXPECT_NO_THROW(parse_toml(doc.text())) << c.name;
  }
}

TEST(TomlDocument, InlineTableEdgeEntries) {
  TomlDocument doc("a = { only = 1 }\nb = {}\nc = {  }\n");
  doc.remove({"a"}, "only");
  doc.set({"b"}, "k", "true");
  doc.set({"c"}, "k", "1");
  doc.set({"c"}, "l", "2");
  EXPECT_EQ(doc.text(), "a = {}\nb = { k = true }\nc = { k = 1, l = 2 }\n");
  // A new table under an inline one is inline too.
  doc.set({"b", "sub"}, "x", "1");
  EXPECT_EQ(doc.text(), "a = {}\nb = { k = true, sub = { x = 1 } }\nc = { k = 1, l = 2 }\n");
}

TEST(TomlDocument, ArrayItemRemovalKeepsTheArrayWellFormed) {
  struct Case {
    const char* before;
    std::size_t index;
    const char* after;
  };
  std::vector<Case> cases = {
      {"x = [\"a\", \"b\"]\n", 1, "x = [\"a\"]\n"},
      {"x = [\"a\", \"b\"]\n", 0, "x = [\"b\"]\n"},
      {"x = [ \"a\" ]\n", 0, "x = [ ]\n"},
      {"x = [\"a\",]\n", 0, "x = []\n"},
      // Last item alone on its line, without a comma: the previous comma goes too.
      {"x = [\n  \"a\",\n  \"b\"\n]\n", 1, "x = [\n  \"a\"\n]\n"},
      {"x = [\n  \"a\",  # keep\n  \"b\",  # gone\n]\n", 1, "x = [\n  \"a\",  # keep\n]\n"},
      // A comment line above the item is not the item's.
      {"x = [\n  # about b\n  \"b\",\n]\n", 0, "x = [\n  # about b\n]\n"},
      {"x = [\r\n  \"a\",\r\n  \"b\",\r\n]\r\n", 0, "x = [\r\n  \"b\",\r\n]\r\n"},
  };
  for (const auto& c : cases) {
    TomlDocument doc(c.before);
    doc.remove_array_item({"x"}, c.index);
    EXPECT_EQ(doc.text(), c.after) << c.before;
  }
}

TEST(TomlDocument, ArrayAppendLayouts) {
  struct Case {
    const char* before;
    TomlAppendOptions options;
    const char* after;
  };
  std::vector<Case> cases = {
      {"x = []\n", {}, "x = [\n    \"n\"\n]\n"},
      {"  x = [ ]\n", {}, "  x = [\n    \"n\"\n  ]\n"},
      {"x = [\"a\"]\n", {}, "x = [\"a\", \"n\"]\n"},
      {"x = [\"a\",]\n", {}, "x = [\"a\", \"n\",]\n"},
      {"x = [\n  \"a\"]\n", {}, "x = [\n  \"a\",\n  \"n\"\n]\n"},
      {"x = [\n\t\"a\",\n]\n", {}, "x = [\n\t\"a\",\n\t\"n\",\n]\n"},
      {"x = [ # note\n]\n", {}, "x = [ # note\n    \"n\"\n]\n"},
      {"x = [\n  \"a\",  # c\n]\n", indented_without_trailing_comma(), "x = [\n  \"a\",  # c\n    \"n\"\n]\n"},
      {"x = [\"a\"]\n", multi_line(), "x = [\"a\",\n    \"n\"\n]\n"},
  };
  for (const auto& c : cases) {
    TomlDocument doc(c.before);
    doc.append_array_items({"x"}, {"\"n\""}, c.options);
    EXPECT_EQ(doc.text(), c.after) << c.before;
  }
}

TEST(TomlDocument, NewSectionsGoToTheEndAfterABlankLine) {
  TomlDocument empty("");
  empty.set({"build-system"}, "requires", "[]");
  EXPECT_EQ(empty.text(), "[build-system]\nrequires = []\n");

  TomlDocument root_only("name = 1");
  root_only.ensure_table({"a", "b"});
  EXPECT_EQ(root_only.text(), "name = 1\n\n[a.b]\n");
  root_only.set({}, "top", "2");
  EXPECT_EQ(root_only.text(), "name = 1\ntop = 2\n\n[a.b]\n");

  TomlDocument quoted("[x]\n");
  quoted.set({"x", "needs quoting"}, "k.1", "1");
  EXPECT_EQ(quoted.text(), "[x]\n\n[x.\"needs quoting\"]\n\"k.1\" = 1\n");
}

TEST(TomlDocument, FailedEditsLeaveTheDocumentUnchanged) {
  const std::string text = "[project]\nname = \"x\"\ndeps = [1]\n";
  TomlDocument doc(text);
  auto message = [](const std::function<void()>& f) { return test::error_text(f); };
  EXPECT_EQ(message([&] { doc.set({"project", "name"}, "k", "1"); }), "[project.name] is not a table");
  EXPECT_EQ(message([&] { doc.append_array_items({"project", "name"}, {"1"}); }), "project.name is not an array");
  EXPECT_EQ(message([&] { doc.remove_array_item({"project", "deps"}, 3); }), "project.deps has no item 3");
  EXPECT_EQ(message([&] { doc.replace_value({"project"}, "1"); }), "project is not a value that can be replaced");
  std::string invalid = message([&] { doc.replace_value({"project", "name"}, "not toml"); });
  EXPECT_EQ(invalid.rfind("cannot replace project.name: the result would not be valid TOML (", 0), 0u) << invalid;
  EXPECT_EQ(doc.text(), text);
  EXPECT_EQ(doc.root()["project"]["name"].value_or(std::string()), "x");
}

TEST(TomlDocument, ParseErrorsCarryTheLine) {
  try {
    TomlDocument doc("[a]\nx = 1\nx = 2\n");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(e.chain_text().find("(line 3, column "), std::string::npos) << e.chain_text();
  }
}

TEST(TomlText, StringsAndKeys) {
  EXPECT_EQ(toml_string("a\"b\\c\nd\te\x01 é"), "\"a\\\"b\\\\c\\nd\\te\\u0001 é\"");
  EXPECT_EQ(toml_key("py-modules"), "py-modules");
  EXPECT_EQ(toml_key("a.b"), "\"a.b\"");
  EXPECT_EQ(toml_key(""), "\"\"");
  EXPECT_EQ(toml_inline_table({{"path", "\"x\""}, {"editable", "true"}}), "{ path = \"x\", editable = true }");
  EXPECT_EQ(toml_path_text({"tool", "uv sources"}), "tool.\"uv sources\"");
}

}  // namespace
}  // namespace vyr
