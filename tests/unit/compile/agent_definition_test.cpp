/*
 * Tests how an agent's configuration is read from Python and TypeScript sources and turned into an
 * AgentDefinition. Python goes through an external script whose JSON answer
 * parse_python_agent_extract reads, while extract_ts_agent_config reads TypeScript in process;
 * both give an AgentConfigExtract, which describe() flattens into one comparable line.
 * validate_agent_config then checks and normalizes the name, and load_agent_definition and
 * read_agent_config run the whole path over a project on disk, reporting unsupported options,
 * parse errors, empty extractor output and unreadable files.
 */
#include "compile/agent_definition.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "compile/python_extractor.hpp"
#include "extract_test_support.hpp"
#include "support/run_vyr.hpp"

namespace vyr::compile {
namespace {

using test::error_text;
using test::python3;

// "STATIC x | model m | factory | disable_memory | keys a,b" with the parts that are set.
std::string describe(const AgentConfigExtract& e) {
  // The name kind opens the line and the other parts follow in a fixed order, so a case's expected
  // text pins every field at once.
  std::string out;
  switch (e.name.kind) {
    case AgentNameValue::Kind::Absent: out = "ABSENT"; break;
    case AgentNameValue::Kind::Dynamic: out = "DYNAMIC"; break;
    case AgentNameValue::Kind::Static: out = "STATIC " + e.name.value; break;
  }
  if (e.model) out += " | model " + *e.model;
  if (e.is_factory) out += " | factory";
  if (e.declares_disable_memory) out += " | disable_memory";
  if (!e.unsupported_keys.empty()) out += fmt::format(" | keys {}", fmt::join(e.unsupported_keys, ","));
  return out;
}

std::string python_extract(const std::string& source) {
  // A missing answer from run_python_extractor is shown as "no answer", so a failing test prints
  // readable text.
  auto answer = run_python_extractor(python3(), agent_config_script(), source, "agent.py", "the agent config");
  if (!answer) return "no answer";
  return describe(parse_python_agent_extract(*answer, "agent.py"));
}

std::string ts_extract(const std::string& source, const std::string& label = "agent.ts") {
  return describe(extract_ts_agent_config(source, label));
}

TEST(AgentConfigExtraction, Python) {
  struct Case {
    const char* source;
    const char* want;
  };
  // Python traces: with two define calls the first name is kept; with make(model='m1') assigned
  // before the define call, m1 is kept while the name comes from the define call; a later "agent =
  // other" makes the name ABSENT. A call through a module attribute and a define call nested under
  // "if" are not found. disable_memory counts even when written as False, and tools is not
  // reported as a key. A function may hold a docstring or simple statements before returning the
  // define call, but an "if" makes the name DYNAMIC; binding agent to a named function or a lambda
  // also counts as a factory.
  const Case cases[] = {
      {"", "ABSENT"},
      {"agent = define_cindral(name='Research Assistant', model='m')\n", "STATIC Research Assistant | model m"},
      {"agent: Agent = define_cindral(model='x', name=NAME)\n", "DYNAMIC | model x"},
      {"agent = build()\nagent = define_cindral(name='a', model='m')\n", "STATIC a | model m"},
      {"agent = make(model='m1')\nagent = define_cindral(name='a', model='m2')\n", "STATIC a | model m1"},
      {"agent = define_cindral(name='a', model=MODEL)\n", "STATIC a"},
      {"agent = cindrals.define_cindral(name='a')\n", "ABSENT"},
      {"agent = define_cindral(name='a', disable_memory=False)\n", "STATIC a | disable_memory"},
      {"agent = define_cindral(name='a', memory=m, backend=b, skills=s, tools=t)\n", "STATIC a | keys memory,backend,skills"},
      {"agent = define_cindral(name='a')\nagent = define_cindral(name='b')\n", "STATIC a"},
      {"def agent():\n    cfg = load()\n    return define_cindral(name='x', model='m')\n", "STATIC x | factory"},
      {"async def agent():\n    '''doc'''\n    return define_cindral(name='x')\n", "STATIC x | factory"},
      {"def agent():\n    if debug:\n        pass\n    return define_cindral(name='x')\n", "DYNAMIC | factory"},
      {"def agent():\n    return build()\n", "DYNAMIC | factory"},
      {"def agent():\n    return define_cindral()\n", "ABSENT | factory"},
      {"def make():\n    return define_cindral(name='made')\nagent = make\n", "STATIC made | factory"},
      {"agent = lambda: define_cindral(name='l')\n", "STATIC l | factory"},
      {"agent = lambda: build()\n", "DYNAMIC | factory"},
      {"def agent():\n    return define_cindral(name='x')\nagent = other\n", "ABSENT"},
      {"def agent():\n    return define_cindral(name='x')\nagent = define_cindral(model='m')\n", "ABSENT | model m"},
      {"if True:\n    agent = define_cindral(name='nested')\n", "ABSENT"},
  };
  std::vector<std::string> sources;
  for (const auto& c : cases) sources.emplace_back(c.source);
  // run_script_over_sources gives one answer per source in order, so answers[i] belongs to
  // cases[i]; the ASSERT stops before indexing if the counts differ.
  auto answers = test::run_script_over_sources(agent_config_script(), sources);
  ASSERT_EQ(answers.size(), sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    ASSERT_TRUE(answers[i]) << sources[i];
    EXPECT_EQ(describe(parse_python_agent_extract(*answers[i], "agent.py")), cases[i].want) << sources[i];
  }
  // One case through the real protocol, prelude included.
  EXPECT_EQ(python_extract(cases[1].source), cases[1].want);
}

TEST(AgentConfigExtraction, TypeScript) {
  struct Case {
    const char* source;
    const char* want;
  };
  // TypeScript traces: a local const string or plain template resolves through NAME and through
  // the name shorthand, while an imported binding, a template with a substitution or an "as const"
  // cast is DYNAMIC. A repeated name key keeps the last value and a second object argument
  // supplies the name. Unsupported keys come out sorted, so memory, backend, systemPrompt become
  // backend,memory,systemPrompt, while Python keeps source order. A call through a member still
  // yields its model but not its name.
  const Case cases[] = {
      {"", "ABSENT"},
      {"export const agent = defineCindral({ name: 'Research Assistant', model: 'm' });", "STATIC Research Assistant | model m"},
      {"const NAME = 'Bot';\nexport const agent = defineCindral({ name: NAME });", "STATIC Bot"},
      {"const NAME = `Bot`;\nexport const agent = defineCindral({ name: NAME, model: MODEL });", "STATIC Bot"},
      {"import { NAME } from './names';\nexport const agent = defineCindral({ name: NAME });", "DYNAMIC"},
      {"const name = 'short';\nexport const agent = defineCindral({ name });", "STATIC short"},
      {"export const agent = defineCindral({ name: `t` });", "STATIC t"},
      {"export const agent = defineCindral({ name: `t${x}` });", "DYNAMIC"},
      {"export const agent = defineCindral({ name: 'x' as const });", "DYNAMIC"},
      {"export const agent = defineCindral({ model: 'm' });", "ABSENT | model m"},
      {"export const agent = defineCindral();", "ABSENT"},
      {"export const agent = cindrals.defineCindral({ name: 'a', model: 'm', backend: b });", "ABSENT | model m"},
      {"export const agent = defineCindral({ name: 'a', disableMemory: false });", "STATIC a | disable_memory"},
      {"export const agent = defineCindral({ name: 'a', memory: m, backend: b, systemPrompt: 'p' });",
       "STATIC a | keys backend,memory,systemPrompt"},
      {"export const agent = defineCindral({ name: 'a', name: 'b' });", "STATIC b"},
      {"export const agent = defineCindral(opts, { name: 'second' });", "STATIC second"},
      {"const a = defineCindral({ name: 'x' });\nexport { a as agent };", "ABSENT"},
      {"function a() { return defineCindral({ name: 'x' }); }\nexport { a as agent };", "STATIC x | factory"},
      {"const build = () => defineCindral({ name: 'y' });\nexport const agent = build;", "STATIC y | factory"},
      {"export const agent = async () => { ; const c = load(); log(c); return (defineCindral({ name: 'z' })); };",
       "STATIC z | factory"},
      {"export const agent = function () { if (x) {} return defineCindral({ name: 'z' }); };", "DYNAMIC | factory"},
      {"export function agent() { return other({ name: 'z' }); }", "DYNAMIC | factory"},
      {"export function agent() { return defineCindral({ name: NAME }); }", "DYNAMIC | factory"},
      {"export function agent() { return defineCindral(); }", "ABSENT | factory"},
      {"export function agent() { return; }", "DYNAMIC | factory"},
      {"export const agent = defineCindral({ name: 'a' });\nfunction agent2() {}", "STATIC a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ts_extract(c.source), c.want) << c.source;
  }
  // With the label agent.tsx, a JSX element before the export does not stop the name from being
  // found.
  EXPECT_EQ(ts_extract("const view = <div/>;\nexport const agent = defineCindral({ name: 'jsx' });", "agent.tsx"),
            "STATIC jsx");
}

TEST(AgentConfigExtraction, PythonAnswerMustBeTheRecord) {
  struct Case {
    const char* answer;
    const char* reason;
  };
  // Every failure starts with the same prefix naming the file; when reason is given the rest must
  // match it exactly, and "not json" leaves its parser message unchecked.
  const Case cases[] = {
      {"not json", nullptr},
      {"[]", "expected a JSON object, got array"},
      {R"({"model":null,"is_factory":false,"declares_disable_memory":false,"unsupported_keys":[]})", "missing field `name`"},
      {R"({"name":{"kind":"STATIC"},"is_factory":false,"declares_disable_memory":false,"unsupported_keys":[]})",
       "missing field `value`"},
      {R"({"name":{"kind":"ODD"},"is_factory":false,"declares_disable_memory":false,"unsupported_keys":[]})",
       "unknown name kind `ODD`"},
      {R"({"name":{"kind":"ABSENT"},"is_factory":0,"declares_disable_memory":false,"unsupported_keys":[]})",
       "invalid type for `is_factory`: expected a boolean, got number"},
      {R"({"name":{"kind":"ABSENT"},"model":3,"is_factory":false,"declares_disable_memory":false,"unsupported_keys":[]})",
       "invalid type for `model`: expected a string or null, got number"},
      {R"({"name":{"kind":"ABSENT"},"is_factory":false,"declares_disable_memory":false,"unsupported_keys":[1]})",
       "invalid type in `unsupported_keys`: expected a string"},
      {R"({"name":{"kind":"ABSENT"},"is_factory":false,"declares_disable_memory":false})", "missing field `unsupported_keys`"},
  };
  for (const auto& c : cases) {
    auto error = error_text([&] { parse_python_agent_extract(c.answer, "agent.py"); });
    ASSERT_FALSE(error.empty()) << c.answer;
    EXPECT_EQ(error.rfind("failed to parse agent config JSON from agent.py: ", 0), 0u) << error;
    if (c.reason) {
      EXPECT_EQ(error, std::string("failed to parse agent config JSON from agent.py: ") + c.reason);
    }
  }
  // "model" may be left out.
  auto extract = parse_python_agent_extract(
      R"({"name":{"kind":"STATIC","value":"x"},"is_factory":true,"declares_disable_memory":false,"unsupported_keys":[]})",
      "agent.py");
  EXPECT_EQ(describe(extract), "STATIC x | factory");
}

TEST(AgentDefinitionValidation, NamesAndMessages) {
  struct Case {
    const char* name;
    AgentNameValue value;
    ProjectLanguage language;
    std::string want;  // the name, or "error: ..."
  };
  const auto ts = ProjectLanguage::TypeScript;
  const auto py = ProjectLanguage::Python;
  // Normalization traces: "Research Assistant" is lowercased with the space turned into a hyphen;
  // "My_Agent!" turns the underscore into a hyphen and drops the "!". "2024" is refused for not
  // starting with a letter, "a--b" as ambiguous, and "!!!" for leaving no letter or digit. Every
  // message names the "agent.py" label passed in the loop below, whatever the language; the
  // language only changes the example syntax.
  const Case cases[] = {
      {"slug", AgentNameValue::of("Research Assistant"), py, "research-assistant"},
      {"punctuation", AgentNameValue::of("My_Agent!"), ts, "my-agent"},
      {"absent python", AgentNameValue::absent(), py,
       "error: agent `name` is required in agent.py. Add a static string (e.g. name=\"research-assistant\") to "
       "define_cindral(...); VYR uses it as the Tessarine assistant id and the default Quillmere deployment name."},
      {"absent typescript", AgentNameValue::absent(), ts,
       "error: agent `name` is required in agent.py. Add a static string (e.g. name: \"research-assistant\") to "
       "defineCindral(...); VYR uses it as the Tessarine assistant id and the default Quillmere deployment name."},
      {"dynamic", AgentNameValue::dynamic(), py,
       "error: agent `name` in agent.py must be a static string literal (e.g. name=\"research-assistant\"). Dynamic "
       "values cannot be used as the Tessarine assistant id."},
      {"digits only", AgentNameValue::of("2024"), ts,
       "error: agent `name` in agent.py must start with an ASCII letter (got \"2024\")"},
      {"ambiguous", AgentNameValue::of("a--b"), ts,
       "error: invalid agent `name` in agent.py: name \"a--b\" is ambiguous after normalization; use a-b explicitly"},
      {"nothing left", AgentNameValue::of("!!!"), ts,
       "error: invalid agent `name` in agent.py: name must contain at least one ASCII letter or digit"},
  };
  for (const auto& c : cases) {
    AgentConfigExtract extract;
    extract.name = c.value;
    std::string got;
    // error_text returns an empty string when the call throws nothing; otherwise got is replaced
    // with the prefixed message.
    if (auto error = error_text([&] { got = validate_agent_config(extract, "agent.py", c.language).name; }); !error.empty()) {
      got = "error: " + error;
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
  // Absent and dynamic names are the project's fault.
  try {
    // A default extract must be refused, and the error must be classified as the project's.
    validate_agent_config(AgentConfigExtract{}, "agent.ts", ts);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(classify_error_chain(e), ErrorCategory::Project);
  }
}

ProjectLayout fixture_project(const std::string& name) {
  // Each fixture project is a directory under fixtures/extract.
  return discover_project(vyr::test::fixtures_dir() / "extract" / name);
}

TEST(AgentDefinitionLoad, EquivalentProjectsGiveTheSameDefinition) {
  auto python = python3();
  for (const char* kind : {"agent-static", "agent-factory"}) {
    // The same fixture kind written in each language must give equal definitions, so both
    // extractors agree on every field.
    auto py = load_agent_definition(fixture_project(std::string(kind) + "/python"), python);
    auto ts = load_agent_definition(fixture_project(std::string(kind) + "/typescript"), python);
    EXPECT_EQ(py, ts) << kind;
  }
  auto definition = load_agent_definition(fixture_project("agent-static/python"), python);
  EXPECT_EQ(definition, (AgentDefinition{"research-assistant", "anthropic:claude-sonnet", false, false}));
  EXPECT_EQ(agent_name_of_project(fixture_project("agent-factory/typescript"), python), "factory-bot");
  EXPECT_TRUE(load_agent_definition(fixture_project("agent-factory/typescript"), python).is_factory);
}

TEST(AgentDefinitionLoad, UnsupportedOptionsAndFailures) {
  struct Case {
    const char* file;
    const char* source;
    std::string error;
  };
  // With several unsupported keys one is reported: memory for Python and backend for TypeScript,
  // the first key of each list in the order the extraction tests show. Only the prefix is
  // compared, so parse errors can go on with any position after the line number.
  const Case cases[] = {
      {"agent.py", "agent = define_cindral(name='a', memory=m, backend=b)\n",
       "agent.py: Remove `memory` from define_cindral(...). Use a factory entrypoint to select memory per run; static "
       "agents use memory.py."},
      {"agent.ts", "export const agent = defineCindral({ name: 'a', memory: m, backend: b });",
       "agent.ts: Remove `backend` from defineCindral(...). Configure the sandbox in sandbox/."},
      {"agent.ts", "export const agent = defineCindral({ name: 'a', sandbox: s });",
       "agent.ts: Remove `sandbox` from defineCindral(...). Use a factory entrypoint to select a sandbox per run; "
       "static agents use sandbox/index.ts."},
      {"agent.py", "agent = define_cindral(name='a', state_schema=S)\n",
       "agent.py: Remove `state_schema` from define_cindral(...). Custom state schemas are not supported in Python."},
      {"agent.py", "agent = define_cindral(name=\n", "failed to parse agent.py:1:"},
      {"agent.ts", "export const agent = defineCindral({ name: 'a' ", "failed to parse agent.ts:1:"},
  };
  auto python = python3();
  for (const auto& c : cases) {
    vyr::test::TempDir dir;
    dir.write(c.file, c.source);
    auto error = error_text([&] { load_agent_definition(discover_project(dir.path()), python); });
    ASSERT_FALSE(error.empty()) << c.source;
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
  }

  vyr::test::TempDir empty_output;
  empty_output.write("agent.py", "agent = define_cindral(name='a')\n");
  auto fake = python;
  fake.args = {"-c", "pass"};  // an interpreter that ignores the script and prints nothing
  try {
    // The script's output is empty, so there is no record to parse, and the failure is classified
    // as the project's.
    read_agent_config(discover_project(empty_output.path()), fake);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.chain_text(), "agent config extractor produced no output for agent.py");
    EXPECT_EQ(classify_error_chain(e), ErrorCategory::Project);
  }

  vyr::test::TempDir binary;
  // The 0xff byte never occurs in valid UTF-8, so reading fails before extraction; the message
  // names the canonical path, which the expected text builds with std::filesystem::canonical.
  binary.write("agent.ts", "export const agent = \"\xff\";");
  auto unreadable = error_text([&] { read_agent_config(discover_project(binary.path()), python); });
  ASSERT_FALSE(unreadable.empty());
  EXPECT_EQ(unreadable, fmt::format("failed to read {}: stream did not contain valid UTF-8",
                                     (std::filesystem::canonical(binary.path()) / "agent.ts").string()));
}

}  // namespace
}  // namespace vyr::compile
