/*
 * Tests how resolve_python_version picks a bare major.minor Python for a project from the
 * VYR_PYTHON_VERSION variable, the [tool.vyr] python-version key and [project] requires-python in
 * pyproject.toml. Each table case gets a fresh temporary directory, writes a manifest only when
 * one is given, and either checks the returned version and warning or compares the thrown error
 * chain with the expected text. Another test checks that a manifest that does not parse is
 * reported with its path and line. A last table calls requirement_admits_python directly to check
 * which patch releases of a minor it tries against a specifier set.
 */
#include "compile/python_version.hpp"

#include <gtest/gtest.h>

#include "support/run_vyr.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace vyr::compile {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Expected warning when the variable pins 3.12 while requires-python bounds the patch: the build
// keeps 3.12, but the image's patch may fall below 3.12.4.
const char* kWarning12 =
    "requires-python \">=3.12.4\" constrains the patch level, which Tessarine images do not pin; building Python "
    "3.12, whose patch comes from the image and may not satisfy it";

TEST(ResolvePythonVersion, Sources) {
  // One resolution scenario; a case expects either a version or an error, never both, as the two
  // branches of the loop assert.
  struct Case {
    const char* name;
    std::optional<std::string> pyproject;  // none: no file
    std::optional<std::string> env;        // VYR_PYTHON_VERSION
    std::string version;                   // empty: expect `error`
    std::optional<std::string> warning;
    std::string error;  // "{file}" stands for the pyproject path
  };
  // The cases show the rules. With no constraint the newest supported minor, 3.14, wins. ">=3.11"
  // still gives 3.14, while "<3.13" gives 3.12, the highest minor the bound admits. Blank values
  // count as unset, and tool values are trimmed (" 3.13 " gives 3.13). The variable beats the tool
  // key. A patch bound warns only when a pinned minor cannot be shown to meet it.
  std::vector<Case> cases = {
      {"no manifest, no variable", std::nullopt, std::nullopt, "3.14", std::nullopt, ""},
      {"blank variable counts as unset", std::nullopt, "  ", "3.14", std::nullopt, ""},
      {"lower bound", "[project]\nrequires-python = \">=3.11\"\n", std::nullopt, "3.14", std::nullopt, ""},
      {"upper bound", "[project]\nrequires-python = \"<3.13\"\n", std::nullopt, "3.12", std::nullopt, ""},
      {"blank requires-python", "[project]\nrequires-python = \"  \"\n", std::nullopt, "3.14", std::nullopt, ""},
      {"patch bound, newest", "[project]\nrequires-python = \">=3.12.4\"\n", std::nullopt, "3.14", std::nullopt, ""},
      {"patch bound, pinned minor", "[project]\nrequires-python = \">=3.12.4\"\n", "3.12", "3.12", kWarning12, ""},
      {"wildcard admits every patch", "[project]\nrequires-python = \"==3.12.*\"\n", std::nullopt, "3.12", std::nullopt, ""},
      {"exclusion of one patch", "[project]\nrequires-python = \">=3.11,!=3.13.1\"\n", std::nullopt, "3.14",
       std::nullopt, ""},
      {"tool setting", "[tool.vyr]\npython-version = \" 3.13 \"\n", std::nullopt, "3.13", std::nullopt, ""},
      {"variable wins over the tool setting", "[tool.vyr]\npython-version = \"3.13\"\n", "3.11", "3.11", std::nullopt,
       ""},
      {"nothing supported", "[project]\nrequires-python = \">=3.15\"\n", std::nullopt, "", std::nullopt,
       "requires-python \">=3.15\" in pyproject.toml allows no Python that Tessarine ships an image for (3.11, "
       "3.12, 3.13, 3.14)"},
      {"patch version", std::nullopt, "3.12.1", "", std::nullopt,
       "invalid Python version \"3.12.1\" from VYR_PYTHON_VERSION: use bare `major.minor` (e.g. \"3.14\"), without "
       "a patch version or image suffix"},
      {"image suffix", std::nullopt, "3.12-slim", "", std::nullopt,
       "invalid Python version \"3.12-slim\" from VYR_PYTHON_VERSION: use bare `major.minor` (e.g. \"3.14\"), "
       "without a patch version or image suffix"},
      {"major only", "[tool.vyr]\npython-version = \"3\"\n", std::nullopt, "", std::nullopt,
       "invalid Python version \"3\" from [tool.vyr] python-version: use bare `major.minor` (e.g. \"3.14\"), "
       "without a patch version or image suffix"},
      {"not numbers", std::nullopt, "3.x", "", std::nullopt,
       "invalid Python version \"3.x\" from VYR_PYTHON_VERSION: `major.minor` components must be numbers (e.g. "
       "\"3.14\")"},
      {"unsupported", std::nullopt, "3.10", "", std::nullopt,
       "Python 3.10 from VYR_PYTHON_VERSION is not supported; Tessarine ships images for 3.11, 3.12, 3.13, 3.14"},
      {"contradiction", "[project]\nrequires-python = \">=3.13\"\n[tool.vyr]\npython-version = \"3.12\"\n",
       std::nullopt, "", std::nullopt,
       "[tool.vyr] python-version=3.12 contradicts requires-python \">=3.13\" in pyproject.toml; `pip install -e .` "
       "would fail in the built image"},
      {"number instead of string", "[tool.vyr]\npython-version = 3.12\n", std::nullopt, "", std::nullopt,
       "[tool.vyr] python-version in {file} must be a quoted string"},
      {"requires-python not a string", "[project]\nrequires-python = [\">=3.11\"]\n", std::nullopt, "", std::nullopt,
       "[project] requires-python in {file} must be a quoted string"},
      {"bad specifier", "[project]\nrequires-python = \" >=3.x \"\n", std::nullopt, "", std::nullopt,
       "failed to parse requires-python \">=3.x\" in pyproject.toml: invalid specifier \">=3.x\": \"3.x\" is not a "
       "valid version"},
  };
  // Each case gets its own directory, so a manifest written for one case never leaks into the
  // next.
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path file = dir / "pyproject.toml";
    // A case without a manifest leaves the directory empty, which exercises the defaults.
    if (c.pyproject) test::write_text(file, *c.pyproject);
    // A default-constructed Environment is used instead of from_process(), so only the case's
    // value reaches the resolver.
    Environment env = Environment().with("VYR_PYTHON_VERSION", c.env);
    try {
      PythonVersion got = resolve_python_version(dir.path(), env);
      EXPECT_EQ(got.version, c.version) << c.name;
      EXPECT_EQ(got.warning, c.warning) << c.name;
      // A successful resolution fails the check if the case expected an error message.
      EXPECT_EQ("", c.error) << c.name;
    } catch (const Error& e) {
      std::string want = c.error;
      // 6 is the length of "{file}". Only the first occurrence is replaced with the real path,
      // which is enough because each expected message holds at most one.
      if (auto at = want.find("{file}"); at != std::string::npos) want.replace(at, 6, file.string());
      EXPECT_EQ(e.chain_text(), want) << c.name;
      // When resolution throws, the case must not also expect a version.
      EXPECT_EQ("", c.version) << c.name;
    }
  }
}

