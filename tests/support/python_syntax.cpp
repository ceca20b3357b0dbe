/*
 * Checks every (label, source) pair in one python3 run that reads them from stdin, and returns
 * what it prints.
 */
#include "support/python_syntax.hpp"

#include "child.hpp"

namespace vyr::test {

std::string python_syntax_errors(const std::vector<std::pair<std::string, std::string>>& sources) {
  // Labels and sources alternate, each ended by a NUL byte.
  std::string input;
  for (const auto& [label, source] : sources) {
    // With a NUL after each part, split gives label, source, and so on, then one empty string that
    // the script drops with [:-1]; two pairs give five pieces, four of them kept.
    input += label + '\0' + source + '\0';
  }
  ChildCommand python;
  python.program = "python3";
  python.args = {"-c",
                 "import ast, sys\n"
                 "parts = sys.stdin.buffer.read().decode().split('\\0')[:-1]\n"
                 "for label, source in zip(parts[0::2], parts[1::2]):\n"
                 "    try:\n"
                 "        ast.parse(source, label)\n"
                 "    except SyntaxError as e:\n"
                 "        print(f'{label}: {e}')\n"};
  python.env = Environment::from_process();
  python.stdin_data = input;
  auto result = run_captured(python);
  // When python3 itself fails, its stderr is returned under a prefix instead of syntax errors.
  if (!result.success()) return "python3 failed: " + result.err;
  return result.out;
}

}  // namespace vyr::test
