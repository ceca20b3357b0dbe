/*
 * Writes the job configuration file once and upgrades configurations in two earlier layouts.
 * write_or_upgrade_job_config creates the file exclusively inside a checked directory. When the
 * file exists, keep_or_upgrade reads it and leaves anything oversized, unparsable or unrecognised
 * alone; legacy_layout decides which earlier layout matches. upgrade_legacy_config switches to
 * relative paths and, for the tasks-directory layout, first moves each task entry up into `evals`,
 * rolling the moves back if a later step fails. Renames and the file replacement go through
 * JobConfigFileOps, so both can be substituted.
 */
#include "eval/harbor_job_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "agent_name.hpp"
#include "util/directory_chain.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace vyr::eval {

namespace fs = std::filesystem;

namespace {

// The agent class a configuration must name to count as one of this tool's earlier layouts.
constexpr std::string_view kAgentImportPath = "vyr_harbor.agent:ManagedCindral";
// A configuration this large was not written by this tool; it is kept unread.
constexpr std::size_t kMaxConfigBytes = 16 * 1024 * 1024;

// AbsolutePaths keeps the dataset at `<root>/evals` with absolute artifact and jobs paths;
// TasksDirectory keeps it at `<root>/evals/tasks` with a numbered jobs directory and a fixed job
// name.
enum class LegacyLayout { None, AbsolutePaths, TasksDirectory };

bool is_absolute_text(const Json& value) {
  return value.is_string() && value.get_ref<const std::string&>().starts_with("/");
}

fs::path path_of(const Json& value) { return fs::path(value.get<std::string>()); }

bool is_lower_hex(std::string_view text, std::size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Which earlier layout `config` is in. A second-layout configuration whose graph breaks the
// agent-name rule is refused with the rule's message rather than kept, since its graph would
// be dropped by the upgrade.
LegacyLayout legacy_layout(const Json& config) {
  if (!config.is_object()) return LegacyLayout::None;
  const auto agents = config.find("agents");
  const auto datasets = config.find("datasets");
  // Exactly one agent and one dataset are required, and the class, runtime `auto` and protocol
  // version must match before any path is compared.
  if (agents == config.end() || !agents->is_array() || agents->size() != 1) return LegacyLayout::None;
  if (datasets == config.end() || !datasets->is_array() || datasets->size() != 1) return LegacyLayout::None;
  const Json& agent = (*agents)[0];
  const Json& dataset = (*datasets)[0];
  if (!agent.is_object() || agent.value("import_path", Json()) != kAgentImportPath) return LegacyLayout::None;
  const auto kwargs = agent.find("kwargs");
  if (kwargs == agent.end() || !kwargs->is_object()) return LegacyLayout::None;
  if (kwargs->value("runtime", Json()) != "auto") return LegacyLayout::None;
  const Json version = kwargs->value("adapter_protocol_version", Json());
  if (!version.is_number_integer() || version != 1) return LegacyLayout::None;
  const Json jobs_dir = config.value("jobs_dir", Json());
  const Json artifact = kwargs->value("artifact_path", Json());
  const Json dataset_path = dataset.is_object() ? dataset.value("path", Json()) : Json();
  // The current layout writes relative paths, so it never reaches past this test.
  if (!is_absolute_text(jobs_dir) || !is_absolute_text(artifact) || !is_absolute_text(dataset_path)) {
    return LegacyLayout::None;
  }
  const fs::path d = path_of(dataset_path);
  // For example, dataset `/p/evals`, artifact `/p/.vyr/evals/artifact` and jobs
  // `/p/.vyr/evals/jobs` give AbsolutePaths; any other artifact or jobs path with an `evals`
  // dataset gives None.
  if (d.filename() == "evals") {
    const fs::path p = d.parent_path();
    if (path_of(artifact) == p / ".vyr" / "evals" / "artifact" && path_of(jobs_dir) == p / ".vyr" / "evals" / "jobs") {
      return LegacyLayout::AbsolutePaths;
    }
    return LegacyLayout::None;
  }
  // For example, dataset `/p/evals/tasks` with artifact `/p/evals/artifact` and a digits-only jobs
  // directory such as `17` can give TasksDirectory. It also needs the hex artifact_sha256, a
  // string graph, a non-blank model and the fixed job name checked below.
  if (d.filename() != "tasks" || d.parent_path().filename() != "evals") return LegacyLayout::None;
  const fs::path r = d.parent_path().parent_path();
  const fs::path jobs = path_of(jobs_dir);
  if (path_of(artifact) != r / "evals" / "artifact") return LegacyLayout::None;
  if (jobs.parent_path() != r / "evals" / "harbor-jobs" || !all_digits(jobs.filename().native())) {
    return LegacyLayout::None;
  }
  const Json sha = kwargs->value("artifact_sha256", Json());
  if (!sha.is_string() || !is_lower_hex(sha.get_ref<const std::string&>(), 16)) return LegacyLayout::None;
  const Json graph = kwargs->value("graph", Json());
  const Json model = agent.value("model_name", Json());
  if (!graph.is_string() || !model.is_string() || trim_ascii(model.get_ref<const std::string&>()).empty()) {
    return LegacyLayout::None;
  }
  if (config.value("job_name", Json()) != "vyr-eval") return LegacyLayout::None;
  validate_agent_name(graph.get_ref<const std::string&>(), "legacy Harbor job config");
  return LegacyLayout::TasksDirectory;
}

struct TaskMove {
  fs::path from;
  fs::path to;
};

// The moves of the tasks directory's entries into `evals`, all checked before any is made.
std::vector<TaskMove> planned_task_moves(const fs::path& evals_dir) {
  const fs::path tasks = evals_dir / "tasks";
  struct stat st {};
  // A missing tasks directory means nothing to move, while a link or a non-directory is refused
  // rather than followed.
  if (::lstat(tasks.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    throw io_error(errno).context(fmt::format("failed to inspect {}", shown_path(tasks)));
  }
  if (S_ISLNK(st.st_mode)) {
    throw error_msg(fmt::format("legacy Harbor task directory must not be a symlink: {}", shown_path(tasks)));
  }
  if (!S_ISDIR(st.st_mode)) {
    throw error_msg(fmt::format("legacy Harbor task path is not a directory: {}", shown_path(tasks)));
  }
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(tasks, ec);
  if (ec) throw io_error(ec.value()).context(fmt::format("failed to read {}", shown_path(tasks)));
  // Errors from increment land in ec, which is checked once the loop ends.
  for (; it != fs::directory_iterator(); it.increment(ec)) entries.push_back(it->path());
  if (ec) throw io_error(ec.value()).context(fmt::format("failed to enumerate {}", shown_path(tasks)));
  // Sorted by file name, so moves and rollbacks run in a fixed order whatever the listing order.
  std::sort(entries.begin(), entries.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });

  std::vector<TaskMove> moves;
  for (const auto& source : entries) {
    if (::lstat(source.c_str(), &st) != 0) {
      throw io_error(errno).context(fmt::format("failed to inspect {}", shown_path(source)));
    }
    // Checked with lstat, so a symbolic link among the tasks is refused, not moved.
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
      throw error_msg(
          fmt::format("legacy Harbor task entry must be a real file or directory: {}", shown_path(source)));
    }
    const fs::path destination = evals_dir / source.filename();
    // The destination must not exist in any form. An lstat failure other than ENOENT is also an
    // error, so a move is planned only onto a name that is clearly free.
    if (::lstat(destination.c_str(), &st) == 0) {
      throw error_msg(fmt::format("cannot migrate legacy Harbor task {} because {} already exists", shown_path(source),
                                  shown_path(destination)));
    }
    if (errno != ENOENT) {
      throw io_error(errno).context(fmt::format("failed to inspect {}", shown_path(destination)));
    }
    moves.push_back({source, destination});
  }
  return moves;
}

// Moves the first `done` moves back, last first. Every move is attempted; the first failure
// is returned.
std::optional<Error> roll_back(const std::vector<TaskMove>& moves, std::size_t done, const JobConfigFileOps& ops) {
  std::optional<Error> first;
  // Walks from done-1 down to 0: for done 3 it undoes moves 2, 1, 0, and for done 0 it does
  // nothing.
  for (std::size_t i = done; i-- > 0;) {
    try {
      ops.rename(moves[i].to, moves[i].from);
    } catch (Error& e) {
      if (!first) {
        first = std::move(e).context(fmt::format("failed to roll back legacy Harbor task {} to {}",
                                                 shown_path(moves[i].to), shown_path(moves[i].from)));
      }
    }
  }
  return first;
}

// For example, "failed to migrate …: X; rollback also failed: Y" keeps both failures in one
// message.
Error with_rollback_failure(std::string message, const std::optional<Error>& rollback, std::string_view joint) {
  if (rollback) message += fmt::format("; {}: {}", joint, rollback->chain_text());
  return error_msg(std::move(message));
}

// mode holds the existing file's permission bits, so the rewritten file keeps them.
void upgrade_legacy_config(const fs::path& path, Json config, LegacyLayout layout, unsigned mode,
                           const JobConfigFileOps& ops) {
  std::vector<TaskMove> moves;
  if (layout == LegacyLayout::TasksDirectory) {
    config.erase("job_name");
    moves = planned_task_moves(path.parent_path());
  }
  // The paths become the relative ones fresh_harbor_job_config writes; any other keys the user set
  // stay as parsed.
  config["jobs_dir"] = ".vyr/evals/jobs";
  // legacy_layout has already confirmed agents[0].kwargs and datasets[0].path, so these at()
  // lookups find their targets.
  Json& kwargs = config.at(Json::json_pointer("/agents/0/kwargs"));
  kwargs["artifact_path"] = ".vyr/evals/artifact";
  if (layout == LegacyLayout::TasksDirectory) {
    kwargs.erase("artifact_sha256");
    kwargs.erase("graph");
  }
  config.at(Json::json_pointer("/datasets/0/path")) = "evals";
  // Serialised before any task is moved, so a serialisation failure leaves the tree as it was.
  const std::string text =
      with_context("failed to serialize upgraded Harbor job config", [&] { return dump_json_pretty(config); });

  // When move i fails, only the i moves already made are rolled back.
  for (std::size_t i = 0; i < moves.size(); ++i) {
    try {
      ops.rename(moves[i].from, moves[i].to);
    } catch (const Error& e) {
      auto message = fmt::format("failed to migrate legacy Harbor task {} to {}: {}", shown_path(moves[i].from),
                                 shown_path(moves[i].to), e.chain_text());
      throw with_rollback_failure(std::move(message), roll_back(moves, i, ops), "rollback also failed");
    }
  }
  // The file is replaced only after all moves succeed; if the replacement fails, every move is
  // rolled back.
  try {
    ops.replace(path, text, mode);
  } catch (const Error& e) {
    auto message = fmt::format("failed to upgrade legacy Harbor job config {}: {}", shown_path(path), e.chain_text());
    throw with_rollback_failure(std::move(message), roll_back(moves, moves.size(), ops), "task rollback also failed");
  }
}

void keep_or_upgrade(const fs::path& path, const JobConfigFileOps& ops) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    throw io_error(errno).context(fmt::format("failed to inspect {}", shown_path(path)));
  }
  // A link or other non-regular entry at the configuration path is an error, not something kept.
  if (!S_ISREG(st.st_mode)) {
    throw error_msg(fmt::format("refusing to preserve non-regular Harbor job config {}", shown_path(path)));
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxConfigBytes) return;
  // Reading one byte past the limit catches a file that grew after lstat, so more than
  // kMaxConfigBytes bytes means the file is kept unread.
  const std::string text = with_context(fmt::format("failed to read {}", shown_path(path)),
                                        [&] { return read_file_prefix(path, kMaxConfigBytes + 1); });
  if (text.size() > kMaxConfigBytes) return;
  Json config;
  try {
    config = parse_json(text);
  } catch (const Error&) {
    return;  // the user's own file
  }
  const auto layout = legacy_layout(config);
  if (layout == LegacyLayout::None) return;
  // Only the permission and special bits are passed on, not the file type.
  upgrade_legacy_config(path, std::move(config), layout, static_cast<unsigned>(st.st_mode & 07777), ops);
}

}  // namespace

