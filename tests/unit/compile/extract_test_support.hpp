// Helpers shared by the static-extraction tests: a scratch directory, the python3
// command, and catching an Error's full chain text.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "child.hpp"
#include "util/environment.hpp"
#include "util/error.hpp"

namespace vyr::compile::test {

class ScratchDir {
 public:
  ScratchDir() {
    std::random_device rd;
    m_path = std::filesystem::temp_directory_path() / ("vyr-extract-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(m_path);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  void write(const std::filesystem::path& relative, const std::string& text) const {
    auto full = m_path / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << text;
  }

 private:
  std::filesystem::path m_path;
};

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

// The chain text of the Error that fn throws, or none when it returns normally.
inline std::optional<std::string> error_text(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.chain_text();
  }
  return std::nullopt;
}

}  // namespace vyr::compile::test
