/*
 * Unit tests for the step that rewrites a build's manifest with managed dependency pins and the
 * runtime package. The same step copies the runtime and any local packages into the build and
 * records each written file in WrittenFiles. Each test prepares a build in a TempDir and calls
 * apply_managed_dependencies with inputs() and a list of LocalPackage values. It then checks the
 * manifest's text or parsed JSON and the files on disk. Python builds get a pyproject.toml and an
 * __runtime__ copy. TypeScript builds get package.json workspaces. expand_local_package_extras is
 * tested directly.
 */
#include "compile/managed_dependencies.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/run_vyr.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace vyr::compile {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

// The fixture runtime directory is chosen by language and the runtime version is fixed at 0.0.1.
// The provider pin and env link targets stay default for tests to set.
ManagedDependencyInputs inputs(ProjectLanguage language, CompileTarget target) {
  ManagedDependencyInputs in;
  in.language = language;
  in.target = target;
  in.runtime_dir = test::fixtures_dir() /
                   (language == ProjectLanguage::Python ? "runtime-pypi" : "runtime-npm");
  in.runtime_version = "0.0.1";
  return in;
}

// With no manifest, a complete pyproject.toml is generated: the default pins in a fixed order,
// then the provider pin, then the runtime as a file URL. The space in "my build" shows up as %20
// in that URL.
TEST(ManagedDependencies, PythonBuildWithoutManifestGetsDefaultPinsAndRuntime) {
  TempDir tmp;
  auto build = tmp / "my build";
  fs::create_directories(build);
  auto in = inputs(ProjectLanguage::Python, CompileTarget::Local);
  in.provider_pin = DependencyPin{"orvane-anthropic", ">=1.5.4"};
  WrittenFiles written;
  apply_managed_dependencies(build, in, {}, written);
  EXPECT_EQ(read_text(build / "pyproject.toml"),
            "[project]\n"
            "name = \"vyr-agent\"\n"
            "version = \"0.0.0\"\n"
            "requires-python = \">=3.11\"\n"
            "dependencies = [\n"
            "    \"cindrals>=0.7.13,<1\",\n"
            "    \"orvane[mcp]>=1.4.6,<2\",\n"
            "    \"tessarine>=1.2.15,<2\",\n"
            "    \"tessarine-prebuilt>=1.1.1,<2\",\n"
            "    \"tessarine-checkpoint>=4.2.0\",\n"
            "    \"tessarine-sdk>=0.4.6,<0.5\",\n"
            "    \"pyjwt[crypto]>=2.8.0\",\n"
            "    \"fastmcp>=4.0.10,<5\",\n"
            "    \"mcp>=2.2.0,<3\",\n"
            "    \"quillmere>=0.10.17\",\n"
            "    \"tessarine-cli[inmem]>=0.4.36\",\n"
            "    \"tessarine-api>=0.16.0\",\n"
            "    \"orvane-anthropic>=1.5.4\",\n"
            "    \"managed-cindrals @ file://" +
                (tmp.path().string()) +
                "/my%20build/__runtime__\"\n"
                "]\n\n"
                "[build-system]\n"
                "requires = [\"setuptools>=61\"]\n"
                "build-backend = \"setuptools.build_meta\"\n\n"
                "[tool.setuptools]\n"
                "py-modules = []\n");
  // The runtime copy leaves caches and binaries out and carries its own manifest.
  EXPECT_TRUE(fs::exists(build / "__runtime__/managed_cindrals/runtime.py"));
  // _binaries_extra is copied while _binaries is not, so the skip matches the whole folder name
  // and not a prefix. core.pyc shows compiled files are dropped.
  EXPECT_TRUE(fs::exists(build / "__runtime__/managed_cindrals/_binaries_extra/notes.txt"));
  EXPECT_FALSE(fs::exists(build / "__runtime__/managed_cindrals/_binaries"));
  EXPECT_FALSE(fs::exists(build / "__runtime__/managed_cindrals/core.pyc"));
  // The runtime's own manifest takes its version from the inputs, 0.0.1. Its dependency list ends
  // with the sdk pin, right before the build-system table.
  auto runtime_manifest = read_text(build / "__runtime__/pyproject.toml");
  EXPECT_EQ(runtime_manifest.substr(0, runtime_manifest.find("dependencies")),
            "[project]\nname = \"managed-cindrals\"\nversion = \"0.0.1\"\nrequires-python = \">=3.11\"\n");
  EXPECT_NE(runtime_manifest.find("    \"tessarine-sdk>=0.4.6,<0.5\",\n]\n\n[build-system]\n"), std::string::npos);
}

