/*
 * Unit tests for finding local packages, the ones a project references by a path rather than from
 * a registry. Requirement strings are parsed into normalised names and extras. References are read
 * from package.json or pyproject.toml. Discovery then follows those references from a project root
 * and refuses bad setups with specific messages. A separate listing finds copied manifests inside
 * a build tree. Each test either uses a fixture project or writes a throwaway one into a TempDir,
 * then compares the exact result or error text.
 */
#include "compile/local_packages.hpp"

#include <gtest/gtest.h>

#include "compile/requirements.hpp"
#include "support/run_vyr.hpp"
#include "support/error_text.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace vyr::compile {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_text;

// Only root, language and entry are set, which is all discovery reads here. The entry file is
// picked from the language.
ProjectLayout layout_at(const fs::path& root, ProjectLanguage language) {
  ProjectLayout layout;
  layout.root = root;
  layout.language = language;
  layout.entry = language == ProjectLanguage::TypeScript ? "agent.ts" : "agent.py";
  return layout;
}

// From the cases: names are lowercased and each '_' or '.' becomes '-' on its own, not collapsed,
// so "a__b.c" gives "a--b-c". Extras are normalised the same way and empty entries are kept. An
// unclosed bracket, or a bracket after the version, gives no extras. A scoped npm-style name or an
// empty string gives an empty name.
TEST(Requirements, NamesAndExtras) {
  struct Case {
    const char* requirement;
    const char* name;
    std::vector<std::string> extras;
  };
  std::vector<Case> cases = {
      {"  Util_Lib[cli]>=1", "util-lib", {"cli"}},
      {"a__b.c", "a--b-c", {}},
      {"pkg[Fast_API, b.c]", "pkg", {"fast-api", "b-c"}},
      {"pkg [x] ; python_version < '3.12'", "pkg", {"x"}},
      {"pkg[a,,b]", "pkg", {"a", "", "b"}},
      {"pkg[a", "pkg", {}},
      {"pkg>=1[x]", "pkg", {}},
      {"@scope/pkg", "", {}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(requirement_name(c.requirement), c.name) << c.requirement;
    EXPECT_EQ(requirement_extras(c.requirement), c.extras) << c.requirement;
  }
}

// The TypeScript fixture yields its two references in manifest order with paths relative to the
// app. The same directory read as Python has no pyproject.toml.
TEST(LocalPackageRefs, FromEachManifestKind) {
  auto app = test::fixtures_dir() / "projects/ts-local/app";
  EXPECT_EQ(read_local_package_refs(ProjectLanguage::TypeScript, app),
            (std::vector<LocalPackageRef>{{"util", "../util"}, {"@acme/ui", "./packages/ui"}}));
  // No manifest: no references.
  EXPECT_TRUE(read_local_package_refs(ProjectLanguage::Python, app).empty());

  // Source keys are matched against the normalised dependency names, so "Zeta" matches zeta and
  // "managed_cindrals==1" matches managed-cindrals. The dotted-key form beta.path counts the same
  // as an inline table. gitdep is dropped because its source has no path.
  TempDir dir;
  write_text(dir / "pyproject.toml", R"([project]
dependencies = ["Zeta", "alpha[x]", "beta", "gitdep", "managed_cindrals==1"]

[tool.uv.sources]
zeta = { path = "../z" }
notlisted = { path = "../n" }
alpha = { path = "../a" }
gitdep = { git = "https://example.invalid/g.git" }
managed-cindrals = { path = "../runtime" }
beta.path = "../b"
)");
  // Document order, not key order; only listed requirements with a `path`; never the runtime.
  EXPECT_EQ(read_local_package_refs(ProjectLanguage::Python, dir.path()),
            (std::vector<LocalPackageRef>{{"zeta", "../z"}, {"alpha", "../a"}, {"beta", "../b"}}));

  // The link: prefix is stripped to give x's path. A non-string value such as y's 3 is skipped,
  // and so is the runtime even with a file: spec.
  write_text(dir / "package.json", R"({"dependencies": {"managed-cindrals": "file:../rt", "x": "link:../x", "y": 3}})");
  EXPECT_EQ(read_local_package_refs(ProjectLanguage::TypeScript, dir.path()),
            (std::vector<LocalPackageRef>{{"x", "../x"}}));
}

// Discovery is transitive. util is direct and itself references helpers, which follows it with
// direct false and no extras. Roots are canonicalised so the expected sources equal the resolved
// absolute paths discovery returns.
TEST(DiscoverLocalPackages, FixtureProjects) {
  auto ts_root = fs::canonical(test::fixtures_dir() / "projects/ts-local");
  auto ts = discover_local_packages(layout_at(ts_root / "app", ProjectLanguage::TypeScript));
  ASSERT_EQ(ts.size(), 2u);
  EXPECT_EQ(ts[0].name, "util");
  EXPECT_EQ(ts[0].source, ts_root / "util");
  EXPECT_EQ(ts[0].dependencies, std::vector<std::string>{"helpers"});
  EXPECT_TRUE(ts[0].direct);
  EXPECT_EQ(ts[1].name, "helpers");
  EXPECT_EQ(ts[1].source, ts_root / "helpers");
  EXPECT_FALSE(ts[1].direct);
  EXPECT_TRUE(ts[1].extras.empty());

  // The runtime's uv source points nowhere: it must never be treated as a local package.
  auto py_root = fs::canonical(test::fixtures_dir() / "projects/py-local");
  // Extras written on the app's requirement, here util[cli], are carried onto the discovered
  // package.
  auto py = discover_local_packages(layout_at(py_root / "app", ProjectLanguage::Python));
  ASSERT_EQ(py.size(), 2u);
  EXPECT_EQ(py[0].name, "util");
  EXPECT_EQ(py[0].extras, std::vector<std::string>{"cli"});
  EXPECT_EQ(py[0].dependencies, std::vector<std::string>{"helpers"});
  EXPECT_EQ(py[1].name, "helpers");
  EXPECT_EQ(py[1].source, py_root / "helpers");
}

// package() writes a manifest under tmp. discover() runs TypeScript discovery from tmp/app and
// returns the text of the error it throws.
class LocalPackageErrors : public ::testing::Test {
 protected:
  void package(const std::string& dir, const std::string& json) { write_text(tmp / dir / "package.json", json); }
  std::string discover() {
    return test::error_text([&] { discover_local_packages(layout_at(tmp / "app", ProjectLanguage::TypeScript)); });
  }
  TempDir tmp;
};

// Each refusal quotes the name as declared and the path as written in the referencing manifest.
// Only where no such pair exists does it show an absolute path: a manifest file with no name, or
// both directories of a duplicated name.
TEST_F(LocalPackageErrors, EachRefusalNamesThePackage) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string want;
    bool prefix_only = false;  // the parser's own words follow
  };
  std::vector<Case> cases = {
      {"missing", [&] { package("app", R"({"dependencies": {"util": "file:../missing"}})"); },
       "local package `util` points to `../missing`, which does not exist"},
      {"file", [&] {
         package("app", R"({"dependencies": {"util": "file:../util.txt"}})");
         // An empty regular file, so the path exists but fails the directory check.
         write_text(tmp / "util.txt", "");
       },
       "local package `util` points to `../util.txt`, which is not a directory"},
      {"bad name", [&] {
         package("app", R"({"dependencies": {"../evil": "file:../util"}})");
         package("util", R"({"name": "../evil"})");
       },
       "local package name `../evil` is not a valid package name"},
      {"no manifest", [&] {
         package("app", R"({"dependencies": {"util": "file:../util"}})");
         // The directory exists but holds no package.json.
         fs::create_directories(tmp / "util");
       },
       "local package `util` at `../util` has no package.json"},
      {"no name", [&] {
         package("app", R"({"dependencies": {"util": "file:../util"}})");
         package("util", R"({"version": "1.0.0"})");
       },
       (tmp / "util/package.json").string() + " has no package name"},
      {"other name", [&] {
         package("app", R"({"dependencies": {"util": "file:../util"}})");
         package("util", R"({"name": "utils"})");
       },
       "local package `util` at `../util` is named `utils` in its package.json; declare it as `utils`"},
      {"malformed", [&] {
         package("app", R"({"dependencies": {"util": "file:../util"}})");
         package("util", "{\n  \"name\": \"util\",\n  oops\n}");
       },
       "failed to parse " + (tmp / "util/package.json").string() +
           ": parse error at line 3, column 3: ",
       true},
      {"same name twice", [&] {
         package("app", R"({"dependencies": {"util": "file:../one", "other": "file:../other"}})");
         package("one", R"({"name": "util"})");
         package("other", R"({"name": "other", "dependencies": {"util": "file:../two"}})");
         package("two", R"({"name": "util"})");
       },
       "two different local packages are named `util`: " + (tmp / "one").string() + " and " + (tmp / "two").string()},
      {"in-project package leaves the project", [&] {
         package("app", R"({"dependencies": {"@acme/ui": "link:./packages/ui"}})");
         package("app/packages/ui", R"({"name": "@acme/ui", "dependencies": {"ext": "file:../../../ext"}})");
         package("ext", R"({"name": "ext"})");
       },
       "local package `ext` at `../../../ext` is declared by `packages/ui`, which is inside the project, but "
       "resolves outside it; move `ext` into the project"},
      // A sibling whose name starts like the project's is outside it.
      {"prefix is not inside", [&] {
         package("app", R"({"dependencies": {"ui": "link:../app-ui"}})");
         package("app-ui", R"({"name": "ui-kit"})");
       },
       "local package `ui` at `../app-ui` is named `ui-kit` in its package.json; declare it as `ui-kit`"},
  };
  for (const auto& c : cases) {
    // The tree is wiped and rebuilt for each case so manifests left by earlier cases cannot change
    // which refusal fires.
    fs::remove_all(tmp.path());
    fs::create_directories(tmp.path());
    c.setup();
    std::string got = discover();
    // With prefix_only, only the first want.size() characters are compared, because the parser's
    // own wording follows them.
    EXPECT_EQ(c.prefix_only ? got.substr(0, c.want.size()) : got, c.want) << c.name;
  }
}

