/*
 * Tests for running Python scripts over a user's module to read facts from it: detecting
 * module-level bindings, decoding module bytes as the interpreter does, trimming answers, and
 * turning a child's exit status, signal and stderr into error messages. run_python_extractor sends
 * a script and a source to a python3 child, and the script sees the parsed module as tree.
 * read_extractor_result turns a ChildResult into either an answer or an error. Inside a
 * PythonRunReuse scope, repeated identical runs share one interpreter start. The last test checks
 * that modules in the user's project never shadow the ones the extractor imports.
 */
#include "compile/python_extractor.hpp"

#include "compile/agent_definition.hpp"

#include <gtest/gtest.h>

#include "extract_test_support.hpp"
#include "support/run_vyr.hpp"

namespace vyr::compile {
namespace {

using test::error_text;
using test::python3;

// The detector only counts bindings made directly at module level, so names bound inside def,
// class or if bodies are ignored.
TEST(PythonBindingDetector, ModuleLevelBindings) {
  struct Case {
    const char* source;
    bool present;
  };
  // Augmented assignment and tuple targets do not count as bindings. "import mcp.sub" binds mcp,
  // while "import pkg.mcp" binds only pkg.
  const Case cases[] = {
      {"", false},
      {"x = 1\n", false},
      {"mcp = define_mcp()\n", true},
      {"a = mcp = 1\n", true},
      {"mcp: Mcp\n", true},
      {"mcp: Mcp = make()\n", true},
      {"from tools import mcp\n", true},
      {"from tools import server as mcp\n", true},
      {"from tools import mcp as server\n", false},
      {"import mcp.sub\n", true},
      {"import mcp_tools\n", false},
      {"import pkg.mcp\n", false},
      {"import pkg as mcp\n", true},
      {"def f():\n    mcp = 1\n", false},
      {"class C:\n    mcp = 1\n", false},
      {"mcp += 1\n", false},
      {"(mcp, x) = 1, 2\n", false},
      {"if True:\n    mcp = 1\n", false},
  };
  std::vector<std::string> sources;
  for (const auto& c : cases) sources.emplace_back(c.source);
  // One answer comes back per source, in the same order, which is why the size is checked before
  // answers are matched to cases by index.
  auto answers = test::run_script_over_sources(binding_detector_script("mcp"), sources);
  ASSERT_EQ(answers.size(), sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    EXPECT_EQ(answers[i], cases[i].present ? "PRESENT" : "ABSENT") << sources[i];
  }
  auto python = python3();
  EXPECT_TRUE(python_binding_present(python, "from tools import mcp\n", "tools/mcp.py", "mcp"));
  EXPECT_FALSE(python_binding_present(python, "", "tools/mcp.py", "mcp"));
  // The name is passed into the script as a literal: quotes in it cannot break out.
  EXPECT_FALSE(python_binding_present(python, "x = 1\n", "m.py", "x\"\nprint('PRESENT')\n#"));
}

TEST(PythonExtractorProtocol, AnswersAreTrimmedAndBlankMeansNone) {
  auto python = python3();
  // print adds a newline, giving "  answer \n\n"; surrounding whitespace is trimmed down to
  // "answer".
  EXPECT_EQ(run_python_extractor(python, "print('  answer \\n')", "x = 1", "agent.py", "the agent config"),
            "answer");
  // Output that is only whitespace counts as no answer rather than an empty string.
  EXPECT_EQ(run_python_extractor(python, "print('   ')", "", "agent.py", "the agent config"), std::nullopt);
  // The script sees the parsed module through `tree`, and text survives the round trip as UTF-8.
  EXPECT_EQ(run_python_extractor(python, "print(tree.body[0].value.value)", "x = 'Grüße 😀'\n", "agent.py", "w"),
            "Grüße 😀");
}

// The module's bytes are read as the interpreter reads a file: a leading byte-order mark is
// dropped, a coding declaration in the first two lines decides the decoding (and a mark with
// another declared encoding is refused), and error columns count characters whatever the route.
TEST(PythonExtractorProtocol, ModuleBytesAreDecodedAsTheInterpreterDecodesThem) {
  struct Case {
    const char* name;
    std::string source;
    std::string want;  // the last statement's string value, or the start of "error: ..."
  };
  const std::string bom = "\xEF\xBB\xBF";
  // Columns count characters, not bytes. Each of the two CJK characters takes three bytes, so $ is
  // byte 14 but column 10; in the latin-1 case the four é's put $ at column 12.
  const Case cases[] = {
      {"plain UTF-8", "x = 'Grüße'\n", "Grüße"},
      {"byte-order mark", bom + "x = '\xC3\xA9'\n", "é"},
      {"latin-1 declaration", "# -*- coding: latin-1 -*-\nx = '\xE9'\n", "é"},
      {"declaration on the second line", "#!/usr/bin/env python3\n# vim: set fileencoding=latin-1 :\nx = '\xE9'\n", "é"},
      {"byte-order mark and utf-8 declaration", bom + "# coding: utf-8\nx = '\xC3\xA9'\n", "é"},
      {"the word coding in a comment", "# Encoding helpers\nx = '\xC3\xA9'\n", "é"},
      {"byte-order mark and latin-1 declaration", bom + "# coding: latin-1\nx = 1\n",
       "error: failed to parse agent.py:1:1: encoding problem: "},
      {"unknown declared encoding", "# coding: no-such-codec\nx = 1\n",
       "error: failed to parse agent.py:1:1: unknown encoding: no-such-codec"},
      {"undeclared latin-1", "x = '\xE9'\n", "error: failed to parse agent.py:1:"},
      {"column of a plain module", "x = '\xE4\xB8\xAD\xE6\x96\x87' $\n", "error: failed to parse agent.py:1:10: invalid syntax"},
      {"column behind a byte-order mark", bom + "x = '\xE4\xB8\xAD\xE6\x96\x87' $\n",
       "error: failed to parse agent.py:1:10: invalid syntax"},
      {"column in a latin-1 module", "# coding: latin-1\nx = '\xE9\xE9\xE9\xE9' $\n",
       "error: failed to parse agent.py:2:12: invalid syntax"},
  };
  auto python = python3();
  for (const auto& c : cases) {
    std::string got;
    // A non-empty error text is rewritten into the "error: " form, so successes and failures are
    // compared the same way, by prefix.
    if (auto error = error_text([&] {
          got = run_python_extractor(python, "print(tree.body[-1].value.value)", c.source, "agent.py", "w").value_or("");
        });
        !error.empty()) {
      got = "error: " + error;
    }
    // Only the prefix of got is compared, so a case can pin just the start of a message, such as
    // the encoding-problem one.
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.name << ": " << got;
  }
}

TEST(PythonExtractorProtocol, LargeModuleIsSentWhole) {
  std::string source;
  // The binding comes after 5000 other lines, so it is only found if the whole source reaches the
  // child.
  for (int i = 0; i < 5000; ++i) source += "value_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  source += "mcp = 1\n";
  EXPECT_TRUE(python_binding_present(python3(), source, "tools/mcp.py", "mcp"));
}

TEST(PythonExtractorProtocol, FailuresOfTheChild) {
  auto python = python3();
  auto syntax = error_text([&] { run_python_extractor(python, "print(1)", "def (:\n", "agent.py", "the agent config"); });
  ASSERT_FALSE(syntax.empty());
  // rfind with position 0 is a starts-with test: a syntax error is reported with the module path
  // and line, whatever the script.
  EXPECT_EQ(syntax.rfind("failed to parse agent.py:1:", 0), 0u) << syntax;

  auto raised = error_text([&] { run_python_extractor(python, "raise RuntimeError('boom')", "", "agent.py", "the agent config"); });
  ASSERT_FALSE(raised.empty());
  // An uncaught exception is reported under the program's path and carries the child's traceback
  // text.
  EXPECT_EQ(raised.rfind(python.program + " failed to read the agent config from agent.py: Traceback", 0), 0u)
      << raised;
  EXPECT_NE(raised.find("RuntimeError: boom"), std::string::npos);

  // An exit with nothing on stderr gives the message without a colon and detail.
  EXPECT_EQ(error_text([&] { run_python_extractor(python, "sys.exit(1)", "", "memory.py", "the memory declaration"); }),
            python.program + " failed to read the memory declaration from memory.py");

  // Standard output that is not UTF-8 is refused, whereas stderr is decoded leniently, as the
  // "lenient stderr" case below shows.
  EXPECT_EQ(error_text([&] {
              run_python_extractor(python, "sys.stdout.buffer.write(b'\\xff\\xfe')", "", "memory.py", "the memory declaration");
            }),
            "reading the memory declaration from memory.py returned non-UTF-8 output: stream did not contain valid UTF-8");

  // The copied command points at a missing program, so the child cannot start at all, and the
  // message adds an installation hint.
  auto missing = python;
  missing.program = "/nonexistent/python3";
  auto not_started = error_text([&] { run_python_extractor(missing, "print(1)", "", "agent.py", "the agent config"); });
  ASSERT_FALSE(not_started.empty());
  EXPECT_EQ(not_started.rfind("failed to run /nonexistent/python3 to read the agent config from agent.py "
                               "(is Python 3 installed?): ",
                               0),
            0u)
      << not_started;
}

// The scripts' own JSON writer gives json.dumps's text for every kind of value they print,
// texts that need escapes above all (control characters, quotes, non-ASCII, astral
// characters as surrogate pairs, a lone surrogate). One interpreter compares them all.
TEST(PythonExtractorProtocol, ScriptJsonMatchesTheStandardEncoder) {
  // json_text comes from with_script_helpers. Any value whose text differs from compact json.dumps
  // prints a "differs" line, which would change the final output.
  const std::string body = R"PY(
import json
values = [None, True, False, 0, -7, 10 ** 30, "", "plain", 'q"uote', "back\\slash", "\b\f\n\r\t",
          "\x00\x01\x1f\x7f\x80", "Grüße", "中文", "\U0001F600", "\ud800", "a\u2028b",
          [], {}, (), ["x", None, [True, {"k": [1, "v"]}]], {"name": {"kind": "STATIC", "value": "é\n"}},
          ("kind", None)]
for value in values:
    mine = json_text(value)
    if mine != json.dumps(value, separators=(",", ":")):
        print("differs: %r -> %s" % (value, mine))
try:
    json_text(1.5)
    print("a float was written")
except TypeError:
    pass
print("checked %d" % len(values))
)PY";
  // 23 is the number of values in the list, so the output matches only if the loop ran to the end
  // and printed no differences.
  EXPECT_EQ(run_python_extractor(python3(), with_script_helpers(body), "", "agent.py", "w"), "checked 23");
}

// The prelude binds `tree` without importing the ast or json packages, whose imports cost
// more than the interpreter's own start.
TEST(PythonExtractorProtocol, ThePreludeImportsNoPackages) {
  // The output shows tree is already a parsed Module while neither ast nor json has been loaded
  // into sys.modules.
  EXPECT_EQ(run_python_extractor(python3(), with_script_helpers("print(type(tree).__name__, 'ast' in sys.modules, "
                                                                "'json' in sys.modules)"),
                                 "x = 1\n", "agent.py", "w"),
            "Module False False");
}

// A python3 that logs each start before it runs the real interpreter.
struct CountedPython {
  // Declared before command so the directory exists when the constructor writes the wrapper into
  // it.
  vyr::test::TempDir dir;
  ChildCommand command = python3();