// An existing manifest keeps its inline list layout, its build-system table and every user item. A
// default whose name the user already lists, like the one held at >=2, is not added, while a
// default carrying extras is still added beside the plain user entry. For Deploy, the pinned
// runtime requirement is removed and no runtime reference or Local-only pin is added.
TEST(ManagedDependencies, PythonPinsRespectTheUsersItemsAndLayout) {
  TempDir tmp;
  write_text(tmp / "pyproject.toml",
             "[project]\nname = \"x\"\ndependencies = [\"requests\", \"tessarine>=2\", \"orvane\", "
             "\"managed-cindrals==0.0.1\"]\n\n[build-system]\nrequires = [\"hatchling\"]\n");
  WrittenFiles written;
  apply_managed_dependencies(tmp.path(), inputs(ProjectLanguage::Python, CompileTarget::Deploy), {}, written);
  auto text = read_text(tmp / "pyproject.toml");
  EXPECT_EQ(text,
            "[project]\nname = \"x\"\ndependencies = [\"requests\", \"tessarine>=2\", \"orvane\", "
            "\"cindrals>=0.7.13,<1\", \"orvane[mcp]>=1.4.6,<2\", \"tessarine-prebuilt>=1.1.1,<2\", "
            "\"tessarine-checkpoint>=4.2.0\", \"tessarine-sdk>=0.4.6,<0.5\", \"pyjwt[crypto]>=2.8.0\", "
            "\"fastmcp>=4.0.10,<5\", \"mcp>=2.2.0,<3\", \"quillmere>=0.10.17\"]\n\n"
            "[build-system]\nrequires = [\"hatchling\"]\n");
}

// Eval points the runtime at the fixed unpack location /app/__runtime__ and drops the user's
// pinned runtime requirement.
TEST(ManagedDependencies, EvalNamesTheRuntimeWhereTheArtifactIsUnpacked) {
  TempDir tmp;
  write_text(tmp / "pyproject.toml", "[project]\nname = \"x\"\ndependencies = [\"managed-cindrals==0.0.1\"]\n");
  WrittenFiles written;
  apply_managed_dependencies(tmp.path(), inputs(ProjectLanguage::Python, CompileTarget::Eval), {}, written);
  auto text = read_text(tmp / "pyproject.toml");
  EXPECT_NE(text.find("\"managed-cindrals @ file:///app/__runtime__\""), std::string::npos) << text;
  EXPECT_EQ(text.find("managed-cindrals==0.0.1"), std::string::npos);
}

// User versions survive and the runtime dependency is removed, since the workspace supplies it.
// Dependency keys end up sorted and an overrides pin is added. The existing "./__runtime__"
// workspace is kept as the only entry rather than added again, and private is forced to true.
TEST(ManagedDependencies, TypeScriptManifestKeepsUserVersionsAndUsesTheRuntimeWorkspace) {
  TempDir tmp;
  write_text(tmp / "package.json",
             R"({"name":"a","dependencies":{"zod":"^3.0.0","managed-cindrals":"0.0.1","b-lib":"1"},"workspaces":["./__runtime__"]})");
  WrittenFiles written;
  apply_managed_dependencies(tmp.path(), inputs(ProjectLanguage::TypeScript, CompileTarget::Local), {}, written);
  auto root = parse_json(read_text(tmp / "package.json"));
  EXPECT_EQ(root["dependencies"]["zod"], "^3.0.0");
  EXPECT_FALSE(root["dependencies"].contains("managed-cindrals"));
  EXPECT_EQ(root["dependencies"]["@orvane/tessarine-cli"], "^1.5.1");
  std::vector<std::string> names;
  for (const auto& [k, v] : root["dependencies"].items()) names.push_back(k);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(root["overrides"], Json({{"quillmere", "^0.8.9"}}));
  EXPECT_EQ(root["workspaces"], Json::array({"./__runtime__"}));
  EXPECT_EQ(root["private"], true);
  EXPECT_EQ(read_text(tmp / "__runtime__/package.json"),
            "{\n  \"name\": \"managed-cindrals\",\n  \"version\": \"0.0.1\",\n  \"type\": \"module\",\n  \"main\": "
            "\"./index.js\",\n  \"exports\": {\n    \".\": \"./index.js\",\n    \"./runtime\": "
            "\"./runtime/index.js\"\n  }\n}\n");
  EXPECT_TRUE(fs::exists(tmp / "__runtime__/runtime/index.js"));
  // Deploys carry no CLI pin.
  TempDir deploy;
  write_text(deploy / "package.json", "{}");
  apply_managed_dependencies(deploy.path(), inputs(ProjectLanguage::TypeScript, CompileTarget::Deploy), {}, written);
  EXPECT_FALSE(parse_json(read_text(deploy / "package.json"))["dependencies"].contains("@orvane/tessarine-cli"));
}

