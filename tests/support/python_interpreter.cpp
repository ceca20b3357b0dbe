/*
 * Resolves python3 once per process by asking it for sys.executable, and builds a PATH with that
 * interpreter's directory first.
 */
#include "support/python_interpreter.hpp"

#include "child.hpp"
#include "util/text.hpp"

namespace vyr::test {

const std::filesystem::path& python_interpreter() {
  static const std::filesystem::path interpreter = [] {
    ChildCommand python;
    python.program = "python3";
    python.args = {"-c", "import sys; print(sys.executable)"};
    python.env = Environment::from_process();
    auto result = run_captured(python);
    std::filesystem::path found(std::string(trim_ascii(result.out)));
    // A failed run or a relative answer falls back to the bare name, and path_with_python_first
    // then leaves PATH as it is.
    return result.success() && found.is_absolute() ? found : std::filesystem::path("python3");
  }();
  return interpreter;
}

std::string path_with_python_first(const std::string& path) {
  const auto& interpreter = python_interpreter();
  if (!interpreter.is_absolute()) return path;
  return interpreter.parent_path().string() + ":" + path;
}

}  // namespace vyr::test
