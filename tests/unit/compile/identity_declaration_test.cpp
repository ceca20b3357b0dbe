/*
 * Tests identity summary extraction, which reads an identity module's source and reports the auth
 * kind, whether auth was omitted, the credentials scope and whether a memory scope is declared.
 * Python sources are run through identity_summary_script in python3, and the JSON answer goes
 * through parse_python_identity_summary. TypeScript sources go straight through
 * ts_identity_summary. describe flattens each summary to one string, so single modules, both
 * languages and whole projects compare case by case.
 */
#include "compile/identity_declaration.hpp"

#include <gtest/gtest.h>

#include "extract_test_support.hpp"
#include "support/run_vyr.hpp"

namespace vyr::compile {
namespace {

using test::error_text;
using test::python3;

// "auth=backend omitted scope=user memory" with the parts that are set; "-" for an empty summary.
std::string describe(const IdentitySummary& s) {
  std::string out;
  auto add = [&](const std::string& part) { out += out.empty() ? part : " " + part; };
  if (s.auth) add("auth=" + std::string(auth_kind_name(*s.auth)));
  if (s.auth_omitted) add("omitted");
  // Only the credentials field of the scope is printed. scope=user appears even where no scope
  // argument was given.
  if (s.scope) add("scope=" + s.scope->credentials);
  if (s.declares_memory) add("memory");
  return out.empty() ? "-" : out;
}

struct Case {
  const char* source;
  const char* want;
};

TEST(IdentitySummaryExtraction, Python) {
  // The Python rows trace these rules. A call without auth, or with a positional argument only,
  // counts as omitted. **opts hides whether auth is set, so it is not omitted. An unknown string
  // or a bare name gives no kind. A list, tuple, dict or validated_token(...) gives
  // validated_token. The last assignment wins. Calls through another module, or inside a function,
  // are not recognised.
  const Case cases[] = {
      {"", "-"},
      {"identity = define_identity()\n", "omitted scope=user"},
      {"identity = define_identity(**opts)\n", "scope=user"},
      {"identity = define_identity(opts)\n", "omitted scope=user"},
      {"identity = define_identity(auth='backend')\n", "auth=backend scope=user"},
      {"identity = define_identity(auth='other')\n", "scope=user"},
      {"identity = define_identity(auth=auth.quillmere_api_key())\n", "auth=quillmere_api_key scope=user"},
      {"identity = define_identity(auth=verify_token)\n", "scope=user"},
      {"identity = define_identity(auth=[a, b])\n", "auth=validated_token scope=user"},
      {"identity = define_identity(auth=(a, b))\n", "auth=validated_token scope=user"},
      {"identity = define_identity(auth={'issuer': i})\n", "auth=validated_token scope=user"},
      {"identity = define_identity(auth=validated_token(issuer=i))\n", "auth=validated_token scope=user"},
      {"identity = make_identity()\nidentity = define_identity(auth='backend')\n", "auth=backend scope=user"},
      {"identity = define_identity(scope={'memory': 'user'})\n", "omitted scope=user memory"},
      {"identity = define_identity(scope={'credentials': 'user'})\n", "omitted scope=user"},
      {"identity = define_identity(scope=make_scope(memory=1))\n", "omitted scope=user"},
      {"from managed_cindrals import define_identity as di\nidentity: Identity = di(auth='backend')\n",
       "auth=backend scope=user"},
      {"import managed_cindrals as mc\nidentity = mc.define_identity()\n", "omitted scope=user"},
      {"import app.managed_cindrals\nidentity = managed_cindrals.define_identity()\n", "omitted scope=user"},
      {"identity = other.define_identity(auth='backend')\n", "-"},
      {"def f():\n    identity = define_identity()\n", "-"},
  };
  std::vector<std::string> sources;
  for (const auto& c : cases) sources.emplace_back(c.source);
  // One python3 child runs the script over every source. An answer must come back for each,
  // including the empty module, which answers "-" once parsed.
  auto answers = test::run_script_over_sources(identity_summary_script(), sources);
  ASSERT_EQ(answers.size(), sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    ASSERT_TRUE(answers[i]) << sources[i];
    EXPECT_EQ(describe(parse_python_identity_summary(*answers[i], "identity.py")), cases[i].want) << sources[i];
  }
}

TEST(IdentitySummaryExtraction, TypeScript) {
  // The TypeScript rows mirror Python, with differences. A positional options variable is not
  // counted as omitted. A template literal without substitutions counts as a string. The first of
  // two auth keys wins. An exported const overrides an earlier non-exported one. A parenthesised
  // call is not recognised.
  const Case cases[] = {
      {"", "-"},
      {"export const identity = defineIdentity();", "omitted scope=user"},
      {"export const identity = defineIdentity({ ...opts });", "scope=user"},
      {"export const identity = defineIdentity(opts);", "scope=user"},
      {"export const identity = defineIdentity({});", "omitted scope=user"},
      {"export const identity = defineIdentity({ auth: 'backend' });", "auth=backend scope=user"},
      {"export const identity = defineIdentity({ auth: `backend` });", "auth=backend scope=user"},
      {"export const identity = defineIdentity({ auth: 'other' });", "scope=user"},
      {"export const identity = defineIdentity({ auth: auth.quillmereApiKey() });", "auth=quillmere_api_key scope=user"},
      {"export const identity = defineIdentity({ auth: verifyToken });", "scope=user"},
      {"export const identity = defineIdentity({ auth: [a, b] });", "auth=validated_token scope=user"},
      {"export const identity = defineIdentity({ auth: { issuer } });", "auth=validated_token scope=user"},
      {"export const identity = defineIdentity({ auth: validatedToken({}) });", "auth=validated_token scope=user"},
      {"export const identity = defineIdentity({ auth: 'backend', auth: [] });", "auth=backend scope=user"},
      {"const identity0 = 1;\nlet identity = makeIdentity();\nexport const identity2 = 2;", "-"},
      {"const identity = makeIdentity();\nexport const identity = defineIdentity({ auth: 'backend' });",
       "auth=backend scope=user"},
      {"export const identity = defineIdentity({ scope: { memory: 'user' } });", "omitted scope=user memory"},
      {"export const identity = defineIdentity({ scope: { 'memory': 1 } });", "omitted scope=user memory"},
      {"export const identity = defineIdentity({ scope: { credentials: 'user' } });", "omitted scope=user"},
      {"import { defineIdentity as di } from 'managed-cindrals';\nexport const identity = di({ auth: 'backend' });",
       "auth=backend scope=user"},
      {"import * as mc from 'managed-cindrals';\nexport const identity = mc.defineIdentity();", "omitted scope=user"},
      {"export const identity = other.defineIdentity({ auth: 'backend' });", "-"},
      {"export const identity = (defineIdentity({ auth: 'backend' }));", "-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(ts_identity_summary(c.source, "identity.ts")), c.want) << c.source;
  }
}

TEST(IdentitySummaryExtraction, MalformedPythonAnswer) {
  // Each answer breaks the expected shape: it is not an object, it lacks auth_omitted, its scope
  // is a string, or its scope object has no credentials.
  const char* answers[] = {
      "[]",
      R"({"auth":null,"scope":null,"declares_memory":false})",
      R"({"auth":null,"auth_omitted":false,"scope":"user","declares_memory":false})",
      R"({"auth":null,"auth_omitted":false,"scope":{},"declares_memory":false})",
  };
  for (const char* answer : answers) {
    auto error = error_text([&] { parse_python_identity_summary(answer, "identity.py"); });
    ASSERT_FALSE(error.empty()) << answer;
    EXPECT_EQ(error.rfind("failed to parse identity summary JSON from identity.py: ", 0), 0u) << error;
  }
  // An auth text the compiler does not know is no auth kind.
  EXPECT_EQ(describe(parse_python_identity_summary(
                R"({"auth":"oauth","auth_omitted":false,"scope":{"credentials":"user"},"declares_memory":false})",
                "identity.py")),
            "scope=user");
}

TEST(IdentitySummaryExtraction, EquivalentProjects) {
  auto python = python3();
  auto root = vyr::test::fixtures_dir() / "extract" / "identity";
  // The two fixture projects declare the same identity, so their summaries must match, and each
  // records the module it came from.
  auto py = extract_identity_summary(discover_project(root / "python"), python);
  auto ts = extract_identity_summary(discover_project(root / "typescript"), python);
  ASSERT_TRUE(py);
  ASSERT_TRUE(ts);
  EXPECT_EQ(describe(*py), "auth=quillmere_api_key scope=user");
  EXPECT_EQ(describe(*ts), describe(*py));
  EXPECT_EQ(py->module, "identity.py");
  EXPECT_EQ(ts->module, "identity.ts");

  // A project with no identity module yields an empty result, not an error.
  EXPECT_FALSE(extract_identity_summary(discover_project(vyr::test::fixtures_dir() / "extract" / "agent-static" / "python"), python));

  vyr::test::TempDir broken;
  broken.write("agent.py", "agent = 1\n");
  // The unclosed call makes identity.py fail to parse, and the error names the module.
  broken.write("identity.py", "identity = define_identity(\n");
  auto error = error_text([&] { extract_identity_summary(discover_project(broken.path()), python); });
  ASSERT_FALSE(error.empty());
  EXPECT_EQ(error.rfind("failed to parse identity.py:", 0), 0u) << error;
}

}  // namespace
}  // namespace vyr::compile