  // The wrapper embeds the real interpreter's path before command.program is pointed at the
  // wrapper, so the order of these two steps matters.
  CountedPython() {
    dir.write_executable("python3", "#!/bin/sh\necho start >> '" + (dir / "starts").string() + "'\nexec '" +
                                        command.program + "' \"$@\"\n");
    command.program = (dir / "python3").string();
  }
  // The wrapper appends one line per start, so the newline count equals the number of interpreter
  // starts.
  std::size_t starts() const {
    auto log = vyr::test::read_text(dir / "starts");
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
  }
};

TEST(PythonRunReuse, TheSameRunStartsOnceWithinAScopeAndAnswersAsAFreshRunWould) {
  CountedPython counted;
  const auto& python = counted.command;
  const std::string count_script = "print(len(tree.body))";
  {
    // Runs whose script and source match share one start, even when their path and phrase differ.
    PythonRunReuse reuse;
    EXPECT_EQ(run_python_extractor(python, count_script, "x = 1\n", "a.py", "the agent config"), "1");
    EXPECT_EQ(run_python_extractor(python, count_script, "x = 1\n", "b.py", "the memory declaration"), "1");
    // a.py and b.py sent the same script and source, so the second run reused the first start.
    EXPECT_EQ(counted.starts(), 1u);
    // A failure is read again for each caller, with its own label and phrase.
    EXPECT_EQ(error_text([&] { run_python_extractor(python, "sys.exit(1)", "", "a.py", "identity summary"); }),
              python.program + " failed to read identity summary from a.py");
    EXPECT_EQ(error_text([&] { run_python_extractor(python, "sys.exit(1)", "", "b.py", "channel ingress"); }),
              python.program + " failed to read channel ingress from b.py");
    auto first = error_text([&] { run_python_extractor(python, count_script, "def (:\n", "agent.py", "w"); });
    auto second = error_text([&] { run_python_extractor(python, count_script, "def (:\n", "tools/mcp.py", "w"); });
    EXPECT_EQ(first.rfind("failed to parse agent.py:1:", 0), 0u) << first;
    // The reused failure is reported again with only the path swapped, so the line and column part
    // is identical.
    EXPECT_EQ(second, "failed to parse tools/mcp.py" + first.substr(std::string("failed to parse agent.py").size()));
    // Three starts so far: the count script, the sys.exit script, and the syntax-error source,
    // with each second call reused.
    EXPECT_EQ(counted.starts(), 3u);
    // Another source, another script or other arguments start the interpreter again.
    EXPECT_EQ(run_python_extractor(python, count_script, "x = 1\ny = 2\n", "a.py", "w"), "2");
    EXPECT_EQ(run_python_extractor(python, "print(len(tree.body) + 1)", "x = 1\n", "a.py", "w"), "2");
    EXPECT_TRUE(python_binding_present(python, "mcp = 1\n", "tools/mcp.py", "mcp"));
    EXPECT_FALSE(python_binding_present(python, "mcp = 1\n", "tools/mcp.py", "channel"));
    // Four new starts: a different source, a different script, and two binding checks whose names
    // differ.
    EXPECT_EQ(counted.starts(), 7u);
    {
      // A nested scope keeps what the outer one learnt.
      PythonRunReuse inner;
      EXPECT_EQ(run_python_extractor(python, count_script, "x = 1\n", "c.py", "w"), "1");
    }
    EXPECT_EQ(run_python_extractor(python, count_script, "x = 1\n", "d.py", "w"), "1");
    // Neither c.py inside the nested scope nor d.py after it closes started anything, so closing
    // the inner scope kept the outer one's results.
    EXPECT_EQ(counted.starts(), 7u);
  }
  // Outside a scope each run is its own.
  EXPECT_EQ(run_python_extractor(python, count_script, "x = 1\n", "a.py", "w"), "1");
  EXPECT_EQ(run_python_extractor(python, count_script, "x = 1\n", "a.py", "w"), "1");
  // With no scope open, the two identical runs started the interpreter twice, bringing the count
  // from 7 to 9.
  EXPECT_EQ(counted.starts(), 9u);

  // A run that could not start is tried again.
  PythonRunReuse reuse;
  auto missing = python;
  missing.program = (counted.dir / "missing-python3").string();
  EXPECT_NE(error_text([&] { run_python_extractor(missing, count_script, "", "a.py", "w"); }), "");
  // The failed start was not remembered, so once a stub exists at that path the same run is tried
  // again and the stub's output is read.
  counted.dir.write_executable("missing-python3", "#!/bin/sh\necho 0\n");
  EXPECT_EQ(run_python_extractor(missing, count_script, "", "a.py", "w"), "0");
}

TEST(PythonExtractorProtocol, ReadingTheChildResult) {
  struct Case {
    const char* name;
    ChildResult result;
    std::optional<std::string> answer;
    std::string error;  // "" for none
  };
  // Builds the result of a child that exited normally with the given code and streams.
  auto exited = [](int code, std::string out, std::string err) {
    ChildResult r;
    r.exit_code = code;
    r.out = std::move(out);
    r.err = std::move(err);
    return r;
  };
  // A child killed by a signal, with blank stderr, gives a message with no detail after it.
  ChildResult killed;
  killed.signal = 9;
  killed.err = "  \n";
  // Exit 3 marks a syntax error: stderr is read as "line:col:message", and stdout is ignored.
  // Without two leading fields, the trimmed text becomes the message. Other non-zero statuses give
  // the program label with trimmed stderr, and invalid stderr bytes become U+FFFD.
  const Case cases[] = {
      {"answer", exited(0, "\n STATIC \n", ""), "STATIC", ""},
      {"white space only", exited(0, " \n\t\n", "warning on stderr"), std::nullopt, ""},
      {"located syntax error", exited(3, "", "4:9:invalid syntax\n"), std::nullopt,
       "failed to parse agent.py:4:9: invalid syntax"},
      {"message with colons", exited(3, "", "2:7:f-string: expecting '}'\n"), std::nullopt,
       "failed to parse agent.py:2:7: f-string: expecting '}'"},
      {"no location", exited(3, "", "  something odd  \n"), std::nullopt, "failed to parse agent.py: something odd"},
      {"one colon only", exited(3, "", "7:bad"), std::nullopt, "failed to parse agent.py: 7:bad"},
      {"syntax error output is not read", exited(3, "PRESENT", "1:1:x"), std::nullopt,
       "failed to parse agent.py:1:1: x"},
      {"other status", exited(2, "PRESENT", "usage\n"), std::nullopt,
       "python3 failed to read the agent config from agent.py: usage"},
      {"signal", killed, std::nullopt, "python3 failed to read the agent config from agent.py"},
      {"lenient stderr", exited(1, "", "bad \xff byte"), std::nullopt,
       "python3 failed to read the agent config from agent.py: bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    std::optional<std::string> answer;
    auto error = error_text([&] { answer = read_extractor_result(c.result, "python3", "agent.py", "the agent config"); });
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(answer, c.answer) << c.name;
  }
}

TEST(PythonExtractorProtocol, UserModulesNeverRun) {
  // A project holding ast.py, json.py and sitecustomize.py, on PYTHONPATH and as the working
  // directory: a plain interpreter started there imports them, the extractor must not.
  vyr::test::TempDir project;
  std::filesystem::copy(vyr::test::fixtures_dir() / "extract" / "shadowing_modules", project.path(),
                        std::filesystem::copy_options::recursive);
  auto python = python3();
  // The project is put on PYTHONPATH and used as the working directory, the two ways a plain
  // interpreter would pick up its modules.
  python.env = python.env.with("PYTHONPATH", project.path().string());
  python.cwd = project.path();

  // A plain run first proves that the fixture really shadows ast, so the checks below are
  // meaningful.
  auto control = python;
  control.args = {"-c", "import ast, json"};
  ASSERT_TRUE(run_captured(control).success());
  ASSERT_TRUE(std::filesystem::exists(project.path() / "ast.py.ran")) << "the fixture no longer shadows ast";
  // The markers are removed so that only the extractor's runs below could create them again.
  for (const char* marker : {"ast.py.ran", "json.py.ran", "sitecustomize.py.ran"}) {
    std::filesystem::remove(project.path() / marker);
  }

  EXPECT_TRUE(python_binding_present(python, "agent = define_cindral(name='x')\n", "agent.py", "agent"));
  EXPECT_EQ(agent_name_of_project(discover_project(project.path()), python), "shadow-test");
  // Even a script's own import of json must resolve to the standard module rather than the
  // project's json.py.
  EXPECT_EQ(run_python_extractor(python, "import json\nprint(json.dumps([1]))", "", "agent.py", "w"), "[1]");
  // None of the three shadowing modules may have run during any of the extractor calls.
  for (const char* marker : {"ast.py.ran", "json.py.ran", "sitecustomize.py.ran"}) {
    EXPECT_FALSE(std::filesystem::exists(project.path() / marker)) << marker;
  }
}

}  // namespace
}  // namespace vyr::compile