// Adding "overrides" grows the root object; the pin it copies must not be read from the old
// storage. Member counts around each growth step, with and without "dependencies".
TEST(ManagedDependencies, TypeScriptOverridesSurviveTheRootGrowing) {
  // Sizes 0 to 9 step the root object across its growth points. with_dependencies makes an
  // existing dependencies object the first member. The overrides pin must match the pin written
  // into dependencies.
  for (int members = 0; members <= 9; ++members) {
    for (bool with_dependencies : {false, true}) {
      Json manifest = Json::object();
      for (int i = 0; i < members; ++i) {
        if (with_dependencies && i == 0) {
          manifest["dependencies"] = Json::object();
        } else {
          manifest["m" + std::to_string(i)] = i;
        }
      }
      TempDir tmp;
      write_text(tmp / "package.json", manifest.dump());
      WrittenFiles written;
      apply_managed_dependencies(tmp.path(), inputs(ProjectLanguage::TypeScript, CompileTarget::Local), {}, written);
      auto root = parse_json(read_text(tmp / "package.json"));
      EXPECT_EQ(root["overrides"], Json({{"quillmere", "^0.8.9"}}))
          << members << " members, dependencies: " << with_dependencies;
      EXPECT_EQ(root["dependencies"]["quillmere"], "^0.8.9");
    }
  }
}

// util is copied under __local__/util without node_modules or .env. The copy's file: reference to
// helper is removed and its registry dependency x is kept. The app's own file: reference is
// replaced by a workspace entry listed after __runtime__.
TEST(ManagedDependencies, LocalPackagesAreCopiedAndReferenced) {
  TempDir tmp;
  auto util = tmp / "util";
  write_text(util / "package.json", R"({"name":"util","dependencies":{"helper":"file:../helper","x":"1"}})");
  write_text(util / "index.js", "export {}");
  write_text(util / "node_modules/dep/index.js", "skipped");
  write_text(util / ".env", "SECRET=1");
  auto build = tmp / "build";
  write_text(build / "package.json", R"({"name":"app","dependencies":{"util":"file:../util"}})");
  LocalPackage package{"util", util, {"helper"}, {}, true};
  WrittenFiles written;
  apply_managed_dependencies(build, inputs(ProjectLanguage::TypeScript, CompileTarget::Local), {package}, written);
  // WrittenFiles holds paths relative to the build directory.
  EXPECT_TRUE(written.count("__local__/util/index.js"));
  EXPECT_FALSE(fs::exists(build / "__local__/util/node_modules"));
  EXPECT_FALSE(fs::exists(build / "__local__/util/.env"));
  EXPECT_EQ(parse_json(read_text(build / "__local__/util/package.json"))["dependencies"], Json({{"x", "1"}}));
  auto root = parse_json(read_text(build / "package.json"));
  EXPECT_FALSE(root["dependencies"].contains("util"));
  EXPECT_EQ(root["workspaces"], Json::array({"__runtime__", "__local__/util"}));
}

