// The machine's python3 itself. On machines where `python3` on PATH is a version-manager shim
// (a script that picks the interpreter on every start), each start costs seconds under load;
// tests that start Python many times use the interpreter directly.
#pragma once

#include <filesystem>
#include <string>

namespace vyr::test {

// The interpreter `python3` on PATH resolves to (its sys.executable), found once per process;
// "python3" itself when that cannot be learnt.
const std::filesystem::path& python_interpreter();

// PATH with the interpreter's directory first, so that children looking up `python3` find it.
std::string path_with_python_first(const std::string& path);

}  // namespace vyr::test