TEST(ResolvePythonVersion, MalformedManifestNamesTheFileAndLine) {
  TempDir dir;
  // The value is unquoted, which is not valid TOML, so the failure comes from the TOML reader and
  // not from specifier parsing.
  test::write_text(dir / "pyproject.toml", "[project]\nrequires-python = >=3.11\n");
  try {
    resolve_python_version(dir.path(), Environment());
    FAIL() << "no error";
  } catch (const Error& e) {
    // rfind with position 0 is a prefix test: the message must start with "failed to parse <path>:
    // ".
    EXPECT_EQ(e.chain_text().rfind("failed to parse " + (dir / "pyproject.toml").string() + ": ", 0), 0u);
    EXPECT_NE(e.chain_text().find("(line 2, column "), std::string::npos) << e.chain_text();
  }
  // The fixture project pins 3.14 in [tool.vyr].
  EXPECT_EQ(resolve_python_version(test::fixtures_dir() / "projects/py-basic", Environment()).version, "3.14");
}

// The major is fixed at 3. Each case asks whether any patch of 3.minor satisfies the set, so the
// function must try the patches the specifiers name and their neighbours.
TEST(RequirementAdmitsPython, TriesThePatchesThatMatter) {
  struct Case {
    const char* specifiers;
    std::uint64_t minor;
    bool admitted;
  };
  // Further traces. ">3.12.4,<3.12.5" admits nothing, since no patch lies strictly between them.
  // "!=3.12.0,<3.12.1" excludes the only candidate, 3.12.0. "~=3.11.2" means >=3.11.2 and
  // ==3.11.*, so it admits 3.11 but not 3.12. "~=3.11" means ==3.* and so admits 3.12.
  std::vector<Case> cases = {
      {">=3.12.4", 12, true},      // 3.12.4 itself
      {">3.12.4", 12, true},       // 3.12.5
      {"<3.12.1", 12, true},       // 3.12.0
      {"==3.12.7", 12, true},
      {"==3.12.7", 13, false},
      {">=3.12.4,<3.12.5", 12, true},
      {">3.12.4,<3.12.5", 12, false},
      {"!=3.12.0,<3.12.1", 12, false},
      {"~=3.11.2", 12, false},
      {"~=3.11", 12, true},
      {"~=3.11.2", 11, true},
      {"<3.11", 11, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(requirement_admits_python(pep440::SpecifierSet::parse(c.specifiers), 3, c.minor), c.admitted)
        << c.specifiers << " 3." << c.minor;
  }
}

}  // namespace
}  // namespace vyr::compile
