// `vyr connections` as a user runs it, against a fake Sealwick behind a self-hosted endpoint.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <thread>
#include <tuple>

#include "env.hpp"
#include "support/fake_sealwick.hpp"
#include "support/pty_driver.hpp"
#include "support/run_vyr.hpp"
#include "support/temp_dir.hpp"

namespace vyr::test {
namespace {

namespace fs = std::filesystem;

// Result of a run with a closed stdout. status is the exit code, or 128 plus the signal number
// when a signal ended the process, and stays -1 until the wait. err is everything the child wrote
// to standard error.
struct Exit {
  int status = -1;
  std::string err;
};

// Runs vyr with its standard output on a pipe whose reader is already gone, as in
// `vyr ... | head -0`, with SIGPIPE at its default as a shell leaves it.
Exit run_with_closed_stdout(const std::vector<std::string>& args, const std::map<std::string, std::string>& vars) {
  // argv[0] is the vyr binary's path, which execve also uses as the program to run; the caller's
  // arguments follow it.
  std::vector<std::string> argv_text{vyr_binary().string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // The child gets only this fixed environment plus the caller's vars, not the test process's own
  // environment.
  std::vector<std::string> env_text{"PATH=/usr/bin:/bin", "VYR_TELEMETRY_DISABLED=1", "HOME=/nonexistent"};
  for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
  // These pointers point into the strings held by argv_text and env_text, so those vectors must
  // stay unchanged and alive until execve.
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  for (auto& e : env_text) envp.push_back(e.data());
  // execve needs both arrays to end in a null pointer.
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
  // return void, and this one returns Exit.
  int out[2], err[2];
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  ::close(out[0]);
  // The read end of the stdout pipe is already closed at this point, so no process holds a reader:
  // the child's first write to standard output fails with EPIPE and, with SIGPIPE at its default,
  // the signal ends the child.
  pid_t pid = ::fork();
  // Resets SIGPIPE to its default in the child. An ignored signal stays ignored across execve, and
  // the FIFO test sets SIGPIPE to ignored in this process, so without the reset vyr would see
  // EPIPE errors instead of being killed by the signal.
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // Standard input comes from /dev/null, so vyr never waits on the test's own terminal or input.
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // Only stderr is drained. The parent closes its copy of the write end before this, so the read
  // loop reaches end of file once the child exits.
  Exit exit;
  char buf[4096];
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) exit.err.append(buf, static_cast<std::size_t>(n));
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by SIGPIPE reports 128 + 13 = 141 here, so an expected 0 shows that vyr exited
  // on its own rather than dying from the signal.
  exit.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exit;
}

// Each test gets a new fake server, a FakeSealwick mounted under the "/api" prefix, and a
// temporary folder. sealwick takes a reference to server, so server must be declared before it.
struct ConnectionsCommand : ::testing::Test {
  FakeServer server;
  FakeSealwick sealwick{server, "/api"};
  TempDir tmp;