// A package's ".env" link keeps its secrets in the file it leads to, and so does a project's
// ".env" link into the package: that file is not copied, every other one is. A link that leads
// elsewhere, or nowhere, or lies in a folder the copy skips, leaves out nothing more.
TEST(ManagedDependencies, TheFilesEnvLinksLeadToAreNotCopiedFromALocalPackage) {
  struct Case {
    const char* name;
    const char* link;    // in the package
    std::string target;  // as the link holds it; "" for no link
    const char* project_target;  // a package file a project ".env" link leads to, or null
    std::vector<std::string> copied;
  };
  // None of the four regular files is a link. No link, config/hop included, appears in any
  // expected list, so only regular files are recorded.
  const std::vector<std::string> all = {"config/other.txt", "config/real.env", "index.js", "package.json"};
  const Case cases[] = {
      {"to a package file", ".env", "config/real.env", nullptr, {"config/other.txt", "index.js", "package.json"}},
      {"from a folder, through a link", "config/.env.local", "hop", nullptr,
       {"config/other.txt", "index.js", "package.json"}},
      {"from the project", nullptr, "", "config/other.txt", {"config/real.env", "index.js", "package.json"}},
      {"outside the package", ".env", "../outside.env", nullptr, all},
      {"nowhere", ".env", "missing.env", nullptr, all},
      {"in a skipped folder", "node_modules/.env", "../config/real.env", nullptr, all},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    auto util = tmp / "util";
    write_text(util / "package.json", R"({"name":"util"})");
    write_text(util / "index.js", "export {}");
    write_text(util / "config/real.env", "SECRET=1");
    write_text(util / "config/other.txt", "x");
    write_text(tmp / "outside.env", "SECRET=2");
    // A relative link inside config, which lets one case reach real.env through two links.
    fs::create_symlink("real.env", util / "config/hop");
    if (c.link) {
      fs::create_directories((util / c.link).parent_path());
      fs::create_symlink(c.target, util / c.link);
    }
    auto build = tmp / "build";
    write_text(build / "package.json", R"({"name":"app","dependencies":{"util":"file:../util"}})");
    auto in = inputs(ProjectLanguage::TypeScript, CompileTarget::Local);
    // Stands for a project-level .env link that resolves into this package's file.
    if (c.project_target) in.env_link_targets = {util / c.project_target};
    WrittenFiles written;
    apply_managed_dependencies(build, in, {LocalPackage{"util", util, {}, {}, true}}, written);
    std::vector<std::string> copied;
    for (const auto& file : written) {
      // "__local__/" is 10 characters and "util/" is 5, so substr(15) leaves the path inside the
      // package.
      if (file.starts_with("__local__/util/")) copied.push_back(file.substr(15));
    }
    EXPECT_EQ(copied, c.copied) << c.name;
    // The files on disk must agree with the written list, not just the record.
    for (const char* file : {"config/real.env", "config/other.txt"}) {
      EXPECT_EQ(fs::exists(build / "__local__/util" / file),
                std::find(c.copied.begin(), c.copied.end(), file) != c.copied.end())
          << c.name << " " << file;
    }
  }
}

// Extra fast expands to uvicorn plus util[json], a reference to its own package, which pulls in
// json's orjson>=3 and a. Because a is already listed, the result is a, uvicorn, orjson>=3 with no
// duplicate.
TEST(ManagedDependencies, DeployedExtrasAreFlattenedIntoTheLocalPackage) {
  std::string text =
      "[project]\nname = \"util\"\ndependencies = [\"a\"]\n\n[project.optional-dependencies]\n"
      "fast = [\"uvicorn\", \"util[json]\"]\njson = [\"orjson>=3\", \"a\"]\n";
  auto out = expand_local_package_extras(text, "util", {"fast"});
  EXPECT_NE(out.find("dependencies = [\"a\", \"uvicorn\", \"orjson>=3\"]"), std::string::npos) << out;
  try {
    // An extra the package does not define is refused by name, so the error must be raised before
    // FAIL().
    expand_local_package_extras(text, "util", {"missing"});
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.chain_text(), "local package `util` has no extra `missing`");
  }
}

}  // namespace
}  // namespace vyr::compile
