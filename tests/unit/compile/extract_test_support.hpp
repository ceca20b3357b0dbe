// Helpers shared by the static-extraction tests: the python3 command and running an extractor
// script over a table of module sources.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child.hpp"
#include "util/environment.hpp"
#include "support/error_text.hpp"
#include "support/temp_dir.hpp"

namespace vyr::test {

// The python3 of PATH, resolved once to its real executable: a version-manager shim in front
// of it would cost a shell start per extractor run.
inline ChildCommand python3() {
  static const std::string executable = [] {
    ChildCommand probe;
    probe.program = "python3";
    probe.args = {"-c", "import sys; print(sys.executable)"};
    probe.env = Environment::from_process();
    auto result = run_captured(probe);
    auto path = result.out.substr(0, result.out.find('\n'));
    return result.success() && !path.empty() ? path : std::string("python3");
  }();
  ChildCommand command;
  command.program = executable;
  command.env = Environment::from_process();
  return command;
}

// Runs an extractor script over many module sources in one python3 child, each time with a
// fresh `tree` as the prelude would bind it: for tables of cases, where one interpreter start
// per case would dominate the run time. Returns each trimmed answer, or none when empty.
inline std::vector<std::optional<std::string>> run_script_over_sources(std::string_view script,
                                                                       const std::vector<std::string>& sources) {
  static constexpr const char* kDriver = R"PY(
import ast, io, json, sys
answers = []
for source in json.loads(sys.stdin.read()):
    captured = io.StringIO()
    real_stdout, sys.stdout = sys.stdout, captured
    try:
        exec(compile(sys.argv[1], "<extractor>", "exec"), {"ast": ast, "sys": sys, "tree": ast.parse(source)})
    except SystemExit:
        pass
    finally:
        sys.stdout = real_stdout
    answer = captured.getvalue().strip()
    answers.append(answer or None)
print(json.dumps(answers))
)PY";
  auto command = python3();
  command.args = {"-I", "-S", "-c", kDriver, std::string(script)};
  command.stdin_data = nlohmann::json(sources).dump();
  auto result = run_captured(command);
  EXPECT_TRUE(result.success()) << result.err;
  std::vector<std::optional<std::string>> answers;
  if (!result.success()) return answers;
  for (const auto& answer : nlohmann::json::parse(result.out)) {
    answers.push_back(answer.is_null() ? std::nullopt : std::optional<std::string>(answer.get<std::string>()));
  }
  return answers;
}

}  // namespace vyr::test
