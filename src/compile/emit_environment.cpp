/*
 * Prepares and runs the child processes that emit connector requirements in a build directory. It
 * picks or creates a Python interpreter, installs the vendored __runtime__ into a site directory
 * for it, installs the pinned tsx into node_modules, links managed-cindrals, and runs tsx or
 * Python scripts with only the tails of their output kept. Each install is guarded by a stamp file
 * holding a SipHash digest of its inputs, so later compiles skip it while the inputs match. The
 * Python install throws unless __runtime__ exists, and the node install throws unless package.json
 * and package-lock.json exist. read_emit_file and read_json_object_file read what the scripts
 * write back, up to kMaxEmitFileBytes.
 */
#include "compile/emit_environment.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "compile/build_dir.hpp"
#include "installation.hpp"
#include "toolchain.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/siphash.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vyr::compile {

namespace fs = std::filesystem;

namespace {

// The largest emit output file read back; the runtime writes a few kilobytes.
constexpr std::size_t kMaxEmitFileBytes = 16u << 20;

// This is appended to every venv-creation failure message.
constexpr std::string_view kVenvAdvice = "Run `uv sync` so `.venv` exists, or invoke `vyr` via `uv run`.";

// Children run in the build directory, so every path they are given is absolute.
fs::path absolute_dir(const fs::path& dir) {
  auto absolute = fs::absolute(dir).lexically_normal();
  // A trailing slash leaves an empty filename after normalising: "build/" becomes "/abs/build/",
  // and dropping it gives "/abs/build". The parent_path callers take is then the directory holding
  // the build directory.
  if (absolute.filename().empty()) absolute = absolute.parent_path();
  return absolute;
}

bool is_directory_following(const fs::path& path) {
  std::error_code ec;
  // With the error_code overload, a missing path or a stat failure reads as "not a directory"
  // instead of throwing, and links are followed.
  return fs::is_directory(path, ec);
}

// The file's bytes; empty when it does not exist. Another failure: "failed to read {}".
std::string read_optional_file(const fs::path& path) {
  try {
    return read_file(path);
  } catch (Error& e) {
    const auto* io = e.find<IoError>();
    // A missing file hashes as empty text, so an absent pyvenv.cfg still gives a stable digest.
    if (io && io->kind() == IoKind::NotFound) return {};
    throw std::move(e).context(fmt::format("failed to read {}", shown_path(path)));
  }
}

// Removes `path` (a tree, never following links) when it is there; "{what} {path}" on failure.
void remove_with_context(const fs::path& path, std::string_view what) {
  with_context(fmt::format("{} {}", what, shown_path(path)), [&] { remove_tree_no_follow(path); });
}

void write_stamp(const fs::path& path, std::string_view digest) {
  // The trailing newline is harmless, since stamp_matches trims before comparing.
  replace_file(path, fmt::format("{}\n", digest));
}

fs::path runtime_dir_of(const fs::path& build_dir) {
  auto runtime = build_dir / "__runtime__";
  if (!is_directory_following(runtime)) {
    throw error_msg(fmt::format(
        "missing vendored runtime at {} (compile must vendor managed-cindrals before connector requirements emit)",
        shown_path(runtime)));
  }
  return runtime;
}

// Of an emit child's output only the end is kept: nothing reads its standard output, and its
// standard error only goes into a failure message.
ChildCommand tail_kept(ChildCommand command) {
  command.stdout_kept = OutputKept::Tail;
  command.stderr_kept = OutputKept::Tail;
  return command;
}

ChildCommand captured_in(ChildCommand command, const fs::path& cwd) {
  command.cwd = cwd;
  return tail_kept(std::move(command));
}

// Makes the isolated environment: `uv venv` when uv works and succeeds, else `python3 -m venv`.
void create_emit_venv(const fs::path& venv, const Environment& env) {
  auto python = python_command(env);
  if (uv_available(env)) {
    ChildCommand uv = uv_command(env);
    uv.args = {"venv", "--python", python.program, venv.string()};
    ChildResult made;
    try {
      made = run_captured(tail_kept(uv));
    } catch (Error& e) {
      throw std::move(e).context("failed to run uv venv for connector emit");
    }
    // A uv that runs but fails falls through to `python3 -m venv`. A uv that cannot be launched
    // throws above instead of falling back.
    if (made.success()) return;
  }
  python.args = {"-m", "venv", venv.string()};
  ChildResult made;
  try {
    made = run_captured(tail_kept(python));
  } catch (Error& e) {
    throw std::move(e).context(fmt::format("failed to create isolated emit venv at {}\n{}", shown_path(venv), kVenvAdvice));
  }
  if (!made.success()) {
    throw error_msg(fmt::format("failed to create isolated emit venv at {}\n{}\n{}", shown_path(venv),
                                child_error_text(made.err, made.err_cut), kVenvAdvice));
  }
}

// Standard output is dropped; only the exit code and the kept error tail are returned.
ScriptRun finished(ChildResult result) { return {result.exit_code, std::move(result.err), result.err_cut}; }

}  // namespace