  // Endpoint, API key and workspace ID pointing at this test's fake server; most commands below
  // run with these.
  std::map<std::string, std::string> platform_env() const {
    return {{"QUILLMERE_ENDPOINT", server.base_url()},
            {"QUILLMERE_API_KEY", "key-1"},
            {"QUILLMERE_WORKSPACE_ID", "ws-1"}};
  }
  // Runs vyr in the temporary folder with the platform environment. A nullopt stdin_data leaves
  // standard input to run_vyr's default.
  VyrResult vyr(std::vector<std::string> args, std::optional<std::string> stdin_data = std::nullopt) {
    VyrRun run;
    run.args = std::move(args);
    run.cwd = tmp.path();
    for (const auto& [k, v] : platform_env()) run.env[k] = v;
    run.stdin_data = std::move(stdin_data);
    return run_vyr(run);
  }
};

// Runs with no endpoint, key or workspace at all, so listing the catalog must need none of them.
TEST_F(ConnectionsCommand, CatalogNeedsNoWorkspace) {
  VyrRun run;
  run.args = {"connections", "catalog"};
  run.cwd = tmp.path();
  auto text = run_vyr(run);
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_TRUE(text.out.starts_with("SERVICE      NAME          DEFAULT SCOPES")) << text.out;
  EXPECT_NE(text.out.find("\nnotion-api   Notion API    \xE2\x80\x94 "), std::string::npos);
  EXPECT_EQ(text.err, "");

  // The singular "connection" is accepted too, and the --json output parses to 24 entries.
  run.args = {"connection", "catalog", "--json"};
  auto json = run_vyr(run);
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(Json::parse(json.out).size(), 24u);

  // A reader that stops early (`| head -1`) is no failure.
  Exit closed = run_with_closed_stdout({"connections", "catalog", "--json"}, {});
  // A reader that closed early must end the run with status 0 and an empty stderr, not with 141
  // from SIGPIPE.
  EXPECT_EQ(closed.status, 0);
  EXPECT_EQ(closed.err, "");
}

// Queued replies are consumed in order. The first list takes two pages, because the first page
// carries the cursor "next"; each later command that lists takes one of the remaining replies.
TEST_F(ConnectionsCommand, ListGetAndDelete) {
  Json oauth = connection_json(kConnectionB, "github", "oauth2");
  sealwick.connections()
      .reply(sealwick_page({connection_json(kConnectionA, "crm", "secret")}, "next"))
      .reply(sealwick_page({oauth}))
      .reply(sealwick_page({connection_json(kConnectionA, "crm", "secret"), oauth}))
      .reply(sealwick_page({connection_json(kConnectionA, "crm", "secret")}))
      .reply(sealwick_page({connection_json(kConnectionA, "crm", "secret")}))
      .reply(sealwick_page({connection_json(kConnectionA, "crm", "secret")}));
  // A single DELETE for crm, answered with 204 and no body.
  sealwick.connection("DELETE", kConnectionA).reply(Answer::empty(204));

  auto list = vyr({"connections", "list"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out,
            "SLUG    KIND    APP  CREATED               UPDATED\n"
            "crm     secret  \xE2\x80\x94    2025-01-02T03:04:05Z  2025-01-03T03:04:05Z\n"
            "github  oauth2  \xE2\x80\x94    2025-01-02T03:04:05Z  2025-01-03T03:04:05Z\n");
  // The second page request carried the page size and the cursor returned by the first page.
  EXPECT_EQ(sealwick.requests_to("GET", "/v1/sealwick/connections")[1].query, "page_size=100&cursor=next");

  auto get = vyr({"connections", "get", "github", "--json"});
  EXPECT_EQ(get.status, 0) << get.err;
  // get --json prints an array; its first element is the github connection selected by slug.
  EXPECT_EQ(Json::parse(get.out)[0]["kind"], "oauth2");

  // Without a terminal, nothing is deleted without --yes.
  auto refused = vyr({"connections", "delete", "crm"});
  // run_vyr gives no terminal, so with no --yes the delete is refused with exit 1.
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "error: Refusing to delete 'crm' without confirmation. Re-run with --yes.\n");

  auto deleted = vyr({"connections", "delete", "crm", "--yes"});
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  // Progress text goes to stderr, so stdout stays empty and can be piped.
  EXPECT_NE(deleted.err.find("Connection deleted"), std::string::npos);
  EXPECT_EQ(deleted.out, "");

  // Listing with a closed stdout, using the same platform variables.
  auto listing_closed = run_with_closed_stdout({"connections", "list"}, platform_env());
  EXPECT_EQ(listing_closed.status, 0);
  EXPECT_EQ(listing_closed.err, "");
}

// In a user namespace (a rootless container), a key pasted at the prompt where the project's
// .env has a group the namespace cannot map serves the command: it is not stored, the file stays
// exactly as it was, and one line says why.
TEST_F(ConnectionsCommand, InAUserNamespaceAPastedKeyServesTheListWithoutTouchingTheEnv) {
  // Only root can give the .env a group it does not belong to. The test is skipped, not failed,
  // where root or unshare is not available.
  if (::geteuid() != 0) GTEST_SKIP() << "only root gives a file to another group";
  if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "no unshare here";
  sealwick.connections().reply(sealwick_page({connection_json(kConnectionA, "crm", "secret")}));
  // The key lines in the .env are empty, so vyr has no key and asks for one at the prompt.
  const fs::path project = tmp / "project";
  const fs::path env_file = project / ".env";
  const std::string text = "QUILLMERE_ENDPOINT=" + server.base_url() +
                           "\nQUILLMERE_WORKSPACE_ID=ws-1\nQUILLMERE_API_KEY=\nQUILLMERE_GATEWAY_API_KEY=\n";
  write_text(env_file, text);
  // A uid of -1 leaves the owner unchanged and sets only the group, 3000, which the namespace made
  // by --map-root-user does not map.
  ASSERT_EQ(::chown(env_file.c_str(), static_cast<uid_t>(-1), 3000), 0);
  ASSERT_EQ(::chmod(env_file.c_str(), 0640), 0);
  // This snapshot is compared after the run, so an atomic replace, which gives a new inode, would
  // be caught.
  struct stat before {};
  ASSERT_EQ(::lstat(env_file.c_str(), &before), 0);

  // unshare -U --map-root-user runs vyr as root inside a new user namespace. The session gives vyr
  // a terminal so it shows the key prompt. The state folder is kept in the temporary folder.
  PtySession session({.program = "/usr/bin/unshare",
                      .args = {"-U", "--map-root-user", vyr_binary().string(), "connections", "list"},
                      .cwd = project,
                      .env = {{"VYR_STATE_DIR", (tmp / "state").string()}, {"QUILLMERE_API_KEY", std::nullopt}},
                      .cols = 200});
  // When no prompt appears, unshare's own error message means this host cannot make a user
  // namespace, so the test is skipped; any other output is a failure.
  if (!session.wait_for_screen("Quillmere API key (or Enter to authorize)")) {
    if (session.output().find("unshare:") != std::string::npos) GTEST_SKIP() << "no user namespace can be made here";
    FAIL() << session.output();
  }
  session.type("pasted-ns-key");
  session.press(PtyKey::Enter);
  EXPECT_EQ(session.wait_exit(), 0) << session.output();
  const std::string screen = session.output();
  EXPECT_NE(screen.find("crm"), std::string::npos) << screen;
  EXPECT_NE(screen.find("The pasted QUILLMERE_API_KEY was not stored in"), std::string::npos) << screen;
  EXPECT_NE(screen.find("its group shows as the overflow id 65534 in this user namespace"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Saved QUILLMERE_API_KEY"), std::string::npos) << screen;
  // Exactly one listing request was made, and it carried the pasted key even though the key was
  // not saved.
  auto listed = sealwick.requests_to("GET", "/v1/sealwick/connections");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].header("X-Api-Key"), "pasted-ns-key");

  // Content, inode, owner, group and mode are all unchanged.
  EXPECT_EQ(read_text(env_file), text);
  struct stat after {};
  ASSERT_EQ(::lstat(env_file.c_str(), &after), 0);
  EXPECT_EQ(std::tuple(after.st_ino, after.st_uid, after.st_gid, after.st_mode),
            std::tuple(before.st_ino, before.st_uid, before.st_gid, before.st_mode));
  std::vector<std::string> names;
  // The project folder holds only the .env, so no temporary copy was left behind.
  for (const auto& entry : fs::directory_iterator(project)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{".env"});
}

// A key pasted at the prompt is stored in the project's .env only where a new copy made by this
// user keeps exactly its owner, group and mode: in the usual rootless map, or outside any namespace
// for a teammate's file or a group not the user's, the key serves the list, the file stays exactly
// as it was, and one line names the true cause. Where a copy keeps everything, the key is stored,
// and the file keeps its owner, group and mode.
TEST_F(ConnectionsCommand, APastedKeyIsStoredOnlyWhereANewCopyKeepsTheEnvsOwnerAndGroup) {
  // Root is needed to hand files to users 1000 and 2000 and to run vyr as user 1000.
  if (::geteuid() != 0) GTEST_SKIP() << "only root gives files to other users and becomes them";
  // One row per situation. owner, group and mode are applied to the .env, and why is the reason
  // expected after "./.env: " in the message.
  struct Case {
    const char* name;
    std::vector<std::string> runner;  // what runs vyr; none runs it as root
    uid_t owner;
    gid_t group;
    unsigned mode;
    const char* why;  // "" where the key is stored
  };
  // User 1000 either also belongs to the team group 3000 or belongs to group 1000 alone.
  const std::string user_in_team = "--groups=1000,3000", user_alone = "--groups=1000";
  // Prefix that runs the following command under setpriv with real and effective uid and gid 1000
  // and the given supplementary groups.
  auto as_user = [](const std::string& groups) {
    return std::vector<std::string>{"/usr/bin/setpriv", "--reuid=1000", "--regid=1000", groups, "--"};
  };
  // Traced: owner 2000 is refused because user 1000 cannot give a new copy that owner; group 3000
  // without membership is refused; group 3000 with membership is stored; root can give a copy any
  // owner, so the teammate's file is stored.
  const Case cases[] = {
      {"rootless: the user's file with the team's group",
       {rootless_map_binary().string(), "--groups", "3000"}, 0, 3000, 0640,
       "its group shows as the overflow id 65534 in this user namespace, so a new copy could not keep it"},
      {"outside: a teammate's file", as_user(user_in_team), 2000, 3000, 0660,
       "its owner is another user (2000), so a new copy made by this user could not keep it"},
      {"outside: the user's file with a group not the user's", as_user(user_alone), 1000, 3000, 0640,
       "its group (3000) is not one of this user's groups, so a new copy made by this user could not keep it"},
      {"outside: the user's file with the team's group", as_user(user_in_team), 1000, 3000, 0640, ""},
      {"root: a teammate's file", {}, 2000, 3000, 0660, ""},
  };
  // Checked after the cases are built. Every row but the last runs through setpriv or a rootless
  // map helper.
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv here";
  // Lets the unprivileged user 1000 reach the project and home folders created below the temporary
  // folder.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  // row numbers the cases from 1. It keeps the keys and folders apart and is the expected count of
  // listing requests, because every case uses the fixture's one server.
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sealwick.connections().reply(sealwick_page({connection_json(kConnectionA, "crm", "secret")}));
    const std::string key = "pasted-key-" + std::to_string(++row);
    const fs::path project = tmp / ("project-" + std::to_string(row));
    const fs::path home = tmp / ("home-" + std::to_string(row));
    const fs::path env_file = project / ".env";
    const std::string text = "QUILLMERE_ENDPOINT=" + server.base_url() +
                             "\nQUILLMERE_WORKSPACE_ID=ws-1\nQUILLMERE_API_KEY=\nQUILLMERE_GATEWAY_API_KEY=\n";
    write_text(env_file, text);
    fs::create_directories(home);
    // Runs under setpriv belong to user 1000; the rootless and root rows use 0.
    const uid_t user = c.runner.empty() || c.runner[0] != "/usr/bin/setpriv" ? 0 : 1000;
    // The runner owns its project and home folders, so a refusal can come only from the .env's own
    // owner, group and mode.
    for (const auto& path : {project, home}) ASSERT_EQ(::chown(path.c_str(), user, user), 0);
    ASSERT_EQ(::chown(env_file.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(env_file.c_str(), c.mode), 0);
    struct stat before {};
    ASSERT_EQ(::lstat(env_file.c_str(), &before), 0);

    // Each case gets its own HOME and state folder, so one case's run cannot affect another's.
    PtyCommand command{.program = vyr_binary(),
                       .args = {"connections", "list"},
                       .cwd = project,
                       .env = {{"VYR_STATE_DIR", (home / "state").string()},
                               {"HOME", home.string()},
                               {"QUILLMERE_API_KEY", std::nullopt}},
                       .cols = 200};
    // With a runner, vyr's path and arguments are appended to the runner's own command line.
    if (!c.runner.empty()) {
      command.program = c.runner[0];
      command.args.assign(c.runner.begin() + 1, c.runner.end());
      command.args.insert(command.args.end(), {vyr_binary().string(), "connections", "list"});
    }
    PtySession session(command);
    if (!session.wait_for_screen("Quillmere API key (or Enter to authorize)")) {
      // The rootless helper reports its unshare failure with this prefix, which means no user
      // namespace can be made here.
      if (session.output().find("vyr_test_rootless_map: unshare") != std::string::npos) {
        GTEST_SKIP() << "no user namespace can be made here";
      }
      FAIL() << session.output();
    }
    session.type(key);
    session.press(PtyKey::Enter);
    EXPECT_EQ(session.wait_exit(), 0) << session.output();
    const std::string screen = session.output();
    EXPECT_NE(screen.find("crm"), std::string::npos) << screen;
    auto listed = sealwick.requests_to("GET", "/v1/sealwick/connections");
    // Each case adds exactly one listing request to the shared server, and the newest one carried
    // this case's pasted key.
    ASSERT_EQ(listed.size(), static_cast<std::size_t>(row));
    EXPECT_EQ(listed.back().header("X-Api-Key"), key);
    // Neither storing the key nor declining to store it is reported as an error.
    EXPECT_EQ(screen.find("error:"), std::string::npos) << screen;

    struct stat after {};
    ASSERT_EQ(::lstat(env_file.c_str(), &after), 0);
    // Owner, group and mode must hold in every row. The inode is compared only where nothing was
    // stored, because storing may put a new copy in place.
    EXPECT_EQ(std::tuple(after.st_uid, after.st_gid, after.st_mode),
              std::tuple(before.st_uid, before.st_gid, before.st_mode));
    // An empty why marks the rows where the key is written to the .env.
    if (*c.why == '\0') {
      EXPECT_NE(screen.find("Saved QUILLMERE_API_KEY to ./.env"), std::string::npos) << screen;
      EXPECT_EQ(load_dotenv(env_file).at("QUILLMERE_API_KEY"), key);
    } else {
      // The project is the working folder, which vyr names as ".".
      const std::string line = std::string("The pasted QUILLMERE_API_KEY was not stored in ./.env: ") + c.why +
                               "; it is used for this run only";
      EXPECT_NE(screen.find(line), std::string::npos) << screen;
      EXPECT_EQ(screen.find("Saved QUILLMERE_API_KEY"), std::string::npos) << screen;
      EXPECT_EQ(read_text(env_file), text);
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
    // Whether or not the key was stored, no temporary file may be left in the project.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(project)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{".env"});
  }
}

// A 200 KB answer whose first member nests 100,000 arrays, with more members after it:
// refused while it is read, where building it ran out of stack.
const std::string kDeepAnswer =
    R"({"items":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"next_cursor":null})";
// Shared by the list, get and create tests. The 100,000 levels go far past the 512-level limit
// named in the message.
const std::string kDeepAnswerError =
    "error: failed to decode response from /v1/sealwick/connections: arrays and objects nested more than 512 levels "
    "deep\n";

// Two replies, one for list and one for get; both commands must stop with the same single decode
// error.
TEST_F(ConnectionsCommand, ADeeplyNestedAnswerIsADecodeError) {
  sealwick.connections().reply(Answer::json(200, kDeepAnswer)).reply(Answer::json(200, kDeepAnswer));
  for (const auto& args : std::vector<std::vector<std::string>>{{"connections", "list"}, {"connections", "get", "crm"}}) {
    auto r = vyr(args);
    EXPECT_EQ(r.status, 1) << args.back();
    EXPECT_EQ(r.err, kDeepAnswerError);
  }
}

// An endpoint is requested at the host it names, even one with an "_" or an empty port: an "@"
// in its path never sends the key to the host after it.
TEST_F(ConnectionsCommand, AnAtSignInTheEndpointsPathNamesNoOtherHost) {
  // The fake server's host and port without the scheme, which is the text placed after the "@".
  const std::string fake = server.base_url().substr(std::string("http://").size());
  // Neither host gets an answer, so status 1 is expected. Had the part after the "@" been taken as
  // the host, the fake server would have received the request and the key.
  for (const std::string& endpoint : {"http://gw_1:1/@" + fake, "http://gw-1.invalid:/@" + fake}) {
    VyrRun run;
    run.args = {"connections", "list"};
    run.cwd = tmp.path();
    for (const auto& [k, v] : platform_env()) run.env[k] = v;
    run.env["QUILLMERE_ENDPOINT"] = endpoint;
    auto r = run_vyr(run);
    EXPECT_EQ(r.status, 1) << endpoint;
    EXPECT_EQ(r.err.find(fake), std::string::npos) << r.err;
    EXPECT_TRUE(server.requests().empty()) << endpoint;
  }
}

// The run has an endpoint and a key but no workspace, and the temporary folder holds no .env to
// supply one.
TEST_F(ConnectionsCommand, WorkspaceIsRequired) {
  VyrRun run;
  run.args = {"connections", "list"};
  run.cwd = tmp.path();
  run.env = {{"QUILLMERE_ENDPOINT", server.base_url()}, {"QUILLMERE_API_KEY", "key-1"}};
  auto r = run_vyr(run);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "error: A workspace ID is required for connection commands. Set QUILLMERE_WORKSPACE_ID in the environment "
            "or project .env, or pass --workspace-id.\n");
}

// Each case uses a new server, so one case's reply cannot answer another case's request.
TEST_F(ConnectionsCommand, ServerTextIsBoundedAndNeverShowsTheKey) {
  const std::string key = "qm-e2e-key-0123456789";
  struct Case {
    const char* name;
    Answer answer;
    std::string err;
  };
  // The key is replaced wherever it appears, in a JSON detail or in raw text. 5 << 20 gives
  // 5,242,880 characters, of which the error keeps only 512 followed by an ellipsis.
  const std::vector<Case> cases = {
      {"an echoed key", Answer::json(401, R"({"detail":"API key )" + key + R"( is revoked"})"),
       "error: API key [REDACTED] is revoked (HTTP 401)\n"},
      {"an echoed key in a body that is no JSON", Answer::text(502, "<p>upstream refused X-Api-Key: " + key + "</p>"),
       "error: <p>upstream refused X-Api-Key: [REDACTED]</p> (HTTP 502)\n"},
      {"a 5 MB detail", Answer::json(500, R"({"detail":")" + std::string(5 << 20, 'x') + R"("})"),
       "error: " + std::string(512, 'x') + "… (HTTP 500)\n"},
  };
  for (const auto& c : cases) {
    FakeServer s;
    FakeSealwick sw(s, "/api");
    sw.connections().reply(c.answer);
    VyrRun run;
    run.args = {"connections", "list"};
    run.cwd = tmp.path();
    run.env = {{"QUILLMERE_ENDPOINT", s.base_url()}, {"QUILLMERE_API_KEY", key}, {"QUILLMERE_WORKSPACE_ID", "ws-1"}};
    auto r = run_vyr(run);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
  }
}

// A value the user typed is quoted in the error with its line feed escaped: one error line only.
TEST_F(ConnectionsCommand, AQuotedArgumentCannotForgeASecondErrorLine) {
  // Any listing request gets an empty page, and the test passes even if no listing request is
  // made.
  sealwick.connections().optional().reply_always(sealwick_page({}));
  // A line feed followed by text shaped like a second error line.
  const std::string forged = "x\nerror: FAKE";
  // The value is tried as a slug, as the --oauth provider, as an --authorization-param, and as a
  // --scope.
  const std::vector<std::vector<std::string>> cases = {
      {"connections", "get", forged},
      {"connections", "delete", forged, "--yes"},
      {"connections", "create", "crm", "--oauth", forged},
      {"connections", "create", "crm", "--oauth", "slack", "--authorization-param", forged},
      {"connections", "create", "crm", "--oauth", "slack", "--scope", forged, "--allowed-scope", "chat:write"},
  };
  for (const auto& args : cases) {
    auto r = vyr(args);
    EXPECT_EQ(r.status, 1) << r.err;
    // The line feed shows as the four characters \x0a, so the forged text stays on the real
    // error's line.
    EXPECT_NE(r.err.find("x\\x0aerror: FAKE"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("\nerror: FAKE"), std::string::npos) << r.err;
  }
}

// `connections create` in a copy of a small TypeScript project whose deployment is listed.
struct CreateCommand : ConnectionsCommand {
  // The fixture project is copied here by the constructor, which runs after the base fixture has
  // made tmp.
  fs::path project = tmp / "project";
  // The bin-browser fixtures come first on PATH, and VYR_TEST_BROWSER_LOG names this file, which
  // the tests read to see what, if anything, was opened.
  fs::path browser_log = tmp / "browser.log";

  CreateCommand() {
    fs::copy(fixtures_dir() / "projects" / "ts-basic", project, fs::copy_options::recursive);
  }

  // Values are optional strings, so the same map serves both run_vyr and PtyCommand; the platform
  // variables are written last.
  std::map<std::string, std::optional<std::string>> env() const {
    std::map<std::string, std::optional<std::string>> vars = {
        {"VYR_INSTALL_CHANNEL", "npm"},
        {"VYR_BUNDLED_RUNTIME_PATH", (fixtures_dir() / "runtime-npm").string()},
        {"PATH", (fixtures_dir() / "bin-browser").string() + ":" + (fixtures_dir() / "bin").string() +
                     ":/usr/local/bin:/usr/bin:/bin"},
        {"VYR_TEST_NPM_LOG", (tmp / "npm.log").string()},
        {"VYR_TEST_BROWSER_LOG", browser_log.string()}};
    for (const auto& [k, v] : platform_env()) vars[k] = v;
    return vars;
  }
  // One deployment named ts-basic with id dep-1; the create tests expect dep-1 as owner_id.
  void deployment_listed() {
    server.on("GET", "/api-host/v2/deployments")
        .reply(Answer::json(200, R"({"resources":[{"name":"ts-basic","id":"dep-1","managed_cindral":true}]})"));
  }
  VyrResult create(std::vector<std::string> args, std::optional<std::string> stdin_data = std::nullopt) {
    VyrRun run;
    run.args = {"connections", "create"};
    run.args.insert(run.args.end(), args.begin(), args.end());
    run.cwd = project;
    run.env = env();
    run.stdin_data = std::move(stdin_data);
    return run_vyr(run);
  }
  // Same arguments and environment as create, but run under a 200-column terminal, so prompts and
  // the browser step appear.
  std::unique_ptr<PtySession> create_at_terminal(std::vector<std::string> args) const {
    PtyCommand command;
    command.program = vyr_binary();
    command.args = {"connections", "create"};
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.cwd = project;
    command.env = env();
    command.cols = 200;
    return std::make_unique<PtySession>(command);
  }
};

// The trailing line feed from stdin is not part of the value: the body carries "s3cret-value", and
// stderr never shows it.
TEST_F(CreateCommand, FixedSecretPipedOnStdin) {
  deployment_listed();
  sealwick.connections("POST").reply(Answer::json_of(201, connection_json(kConnectionA, "crm", "secret")));
  auto r = create({"crm"}, "s3cret-value\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Agent connection created"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Source: stdin"), std::string::npos);
  EXPECT_EQ(r.err.find("s3cret"), std::string::npos);
  EXPECT_EQ(sealwick.requests_to("POST", "/v1/sealwick/connections")[0].body,
            R"({"slug":"crm","display_name":"crm","credential":{"kind":"secret","owner_type":"agent",)"
            R"("owner_id":"dep-1","value":"s3cret-value"}})");
}

// The create answer is held to the same depth limit, with the same message.
TEST_F(CreateCommand, ADeeplyNestedAnswerIsADecodeError) {
  deployment_listed();
  sealwick.connections("POST").reply(Answer::json(201, kDeepAnswer));
  auto r = create({"crm"}, "s3cret-value\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kDeepAnswerError);
}

// 64 blocks of 65,536 bytes make 4 MiB on offer. vyr must fail after reading 1,048,577 bytes, one
// past the 1,048,576 limit, and send nothing.
TEST_F(CreateCommand, OversizedFifoIsReadNoFurtherThanTheLimit) {
  // A FIFO reports no size: the limit must hold while reading.
  const fs::path fifo = tmp / "secret.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::signal(SIGPIPE, SIG_IGN);
  std::size_t written = 0;
  // open blocks until vyr opens the FIFO for reading.
  std::thread writer([&] {
    int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    const std::string block(65536, 'a');
    for (int i = 0; i < 64; ++i) {
      ssize_t n = ::write(fd, block.data(), block.size());
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  auto r = create({"crm", "--secret-from-file", fifo.string()});
  // Joined only after vyr has exited, when its read end is closed.
  writer.join();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: " + fifo.string() +
                       " is over the 1048576 byte limit (1048577 bytes or more)\n");
  // Less than 4 MiB written shows that vyr stopped reading early rather than draining the FIFO.
  EXPECT_LT(written, std::size_t{4} << 20);
  EXPECT_TRUE(server.requests().empty());
}

// The typed value must reach the request body but never appear in the terminal output.
TEST_F(CreateCommand, MaskedPromptAtATerminal) {
  deployment_listed();
  sealwick.connections("POST").reply(Answer::json_of(201, connection_json(kConnectionA, "crm", "secret")));
  auto s = create_at_terminal({"crm"});
  ASSERT_TRUE(s->wait_for_screen("Secret value")) << s->screen();
  s->type("typed-value");
  s->press(PtyKey::Enter);
  EXPECT_EQ(s->wait_exit(), 0) << s->screen();
  EXPECT_NE(s->screen().find("Agent connection created"), std::string::npos) << s->screen();
  EXPECT_EQ(s->output().find("typed-value"), std::string::npos);
  EXPECT_NE(sealwick.requests_to("POST", "/v1/sealwick/connections")[0].body.find(R"("value":"typed-value")"),
            std::string::npos);
}

// statuses are the answers to successive session polls, in order; removed says whether the failed
// grant must delete the connection.
TEST_F(CreateCommand, AgentGrantEndings) {
  struct Case {
    std::vector<std::string> statuses;
    int status;
    std::string says;
    bool removed;
  };
  // A completed grant keeps the connection; failed and expired grants exit 1 and delete it.
  const Case cases[] = {
      {{"pending", "completed"}, 0, "Agent account connected", false},
      {{"failed"}, 1, "error: Agent account sign-in failed; try again.", true},
      {{"pending", "expired"}, 1, "error: Agent account sign-in expired; run the command again.", true},
  };
  for (const auto& c : cases) {
    FakeServer s;
    FakeSealwick sw(s, "/api");
    s.on("GET", "/api-host/v2/deployments")
        .reply(Answer::json(200, R"({"resources":[{"name":"ts-basic","id":"dep-1","managed_cindral":true}]})"));
    sw.connections("POST").reply(Answer::json_of(201, connection_json(kConnectionA, "notion", "oauth2")));
    sw.create_session().reply(session_answer(kSessionA, "pending", "https://sealwick.example/grant/1"));
    // One queued reply per poll, so the number of polls matches the length of statuses.
    for (const auto& status : c.statuses) sw.session(kSessionA).reply(session_answer(kSessionA, status));
    // The DELETE route is registered only in the cases where removal is expected.
    if (c.removed) sw.connection("DELETE", kConnectionA).reply(Answer::empty(204));
    VyrRun run;
    run.args = {"connections", "create", "notion", "--mcp", "https://mcp.notion.example/mcp", "--authorize"};
    run.cwd = project;
    run.env = env();
    run.env["QUILLMERE_ENDPOINT"] = s.base_url();
    // A status request answered "pending" at once makes the next one wait a second: 50 times faster.
    run.program = fast_clock_binary();
    auto r = run_vyr(run);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // Without a terminal the URL is shown and nothing is opened.
    EXPECT_NE(r.err.find("https://sealwick.example/grant/1"), std::string::npos);
    EXPECT_NE(r.err.find("Waiting for you to finish signing in..."), std::string::npos);
    // The grant session is owned by the listed deployment, dep-1.
    EXPECT_EQ(sw.requests_to("POST", "/v1/sealwick/oauth-authorization-sessions")[0].json()["owner_id"], "dep-1");
  }
  // No case has a terminal, so the browser opener never runs and its log is never created.
  EXPECT_FALSE(fs::exists(browser_log));
}

// The URL carries ESC and BEL control bytes and a line feed, and the status carries a line feed.
// Each must show as \x escapes, so no raw ESC or BEL reaches stderr and no forged line starts.
TEST_F(CreateCommand, TheGrantsServerTextsCannotDriveTheTerminalOrForgeALine) {
  deployment_listed();
  sealwick.connections("POST").reply(Answer::json_of(201, connection_json(kConnectionA, "notion", "oauth2")));
  sealwick.create_session().reply(session_answer(
      kSessionA, "pending", "https://sealwick.example/grant/1\x1b]8;;http://evil\x07\x1b[31m\nerror: FAKE"));
  sealwick.session(kSessionA).reply(session_answer(kSessionA, "odd\nerror: FAKE"));
  // An unknown status ends the grant with an error, and the connection is deleted.
  sealwick.connection("DELETE", kConnectionA).reply(Answer::empty(204));
  auto r = create({"notion", "--mcp", "https://mcp.notion.example/mcp", "--authorize"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("https://sealwick.example/grant/1\\x1b]8;;http://evil\\x07\\x1b[31m\\x0aerror: FAKE"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("error: Agent account sign-in returned an unexpected status: odd\\x0aerror: FAKE.\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("\nerror: FAKE"), std::string::npos) << r.err;
}

// Two runs, each consuming one deployment listing, one create and one session reply. The first
// session completes at once; the second is refused with a detail that echoes the client secret.
TEST_F(CreateCommand, ClientCredentialsGetTheirTokenAtOnce) {
  server.on("GET", "/api-host/v2/deployments")
      .reply(Answer::json(200, R"({"resources":[{"name":"ts-basic","id":"dep-1","managed_cindral":true}]})"))
      .reply(Answer::json(200, R"({"resources":[{"name":"ts-basic","id":"dep-1","managed_cindral":true}]})"));
  sealwick.connections("POST")
      .reply(Answer::json_of(201, connection_json(kConnectionA, "bot", "oauth2")))
      .reply(Answer::json_of(201, connection_json(kConnectionA, "bot", "oauth2")));
  sealwick.create_session()
      .reply(session_answer(kSessionA, "completed"))
      .reply(Answer::json(400, R"({"detail":"token endpoint said: invalid client cc-s3cret-value"})"));
  sealwick.connection("DELETE", kConnectionA).reply(Answer::empty(204));
  // The flags both runs share; each run appends its own.
  auto args = [](std::vector<std::string> more) {
    std::vector<std::string> all = {"bot", "--oauth", "slack", "--grant-type", "client_credentials", "--client-id",
                                    "cid", "--secret-from-env", "BOT_SECRET"};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // BOT_SECRET supplies the value read by --secret-from-env.
  auto run = [&](std::vector<std::string> more) {
    VyrRun r;
    r.args = {"connections", "create"};
    auto a = args(std::move(more));
    r.args.insert(r.args.end(), a.begin(), a.end());
    r.cwd = project;
    r.env = env();
    r.env["BOT_SECRET"] = "cc-s3cret-value";
    return run_vyr(r);
  };

  auto ok = run({"--scope", "chat:write", "--scope", "users:read"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.err.find("Agent OAuth connection created"), std::string::npos) << ok.err;
  EXPECT_NE(ok.err.find("Scopes: chat:write users:read"), std::string::npos);
  EXPECT_NE(ok.err.find("Grant type: client_credentials"), std::string::npos);
  Json provider = sealwick.requests_to("POST", "/v1/sealwick/connections")[0].json()["credential"]["provider"];
  // With only --scope given, the allowed scopes equal the default ones. client_credentials needs
  // no authorization URL.
  EXPECT_EQ(provider["allowed_scopes"], provider["default_scopes"]);
  EXPECT_EQ(provider["client_secret"], "cc-s3cret-value");
  EXPECT_FALSE(provider.contains("authorization_url"));

  // A refused grant removes the connection, and an answer that echoes the secret is not shown.
  auto refused = run({});
  EXPECT_EQ(refused.status, 1);
  // Here the whole response is withheld, not shown with the secret masked.
  EXPECT_EQ(refused.err, "error: the response was withheld because it echoed the value (HTTP 400)\n");
  // The refused grant led to exactly one DELETE.
  EXPECT_EQ(sealwick.requests_to("DELETE", std::string("/v1/sealwick/connections/") + kConnectionA).size(), 1u);
}

// In this authorize flow the echoed secret is masked in the shown detail instead, and no part of
// "s3cret" appears anywhere in stderr.
TEST_F(CreateCommand, AGrantThatEchoesTheClientSecretShowsItWithheld) {
  deployment_listed();
  sealwick.connections("POST").reply(Answer::json_of(201, connection_json(kConnectionA, "bot", "oauth2")));
  sealwick.create_session().reply(
      Answer::json(400, R"({"detail":"provider refused client cid with secret oauth-s3cret-value"})"));
  sealwick.connection("DELETE", kConnectionA).reply(Answer::empty(204));
  VyrRun run;
  run.args = {"connections", "create", "bot",        "--oauth",           "slack",     "--client-id",
              "cid",         "--secret-from-env", "BOT_SECRET", "--authorize"};
  run.cwd = project;
  run.env = env();
  run.env["BOT_SECRET"] = "oauth-s3cret-value";
  auto r = run_vyr(run);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("provider refused client cid with secret [REDACTED] (HTTP 400)"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
}

// The poll answers only after 30 seconds, so an exit within 5 seconds of Ctrl-C shows that vyr
// does not wait for it.
TEST_F(CreateCommand, CtrlCDuringTheGrantRemovesTheConnection) {
  deployment_listed();
  sealwick.connections("POST").reply(Answer::json_of(201, connection_json(kConnectionA, "notion", "oauth2")));
  sealwick.create_session().reply(session_answer(kSessionA, "pending", "https://sealwick.example/grant/1"));
  // The poll may or may not have reached the server when Ctrl-C comes.
  sealwick.session(kSessionA).optional().reply(session_answer(kSessionA, "completed").after(std::chrono::seconds(30)));
  sealwick.connection("DELETE", kConnectionA).reply(Answer::empty(204));
  auto s = create_at_terminal({"notion", "--mcp", "https://mcp.notion.example/mcp", "--authorize"});
  // Pressing Enter hands the verification URL to the browser opener, whose log is checked at the
  // end.
  ASSERT_TRUE(s->wait_for_screen("Press Enter to open your browser")) << s->screen();
  s->press(PtyKey::Enter);
  ASSERT_TRUE(s->wait_for_screen("Waiting for you to finish signing in...")) << s->screen();
  const auto pressed = std::chrono::steady_clock::now();
  s->press(PtyKey::CtrlC);
  auto status = s->wait_exit();
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(5));
  // A value here means the process did exit.
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(s->screen().find("Sign-in cancelled"), std::string::npos) << s->screen();
  // A cancelled sign-in is reported without an error line, yet the connection is still deleted.
  EXPECT_EQ(s->screen().find("error:"), std::string::npos) << s->screen();
  EXPECT_EQ(sealwick.requests_to("DELETE", std::string("/v1/sealwick/connections/") + kConnectionA).size(), 1u);
  // The verification page went to the one browser opener.
  std::ifstream log(browser_log);
  std::string opened((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(opened.find("https://sealwick.example/grant/1"), std::string::npos);
}

// Uses the emit-ts project and the source tree's managed runtime with a 120-second limit. SEALED
// supplies the value for --secret-from-env.
TEST_F(CreateCommand, TheProjectsDeclarationsDecideKindAndOwner) {
  // weather-api is a user-owned connection of one MCP server, crm an agent-owned one.
  fs::remove_all(project);
  fs::copy(fixtures_dir() / "projects" / "emit-ts", project, fs::copy_options::recursive);
  auto run = [&](std::vector<std::string> args) {
    VyrRun r;
    r.args = {"connections", "create"};
    r.args.insert(r.args.end(), args.begin(), args.end());
    r.cwd = project;
    r.env = env();
    r.env["VYR_BUNDLED_RUNTIME_PATH"] = (source_dir() / "managed-runtime" / "npm").string();
    r.env["HOME"] = tmp.path().string();
    r.env["SEALED"] = "v";
    r.timeout = std::chrono::seconds(120);
    return run_vyr(r);
  };

  // A slug alone: the MCP server the project names for it.
  sealwick.connections("POST").reply(Answer::json_of(201, connection_json(kConnectionA, "weather-api", "oauth2")));
  auto discovered = run({"weather-api"});
  EXPECT_EQ(discovered.status, 0) << discovered.err;
  EXPECT_NE(discovered.err.find("Automatically discovered and created MCP connection"), std::string::npos);
  // The provider is exactly the name and MCP server URL that the project declares for weather-api.
  EXPECT_EQ(sealwick.requests_to("POST", "/v1/sealwick/connections")[0].json()["credential"]["provider"].dump(),
            R"({"display_name":"weather-api","mcp_server_url":"https://mcp.example.com/weather"})");

  // weather-api is user-owned, so a fixed secret for it is refused.
  auto secret = run({"weather-api", "--secret-from-env", "SEALED"});
  EXPECT_EQ(secret.status, 1);
  EXPECT_EQ(secret.err, "error: Fixed secrets are agent-owned. Change the connector declaration to owner agent.\n");

  // crm is agent-owned, so an OAuth connection for it is refused.
  auto oauth = run({"crm", "--oauth", "github", "--client-id", "cid"});
  EXPECT_EQ(oauth.status, 1);
  EXPECT_EQ(oauth.err, "error: OAuth connections are user-owned. Change the connector declaration to owner user.\n");
}

}  // namespace
}  // namespace vyr::test
