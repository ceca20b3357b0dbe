/*
 * Tests how memory declarations are read from agent projects. Python sources go through
 * memory_layers_script() run by a Python interpreter, whose JSON answer per source is parsed by
 * parse_python_memory_layers; TypeScript sources go straight to ts_memory_layers. Both yield a
 * MemoryLayers kind plus detail text, which describe flattens to one string per case.
 * extract_memory_layers combines this analysis with the project layout to return a
 * MemoryDeclaration or a refusal message naming the offending file.
 */
#include "compile/memory_declaration.hpp"

#include <gtest/gtest.h>

#include "extract_test_support.hpp"
#include "support/run_vyr.hpp"

namespace vyr::compile {
namespace {

using test::error_text;
using test::python3;

// Flattens a result into one comparable string; only the kinds that carry a reason append
// m.detail, and "?" is returned only for a kind outside the listed enumerators.
std::string describe(const MemoryLayers& m) {
  switch (m.kind) {
    case MemoryLayerKind::Absent: return "absent";
    case MemoryLayerKind::Agent: return "agent";
    case MemoryLayerKind::User: return "user";
    case MemoryLayerKind::AgentAndUser: return "agent+user";
    case MemoryLayerKind::None: return "none";
    case MemoryLayerKind::DuplicateAgent: return "duplicate agent";
    case MemoryLayerKind::DuplicateUser: return "duplicate user";
    case MemoryLayerKind::Shorthand: return "shorthand: " + m.detail;
    case MemoryLayerKind::Reserved: return "reserved: " + m.detail;
    case MemoryLayerKind::Unknown: return "unknown: " + m.detail;
    case MemoryLayerKind::Dynamic: return "dynamic: " + m.detail;
  }
  return "?";
}

struct MemoryCase {
  const char* source;
  const char* want;
};

TEST(MemoryLayersAnalysis, Python) {
  // The last assignment to memory wins, and a call other than define_memory gives absent rather
  // than an error. Aliased and module-qualified imports are recognized. Positional arguments and
  // ** unpacking are dynamic since they could set any option. Plain strings in scope become
  // shorthand naming the first entry; dict entries are checked for type, id and extra keys, where
  // id is allowed on user but not agent. layers alone is shorthand pointing at `scope`, but beside
  // scope it is ignored.
  const MemoryCase cases[] = {
      {"", "absent"},
      {"memory = make_memory()\n", "absent"},
      {"memory = define_memory()\n", "none"},
      {"memory = define_memory(agent=MemoryLayer())\n", "agent"},
      {"memory = define_memory(user=MemoryLayer(allow=check))\n", "user"},
      {"memory = define_memory(user=MemoryLayer(), agent=MemoryLayer())\n", "agent+user"},
      {"memory = make_memory()\nmemory = define_memory(user=MemoryLayer())\n", "user"},
      {"from managed_cindrals import define_memory as dm, MemoryLayer as ML\nmemory: M = dm(agent=ML())\n", "agent"},
      {"import managed_cindrals as mc\nmemory = mc.define_memory(agent=mc.MemoryLayer())\n", "agent"},
      {"memory = define_memory(layers)\n", "dynamic: a positional argument"},
      {"memory = define_memory(**opts)\n", "dynamic: a ** entry that can set scope"},
      {"memory = define_memory(agent=MemoryLayer(), scope='agent')\n", "unknown: cannot mix scope with agent or user"},
      {"memory = define_memory(agent=MemoryLayer(), retention=3)\n", "unknown: unsupported memory option"},
      {"memory = define_memory(agent=layer)\n", "dynamic: agent must use MemoryLayer(...)"},
      {"memory = define_memory(user=Other())\n", "dynamic: user must use MemoryLayer(allow=...)"},
      {"memory = define_memory(agent=MemoryLayer(check))\n", "dynamic: agent must use MemoryLayer(allow=...)"},
      {"memory = define_memory(agent=MemoryLayer(mount='/m'))\n", "unknown: MemoryLayer only accepts allow"},
      {"memory = define_memory(layers=['agent'])\n", "shorthand: `scope`"},
      {"memory = define_memory(scope='agent')\n", "shorthand: \"agent\""},
      {"memory = define_memory(scope=['agent', 'user'])\n", "shorthand: \"agent\""},
      {"memory = define_memory(scope=[{'type': 'agent'}, {'type': 'agent'}])\n", "duplicate agent"},
      {"memory = define_memory(scope=({'type': 'user'}, {'type': 'user', 'id': 'u'}))\n", "duplicate user"},
      {"memory = define_memory(scope=[{'type': 'agent'}, {'type': 'user', 'allow': f}])\n", "agent+user"},
      {"memory = define_memory(scope={'type': 'agent', 'id': 'x'})\n", "unknown: an `id` on the agent layer"},
      {"memory = define_memory(scope={'type': 'user', 'id': 'u'})\n", "user"},
      {"memory = define_memory(scope={'type': 'team'})\n", "unknown: type 'team'"},
      {"memory = define_memory(scope={'id': 'x'})\n", "unknown: a layer with no `type`"},
      {"memory = define_memory(scope={'type': 'user', 'mount': '/m'})\n", "reserved: the key `mount`"},
      {"memory = define_memory(scope={'type': 'user', KEY: 1})\n", "reserved: a computed key"},
      {"memory = define_memory(scope={**base})\n", "dynamic: a ** entry inside a layer"},
      {"memory = define_memory(scope={'type': kind})\n", "dynamic: a computed layer `type`"},
      {"memory = define_memory(scope={'type': 'user', 'id': uid})\n", "dynamic: a computed layer `id`"},
      {"memory = define_memory(scope=[*layers])\n", "dynamic: a dynamic list entry"},
      {"memory = define_memory(scope=SCOPE)\n", "dynamic: a computed value"},
      {"memory = define_memory(scope=[{'type': 'agent'}], layers=1)\n", "agent"},
      {"memory = define_memory(scope=[])\n", "none"},
  };
  std::vector<std::string> sources;
  for (const auto& c : cases) sources.emplace_back(c.source);
  // All sources go to one script run, which returns one optional answer per source in the same
  // order; an empty answer fails that case.
  auto answers = test::run_script_over_sources(memory_layers_script(), sources);
  ASSERT_EQ(answers.size(), sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    ASSERT_TRUE(answers[i]) << sources[i];
    EXPECT_EQ(describe(parse_python_memory_layers(*answers[i], "memory.py")), cases[i].want) << sources[i];
  }
}

TEST(MemoryLayersAnalysis, TypeScript) {
  // Mirrors the Python table in TypeScript syntax. A repeated agent key counts once, as in an
  // object literal. Only a binding named exactly memory counts, exported or not, and the last one
  // wins. A template literal without substitutions reads as a plain string. A hole in the scope
  // list is dynamic like a spread, and a spread after scope is dynamic because it can override
  // scope.
  const MemoryCase cases[] = {
      {"", "absent"},
      {"export const memory = makeMemory();", "absent"},
      {"export const memory = defineMemory();", "none"},
      {"export const memory = defineMemory({});", "none"},
      {"export const memory = defineMemory({ agent: memoryLayer() });", "agent"},
      {"export const memory = defineMemory({ user: memoryLayer({ allow }) });", "user"},
      {"export const memory = defineMemory({ user: memoryLayer({ allow: check }), agent: memoryLayer() });", "agent+user"},
      {"export const memory = defineMemory({ agent: memoryLayer(), agent: memoryLayer() });", "agent"},
      {"const memory = makeMemory();\nexport const memory2 = 1;\nlet memory = defineMemory({ user: memoryLayer() });", "user"},
      {"import { defineMemory as dm, memoryLayer as ml } from 'managed-cindrals';\n"
       "export const memory = dm({ agent: ml() });",
       "agent"},
      {"import * as mc from 'managed-cindrals';\nexport const memory = mc.defineMemory({ agent: mc.memoryLayer() });", "agent"},
      {"export const memory = defineMemory(a, b);", "dynamic: extra positional arguments"},
      {"export const memory = defineMemory(opts);", "dynamic: a non-object argument"},
      {"export const memory = defineMemory({ ['agent']: memoryLayer() });", "dynamic: a computed memory option"},
      {"export const memory = defineMemory({ agent: memoryLayer(), ...rest });", "dynamic: a spread that can set memory layers"},
      {"export const memory = defineMemory({ agent: memoryLayer(), scope: 'agent' });",
       "unknown: named layers only accept agent and user; do not mix them with scope"},
      {"export const memory = defineMemory({ agent: layer });", "dynamic: agent must use memoryLayer(...)"},
      {"export const memory = defineMemory({ user: memoryLayer(a, b) });", "dynamic: user must use memoryLayer(...)"},
      {"export const memory = defineMemory({ agent: memoryLayer(opts) });", "dynamic: memoryLayer options must be an object literal"},
      {"export const memory = defineMemory({ agent: memoryLayer({ ...o }) });", "dynamic: a spread inside memoryLayer"},
      {"export const memory = defineMemory({ agent: memoryLayer({ mount: '/m' }) });", "unknown: memoryLayer only accepts allow"},
      {"export const memory = defineMemory({ layers: ['agent'] });", "shorthand: `scope`"},
      {"export const memory = defineMemory({ scope: [], layers: 1 });", "shorthand: `scope`"},
      {"export const memory = defineMemory({ layers: 1, scope: [{ type: 'agent' }] });", "agent"},
      {"export const memory = defineMemory({ scope: 'agent', ...rest });", "dynamic: a spread that can set or override `scope`"},
      {"export const memory = defineMemory({ scope: 'agent' });", "shorthand: \"agent\""},
      {"export const memory = defineMemory({ scope: ['agent', 'user'] });", "shorthand: \"agent\""},
      {"export const memory = defineMemory({ scope: [`user`] });", "shorthand: \"user\""},
      {"export const memory = defineMemory({ scope: [{ type: 'agent' }, { type: 'agent' }] });", "duplicate agent"},
      {"export const memory = defineMemory({ scope: [{ type: 'agent' }, { type: 'user', allow: f }] });", "agent+user"},
      {"export const memory = defineMemory({ scope: { type: 'agent', id: 'x' } });", "unknown: an `id` on the agent layer"},
      {"export const memory = defineMemory({ scope: { type: 'user', id: 'u' } });", "user"},
      {"export const memory = defineMemory({ scope: { type: 'team' } });", "unknown: type \"team\""},
      {"export const memory = defineMemory({ scope: { id: 'x' } });", "unknown: a layer with no `type`"},
      {"export const memory = defineMemory({ scope: { type: 'user', mount: '/m' } });", "reserved: the key `mount`"},
      {"export const memory = defineMemory({ scope: { type: 'user', [k]: 1 } });", "reserved: a computed key"},
      {"export const memory = defineMemory({ scope: { ...base } });", "dynamic: a spread inside a layer"},
      {"export const memory = defineMemory({ scope: { type: kind } });", "dynamic: a computed layer `type`"},
      {"export const memory = defineMemory({ scope: { type: 'user', id: uid } });", "dynamic: a computed layer `id`"},
      {"export const memory = defineMemory({ scope: [...layers] });", "dynamic: a dynamic list entry"},
      {"export const memory = defineMemory({ scope: [{ type: 'agent' }, , ] });", "dynamic: a dynamic list entry"},
      {"export const memory = defineMemory({ scope: SCOPE });", "dynamic: a computed value"},
  };
  for (const auto& c : cases) {
    // ts_memory_layers takes no interpreter, unlike the Python path.
    EXPECT_EQ(describe(ts_memory_layers(c.source, "memory.ts")), c.want) << c.source;
  }
}

TEST(MemoryLayersAnalysis, PythonAnswer) {
  // A dynamic answer with null detail gets the default reason "a computed value", and agent_user
  // maps to the combined kind; an unknown kind name or a missing kind field is an error naming the
  // source file.
  EXPECT_EQ(describe(parse_python_memory_layers(R"({"kind":"dynamic","detail":null})", "memory.py")),
            "dynamic: a computed value");
  EXPECT_EQ(describe(parse_python_memory_layers(R"({"kind":"agent_user","detail":null})", "memory.py")), "agent+user");
  EXPECT_EQ(error_text([&] { parse_python_memory_layers(R"({"kind":"team","detail":null})", "memory.py"); }),
            "unexpected memory scope kind from memory.py: team");
  auto error = error_text([&] { parse_python_memory_layers("{}", "memory.py"); });
  ASSERT_FALSE(error.empty());
  EXPECT_EQ(error, "failed to parse memory scope JSON from memory.py: missing field `kind`");
}

// A scratch project with the given files.
struct MemoryProject {
  vyr::test::TempDir dir;
  // Writes each path and text pair into a fresh TempDir on construction; layout() rediscovers the
  // project on every call.
  MemoryProject(std::initializer_list<std::pair<const char*, const char*>> files) {
    for (const auto& [path, text] : files) dir.write(path, text);
  }
  ProjectLayout layout() const { return discover_project(dir.path()); }
};

TEST(MemoryDeclarationExtraction, EquivalentProjects) {
  auto python = python3();
  auto root = vyr::test::fixtures_dir() / "extract" / "memory";
  // The python and typescript fixture projects must give the same flags, differing only in file
  // name.
  auto py = extract_memory_layers(discover_project(root / "python"), python);
  auto ts = extract_memory_layers(discover_project(root / "typescript"), python);
  // The first flag follows the agent layer and the second the user layer, as the user-only and
  // empty cases at the end show.
  EXPECT_EQ(py, (MemoryDeclaration{"memory.py", true, true}));
  EXPECT_EQ(ts, (MemoryDeclaration{"memory.ts", true, true}));
  // The agent-static fixture yields an empty result, not an error.
  EXPECT_FALSE(extract_memory_layers(discover_project(vyr::test::fixtures_dir() / "extract" / "agent-static" / "typescript"), python));
}

TEST(MemoryDeclarationExtraction, RefusalsAndMigrations) {
  struct MemoryProjectCase {
    const char* name;
    MemoryProject project;
    std::string error;
  };
  const char* py_agent = "agent = define_cindral(name='a')\n";
  const char* ts_agent = "export const agent = defineCindral({ name: 'a' });\n";
  // Old flags on the agent definition are refused whatever their value, with advice in the
  // project's language; scope.memory in an identity module is refused even from a .mts file. User
  // memory needs an identity module. Each rejected analysis kind maps to its own message, quoting
  // the detail.
  MemoryProjectCase cases[] = {
      {"disable_memory without memory module",
       MemoryProject{{"agent.py", "agent = define_cindral(name='a', disable_memory=True)\n"}},
       "agent.py sets `disable_memory`, which is no longer supported. Durable memory is opt-in and declared in its own "
       "module: declare `memory` from memory.py with `define_memory(agent=MemoryLayer())` to enable it, or leave that "
       "file out to keep no memory. Remove the flag from the agent definition."},
      {"disableMemory", MemoryProject{{"agent.ts", "export const agent = defineCindral({ name: 'a', disableMemory: false });"}},
       "agent.ts sets `disableMemory`, which is no longer supported. Durable memory is opt-in and declared in its own "
       "module: export `memory` from memory.ts with `defineMemory({ agent: memoryLayer() })` to enable it, or leave "
       "that file out to keep no memory. Remove the flag from the agent definition."},
      {"identity scope.memory",
       MemoryProject{{"agent.ts", ts_agent},
               {"identity.mts", "export const identity = defineIdentity({ scope: { memory: 'user' } });"}},
       "identity.mts sets `scope.memory`, which is no longer supported. Durable memory has its own root declaration: "
       "export `memory` from memory.ts with `defineMemory({ agent: memoryLayer() })`, and drop `scope.memory` from the "
       "identity declaration."},
      {"user memory without identity", MemoryProject{{"agent.py", py_agent}, {"memory.py", "memory = define_memory(user=MemoryLayer())\n"}},
       "memory.py enables user memory, but user memory requires identity.py so the runtime can resolve a trusted caller ID"},
      {"absent", MemoryProject{{"agent.ts", ts_agent}, {"memory.ts", "export const memory = buildMemory();"}},
       "memory.ts does not export a static `memory` declaration. Export `memory` from a `defineMemory({ agent: "
       "memoryLayer() })` call with explicit named layers. Deploy seeds durable memory from this value, so it cannot be "
       "computed at runtime. Delete the file to keep no memory."},
      {"absent python", MemoryProject{{"agent.py", py_agent}, {"memory.py", "layers = define_memory()\n"}},
       "memory.py does not declare a static `memory` declaration. Declare `memory` from a `define_memory(agent="
       "MemoryLayer())` call with explicit named layers. Deploy seeds durable memory from this value, so it cannot be "
       "computed at runtime. Delete the file to keep no memory."},
      {"duplicate", MemoryProject{{"agent.py", py_agent}, {"memory.py", "memory = define_memory(scope=[{'type': 'agent'}, {'type': 'agent'}])\n"}},
       "memory.py declares the agent memory layer more than once"},
      {"shorthand", MemoryProject{{"agent.ts", ts_agent}, {"memory.ts", "export const memory = defineMemory({ scope: ['agent'] });"}},
       "memory.ts declares memory as \"agent\". A layer names whose memory is mounted. Use named `agent` and `user` "
       "options with layer constructors."},
      {"reserved", MemoryProject{{"agent.ts", ts_agent}, {"memory.ts", "export const memory = defineMemory({ scope: { type: 'user', mount: 1 } });"}},
       "memory.ts declares a memory layer with the key `mount`, which is not supported yet. Per-layer mounts, access "
       "modes, and retention are not implemented. Named layers accept only an optional `allow` callback."},
      {"unknown", MemoryProject{{"agent.py", py_agent}, {"memory.py", "memory = define_memory(scope={'type': 'team'})\n"}},
       "memory.py declares an unknown memory layer: type 'team'. Use named `agent` and `user` layers."},
      {"dynamic", MemoryProject{{"agent.ts", ts_agent}, {"memory.ts", "export const memory = defineMemory(opts);"}},
       "memory.ts declares memory that is not a static literal (a non-object argument). Deploy seeds durable memory "
       "from this value, so it has to use explicit named layer constructors."},
  };
  auto python = python3();
  for (auto& c : cases) {
    // error_text gives an empty string when nothing throws, so a case that wrongly succeeds fails
    // with its name.
    EXPECT_EQ(error_text([&] { extract_memory_layers(c.project.layout(), python); }), c.error) << c.name;
  }

  // Any identity module satisfies the user-memory rule; its content is not checked, as `identity =
  // 1` shows.
  MemoryProject user_with_identity{{"agent.ts", ts_agent},
                             {"identity.ts", "export const identity = 1;"},
                             {"memory.ts", "export const memory = defineMemory({ user: memoryLayer() });"}};
  EXPECT_EQ(extract_memory_layers(user_with_identity.layout(), python), (MemoryDeclaration{"memory.ts", false, true}));
  // define_memory() with no layers is accepted and gives both flags false.
  MemoryProject none{{"agent.py", py_agent}, {"memory.py", "memory = define_memory()\n"}};
  EXPECT_EQ(extract_memory_layers(none.layout(), python), (MemoryDeclaration{"memory.py", false, false}));
}

}  // namespace
}  // namespace vyr::compile