std::string stamp_digest(const std::vector<std::string>& parts) {
  SipHasher13 hasher;
  for (const auto& part : parts) {
    // Each part is preceded by its length, so the boundaries between parts count: {"ab", "c"} and
    // {"a", "bc"} hash differently. The result is the 64-bit hash in hex.
    hasher.write_u64(part.size());
    hasher.write(part);
  }
  return fmt::format("{:x}", hasher.finish());
}

bool stamp_matches(const fs::path& stamp_file, std::string_view digest) {
  auto text = try_read_file(stamp_file);
  // When try_read_file gives no text, nothing matches, so the install runs.
  return text && trim_ascii(*text) == digest;
}

fs::path emit_python_interpreter(const fs::path& project_root, const fs::path& build_dir, const Environment& env) {
  // The interpreters are tried in order: the project's .venv, then VIRTUAL_ENV when it is set and
  // non-empty, then the kEmitVenvName venv beside the build directory. Only the last is ever
  // created, and only when none of the three yields an interpreter.
  if (auto found = find_venv_python(project_root / ".venv", env)) return *found;
  if (auto active = env.get("VIRTUAL_ENV"); active && !active->empty()) {
    if (auto found = find_venv_python(*active, env)) return *found;
  }
  auto parent = absolute_dir(build_dir).parent_path();
  auto venv = parent / kEmitVenvName;
  if (auto found = find_venv_python(venv, env)) return *found;

  // Whatever is at the venv path but held no usable interpreter is removed before it is created
  // again.
  remove_with_context(venv, "failed to replace");
  create_dirs(parent);
  create_emit_venv(venv, env);
  if (auto found = find_venv_python(venv, env)) return *found;
  throw error_msg(fmt::format("created isolated emit venv at {} but found no usable interpreter", shown_path(venv)));
}

void install_emit_runtime(const fs::path& given_build_dir, const fs::path& interpreter, const Environment& env) {
  auto build_dir = absolute_dir(given_build_dir);
  auto runtime = runtime_dir_of(build_dir);
  std::error_code ec;
  auto canonical = fs::canonical(interpreter, ec);
  auto env_root = interpreter.parent_path().parent_path();
  // The digest covers the runtime version, the interpreter path as given and as canonicalised (the
  // given path when that fails), the venv's pyvenv.cfg two levels above the interpreter, and the
  // runtime's pyproject.toml. Example: for /p/.venv/bin/python the root is /p/.venv. A change to
  // any of these reinstalls.
  auto digest = stamp_digest({runtime_version(env), interpreter.string(), ec ? interpreter.string() : canonical.string(),
                              env_root.empty() ? std::string() : read_optional_file(env_root / "pyvenv.cfg"),
                              read_optional_file(runtime / "pyproject.toml")});
  auto site = build_dir / kEmitSiteName;
  if (stamp_matches(site / kEmitStampName, digest)) return;

  // The old site is emptied so no files of an earlier runtime remain. The stamp is written only
  // after a successful install, so a failed install leaves no matching stamp and the next compile
  // retries.
  remove_with_context(site, "failed to clear stale");
  create_dirs(site);

  ChildCommand probe;
  probe.program = interpreter.string();
  probe.args = {"-m", "pip", "--version"};
  probe.env = env;
  probe.stdin_stream = probe.stdout_stream = probe.stderr_stream = Stdio::null();
  bool has_pip = false;
  try {
    // Any failure to spawn the probe counts as no pip.
    has_pip = spawn(probe).wait().success();
  } catch (const Error&) {
  }

  ChildCommand install;
  std::string label;
  // The interpreter's own pip is preferred. uv is used only when pip is missing and uv is
  // available; with neither, pip is still tried and its failure reported.
  if (has_pip || !uv_available(env)) {
    install.program = interpreter.string();
    install.args = {"-m", "pip", "install", "--quiet", "--disable-pip-version-check", "--target", site.string(),
                    "./__runtime__"};
    install.env = env;
    label = fmt::format("{} -m pip install", interpreter.string());
  } else {
    install = uv_command(env);
    install.args = {"pip", "install", "--quiet", "--python", interpreter.string(), "--target", site.string(),
                    "./__runtime__"};
    label = fmt::format("uv pip install --python {}", interpreter.string());
  }
  ChildResult result;
  try {
    // This runs in the build directory so that "./__runtime__" resolves inside it.
    result = run_captured(captured_in(install, build_dir));
  } catch (Error& e) {
    throw std::move(e).context(fmt::format("failed to run {} for connector requirements emit", label));
  }
  if (!result.success()) {
    throw error_msg(fmt::format("{} --target {} ./__runtime__ failed (needed to resolve connector imports):\n{}", label,
                                kEmitSiteName, child_error_text(result.err, result.err_cut)));
  }
  try {
    write_stamp(site / kEmitStampName, digest);
  } catch (Error& e) {
    throw std::move(e).context(fmt::format("failed to write {}", shown_path(site / kEmitStampName)));
  }
}

