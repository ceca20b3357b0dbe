// Where emit scripts run. An emit imports the project's modules (which only running them
// reveals) with the build's managed runtime copy on the import path: Python through an
// interpreter with the runtime installed into a private site directory, TypeScript through Node
// with the tsx loader and the runtime linked into node_modules. Stamps let a repeated emit skip
// the installs. Every function blocks while its child process runs.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child.hpp"
#include "util/environment.hpp"
#include "util/json.hpp"

namespace vyr::compile {

// The tsx release the emit scripts run under, everywhere it is installed or fetched.
inline constexpr std::string_view kEmitTsx = "tsx@4.23.15";

// The isolated virtual environment beside the build directories, made when the project has none.
inline constexpr std::string_view kEmitVenvName = ".vyr-emit-venv";
// The site directory in the build directory that the runtime copy is installed into.
inline constexpr std::string_view kEmitSiteName = ".vyr-emit-site";
inline constexpr std::string_view kEmitStampName = ".vyr-emit-stamp";
inline constexpr std::string_view kEmitDepsStampName = ".vyr-emit-deps-stamp";

// A JSON object read from a file, its members ordered by key.
using JsonObjectMap = std::map<std::string, Json>;

// 64-bit SipHash-1-3 (zero keys) over `parts`, each fed as its length (8 bytes, little-endian)
// and then its bytes; lower-case hexadecimal without leading zeros.
std::string stamp_digest(const std::vector<std::string>& parts);

// Whether the stamp file holds `digest` (its text trimmed); false when it cannot be read.
bool stamp_matches(const std::filesystem::path& stamp_file, std::string_view digest);

// The Python interpreter for emit scripts, the first that answers "--version": the project's
// .venv, then $VIRTUAL_ENV, then the isolated ".vyr-emit-venv" in the build directory's parent,
// which is made (with `uv venv`, else `python3 -m venv`) when it holds none. Returns its path.
// Throws with the step's message ("failed to create isolated emit venv at {}…").
std::filesystem::path emit_python_interpreter(const std::filesystem::path& project_root,
                                              const std::filesystem::path& build_dir, const Environment& env);

// Installs the build's runtime copy (__runtime__) into ".vyr-emit-site" with pip (or uv pip when
// the interpreter has no pip and uv is there), unless the site's stamp shows that this runtime
// version, interpreter, environment and runtime manifest are installed already. Throws "missing
// vendored runtime at {}…", "failed to run {} for connector requirements emit" or the
// installer's failure with its standard error.
void install_emit_runtime(const std::filesystem::path& build_dir, const std::filesystem::path& interpreter,
                          const Environment& env);

// The PYTHONPATH of an emit script: the build directory, then __runtime__ and ".vyr-emit-site"
// when they are directories, then the inherited value when set and non-empty; ":"-joined.
std::string emit_pythonpath(const std::filesystem::path& build_dir, const std::optional<std::string>& inherited);

// `command` with PYTHONPATH set to emit_pythonpath(build_dir, its own PYTHONPATH).
void set_pythonpath(ChildCommand& command, const std::filesystem::path& build_dir);

// Installs tsx (kEmitTsx) with npm into the build's node_modules, unless its stamp shows that
// it is there for this package.json and package-lock.json. Throws "missing package.json in {}…",
// "missing package-lock.json in {}…", "failed to run {} for connector requirements emit" or
// npm's failure with its standard error.
void prepare_node_emit_deps(const std::filesystem::path& build_dir, const Environment& env);

// Links node_modules/managed-cindrals to ../__runtime__, replacing a link or file there; a real
// directory there (installed by npm, say) is left as it is. Throws "missing vendored runtime
// at {}…", "failed to create {}", "failed to stat {}", "failed to remove {}" or "failed to
// symlink {} -> {}".
void link_managed_runtime_package(const std::filesystem::path& build_dir);

// How an emit script ended: its exit code (-1 when a signal ended it) and the end of its
// standard error.
struct ScriptRun {
  int exit_code = -1;
  std::string err;
  // Whether earlier bytes of `err` were dropped.
  bool err_cut = false;
};

// Runs the TypeScript emit script `script` (a file name in the build directory) under tsx, in
// the build directory: the installed tsx's cli.mjs with node, else node_modules/.bin/tsx, else
// `npx --yes tsx@4.23.15`. Only the end of its output is kept. Throws only when the script
// cannot be started ("failed to run {} via {}", "failed to run {}", "failed to run {} tsx for
// connector requirements emit").
ScriptRun run_tsx_script(const std::filesystem::path& build_dir, std::string_view script, const Environment& env);

// Runs the Python emit script `script` with `interpreter` in the build directory, with the emit
// PYTHONPATH; only the end of its output is kept. Throws Error (with the start failure as
// cause, no context) when it cannot be started.
ScriptRun run_python_script(const std::filesystem::path& build_dir, const std::filesystem::path& interpreter,
                            std::string_view script, const Environment& env);

// An emit's output file: none when it does not exist. Bounded (16 MiB); throws "failed to read {}".
std::optional<std::string> read_emit_file(const std::filesystem::path& path);

// `dir`/`name` as a JSON object: empty when the file does not exist. Throws "failed to read {}",
// "failed to parse {}" (with the parser's message) or "{name} must be a JSON object".
JsonObjectMap read_json_object_file(const std::filesystem::path& dir, std::string_view name);

// The file stem of `path` as text; "invalid {label} file name {path}" when it is not UTF-8 or
// there is none.
std::string utf8_file_name(const std::filesystem::path& path, std::string_view label);

// The child's standard error as one part of a message: its bounded tail (output_excerpt, which
// `cut_before` tells that earlier bytes were dropped), lossy UTF-8, control characters other than
// line breaks escaped (it is shown on the terminal).
std::string child_error_text(std::string_view err, bool cut_before = false);

}  // namespace vyr::compile
