// Reading Python modules without importing them: each question is answered by a short
// script that the machine's python3 runs over the module source with `ast`.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child.hpp"

namespace vyr::compile {

// The exit status with which the prelude reports a syntax error in the module it reads.
inline constexpr int kSyntaxErrorExitCode = 3;

// Python text that defines `_vyr_module_source()` (it needs `sys`): the module source on
// standard input, bytes or text, ready for compile() or ast.parse to decode as the
// interpreter decodes a file (a leading UTF-8 byte-order mark, a coding declaration).
std::string_view python_module_source_reader();

// The text given to `python3 -c` for an extractor script: the exit-status constant, the
// prelude (which parses standard input into the global `tree` and binds the parser's node
// classes to `ast`) and the script.
std::string extractor_program_text(std::string_view script);

// Interpreter options placed before "-c" for every extractor run: isolated mode keeps the
// working directory, PYTHONPATH and the user site off sys.path (a project file named
// `ast.py` must not be imported), no `site` import keeps `.pth` files of an activated
// virtual environment from running, and UTF-8 mode fixes the encoding of the pipes.
const std::vector<std::string>& isolated_python_options();

// `python` with the isolated options, then `args`, a neutral working directory and `stdin_text`.
ChildCommand isolated_python_child(const ChildCommand& python, std::vector<std::string> args,
                                   std::string stdin_text);

// While one lives, python children run on its thread through run_isolated_python with the
// same program, arguments and standard input get the outcome of the first such run instead
// of a new interpreter start (a compile asks some questions twice: the memory check and the
// compile proper both read the agent definition). A run that could not start is not kept.
// Scopes nest: an inner one leaves the outer one in charge. Not thread-safe; one per thread.
class PythonRunReuse {
 public:
  PythonRunReuse();
  ~PythonRunReuse();
  PythonRunReuse(const PythonRunReuse&) = delete;
  PythonRunReuse& operator=(const PythonRunReuse&) = delete;

 private:
  std::map<std::string, ChildResult> m_runs;
  bool m_owner = false;
};

// run_captured for a child made by isolated_python_child, answered from the active
// PythonRunReuse scope when it saw the same run. Throws what run_captured throws.
ChildResult run_isolated_python(const ChildCommand& command);

// Runs one extractor script over a module source. `python` is the toolchain's python3
// command (its program and environment; its program name is used in messages), `label` the
// module's project-relative path and `what` the phrase naming what is read. Returns the
// trimmed standard output, or none when it is empty. Blocks until the child exits.
// Throws Error: interpreter not startable, syntax error in the module, failed script,
// non-UTF-8 output.
std::optional<std::string> run_python_extractor(const ChildCommand& python, std::string_view script,
                                                std::string_view source, std::string_view label,
                                                std::string_view what);

// Interprets a finished extractor child as run_python_extractor does (exposed for tests).
std::optional<std::string> read_extractor_result(const ChildResult& result, std::string_view python_name,
                                                 std::string_view label, std::string_view what);

// True when the module binds `name` at module level: an assignment or annotated assignment
// to the plain name, or an import whose local name (cut at its first dot) is `name`.
// Errors of the run pass on unchanged.
bool python_binding_present(const ChildCommand& python, std::string_view source, std::string_view label,
                            std::string_view name);

// `body` behind the helpers that the extractor scripts share: `assignment_targets(node)`,
// `assigned_value(node, name)`, `module_bindings()` (module-level name -> value),
// `imported_aliases(name)`, `managed_namespaces()`,
// `calls(call, aliases, namespaces, attribute)`, and `json_text(value)`, the compact JSON text
// that json.dumps gives with the separators "," and ":" (ASCII only) for None, booleans, ints,
// texts, lists, tuples and dicts keyed by text, without the cost of importing json.
std::string with_script_helpers(std::string_view body);

// The binding-detector script for `name` (prints "PRESENT" or "ABSENT").
std::string binding_detector_script(std::string_view name);

}  // namespace vyr::compile