std::string emit_pythonpath(const fs::path& given_build_dir, const std::optional<std::string>& inherited) {
  auto build_dir = absolute_dir(given_build_dir);
  std::vector<std::string> parts = {build_dir.string()};
  // The order is the build directory, then __runtime__, then the site directory, each only when it
  // exists, then the inherited value. Example: "/b", "/b/__runtime__", "/b/<site>", then "/x:/y"
  // join to "/b:/b/__runtime__:/b/<site>:/x:/y".
  for (auto name : {std::string_view("__runtime__"), kEmitSiteName}) {
    auto dir = build_dir / name;
    if (is_directory_following(dir)) parts.push_back(dir.string());
  }
  // An inherited value that holds several entries keeps them all: joined with ":", they stay
  // entries of their own.
  if (inherited && !inherited->empty()) parts.push_back(*inherited);
  return join(parts, ":");
}

void set_pythonpath(ChildCommand& command, const fs::path& build_dir) {
  command.env = command.env.with("PYTHONPATH", emit_pythonpath(build_dir, command.env.get("PYTHONPATH")));
}

void prepare_node_emit_deps(const fs::path& build_dir, const Environment& env) {
  auto manifest = build_dir / "package.json";
  auto lock = build_dir / "package-lock.json";
  // Both checks use no-follow, so a symlink at either path counts as missing.
  if (!is_regular_file_no_follow(manifest)) {
    throw error_msg(fmt::format(
        "missing package.json in {} (compile must rewrite dependencies before connector requirements emit)",
        shown_path(build_dir)));
  }
  if (!is_regular_file_no_follow(lock)) {
    throw error_msg(fmt::format(
        "missing package-lock.json in {} (compile must materialize a lockfile before connector requirements emit)",
        shown_path(build_dir)));
  }
  auto digest = [&] {
    // The digest covers the pinned tsx spec, the manifest and the lock. It is computed again after
    // the install, so the stamp records the files as they are then.
    return stamp_digest({std::string(kEmitTsx), read_optional_file(manifest), read_optional_file(lock)});
  };
  auto node_modules = build_dir / "node_modules";
  auto stamp = node_modules / kEmitDepsStampName;
  // The install is skipped only when both the tsx CLI is present and the stamp matches.
  if (is_regular_file_following(node_modules / "tsx/dist/cli.mjs") && stamp_matches(stamp, digest())) return;

  ChildCommand npm = npm_command(env);
  // --no-save keeps npm from recording tsx in package.json or the lock, and --ignore-scripts skips
  // package install scripts.
  npm.args = {"install", "--omit=dev", "--ignore-scripts", "--no-save", std::string(kEmitTsx)};
  std::vector<std::string> words = {npm.program};
  words.insert(words.end(), npm.args.begin(), npm.args.end());
  auto label = join(words, " ");
  ChildResult result;
  try {
    result = run_captured(captured_in(npm, build_dir));
  } catch (Error& e) {
    throw std::move(e).context(fmt::format("failed to run {} for connector requirements emit", label));
  }
  if (!result.success()) {
    throw error_msg(
        fmt::format("{} failed (needed to resolve connector imports):\n{}", label, child_error_text(result.err, result.err_cut)));
  }
  try {
    write_stamp(stamp, digest());
  } catch (Error& e) {
    throw std::move(e).context(fmt::format("failed to write {}", shown_path(stamp)));
  }
}

void link_managed_runtime_package(const fs::path& build_dir) {
  // This is called only for its throw when __runtime__ is missing.
  runtime_dir_of(build_dir);
  auto node_modules = build_dir / "node_modules";
  create_dirs(node_modules);
  auto link = node_modules / "managed-cindrals";
  constexpr const char* kTarget = "../__runtime__";
  struct stat st {};
  if (::lstat(link.c_str(), &st) == 0) {
    // lstat does not follow links, so only a real directory is left in place; a link or file there
    // is unlinked and replaced.
    if (S_ISDIR(st.st_mode)) return;
    if (::unlink(link.c_str()) != 0) {
      auto what = S_ISLNK(st.st_mode) ? "failed to remove stale link" : "failed to remove";
      throw io_error(errno).context(fmt::format("{} {}", what, shown_path(link)));
    }
  } else if (errno != ENOENT) {
    throw io_error(errno).context(fmt::format("failed to stat {}", shown_path(link)));
  }
  // The relative target resolves from node_modules to the build directory's __runtime__.
  if (::symlink(kTarget, link.c_str()) != 0) {
    throw io_error(errno).context(fmt::format("failed to symlink {} -> {}", shown_path(link), kTarget));
  }
}

