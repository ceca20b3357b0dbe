/*
 * Tests extraction of a literal configuration from a module-level declaration in a Python or
 * TypeScript source without running the module. python_static_config hands the source to a python3
 * interpreter, and read_python_static_config_result turns that child's JSON reply into a config or
 * an error. ts_static_config parses the TypeScript in process. A KeySelection of nullopt demands
 * that every argument be static, while a list of names extracts only those and ignores the rest.
 * run_python and run_ts turn any error into an "error: ..." string, the fixture projects check
 * that both languages give equal JSON, and config_string_field reads a string setting under either
 * language's spelling.
 */
#include "compile/static_config.hpp"

#include <gtest/gtest.h>

#include "extract_test_support.hpp"
#include "support/run_vyr.hpp"
#include "util/file_io.hpp"

namespace vyr::compile {
namespace {

using test::error_text;
using test::python3;

// kAll demands every key; kScope extracts only `scope`, so other arguments may be any expression.
const KeySelection kAll = std::nullopt;
const KeySelection kScope = std::vector<std::string>{"scope"};

struct StaticConfigCase {
  const char* source;
  KeySelection selection;
  std::string want;  // compact JSON, or "error: ..."
};

// The path, variable and function names are fixed, so expected errors begin with
// "sandbox/__init__.py" and "sandbox".
std::string run_python(const StaticConfigCase& c) {
  std::string out;
  if (auto error = error_text([&] {
        out = python_static_config(python3(), c.source, "sandbox/__init__.py", "sandbox", "define_sandbox", c.selection).dump();
      }); !error.empty()) {
    return "error: " + error;
  }
  return out;
}

std::string run_ts(const StaticConfigCase& c) {
  std::string out;
  if (auto error = error_text([&] {
        out = ts_static_config(c.source, "sandbox/index.ts", "sandbox", "defineSandbox", c.selection).dump();
      }); !error.empty()) {
    return "error: " + error;
  }
  return out;
}

TEST(PythonStaticConfig, Extraction) {
  const StaticConfigCase cases[] = {
      {"sandbox = define_sandbox()\n", kAll, "{}"},
      {"sandbox = define_sandbox(scope='thread', size=2, tags=['a', ('b', 1)], opts={'x': None, 'y': True})\n", kAll,
       R"({"scope":"thread","size":2,"tags":["a",["b",1]],"opts":{"x":null,"y":true}})"},
      {"sandbox = define_sandbox(scope='thread', image=make())\n", kScope, R"({"scope":"thread"})"},
      {"sandbox = define_sandbox(positional, scope='x')\n", kAll, R"({"scope":"x"})"},
      {"IMAGE = 'python:3.12'\nsandbox = define_sandbox(docker_image=IMAGE)\n", kAll, R"({"docker_image":"python:3.12"})"},
      {"sandbox = define_sandbox(docker_image=IMAGE)\nIMAGE: str = 'late'\n", kAll, R"({"docker_image":"late"})"},
      {"A = B = -1.5\nsandbox = define_sandbox(a=A, b=B)\n", kAll, R"({"a":-1.5,"b":-1.5})"},
      {"sandbox = define_sandbox(**opts)\n", kScope, "error: sandbox/__init__.py sandbox is not static: **kwargs are not supported"},
      {"sandbox = define_sandbox(image=make())\n", kAll, "error: sandbox/__init__.py sandbox is not static: malformed node"},
      {"IMAGE = 'x'\nsandbox = define_sandbox(images=[IMAGE])\n", kAll,
       "error: sandbox/__init__.py sandbox is not static: malformed node"},
      {"sandbox = make_sandbox\n", kAll, "error: sandbox/__init__.py sandbox is not static: sandbox must be assigned from a call"},
      {"sandbox: Sandbox\n", kAll, "error: sandbox/__init__.py sandbox is not static: sandbox must be assigned from a call"},
      {"other = define_sandbox()\n", kAll, "error: sandbox/__init__.py must declare a module-level `sandbox` value"},
      {"sandbox = define_sandbox(tags={'a', 'b'})\n", kAll, "error: failed to parse sandbox/__init__.py: Traceback"},
      {"sandbox = define_sandbox(\n", kAll, "error: failed to parse sandbox/__init__.py:1:"},
      // The module is decoded as the interpreter decodes a file.
      {"\xEF\xBB\xBFsandbox = define_sandbox(scope='x')\n", kAll, R"({"scope":"x"})"},
      {"# coding: latin-1\nsandbox = define_sandbox(scope='\xE9')\n", kAll, R"({"scope":"é"})"},
      {"\xEF\xBB\xBF# coding: latin-1\nsandbox = define_sandbox()\n", kAll,
       "error: failed to parse sandbox/__init__.py:1:1: encoding problem: "},
  };
  for (const auto& c : cases) {
    auto got = run_python(c);
    // Only a prefix is compared, because tracebacks and syntax messages carry interpreter-specific
    // text after it.
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.source;
  }
}

TEST(PythonStaticConfig, ReadingTheChildResult) {
  // Builds a ChildResult as if the interpreter had exited with code and printed out and err.
  auto exited = [](int code, std::string out, std::string err = "") {
    ChildResult r;
    r.exit_code = code;
    r.out = std::move(out);
    r.err = std::move(err);
    return r;
  };
  struct ResultCase {
    ChildResult result;
    std::string want;
  };
  const ResultCase cases[] = {
      {exited(0, "{\"config\":{\"b\":1,\"a\":2}}\n"), R"({"b":1,"a":2})"},
      {exited(0, R"({"syntax_error":{"line":3,"column":7,"message":"invalid syntax"}})"),
       "error: failed to parse s.py:3:7: invalid syntax"},
      {exited(0, R"({"syntax_error":{"line":null,"column":"x"}})"), "error: failed to parse s.py:1:1: invalid syntax"},
      {exited(0, R"({"syntax_error":{"line":3,"column":88888888888888865774,"message":"m"}})"),
       "error: failed to parse s.py:3:8.888888888888887e+19: m"},
      {exited(0, R"({"error":"boom"})"), "error: s.py sandbox is not static: boom"},
      {exited(0, R"({"error":3})"), "error: s.py must declare a module-level `sandbox` value"},
      {exited(0, R"({"config":[]})"), "error: s.py must declare a module-level `sandbox` value"},
      {exited(0, "{}"), "error: s.py must declare a module-level `sandbox` value"},
      {exited(0, "[1]"), "error: s.py must declare a module-level `sandbox` value"},
      {exited(0, "Infinity"), "error: s.py must declare a statically serializable `sandbox = define_sandbox(...)`: "},
      {exited(0, "\xff"), "error: the static config extractor's output for s.py is not valid UTF-8: stream did not contain valid UTF-8"},
      {exited(1, "", "Traceback\nTypeError: x\n"), "error: failed to parse s.py: Traceback\nTypeError: x\n"},
  };
  for (const auto& c : cases) {
    std::string got;
    if (auto error = error_text([&] { got = read_python_static_config_result(c.result, "s.py", "sandbox", "define_sandbox").dump(); }); !error.empty()) {
      got = "error: " + error;
    }
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.result.out;
  }
}

TEST(TsStaticConfig, Extraction) {
  const StaticConfigCase cases[] = {
      {"export const sandbox = defineSandbox();", kScope, "{}"},
      {"export const sandbox = defineSandbox();", kAll, "error: sandbox/index.ts defineSandbox(...) must receive an object literal"},
      {"export const sandbox = defineSandbox(opts);", kScope,
       "error: sandbox/index.ts defineSandbox(...) must receive an object literal"},
      {"export const sandbox = defineSandbox(name, { scope: 'x' });", kAll, R"({"scope":"x"})"},
      {"export const sandbox = defineSandbox({ scope: 'thread', size: 2, tags: ['a'], opts: { x: null } });", kAll,
       R"({"scope":"thread","size":2,"tags":["a"],"opts":{"x":null}})"},
      {"export const sandbox = defineSandbox({ scope: 'thread', image: make() });", kScope, R"({"scope":"thread"})"},
      {"const IMAGE = 'python:3.12';\nconst IMAGES = [IMAGE];\nexport const sandbox = defineSandbox({ images: IMAGES });",
       kAll, R"({"images":["python:3.12"]})"},
      {"const bad = f();\nconst sandbox0 = 1;\nexport const sandbox = defineSandbox({ v: bad });", kAll,
       "error: sandbox sandbox/index.ts must be statically serializable: property `v` is not static: unresolved identifier bad"},
      {"export const sandbox = defineSandbox({ ...base, scope: 'x' });", kScope,
       "error: sandbox sandbox/index.ts must be statically serializable: spread properties may contain deploy-time options"},
      {"export const sandbox = defineSandbox({ [k]: 1, scope: 'x' });", kScope,
       "error: sandbox sandbox/index.ts must be statically serializable: computed property keys may contain deploy-time options"},
      {"export const sandbox = defineSandbox({ ['scope']: 'x', other: f() });", kScope, R"({"scope":"x"})"},
      {"export const sandbox = defineSandbox({ scope: 'x' as const });", kScope,
       "error: sandbox sandbox/index.ts must be statically serializable: property `scope` is not static: dynamic expressions are not supported"},
      {"export const sandbox = defineSandbox({ scope: 'a', scope: 'b' });", kScope, R"({"scope":"b"})"},
      {"export const sandbox = defineSandbox({ ...base });", kAll,
       "error: sandbox sandbox/index.ts must be statically serializable: spread properties are not supported"},
      {"const s = defineSandbox({});\nexport { s as sandbox };", kAll, "error: sandbox/index.ts must export a named `sandbox` declaration"},
      {"export const sandbox = makeSandbox;", kAll, "error: sandbox/index.ts must export `sandbox = defineSandbox(...)`"},
      {"export let sandbox;", kAll, "error: sandbox/index.ts must export `sandbox = defineSandbox(...)`"},
      {"export const sandbox = (defineSandbox({}));", kAll, "error: sandbox/index.ts must export `sandbox = defineSandbox(...)`"},
      {"const sandbox = anything({ a: 1 });", kAll, R"({"a":1})"},
      {"export const sandbox = defineSandbox({ a: 1 ", kAll, "error: failed to parse sandbox/index.ts:1:"},
  };
  for (const auto& c : cases) {
    auto got = run_ts(c);
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.source;
    // Successful extractions are compared in full, not by prefix, so extra output keys would fail.
    if (c.want.rfind("error: ", 0) != 0) {
      EXPECT_EQ(got, c.want) << c.source;
    }
  }
}

TEST(StaticConfig, EquivalentProjects) {
  auto root = vyr::test::fixtures_dir() / "extract" / "static-config";
  auto python = python3();
  // The daily schedule fixture is written once in each language, and both extractions must dump to
  // the same JSON, key order included.
  auto py_schedule = python_static_config(python, read_file(root / "python/schedules/daily.py"), "schedules/daily.py",
                                          "schedule", "define_schedule", std::nullopt);
  auto ts_schedule = ts_static_config(read_file(root / "typescript/schedules/daily.ts"), "schedules/daily.ts", "schedule",
                                      "defineSchedule", std::nullopt);
  EXPECT_EQ(py_schedule.dump(), ts_schedule.dump());
  EXPECT_EQ(py_schedule.dump(),
            R"({"cron":"0 9 * * 1-5","timezone":"Europe/Berlin","message":"Summarise yesterday's tickets","channel":null,)"
            R"("retries":2,"ratio":0.5,"tags":["daily","summary"],"enabled":true})");

  // The selection uses each language's own spelling of the image settings.
  const std::vector<std::string> py_registry_keys{"snapshot_name", "snapshot_id", "docker_image", "registry"};
  const std::vector<std::string> ts_registry_keys{"snapshotName", "snapshotId", "dockerImage", "registry"};
  auto py_sandbox = python_static_config(python, read_file(root / "python/sandbox/__init__.py"), "sandbox/__init__.py",
                                         "sandbox", "define_sandbox", py_registry_keys);
  auto ts_sandbox = ts_static_config(read_file(root / "typescript/sandbox/index.ts"), "sandbox/index.ts", "sandbox",
                                     "defineSandbox", ts_registry_keys);
  auto py = ProjectLanguage::Python;
  auto ts = ProjectLanguage::TypeScript;
  EXPECT_EQ(config_string_field(py_sandbox, py, "dockerImage", "docker_image"), "python:3.12-slim");
  EXPECT_EQ(config_string_field(ts_sandbox, ts, "dockerImage", "docker_image"), "python:3.12-slim");
  // The registry object is read the same way for both languages; an absent key gives nullopt.
  for (auto [config, language] : {std::pair{py_sandbox, py}, std::pair{ts_sandbox, ts}}) {
    const auto& registry = config.at("registry");
    EXPECT_EQ(config_string_field(registry, language, "url", "url"), "registry.example.com");
    EXPECT_EQ(config_string_field(registry, language, "passwordEnv", "password_env"), "REGISTRY_TOKEN");
    EXPECT_EQ(config_string_field(registry, language, "snapshotName", "snapshot_name"), std::nullopt);
  }
  // With only scope selected, the two sandbox fixtures extract to equal configs.
  EXPECT_EQ(python_static_config(python, read_file(root / "python/sandbox/__init__.py"), "sandbox/__init__.py", "sandbox",
                                 "define_sandbox", kScope),
            ts_static_config(read_file(root / "typescript/sandbox/index.ts"), "sandbox/index.ts", "sandbox", "defineSandbox",
                             kScope));
}

TEST(StaticConfig, StringFieldLookUp) {
  auto config = Json::parse(R"({"docker_image":"  py  ","dockerImage":"ts","blank":"  ","number":3,"both_ts":1,"both_py":"x"})");
  // Python reads the snake-case key first and TypeScript the camel-case key first. The value is
  // trimmed, so "  py  " gives "py".
  EXPECT_EQ(config_string_field(config, ProjectLanguage::Python, "dockerImage", "docker_image"), "py");
  EXPECT_EQ(config_string_field(config, ProjectLanguage::TypeScript, "dockerImage", "docker_image"), "ts");
  // When the preferred key is missing, the other spelling is used.
  EXPECT_EQ(config_string_field(config, ProjectLanguage::TypeScript, "missing", "docker_image"), "py");
  // A blank or non-string value, with no usable alternative, gives nullopt.
  EXPECT_EQ(config_string_field(config, ProjectLanguage::Python, "blank", "missing"), std::nullopt);
  EXPECT_EQ(config_string_field(config, ProjectLanguage::Python, "number", "missing"), std::nullopt);
  EXPECT_EQ(config_string_field(config, ProjectLanguage::Python, "x", "y"), std::nullopt);
  // A first spelling that is empty, blank in any script or not a text falls through to the other one.
  auto registry = Json::parse(R"({"passwordEnv":"","password_env":"PW","url":1,"URL":"u",)"
                              R"("username":"\u00a0\u3000","user_name":"\u2003bot\u00a0"})");
  EXPECT_EQ(config_string_field(registry, ProjectLanguage::TypeScript, "passwordEnv", "password_env"), "PW");
  EXPECT_EQ(config_string_field(registry, ProjectLanguage::TypeScript, "url", "URL"), "u");
  EXPECT_EQ(config_string_field(registry, ProjectLanguage::TypeScript, "username", "user_name"), "bot");
  // both_ts is a number, so lookup falls through to the Python spelling even for TypeScript.
  EXPECT_EQ(config_string_field(config, ProjectLanguage::TypeScript, "both_ts", "both_py"), "x");
}

}  // namespace
}  // namespace vyr::compile
