/*
 * Learns what the compiled project's connectors, MCP servers and channels require by running
 * generated scripts. Each EmitStep constant pairs a script name, its JSON output, a script
 * generator and the message templates for its failures. run_emit_step picks Python or Node from
 * the project language, prepares that environment, removes the old output, writes the script, runs
 * it and turns a nonzero exit into an error carrying standard error. The public emit functions
 * refuse duplicate module names, skip the run (deleting stale output) when there are no modules,
 * and read the JSON back with the same readers that serve later callers.
 */
#include "compile/emit_requirements.hpp"

#include <set>

#include <fmt/format.h>

#include "compile/build_dir.hpp"
#include "compile/emit_scripts.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/json_record.hpp"

namespace vyr::compile {

namespace fs = std::filesystem;

namespace {

// One emit: its script and output file, and how its failures read.
struct EmitStep {
  std::string_view script_stem;  // the generated script, without its extension
  std::string_view output;       // the JSON file the script writes
  // Called with the project language by run_emit_step to produce the script's text.
  std::string (*script_text)(ProjectLanguage);
  // "failed to run {interpreter} for …"
  std::string_view python_start_failure;
  // "… via {interpreter} (exit {code}) …"
  std::string_view python_exit_failure;
  // "… via Node/tsx (exit {code}) …"
  std::string_view node_exit_failure;
};

// The templates are formatted with fmt::runtime: the Python start message takes the interpreter,
// the Python exit message the interpreter then the exit code, and the Node message only the code.
constexpr EmitStep kConnectorStep = {
    "_vyr_emit_connector_requirements",
    kConnectorManifestsFile,
    connector_requirements_script,
    "failed to run {} for connector requirements emit",
    "failed to emit connector requirements via {} (exit {}). Install project deps (`uv sync`) and ensure "
    "`connectors/*` exports branded Connector objects.",
    "failed to emit connector requirements via Node/tsx (exit {}). Ensure `connectors/*` exports branded Connector "
    "objects and that project dependencies are installed.",
};

// Runs over the same connector modules as kConnectorStep but writes mcp-connections.json.
constexpr EmitStep kMcpStep = {
    "_vyr_emit_mcp_connections",
    kMcpConnectionsFile,
    mcp_connections_script,
    "failed to run {} for MCP connection entry emit",
    "failed to emit MCP connection entries via {} (exit {}). Ensure `connectors/*` exports branded Connector "
    "objects and that project dependencies are installed.",
    "failed to emit MCP connection entries via Node/tsx (exit {}). Ensure `connectors/*` exports branded "
    "Connector objects and that project dependencies are installed.",
};

constexpr EmitStep kChannelStep = {
    "_vyr_emit_channel_requirements",
    kChannelManifestsFile,
    channel_requirements_script,
    "failed to run {} for channel requirements emit",
    "failed to emit channel requirements via {} (exit {}). Install project deps (`uv sync`) and ensure "
    "`channels/*` exports branded Channel objects.",
    "failed to emit channel requirements via Node/tsx (exit {}). Ensure `channels/*` exports branded Channel "
    "objects and that project dependencies are installed.",
};

// Module names are file stems, and the runtime keys its manifests by them: two modules with
// one stem would collide.
void refuse_duplicate_names(const std::vector<fs::path>& modules, std::string_view label, std::string_view dir) {
  // A repeated stem fails at its second occurrence; e.g. connectors/github.py and
  // connectors/github.ts give "duplicate connector name 'github' from connectors/". utf8_file_name
  // throws first for a stem that is not UTF-8.
  std::set<std::string> seen;
  for (const auto& module : modules) {
    auto name = utf8_file_name(module, label);
    if (!seen.insert(name).second) throw error_msg(fmt::format("duplicate {} name '{}' from {}/", label, name, dir));
  }
}

// A failed script's message, with what it wrote to standard error below it.
Error script_failure(std::string message, const ScriptRun& run) {
  auto err = child_error_text(run.err, run.err_cut);
  // With an empty error text the message stays as it is, with no trailing line break.
  if (!err.empty()) message += "\n" + err;
  return error_msg(std::move(message));
}

// Removes an emit's output; a failure to remove is ignored (a later emit writes it again).
void remove_output(const fs::path& build_dir, std::string_view output) {
  // The error_code overload keeps a missing file, or any removal error, from throwing.
  std::error_code ec;
  fs::remove(build_dir / output, ec);
}

// Prepares the emit environment, writes the step's script and runs it. The previous output is
// removed first, so a failed run never leaves an earlier result to be read as this one's.
void run_emit_step(const ProjectLayout& layout, const fs::path& build_dir, const EmitStep& step,
                   const Environment& env) {
  const bool python = layout.language == ProjectLanguage::Python;
  // ".py" for Python projects, ".mts" otherwise, so Node loads the script as an ES module.
  auto script = fmt::format("{}.{}", step.script_stem, python ? "py" : "mts");
  if (python) {
    // The interpreter is chosen before the install because the install's stamp depends on it.
    auto interpreter = emit_python_interpreter(layout.root, build_dir, env);
    install_emit_runtime(build_dir, interpreter, env);
    // Removed only after the environment is ready and before the script is written and run.
    remove_output(build_dir, step.output);
    replace_file(build_dir / script, step.script_text(layout.language));
    ScriptRun run;
    try {
      run = run_python_script(build_dir, interpreter, script, env);
    } catch (Error& e) {
      // Only a start failure gets this step-specific context; a nonzero exit is reported below.
      throw std::move(e).context(fmt::format(fmt::runtime(step.python_start_failure), shown_path(interpreter)));
    }
    // A run ended by a signal has exit code -1 and is reported as "exit -1".
    if (run.exit_code != 0) {
      throw script_failure(
          fmt::format(fmt::runtime(step.python_exit_failure), shown_path(interpreter), run.exit_code), run);
    }
    return;
  }
  prepare_node_emit_deps(build_dir, env);
  // The link is made after the npm install, so the runtime is reachable under node_modules when
  // the script runs.
  link_managed_runtime_package(build_dir);
  remove_output(build_dir, step.output);
  replace_file(build_dir / script, step.script_text(layout.language));
  // Unlike the Python branch, a start failure propagates with run_tsx_script's own message.
  auto run = run_tsx_script(build_dir, script, env);
  if (run.exit_code != 0) throw script_failure(fmt::format(fmt::runtime(step.node_exit_failure), run.exit_code), run);
}

// Every text in the `member` arrays of the manifests, each once, in byte order.
// Runs a connector step; without connector modules it only removes the step's stale output.
// Returns whether the step ran.
bool emit_for_connectors(const ProjectLayout& layout, const CompiledProject& compiled, const EmitStep& step,
                         const Environment& env) {
  // Both the connector and the MCP step are driven by mcp_modules, so each call repeats this
  // check.
  refuse_duplicate_names(compiled.mcp_modules, "connector", "connectors");
  if (compiled.mcp_modules.empty()) {
    remove_output(compiled.build_dir, step.output);
    // Returning false lets callers return an empty result instead of reading a file that was just
    // removed.
    return false;
  }
  run_emit_step(layout, compiled.build_dir, step, env);
  return true;
}

// Manifests that are not objects, members that are missing or not arrays, and non-string items are
// skipped; the set gives both the dedup and the byte order.
std::set<std::string> connection_names(const ConnectorManifests& manifests, std::string_view member) {
  std::set<std::string> names;
  for (const auto& [connector, manifest] : manifests) {
    if (!manifest.is_object()) continue;
    auto list = manifest.find(member);
    if (list == manifest.end() || !list->is_array()) continue;
    for (const auto& item : *list) {
      if (item.is_string()) names.insert(item.get<std::string>());
    }
  }
  return names;
}

// All five are required; JsonRecord with UnknownKeys::Ignore lets the runtime add members without
// breaking this reader.
constexpr JsonField kMcpEntryFields[] = {
    {"connector_name", Presence::Required}, {"server_name", Presence::Required}, {"url", Presence::Required},
    {"slug", Presence::Required},           {"owner_policy", Presence::Required},
};

std::vector<McpConnectionEntry> decode_mcp_connections(std::string_view text) {
  // Repeated keys in one object are rejected by the parser, not resolved by taking one.
  auto document = parse_json_unique_keys(text);
  if (!document.is_array()) throw error_msg(invalid_type_message(document, "a sequence"));
  std::vector<McpConnectionEntry> entries;
  for (const auto& item : document) {
    JsonRecord record(item, "McpConnectionEntry", kMcpEntryFields, UnknownKeys::Ignore);
    entries.push_back({record.string("connector_name"), record.string("server_name"), record.string("url"),
                       record.string("slug"), record.string("owner_policy")});
  }
  return entries;
}

}  // namespace

ConnectorManifests emit_connector_requirements(const ProjectLayout& layout, const CompiledProject& compiled,
                                               const Environment& env) {
  // No connector modules means an empty map without reading the file.
  if (!emit_for_connectors(layout, compiled, kConnectorStep, env)) return {};
  return read_connector_manifests(compiled.build_dir);
}

std::vector<McpConnectionEntry> emit_mcp_connections(const ProjectLayout& layout, const CompiledProject& compiled,
                                                     const Environment& env) {
  if (!emit_for_connectors(layout, compiled, kMcpStep, env)) return {};
  return read_mcp_connections(compiled.build_dir);
}

EmitRequirements emit_channel_requirements(const ProjectLayout& layout, const CompiledProject& compiled,
                                           const Environment& env) {
  EmitRequirements requirements;
  // Connector, then MCP, then channels; the first throw ends the whole call, so no channel script
  // runs after a connector failure.
  requirements.connector_manifests = emit_connector_requirements(layout, compiled, env);
  requirements.mcp_connections = emit_mcp_connections(layout, compiled, env);
  // Checked only after both connector emits have run, so connector errors surface first.
  refuse_duplicate_names(compiled.channel_modules, "channel", "channels");
  if (compiled.channel_modules.empty()) {
    remove_output(compiled.build_dir, kChannelManifestsFile);
    return requirements;
  }
  run_emit_step(layout, compiled.build_dir, kChannelStep, env);
  // channel_manifests stays empty on the early return above.
  requirements.channel_manifests = read_channel_manifests(compiled.build_dir);
  return requirements;
}

ConnectorManifests read_connector_manifests(const fs::path& build_dir) {
  return read_json_object_file(build_dir, kConnectorManifestsFile);
}

std::vector<McpConnectionEntry> read_mcp_connections(const fs::path& build_dir) {
  auto path = build_dir / kMcpConnectionsFile;
  auto text = read_emit_file(path);
  // A missing file reads as no entries; only a file that exists but fails to decode throws.
  if (!text) return {};
  try {
    return decode_mcp_connections(*text);
  } catch (Error& e) {
    // The decoding error becomes the cause under a message that names the file.
    throw std::move(e).context(fmt::format("failed to parse {}", shown_path(path)));
  }
}

std::vector<std::string> agent_connection_names(const ConnectorManifests& manifests) {
  auto names = connection_names(manifests, "agentConnections");
  // E.g. agentConnections ["db", "vyr/github-token"] yields ["db"]: channel token connections need
  // no connector declaration.
  for (const auto& token : kChannelTokenConnections) names.erase(std::string(token.name));
  // Built from the set, so the vector is sorted by bytes with no repeats.
  return {names.begin(), names.end()};
}

std::vector<std::string> user_connection_names(const ConnectorManifests& manifests) {
  auto names = connection_names(manifests, "userConnections");
  return {names.begin(), names.end()};
}

}  // namespace vyr::compile
