/*
 * Builds or reuses the compiled eval artifact of a project and reports where it lies.
 * compile_eval_artifact checks the project and gathers the manifest inputs: language, model
 * override or static model, API, Python and runtime versions, source revision and dirty flag. It
 * hashes them into the input fingerprint and picks the artifact directory from the optional ID.
 * When artifact_is_reusable rejects that directory, compile_fresh clears it, compiles into
 * `project/`, writes the manifest and only then packs the tree. Either way, the digest and graph
 * are read back from the stored manifest, so a reused artifact and a fresh one are reported the
 * same way.
 */
#include "eval/eval_artifact.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "agent_name.hpp"
#include "cli_output/log_lines.hpp"
#include "cli_output/output_sequence.hpp"
#include "cli_output/spinner.hpp"
#include "compile/compile.hpp"
#include "compile/managed_runtime.hpp"
#include "compile/memory_declaration.hpp"
#include "compile/module_paths.hpp"
#include "compile/python_version.hpp"
#include "eval/artifact_cache.hpp"
#include "eval/input_fingerprint.hpp"
#include "eval/source_revision.hpp"
#include "eval/static_model.hpp"
#include "eval/workspace_paths.hpp"
#include "installation.hpp"
#include "util/deflate_stream.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/tar_writer.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

namespace vyr::eval {

namespace fs = std::filesystem;

namespace {

// Without an ID every run shares one `artifact` directory. With an ID, the directory name is the
// parsed Uuid's to_string form, not the text as given.
fs::path artifact_relative_path(const std::optional<std::string>& artifact_id) {
  if (!artifact_id) return fs::path(".vyr") / "evals" / "artifact";
  auto id = Uuid::parse(*artifact_id);
  if (!id) {
    // Control characters in the rejected ID are escaped before it goes into the message.
    throw error_msg("expected 32 hexadecimal digits, hyphenated 8-4-4-4-12 or not, in braces or after urn:uuid:")
        .context(fmt::format("invalid eval artifact ID {}", escape_control_chars(*artifact_id)));
  }
  return fs::path(".vyr") / "evals" / "artifacts" / id->to_string();
}

// Only the project root is checked, and with lstat, so a symbolic link under one of these names
// does not count; a regular file or a directory under any of the three names is enough.
bool holds_entry_name(const fs::path& root) {
  for (const char* name : {"agent.ts", "agent.tsx", "agent.py"}) {
    struct stat st {};
    if (::lstat((root / name).c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return true;
  }
  return false;
}

// An absent file, or one that is not regular after following links, gives no instructions. A file
// that is present but unreadable or not valid UTF-8 throws rather than being skipped.
std::optional<std::string> read_instructions(const compile::ProjectLayout& layout) {
  const auto path = compile::agent_source_dir(layout) / "instructions.md";
  if (!is_regular_file_following(path)) return std::nullopt;
  auto text = with_context(fmt::format("failed to read {}", shown_path(path)), [&] { return read_file(path); });
  if (!is_valid_utf8(text)) {
    throw error_msg("stream did not contain valid UTF-8").context(fmt::format("failed to read {}", shown_path(path)));
  }
  return text;
}

// The `skills` path itself is excluded, so only a listed file strictly below it turns has_skills
// on.
bool project_has_skills(const compile::ProjectLayout& layout) {
  const fs::path skills = layout.entry.parent_path() / "skills";
  return std::any_of(layout.files.begin(), layout.files.end(),
                     [&](const fs::path& file) { return file != skills && compile::path_is_within(file, skills); });
}

// Packs the compiled tree as `project/...` into a gzip stream written straight to the file.
// Symbolic links are stored as links: an archive never carries files from outside the tree.
void write_artifact_archive(const fs::path& archive, const fs::path& project_dir) {
  // O_NOFOLLOW refuses a symbolic link at the archive path, and O_TRUNC drops the bytes of any
  // earlier archive.
  UniqueFd fd(::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) throw io_error(errno);
  // Each compressed chunk goes straight to the descriptor; a write error becomes an exception that
  // unwinds out of the tar calls below.
  DeflateWriter gzip(DeflateFormat::Gzip, 6, [&](std::string_view bytes) {
    if (int e = write_all(fd.get(), bytes)) throw io_error(e);
  });
  TarWriter tar([&](std::string_view bytes) { gzip.write(bytes); });
  with_context("failed to write eval artifact tar archive", [&] { tar.add_tree(project_dir, "project"); });
  with_context("failed to finish eval artifact tar archive", [&] { tar.finish(); });
  // The descriptor is released before close so UniqueFd does not close it a second time, and a
  // failing close is reported rather than ignored.
  with_context("failed to finish eval artifact gzip stream", [&] {
    gzip.finish();
    if (::close(fd.release()) != 0) throw io_error(errno);
  });
}

// Holds references only, so it must not outlive the caller's values; compile_fresh writes
// tree_hash and graph back into the caller's manifest through it.
struct FreshCompileInputs {
  const compile::ProjectLayout& layout;
  const fs::path& dir;
  const fs::path& runtime_dir;
  ManifestInputs& manifest;
};

void compile_fresh(const FreshCompileInputs& in, const EvalCompileServices& s) {
  cli_output::Spinner spinner(s.terminal, fmt::format("Compiling eval artifact ({})", in.manifest.fingerprint));
  // The old directory is removed without following links, so files of an earlier or half-finished
  // artifact never mix with the new build.
  with_context(fmt::format("failed to clear {}", shown_path(in.dir)), [&] { remove_tree_no_follow(in.dir); });
  if (::mkdir(in.dir.c_str(), 0777) != 0) {
    throw io_error(errno).context(fmt::format("failed to create {}", shown_path(in.dir)));
  }
  const fs::path project_dir = in.dir / "project";
  const auto python = compile::extractor_python(in.layout, s.env);

  compile::CompileOptions options;
  options.target = compile::CompileTarget::Eval;
  options.context = read_instructions(in.layout);
  auto memory = compile::extract_memory_layers(in.layout, python);
  options.has_skills = project_has_skills(in.layout);
  options.model_override = in.manifest.model_override;

  compile::CompiledProject compiled;
  // Only failures of the compile itself are recategorised as compilation errors and mark the
  // spinner failed; errors in the setup above keep their own category.
  try {
    compile::CompileServices services{s.env, s.terminal.err(), s.lock_run};
    compiled = compile::compile_into_build_dir(in.layout, project_dir, options, in.runtime_dir, memory,
                                               compile::BuildKind::Full, in.manifest.api_version, services);
  } catch (Error& e) {
    spinner.fail("Eval artifact compile failed");
    throw categorize_as_compilation(std::move(e));
  }

  // The hash covers the compiled `project/` tree before packing, and the graph is the compiled
  // agent name, so the manifest describes exactly this build.
  in.manifest.tree_hash = tree_digest(project_dir);
  in.manifest.graph = compiled.agent_name;
  // Written before the archive: an interrupted run leaves an artifact the cache test rejects.
  write_file_replacing(in.dir / kEvalManifestName, dump_json_pretty(expected_eval_manifest(in.manifest)));
  write_artifact_archive(in.dir / "project.tar.gz", project_dir);
  spinner.succeed(
      fmt::format("Compiled eval artifact ({}, graph `{}`)", in.manifest.fingerprint, compiled.agent_name));
}

// Paths strictly below the root are shown relative to it, while the root itself and outside paths
// are shown whole. For example, `<root>/.vyr/evals/artifact` shows as `.vyr/evals/artifact`.
std::string shown_below_root(const fs::path& path, const fs::path& root) {
  return shown_path(compile::path_is_within(path, root) && path != root ? path.lexically_relative(root) : path);
}

}  // namespace

EvalArtifact compile_eval_artifact(const args::EvalCompileArgs& args, const EvalCompileServices& s) {
  const auto installation = detect_installation(s.env);
  const auto layout = compile::check_project_runtime(installation.channel, args.path, s.env);
  const fs::path& root = layout.root;
  // Refused before any version lookup or git read when the root holds none of agent.ts, agent.tsx
  // or agent.py.
  if (!holds_entry_name(root)) {
    throw error_msg(
        fmt::format("{} does not look like an VYR project (expected agent.ts/agent.py)", shown_path(root)));
  }

  ManifestInputs manifest;
  manifest.language = layout.language;
  // A given model is trimmed and, if non-blank, becomes both the fingerprint's override and the
  // shown name. Without one, no override is set and the shown name comes from static_agent_model;
  // when that is absent, it prints as "authored (dynamic)".
  if (args.model) {
    std::string model(trim_ascii(*args.model));
    if (model.empty()) throw error_msg("eval model override must not be blank");
    manifest.model_override = model;
    manifest.model_name = model;
  } else {
    manifest.model_name = static_agent_model(layout, s.env);
  }

  // The relative path is checked first and only its parent is created here; the artifact directory
  // itself is made by compile_fresh.
  const fs::path relative = artifact_relative_path(args.artifact_id);
  check_workspace_path(root, relative);
  const fs::path dir = ensure_workspace_dir(root, relative.parent_path()) / relative.filename();

  manifest.api_version = compile::runhall_api_version(s.env);
  if (layout.language == compile::ProjectLanguage::Python) {
    manifest.python_version = compile::resolve_python_version(root, s.env).version;
  }
  const auto source = read_source_state(root, s.env);
  manifest.source_revision = source.revision;
  manifest.dirty = source.dirty;
  manifest.runtime_version = runtime_version(s.env);

  // These fields, together with the layout and the bundled runtime path, decide whether a cached
  // artifact fits; model_name is not among them.
  FingerprintInputs fingerprint_inputs{manifest.runtime_version, layout.language,  manifest.model_override,
                                       manifest.api_version,     manifest.python_version, manifest.source_revision,
                                       manifest.dirty};
  manifest.fingerprint = input_fingerprint(fingerprint_inputs, layout, installation.bundled_runtime_path);

  if (artifact_is_reusable(dir, layout, manifest, s.env)) {
    cli_output::log_info(s.terminal, fmt::format("Using cached eval artifact ({})", manifest.fingerprint));
  } else {
    compile_fresh({layout, dir, installation.bundled_runtime_path, manifest}, s);
  }

  // Both branches read the manifest back, so a missing or non-string artifact_sha256 fails even
  // right after a compile. A missing graph falls back to `agent`, which is still checked against
  // the agent-name rule.
  const Json stored = read_eval_manifest(dir);
  const auto digest = stored.find("artifact_sha256");
  if (digest == stored.end() || !digest->is_string()) throw error_msg("eval artifact manifest is missing artifact_sha256");
  const auto graph_value = stored.find("graph");
  std::string graph = graph_value != stored.end() && graph_value->is_string() ? graph_value->get<std::string>() : "agent";
  validate_agent_name(graph, "eval artifact manifest");

  cli_output::show_output_sequence(
      s.terminal, {cli_output::output_item_from_optional_texts(
                      "Eval artifact ready", shown_below_root(dir, root),
                      fmt::format("Model: {}", manifest.model_name ? escape_control_chars(*manifest.model_name)
                                                                   : std::string("authored (dynamic)")),
                      fmt::format("Digest: {}", digest->get<std::string>()))});

  EvalArtifact artifact;
  artifact.dir = dir;
  artifact.digest = digest->get<std::string>();
  artifact.graph = graph;
  artifact.model_name = manifest.model_name;
  artifact.model_override = manifest.model_override;
  return artifact;
}

}  // namespace vyr::eval
