#include "dev/dev_deps.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <fmt/format.h>

#include "child.hpp"
#include "cli_output/spinner.hpp"
#include "compile/local_packages.hpp"
#include "toolchain.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/siphash.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace fs = std::filesystem;

namespace vyr::dev {
namespace {

constexpr const char* kStampFile = ".vyr-deps-stamp";
// A stamp file is one short line; anything longer is not ours.
constexpr std::size_t kMaxStampBytes = 4096;

// The input's length and bytes, streamed; an absent input or one that is not a regular file
// counts as empty (a FIFO is never opened for reading).
void hash_input(SipHasher13& hasher, const fs::path& dir, const fs::path& relative) {
  const fs::path path = dir / relative;
  hash_path(hasher, relative.generic_string());
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR) {
      hasher.write_u64(0);
      return;
    }
    throw io_error(errno).context(fmt::format("failed to read {}", shown_path(path)));
  }
  if (::fstat(fd.get(), &st) != 0) throw io_error(errno).context(fmt::format("failed to read {}", shown_path(path)));
  if (!S_ISREG(st.st_mode)) {
    hasher.write_u64(0);
    return;
  }
  std::string content;
  content.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw io_error(errno).context(fmt::format("failed to read {}", shown_path(path)));
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  hasher.write_u64(content.size());
  hasher.write(content);
}

std::string stamp_of(const fs::path& dir, const std::vector<fs::path>& inputs) {
  SipHasher13 hasher;
  for (const auto& input : inputs) hash_input(hasher, dir, input);
  return fmt::format("{:x}", hasher.finish());
}

bool is_dir(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Ends the spinner of a step that threw: Ctrl-C stopped it (no failure), or it failed.
void end_unfinished(cli_output::Spinner& spinner, const Error& error, std::string_view stopped,
                    std::string_view failed) {
  if (is_cancelled(error)) {
    spinner.cancel(stopped);
  } else {
    spinner.fail(failed);
  }
}

// One run of a tool in the dev build directory.
struct ToolRun {
  // The command line as a failure shows it.
  std::string display;
  ChildResult result;

  bool success() const { return result.success(); }
  // How the tool ended and the end of what it said.
  std::string failure() const { return child_failure_text(display, result); }
};

// Runs one tool in the dev build directory; of its output, which only a failure shows, just the
// end is kept. A start failure becomes `start_failure` over the cause.
ToolRun run_tool(ChildCommand command, const fs::path& dir, std::vector<std::string> args,
                 const std::string& start_failure) {
  command.args = std::move(args);
  command.cwd = dir;
  command.stdout_kept = OutputKept::Tail;
  command.stderr_kept = OutputKept::Tail;
  ToolRun run;
  run.display = command.program;
  for (const auto& arg : command.args) run.display += " " + arg;
  try {
    run.result = run_captured(command);
  } catch (Error& e) {
    throw std::move(e).context(start_failure);
  }
  return run;
}

}  // namespace

std::string python_deps_stamp(const fs::path& dir) {
  std::vector<fs::path> inputs = {"pyproject.toml", "uv.lock"};
  for (auto& manifest : compile::list_local_package_dirs(dir, "pyproject.toml")) inputs.push_back(manifest);
  return stamp_of(dir, inputs);
}

std::string node_deps_stamp(const fs::path& dir) { return stamp_of(dir, {"package.json", "package-lock.json"}); }

bool deps_stamp_matches(const fs::path& dir, const char* marker, const std::string& stamp) {
  if (!is_dir(dir / marker)) return false;
  try {
    auto read = read_regular_file(dir / kStampFile, kMaxStampBytes);
    return read.status == RegularFileRead::Status::Read && trim_ascii(read.bytes) == stamp;
  } catch (const Error&) {
    return false;
  }
}

void write_deps_stamp(const fs::path& dir, const std::string& stamp) {
  with_context(fmt::format("failed to write {} in {}", kStampFile, shown_path(dir)),
               [&] { write_file_replacing(dir / kStampFile, stamp + "\n"); });
}

DepsStatus sync_python_deps(const Terminal& terminal, const Environment& env, const fs::path& dir) {
  if (!is_regular_file_no_follow(dir / "pyproject.toml")) return DepsStatus::NoManifest;
  if (deps_stamp_matches(dir, ".venv", python_deps_stamp(dir))) return DepsStatus::UpToDate;
  cli_output::Spinner spinner(terminal, "Syncing Python dependencies into .vyr/dev");
  try {
    auto result = run_tool(uv_command(env), dir, {"sync"}, "failed to run uv sync in .vyr/dev");
    if (!result.success()) throw error_msg("failed to sync Python dependencies in .vyr/dev\n" + result.failure());
    // Taken after the sync: a lock file that uv rewrote must not call for a second sync.
    write_deps_stamp(dir, python_deps_stamp(dir));
  } catch (const Error& e) {
    end_unfinished(spinner, e, "Stopped syncing Python dependencies", "Could not sync Python dependencies");
    throw;
  }
  spinner.succeed("Synced Python dependencies into .vyr/dev");
  return DepsStatus::Installed;
}

DepsStatus install_node_deps(const Terminal& terminal, const Environment& env, const fs::path& dir) {
  if (!is_regular_file_no_follow(dir / "package.json")) return DepsStatus::NoManifest;
  const std::string stamp = node_deps_stamp(dir);
  const bool has_modules = is_dir(dir / "node_modules");
  if (has_modules && deps_stamp_matches(dir, "node_modules", stamp)) return DepsStatus::UpToDate;
  cli_output::Spinner spinner(terminal, "Installing managed dependencies into .vyr/dev");
  try {
    if (has_modules) {
      auto install = run_tool(npm_command(env), dir, {"install", "--omit=dev"}, "failed to run npm install in .vyr/dev");
      if (!install.success()) {
        throw error_msg("failed to install managed dependencies in .vyr/dev\n" + install.failure());
      }
      write_deps_stamp(dir, node_deps_stamp(dir));
    } else {
      auto ci = run_tool(npm_command(env), dir, {"ci", "--omit=dev"}, "failed to run npm ci in .vyr/dev");
      if (ci.success()) {
        write_deps_stamp(dir, stamp);
      } else {
        auto install =
            run_tool(npm_command(env), dir, {"install", "--omit=dev"}, "failed to run npm install in .vyr/dev");
        if (!install.success()) {
          throw error_msg(fmt::format("failed to install managed dependencies in .vyr/dev\n{}\n{}", ci.failure(),
                                      install.failure()));
        }
        write_deps_stamp(dir, node_deps_stamp(dir));
      }
    }
  } catch (const Error& e) {
    end_unfinished(spinner, e, "Stopped installing managed dependencies", "Could not install managed dependencies");
    throw;
  }
  spinner.succeed("Installed managed dependencies into .vyr/dev");
  return DepsStatus::Installed;
}

}  // namespace vyr::dev
