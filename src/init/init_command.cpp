#include "init/init_command.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent_name.hpp"
#include "cli_output/log_lines.hpp"
#include "cli_output/output_sequence.hpp"
#include "cli_output/prompt_theme.hpp"
#include "cli_output/style.hpp"
#include "cli_output/wordmark.hpp"
#include "compile/managed_runtime.hpp"
#include "env.hpp"
#include "init/channel_starter.hpp"
#include "init/handoff.hpp"
#include "init/scaffold_templates.hpp"
#include "installation.hpp"
#include "util/dir_listing.hpp"
#include "util/directory_chain.hpp"
#include "util/file_io.hpp"
#include "util/unique_fd.hpp"
#include "util/shell_quote.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vyr::init {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSeedKeyNames[] = {"QUILLMERE_API_KEY", "ORVANE_API_KEY"};

// Whether anything, a dangling symbolic link included, is at path.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

// The last named component of a path, ignoring "." components and trailing separators;
// none when the path ends in ".." or names no component at all.
std::optional<std::string> last_component(const fs::path& path) {
  std::optional<std::string> last;
  for (const auto& part : path.relative_path()) {
    auto text = part.string();
    if (text.empty() || text == ".") continue;
    last = text;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

// Rule N: the agent-name rule, with the message `vyr init` shows.
std::optional<std::string> agent_name_problem(const std::string& name) {
  try {
    validate_agent_name(name, "project name");
    return std::nullopt;
  } catch (const Error&) {
    return fmt::format("project name {} is not a valid agent name; use [a-zA-Z][a-zA-Z0-9_-]* (e.g. my-agent)",
                       vyr::quoted(name));
  }
}

Error destination_exists(const fs::path& destination) {
  return error_msg(fmt::format("destination {} already exists; remove it or run `vyr init` with another name",
                               shown_path(destination)));
}

struct Destination {
  fs::path path;
  // The last component: the agent name and the directory name.
  std::string name;
  // The name as given (trimmed), relative to the current directory unless absolute: what the
  // `cd` hints show, so that they lead there from where the user stands.
  std::string given;
};

// Rule R: a name given on the command line (or accepted at the prompt) to its destination.
Destination resolve_destination(const std::string& raw_name, const fs::path& cwd) {
  const std::string name(trim_white_space(raw_name));
  if (name.empty()) throw error_msg("project name must not be empty");
  const fs::path destination = cwd / name;
  if (path_exists(destination)) throw destination_exists(destination);
  auto last = last_component(fs::path(name));
  if (!last) throw error_msg(fmt::format("project name {} must include a directory name", vyr::quoted(name)));
  if (auto problem = agent_name_problem(*last)) throw error_msg(*problem);
  return {destination, *last, name};
}

// Rule V: an answer typed at the name prompt; the message to show, or none to accept it.
std::optional<std::string> name_answer_problem(const std::string& answer, const fs::path& cwd) {
  const std::string name(trim_white_space(answer));
  if (auto problem = agent_name_problem(name)) return problem;
  if (path_exists(cwd / name)) {
    return fmt::format("destination {} already exists; choose another name", shown_path(cwd / name));
  }
  return std::nullopt;
}

std::string ask_agent_name(const InitServices& s) {
  std::string answer;
  {
    cli_output::ScopedPromptTheme theme(std::make_shared<cli_output::InitPromptTheme>());
    cli_output::TextPrompt prompt;
    prompt.message = "Name your agent";
    prompt.placeholder = "my-agent";
    prompt.required = true;
    prompt.validate = [cwd = s.cwd](const std::string& value) { return name_answer_problem(value, cwd); };
    try {
      answer = s.prompter.text(prompt);
    } catch (const Error& e) {
      if (is_cancelled(e)) throw;
      throw Error(e).context("failed to read the agent name");
    }
  }
  if (auto problem = name_answer_problem(answer, s.cwd)) throw error_msg(*problem);
  return std::string(trim_white_space(answer));
}

Error instructions_too_large() {
  return error_msg(fmt::format("larger than {} MiB", kMaxInstructionsBytes / (1024 * 1024)));
}

// Standard input to its end, refused as soon as it passes the limit: an endless stream is never
// held whole.
std::string read_instructions_stream(std::istream& input) {
  std::string text;
  char buf[65536];
  while (input) {
    input.read(buf, sizeof buf);
    text.append(buf, static_cast<std::size_t>(input.gcount()));
    if (text.size() > kMaxInstructionsBytes) throw instructions_too_large();
  }
  if (input.bad()) throw io_error(IoKind::Other, "read error");
  return text;
}

// A regular file of at most the limit; a device, FIFO or directory is refused unread.
std::string read_instructions_file(const fs::path& path) {
  RegularFileRead read = read_regular_file(path, kMaxInstructionsBytes);
  switch (read.status) {
    case RegularFileRead::Status::NotRegular: throw error_msg("not a regular file");
    case RegularFileRead::Status::TooLarge: throw instructions_too_large();
    case RegularFileRead::Status::Read: break;
  }
  return std::move(read.bytes);
}

std::optional<std::string> read_instructions(const args::InitArgs& args, const InitServices& s) {
  if (args.instructions) return args.instructions;
  if (!args.instructions_file) return std::nullopt;
  const bool from_stdin = *args.instructions_file == fs::path("-");
  try {
    std::string text = from_stdin ? read_instructions_stream(s.input) : read_instructions_file(*args.instructions_file);
    // As `--instructions` is refused: a project holding other bytes would not build.
    if (!is_valid_utf8(text)) throw error_msg("not valid UTF-8");
    return text;
  } catch (const Error& e) {
    throw Error(e).context(from_stdin ? std::string("failed to read instructions from stdin")
                                      : fmt::format("failed to read instructions from {}",
                                                    shown_path(*args.instructions_file)));
  }
}

void check_model(const std::string& model) {
  if (model.find_first_of("\"'\\\n\r") != std::string::npos) {
    throw error_msg(
        fmt::format("model {} contains characters that cannot be written into an agent file", vyr::quoted(model)));
  }
}

std::optional<std::string> seed_key(const Environment& env) {
  for (auto name : kSeedKeyNames) {
    if (auto value = env_var_trimmed(env, name)) return value;
  }
  return std::nullopt;
}

MemoryOption memory_option(const std::optional<args::MemoryScope>& scope) {
  if (!scope) return MemoryOption::Absent;
  return *scope == args::MemoryScope::Agent ? MemoryOption::Agent : MemoryOption::None;
}

Error destination_changed(const fs::path& destination) {
  return error_msg(
      fmt::format("destination {} changed while vyr created it; nothing was written", shown_path(destination)));
}

// The user `uid` as a message names them: their login name and number, or the number alone.
std::string shown_user(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::string buffer(16384, '\0');
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name) {
    return fmt::format("{} (uid {})", escape_control_chars(found->pw_name), uid);
  }
  return fmt::format("uid {}", uid);
}

// What a directory this run has just made, open as `fd`, turned out to be. It must hold no entry
// but "." and ".." (listed through the descriptor), and be this user's or else the owner's of the
// folder it was made in (open as `parent`): sshfs, vfat or exfat mounted with uid=, FUSE and
// network file systems show one owner for every entry, or the parent's, and that owner could
// exchange anything in the parent anyway. Fills `st`. Throws an io_error (no context phrase) when
// it cannot be looked at.
enum class MadeDirectory { Fresh, NotADirectory, HoldsEntries, OtherOwner };
MadeDirectory check_made_directory(int parent, int fd, struct stat& st) {
  if (::fstat(fd, &st) != 0) throw io_error(errno);
  if (!S_ISDIR(st.st_mode)) return MadeDirectory::NotADirectory;
  if (st.st_uid != ::geteuid()) {
    struct stat holder {};
    if (::fstat(parent, &holder) != 0) throw io_error(errno);
    if (st.st_uid != holder.st_uid) return MadeDirectory::OtherOwner;
  }
  bool empty = true;
  if (int e = list_directory_at(fd, [&](const ListedEntry&) { empty = false; })) throw io_error(e);
  return empty ? MadeDirectory::Fresh : MadeDirectory::HoldsEntries;
}

// Makes the destination's missing parents, then the destination itself with one mkdir that fails
// when anything is already there: a directory that appeared since the name was checked (while
// init waited for instructions on standard input, or behind a name such as missing/../existing)
// is refused, never filled. Each directory is reached from its parent's descriptor, and one this
// run made is used only when, opened without following a link, it is still empty and its owner is
// one the run can have given it (check_made_directory): a folder exchanged in at its path between
// the mkdir and the open is refused and never written into. Returns the new directory; the
// scaffold is written only through it.
UniqueFd create_destination(const fs::path& destination, const InitServices& s) {
  // "app/" and "app/." name the directory app itself.
  fs::path target = destination;
  while (target.has_relative_path() && (target.filename().empty() || target.filename() == ".")) {
    target = target.parent_path();
  }
  // The directories this run made go again on failure, so that a refused `init` leaves nothing
  // behind; each only while its path still leads to the same directory, and only when empty.
  struct Made {
    fs::path path;
    dev_t dev;
    ino_t ino;
  };
  std::vector<Made> made;
  auto undo = [&] {
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
      struct stat st {};
      if (::lstat(it->path.c_str(), &st) == 0 && st.st_dev == it->dev && st.st_ino == it->ino) {
        ::rmdir(it->path.c_str());
      }
    }
  };
  auto fail = [&](int err) {
    undo();
    if (err == EEXIST) return destination_exists(destination);
    return io_error(err).context(fmt::format("failed to create project directory {}", shown_path(destination)));
  };
  // Opens `name`, which this run has just made in `parent`, as long as it is still that directory.
  auto open_made = [&](int parent, const fs::path& name, const fs::path& path, int access) {
    if (s.after_make_directory) s.after_make_directory(path);
    UniqueFd dir(::openat(parent, name.c_str(), access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Gone, or a link or a file put in its place.
    if (!dir && (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)) {
      undo();
      throw destination_changed(destination);
    }
    if (!dir) throw fail(errno);
    struct stat st {};
    MadeDirectory found = MadeDirectory::Fresh;
    try {
      found = check_made_directory(parent, dir.get(), st);
    } catch (const Error& e) {
      undo();
      throw Error(e).context(fmt::format("failed to create project directory {}", shown_path(destination)));
    }
    if (found != MadeDirectory::Fresh) {
      // The directory refused goes too while its name still leads to it and it is empty (rmdir
      // removes nothing else), then the parents this run made.
      struct stat at_name {};
      if (found != MadeDirectory::NotADirectory &&
          ::fstatat(parent, name.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) == 0 && at_name.st_dev == st.st_dev &&
          at_name.st_ino == st.st_ino) {
        ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
      }
      undo();
      if (found == MadeDirectory::OtherOwner) {
        throw error_msg(fmt::format(
            "destination {} changed while vyr created it: {} belongs to {}, neither this user nor the owner of the "
            "folder it was made in; nothing was written",
            shown_path(destination), shown_path(path), shown_user(st.st_uid)));
      }
      throw destination_changed(destination);
    }
    made.push_back({path, st.st_dev, st.st_ino});
    return dir;
  };

  const fs::path start = target.has_root_directory() ? target.root_path() : fs::path(".");
  UniqueFd dir(::open(start.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) throw fail(errno);
  fs::path prefix = target.root_path();
  for (const auto& part : target.relative_path().parent_path()) {
    if (part.empty()) continue;
    prefix /= part;
    if (::mkdirat(dir.get(), part.c_str(), 0777) == 0) {
      dir = open_made(dir.get(), part, prefix, O_PATH);
      continue;
    }
    if (errno != EEXIST) throw fail(errno);
    // A directory that was there already is the user's own, which may be reached through a link.
    UniqueFd next(::openat(dir.get(), part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!next) throw fail(errno);
    dir = std::move(next);
  }
  if (::mkdirat(dir.get(), target.filename().c_str(), 0777) != 0) throw fail(errno);
  return open_made(dir.get(), target.filename(), target, O_RDONLY);
}

// Creates `name` in `dir` with `bytes`, never over an existing entry or through a link; a file
// that could not be written whole is removed again. Returns 0 or the errno that failed.
int write_new_file(int dir, const std::string& name, std::string_view bytes, unsigned mode) {
  UniqueFd file(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         static_cast<mode_t>(mode)));
  if (!file) return errno;
  int err = write_all(file.get(), bytes);
  if (err == 0 && ::close(file.release()) != 0) err = errno;
  if (err != 0) {
    file.reset();
    ::unlinkat(dir, name.c_str(), 0);
  }
  return err;
}

void write_scaffold(int destination_fd, const fs::path& destination, const std::vector<ScaffoldFile>& files,
                    const InitServices& s) {
  for (const auto& file : files) {
    const fs::path relative(file.path);
    if (s.before_write) s.before_write(relative);
    const UniqueFd parent = make_directory_chain(destination_fd, destination, relative.parent_path());
    // .env may hold the seeded key: it is private from its first byte.
    const unsigned mode = file.path == ".env" ? 0600 : 0666;
    if (int err = write_new_file(parent.get(), relative.filename().string(), file.content, mode); err != 0) {
      throw io_error(err).context(fmt::format("failed to write {}", shown_path(destination / relative)));
    }
  }
}

std::vector<std::string> run_lines(const std::string& cd_line, ScaffoldLanguage language, std::string_view last) {
  return {cd_line, install_command(language), std::string(last)};
}

cli_output::OutputItem deploy_item(const std::string& cd_line, ScaffoldLanguage language) {
  return cli_output::OutputItem::lines_item("Deploy when ready", run_lines(cd_line, language, "vyr deploy"));
}

// The `cd` hint of the summaries: the destination as the user gave it, quoted for a shell, and
// behind "./" when it begins with "-", which cd would read as an option.
std::string cd_hint(const Destination& destination) {
  const std::string& given = destination.given;
  return "cd " + shown_shell_word(given.starts_with('-') ? "./" + given : given);
}

void show_full_summary(const Terminal& terminal, const std::string& cd_line, ScaffoldLanguage language) {
  cli_output::show_output_sequence_tight(
      terminal, {
                    cli_output::output_item_from_text("Get started", "Docs: " + quickstart_docs_url(language)),
                    cli_output::OutputItem::lines_item("Run locally", run_lines(cd_line, language, "vyr dev")),
                    cli_output::output_item_boxed("Use a coding agent to build your agent. Give it this prompt:",
                                                  onboarding_prompt()),
                    deploy_item(cd_line, language),
                });
}

void show_short_summary(const Terminal& terminal, const std::string& cd_line, ScaffoldLanguage language) {
  cli_output::show_output_sequence_tight(terminal, {deploy_item(cd_line, language)});
}

// A dark grey line, written on its own to standard error.
void write_grey(const Terminal& terminal, const std::string& text, std::string_view failure) {
  try {
    cli_output::write_stderr(terminal, cli_output::kDarkGrey.paint(text, terminal.stderr_colour()) + "\n");
  } catch (const Error& e) {
    throw Error(e).context(std::string(failure));
  }
}

}  // namespace

Outcome run_init(const args::InitArgs& args, const InitServices& s) {
  const Installation installation = detect_installation(s.env);
  const ScaffoldLanguage language =
      installation.channel == InstallChannel::Pypi ? ScaffoldLanguage::Python : ScaffoldLanguage::TypeScript;
  const std::string runtime = runtime_version(s.env);

  std::optional<Destination> destination;
  if (args.name) destination = resolve_destination(*args.name, s.cwd);

  if (!s.terminal.can_prompt_full()) {
    if (args.coding_agent) {
      throw categorized_error(ErrorCategory::UserInput,
                              "coding-agent handoff requires a terminal; omit `-i` to disable it");
    }
    if (!args.name) {
      throw categorized_error(ErrorCategory::UserInput,
                              "project name is required without a terminal; run `vyr init <name>` instead");
    }
  }

  std::optional<std::string> instructions;
  if (destination) {
    instructions = read_instructions(args, s);
    cli_output::show_wordmark(s.terminal, runtime);
  } else {
    cli_output::show_wordmark(s.terminal, runtime);
    destination = resolve_destination(ask_agent_name(s), s.cwd);
    instructions = read_instructions(args, s);
  }

  const auto key = seed_key(s.env);
  if (key) cli_output::log_info(s.terminal, "Found a Quillmere API key in your environment, seeding .env with it.");

  std::string model(args.model ? trim_ascii(*args.model) : std::string_view{});
  if (model.empty()) model = kDefaultModel;
  check_model(model);

  std::vector<args::ChannelKind> channels;
  for (auto kind : args.channels) {
    if (std::find(channels.begin(), channels.end(), kind) == channels.end()) channels.push_back(kind);
  }

  ScaffoldInputs inputs;
  inputs.language = language;
  inputs.agent_name = destination->name;
  inputs.directory_name = destination->name;
  inputs.model = model;
  inputs.instructions = instructions;
  inputs.memory = memory_option(args.memory);
  inputs.sandbox = !args.no_sandbox;
  inputs.slack_channel = std::find(channels.begin(), channels.end(), args::ChannelKind::Slack) != channels.end();
  inputs.github_channel = std::find(channels.begin(), channels.end(), args::ChannelKind::Github) != channels.end();
  inputs.seed_key = key;
  inputs.runtime_packages = compile::runtime_package_versions(runtime);

  const UniqueFd destination_fd = create_destination(destination->path, s);
  write_scaffold(destination_fd.get(), destination->path, scaffold_files(inputs), s);
  // The starters go through the same descriptor: a directory exchanged in at the destination's
  // path meanwhile is never written into.
  const auto project_language =
      language == ScaffoldLanguage::Python ? compile::ProjectLanguage::Python : compile::ProjectLanguage::TypeScript;
  for (auto kind : channels) {
    if (s.before_write) s.before_write(channel_starter_path(kind, project_language));
    write_channel_starter(destination_fd.get(), destination->path, project_language, kind);
  }

  const auto directory_name = last_component(destination->path);
  if (!directory_name) throw error_msg("created project path has no directory name");
  const auto& bar = cli_output::RenderTarget::stderr_of(s.terminal).glyphs().bar;
  write_grey(s.terminal, fmt::format("{}  Created {}/\n{}", bar, *directory_name, bar),
             "failed to report the created agent");

  if (!args.coding_agent) {
    show_full_summary(s.terminal, cd_hint(*destination), language);
    return Outcome::success();
  }

  HandoffServices handoff{s.terminal, s.env, s.prompter, s.agent_poll_interval};
  switch (run_handoff(handoff, destination->path, onboarding_prompt(), HandoffCaller::Init)) {
    case HandoffOutcome::AgentRan:
    case HandoffOutcome::RestartNeeded:
      break;
    case HandoffOutcome::RawPromptShown:
      write_grey(s.terminal, std::string(bar), "failed to continue the coding-agent handoff");
      show_short_summary(s.terminal, cd_hint(*destination), language);
      break;
    case HandoffOutcome::Skipped:
    case HandoffOutcome::Exited:
      show_short_summary(s.terminal, cd_hint(*destination), language);
      break;
  }
  return Outcome::success();
}

}  // namespace vyr::init