// Util_Lib, util-lib, util_lib and the package's own name util.lib all normalise to one name. The
// package is therefore found once, without a name-mismatch refusal, and keeps the first spelling
// seen. Its extras from [a], [A, b] and other's [c, a] merge into the lowercased, de-duplicated,
// sorted set a, b, c. other's dependency list keeps its own spelling util_lib.
TEST(DiscoverLocalPackages, PythonNamesCompareNormalisedAndExtrasMerge) {
  TempDir tmp;
  write_text(tmp / "app/pyproject.toml", R"([project]
dependencies = ["Util_Lib[a]", "other", "util-lib[A, b]"]
[tool.uv.sources]
Util_Lib = { path = "../util" }
other = { path = "../other" }
)");
  write_text(tmp / "util/pyproject.toml", "[project]\nname = \"util.lib\"\n");
  write_text(tmp / "other/pyproject.toml", R"([project]
name = "other"
dependencies = ["util_lib[c, a]"]
[tool.uv.sources]
util_lib = { path = "../util" }
)");
  ProjectLayout layout = layout_at(tmp / "app", ProjectLanguage::Python);
  auto packages = discover_local_packages(layout);
  ASSERT_EQ(packages.size(), 2u);
  EXPECT_EQ(packages[0].name, "Util_Lib");
  EXPECT_EQ(packages[0].extras, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(packages[1].name, "other");
  EXPECT_EQ(packages[1].dependencies, std::vector<std::string>{"util_lib"});
}

// Only manifests two or three levels below __local__ count. Results are relative to the build root
// and in path order, so @scope/pkg comes before util. An empty build gives an empty list.
TEST(ListLocalPackageDirs, DepthTwoAndThreeOnly) {
  TempDir build;
  EXPECT_TRUE(list_local_package_dirs(build.path(), "package.json").empty());
  for (const char* f : {"__local__/util/package.json", "__local__/@scope/pkg/package.json",
                        "__local__/util/sub/package.json", "__local__/util/a/b/package.json", "__local__/package.json",
                        "__local__/util/pyproject.toml"}) {
    // Every file gets "{}", even the TOML one, because the listing selects by file name and depth
    // and never reads contents.
    write_text(build / f, "{}");
  }
  // A directory symlink back to util. Nothing under linked is listed, so links are not followed.
  fs::create_directory_symlink(build / "__local__/util", build / "__local__/linked");
  EXPECT_EQ(list_local_package_dirs(build.path(), "package.json"),
            (std::vector<fs::path>{"__local__/@scope/pkg/package.json", "__local__/util/package.json",
                                   "__local__/util/sub/package.json"}));
  EXPECT_EQ(list_local_package_dirs(build.path(), "pyproject.toml"),
            (std::vector<fs::path>{"__local__/util/pyproject.toml"}));
}

}  // namespace
}  // namespace vyr::compile