ScriptRun run_tsx_script(const fs::path& build_dir, std::string_view script, const Environment& env) {
  auto cli = build_dir / "node_modules/tsx/dist/cli.mjs";
  auto bin = build_dir / "node_modules/.bin/tsx";
  ChildCommand command;
  std::string failure;
  // The choices, in order, are: tsx's cli.mjs run by node after canonicalising, then
  // node_modules/.bin/tsx, then npx with the pinned kEmitTsx. A launch failure gains the matching
  // context; a non-zero exit is returned in ScriptRun, not thrown.
  if (is_regular_file_following(cli)) {
    std::error_code ec;
    auto resolved = fs::canonical(cli, ec);
    if (ec) throw io_error(ec.value()).context(fmt::format("failed to resolve {}", shown_path(cli)));
    command.program = node_name(env);
    command.args = {resolved.string(), std::string(script)};
    command.env = env;
    failure = fmt::format("failed to run {} via {}", shown_path(resolved), command.program);
  } else if (is_regular_file_following(bin)) {
    command.program = fs::absolute(bin).string();
    command.args = {std::string(script)};
    command.env = env;
    failure = fmt::format("failed to run {}", shown_path(bin));
  } else {
    // Pinned: a bare `npx --yes tsx` would fetch and run whatever release is newest.
    command = npx_command(env);
    command.args = {"--yes", std::string(kEmitTsx), std::string(script)};
    failure = fmt::format("failed to run {} tsx for connector requirements emit", command.program);
  }
  try {
    return finished(run_captured(captured_in(command, build_dir)));
  } catch (Error& e) {
    throw std::move(e).context(failure);
  }
}

ScriptRun run_python_script(const fs::path& build_dir, const fs::path& interpreter, std::string_view script,
                            const Environment& env) {
  ChildCommand command;
  command.program = interpreter.string();
  command.args = {std::string(script)};
  command.env = env;
  // The build directory, runtime and site come ahead of any inherited PYTHONPATH.
  set_pythonpath(command, build_dir);
  return finished(run_captured(captured_in(command, build_dir)));
}

std::optional<std::string> read_emit_file(const fs::path& path) {
  std::string text;
  try {
    // One byte past the limit is read, so a file of exactly kMaxEmitFileBytes is accepted and a
    // larger one is detected. A missing file gives nullopt.
    text = read_file_prefix(path, kMaxEmitFileBytes + 1);
  } catch (Error& e) {
    const auto* io = e.find<IoError>();
    if (io && io->kind() == IoKind::NotFound) return std::nullopt;
    throw std::move(e).context(fmt::format("failed to read {}", shown_path(path)));
  }
  if (text.size() > kMaxEmitFileBytes) {
    throw error_msg(fmt::format("the file is larger than {} bytes", kMaxEmitFileBytes))
        .context(fmt::format("failed to read {}", shown_path(path)));
  }
  return text;
}

JsonObjectMap read_json_object_file(const fs::path& dir, std::string_view name) {
  auto path = dir / name;
  auto text = read_emit_file(path);
  // A file that is missing gives an empty map. One whose top level is not a JSON object throws.
  if (!text) return {};
  Json document;
  try {
    document = parse_json(*text);
  } catch (Error& e) {
    throw std::move(e).context(fmt::format("failed to parse {}", shown_path(path)));
  }
  if (!document.is_object()) throw error_msg(fmt::format("{} must be a JSON object", name));
  JsonObjectMap members;
  for (auto& item : document.items()) members.insert_or_assign(item.key(), std::move(item.value()));
  return members;
}

std::string utf8_file_name(const fs::path& path, std::string_view label) {
  // The extension is dropped: "slack.json" gives "slack". An empty stem or invalid UTF-8 throws.
  auto stem = path.stem().string();
  if (stem.empty() || !is_valid_utf8(stem)) {
    throw error_msg(fmt::format("invalid {} file name {}", label, shown_path(path)));
  }
  return stem;
}

std::string child_error_text(std::string_view err, bool cut_before) {
  // Control characters are escaped but line breaks are kept, and `cut_before` marks that the start
  // of the output was dropped.
  return escape_control_chars(output_excerpt(err, cut_before), LineBreaks::Keep);
}

}  // namespace vyr::compile