// The current layout uses only relative paths, one docker environment, one attempt and one
// concurrent trial, and collects every log file from both agent and verifier; the env map is
// supplied by the caller.
Json fresh_harbor_job_config(const Json& env) {
  Json agent = Json::object();
  agent["import_path"] = kAgentImportPath;
  agent["kwargs"] = Json{{"artifact_path", ".vyr/evals/artifact"}, {"runtime", "auto"}, {"adapter_protocol_version", 1}};
  agent["env"] = env;
  agent["include_logs"] = Json::array({"**/*"});

  Json config = Json::object();
  config["jobs_dir"] = ".vyr/evals/jobs";
  config["n_attempts"] = 1;
  config["n_concurrent_trials"] = 1;
  config["quiet"] = false;
  config["environment"] = Json{{"type", "docker"}};
  config["agents"] = Json::array({agent});
  config["datasets"] = Json::array({Json{{"path", "evals"}}});
  config["verifier"] = Json{{"include_logs", Json::array({"**/*"})}};
  return config;
}

JobConfigFileOps default_job_config_file_ops() {
  JobConfigFileOps ops;
  // Each operation throws io_error on failure, which upgrade_legacy_config turns into its
  // migration and rollback messages.
  ops.rename = [](const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) throw io_error(errno);
  };
  ops.replace = [](const fs::path& path, std::string_view bytes, unsigned mode) {
    write_file_replacing_with_mode(path, bytes, mode);
  };
  return ops;
}

void write_or_upgrade_job_config(const fs::path& root, const Json& fresh, const JobConfigFileOps& ops) {
  const fs::path path = root / "evals" / "harbor-job.json";
  // Serialised before the directory is opened, so a serialisation error creates nothing.
  const std::string text =
      with_context("failed to serialize Harbor job config", [&] { return dump_json_pretty(fresh); });
  // Opened through the checked directory, and never through a link at the file itself.
  UniqueFd dir = make_directory_chain(root, "evals");
  // O_EXCL makes creation the existence test: EEXIST hands over to keep_or_upgrade, so an existing
  // file is never replaced by the fresh text.
  UniqueFd file(::openat(dir.get(), "harbor-job.json", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file) {
    if (errno == EEXIST) return keep_or_upgrade(path, ops);
    throw io_error(errno).context(fmt::format("failed to create {}", shown_path(path)));
  }
  int e = write_all(file.get(), text);
  // close runs only after a full write, and a close failure counts as a write failure.
  if (e == 0 && ::close(file.release()) != 0) e = errno;
  if (e != 0) {
    ::unlinkat(dir.get(), "harbor-job.json", 0);
    throw io_error(e).context(fmt::format("failed to write {}", shown_path(path)));
  }
}

}  // namespace vyr::eval
