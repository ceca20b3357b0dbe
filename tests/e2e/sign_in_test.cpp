// Sign-in as a user meets it: the key from .env, a cached key, a pasted key and the browser
// sign-in in a pseudo-terminal, against the fake platform (through the sign-in driver program).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "child.hpp"
#include "quillmere/credential_cache.hpp"
#include "support/fake_quillmere.hpp"
#include "support/pty_driver.hpp"
#include "support/run_vyr.hpp"
#include "support/temp_dir.hpp"

namespace vyr::test {
namespace {

namespace fq = test::quillmere;

// Each test gets a fresh fake server and temp dir; the project directory is created in SetUp, and
// the state directory that holds the caches is created only by the code under test or by the test
// itself.
struct SignInE2e : ::testing::Test {
  FakeServer server;
  TempDir dir;
  std::filesystem::path project = dir / "project";
  std::filesystem::path state = dir / "state";

  void SetUp() override { std::filesystem::create_directories(project); }

  // The fixture browser directory comes first on PATH and logs to the browser log file; the API
  // key variable gets no value, so the key must come from .env, the cache or sign-in.
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"VYR_STATE_DIR", state.string()},
            {"PATH", (fixtures_dir() / "bin-browser").string() + ":/usr/bin:/bin"},
            {"VYR_TEST_BROWSER_LOG", (dir / "browser.log").string()},
            {"QUILLMERE_API_KEY", std::nullopt}};
  }

  // Runs the driver with pipes instead of a terminal, HOME in the temp dir and a 30-second limit,
  // for cases where no prompt may appear.
  ChildResult run_piped() const {
    ChildCommand command;
    command.program = sign_in_driver_binary();
    command.args = {project.string(), server.base_url()};
    Environment e = Environment().with("HOME", dir.path().string());
    for (const auto& [k, v] : env()) e = e.with(k, v);
    command.env = e;
    command.timeout = std::chrono::seconds(30);
    return run_captured(command);
  }

  PtyCommand in_terminal() const { return in_terminal_at(server.base_url()); }

  // Takes the API base as a parameter so a test can hand in a base with user information; the
  // terminal is 120 columns wide.
  PtyCommand in_terminal_at(const std::string& api_base) const {
    PtyCommand command;
    command.program = sign_in_driver_binary();
    command.args = {project.string(), api_base};
    command.env = env();
    command.cols = 120;
    return command;
  }
};

TEST_F(SignInE2e, KeyFromDotenvOrCacheNeedsNoTerminal) {
  write_text(project / ".env", "QUILLMERE_API_KEY=from-dotenv\n");
  // A piped run with a key in .env needs no prompt and prints the key.
  auto from_dotenv = run_piped();
  EXPECT_EQ(from_dotenv.exit_code, 0) << from_dotenv.err;
  EXPECT_EQ(from_dotenv.out, "key: from-dotenv\n");

  std::filesystem::remove(project / ".env");
  auto none = run_piped();
  // With neither .env nor cache and no terminal, the driver fails with exit 1 instead of
  // prompting.
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.err, "error: No Quillmere API key found. Set QUILLMERE_API_KEY in the environment or in " +
                          (project / ".env").string() + ", or run interactively to sign in with your browser\n");

  // The cache entry is keyed by the server's base URL, so the next run finds it; the empty request
  // log shows none of the three runs contacted the server.
  vyr::quillmere::write_cached_keys(state / "cli-api-keys.json", {{server.base_url(), {"cached-key", 4102444800}}});
  auto cached = run_piped();
  EXPECT_EQ(cached.out, "key: cached-key\n");
  EXPECT_TRUE(server.requests().empty());
}

// The project's .env is a link to a file inside the project: the key goes into that file, which
// keeps its mode (and, for a run as root, its owner and group), and the link stays. A new .env
// would be private (0600) from its first byte.
TEST_F(SignInE2e, PastedKeyGoesIntoTheFileTheDotenvLinkLeadsTo) {
  write_text(project / "config/dev.env", "# project\nOTHER=1\n");
  ::chmod((project / "config/dev.env").c_str(), 0640);
  // Ownership is changed and checked only when running as root, since other users cannot chown to
  // foreign ids.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((project / "config/dev.env").c_str(), 12345, 23456), 0);
  }
  std::filesystem::create_symlink("config/dev.env", project / ".env");
  PtySession s(in_terminal());
  ASSERT_TRUE(s.wait_for_screen("Quillmere API key (or Enter to authorize)")) << s.screen();
  s.type("qm-pasted");
  // Nine bullets for the nine characters of "qm-pasted".
  ASSERT_TRUE(s.wait_for_screen("•••••••••")) << s.screen();
  s.press(PtyKey::Enter);
  ASSERT_EQ(s.wait_exit(), 0) << s.screen();
  EXPECT_NE(s.screen().find("key: qm-pasted"), std::string::npos);
  // The prompt showed bullets only: the key appears once, in the driver's own line.
  EXPECT_EQ(s.output().find("qm-pasted"), s.output().find("key: qm-pasted") + 5);
  // The key is appended after the existing lines of the link's target, with a trailing newline.
  EXPECT_EQ(read_text(project / "config/dev.env"), "# project\nOTHER=1\nQUILLMERE_API_KEY=qm-pasted\n");
  EXPECT_EQ(permission_bits(project / "config/dev.env"), 0640u);
  EXPECT_EQ(std::filesystem::read_symlink(project / ".env"), "config/dev.env");
  struct stat st {};
  ASSERT_EQ(::stat((project / "config/dev.env").c_str(), &st), 0);
  if (root) {
    EXPECT_EQ(std::pair(st.st_uid, st.st_gid), std::pair(uid_t{12345}, gid_t{23456}));
  }
}

TEST_F(SignInE2e, BrowserSignInWaitsThroughPendingAndSlowDown) {
  server.on("POST", fq::kDeviceCodePath).reply(fq::device_code({.expires_in = 600, .interval = 1}));
  // Pending and slow_down replies keep the driver polling; only the third token reply succeeds.
  server.on("POST", fq::kTokenPath)
      .reply(fq::oauth_error("authorization_pending"))
      .reply(fq::oauth_error("slow_down"))
      .reply(fq::token("access-1"));
  server.on("POST", fq::kPersonalAccessTokensPath).reply(fq::personal_access_token("minted-key"));
  PtySession s(in_terminal());
  ASSERT_TRUE(s.wait_for_screen("Quillmere API key (or Enter to authorize)")) << s.screen();
  s.press(PtyKey::Enter);
  ASSERT_EQ(s.wait_exit(), 0) << s.screen();
  const std::string screen = s.screen();
  EXPECT_NE(screen.find("Your code: WXYZ-1234"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Signed in to Quillmere"), std::string::npos) << screen;
  EXPECT_NE(screen.find("key: minted-key"), std::string::npos) << screen;
  // The fixture browser was started with the device URL carrying the shown code.
  EXPECT_EQ(read_text(dir / "browser.log"), "1\thttps://quillmere.test/device?code=WXYZ-1234\n");
  EXPECT_EQ(permission_bits(state), 0700u);
  EXPECT_EQ(permission_bits(state / "builder-tokens.json"), 0600u);
  EXPECT_EQ(permission_bits(state / "cli-api-keys.json"), 0600u);
  // A key from browser sign-in goes to the cache, not into the project's .env.
  EXPECT_FALSE(std::filesystem::exists(project / ".env"));

  // The next run takes the cached key without asking.
  auto again = run_piped();
  EXPECT_EQ(again.out, "key: minted-key\n");
  // Five requests: one device code, three token polls and one key; the cached run adds none.
  EXPECT_EQ(server.requests().size(), 5u);
}

// A user name and password in the API base are for the requests that go there: the sign-in
// names its resource without them, the caches are keyed without them, and a server that echoes
// them back is shown without them.
TEST_F(SignInE2e, TheUserInformationOfTheApiBaseStaysWithItsRequests) {
  // The host and port are the base URL without its scheme, so user information can be put in front
  // of them.
  const std::string host = server.base_url().substr(std::string("http://").size());
  const std::string with = "http://u:S3cr3tPw@" + host;
  // The second device-code reply is a 502 whose body echoes the user information and an
  // authorization header; only the second sign-in meets it.
  server.on("POST", fq::kDeviceCodePath)
      .reply(fq::device_code({.expires_in = 600, .interval = 1}))
      .reply(Answer::text(502, "bad gateway; resource=http://u:S3cr3tPw@" + host +
                                   "; Authorization: Basic dTpTM2NyM3RQdw=="));
  server.on("POST", fq::kTokenPath).reply(fq::token("access-1", std::nullopt));
  server.on("POST", fq::kPersonalAccessTokensPath).reply(fq::personal_access_token("minted-key"));
  {
    PtySession s(in_terminal_at(with));
    ASSERT_TRUE(s.wait_for_screen("Quillmere API key (or Enter to authorize)")) << s.screen();
    s.press(PtyKey::Enter);
    ASSERT_EQ(s.wait_exit(), 0) << s.screen();
    EXPECT_NE(s.screen().find("key: minted-key"), std::string::npos) << s.screen();
  }
  const RecordedRequest started = server.requests_to("POST", fq::kDeviceCodePath).at(0);
  // The user information still reaches the server, as the Basic authorization header of the first
  // request.
  EXPECT_EQ(started.header("Authorization"), "Basic dTpTM2NyM3RQdw==");
  const auto form = RecordedRequest::form_pairs(started.body);
  // The form's resource field is the plain base URL, without user information.
  EXPECT_NE(std::find(form.begin(), form.end(), std::pair<std::string, std::string>{"resource", server.base_url()}),
            form.end())
      << started.body;
  // Both caches are keyed by the plain base URL, and the password appears in neither.
  for (const char* name : {"builder-tokens.json", "cli-api-keys.json"}) {
    const std::string cache = read_text(state / name);
    EXPECT_NE(cache.find("\"" + server.base_url() + "\""), std::string::npos) << cache;
    EXPECT_EQ(cache.find("S3cr3tPw"), std::string::npos) << cache;
  }

  // The key is cached for the server, without the user information.
  auto cached = run_piped();
  EXPECT_EQ(cached.out, "key: minted-key\n");

  // The session has expired: the next sign-in meets an error page that echoes the request.
  std::filesystem::remove(state / "cli-api-keys.json");
  // With both caches gone the next browser sign-in starts again and meets the 502 reply.
  std::filesystem::remove(state / "builder-tokens.json");
  PtySession s(in_terminal_at(with));
  ASSERT_TRUE(s.wait_for_screen("Quillmere API key (or Enter to authorize)")) << s.screen();
  s.press(PtyKey::Enter);
  // The error output shows the echoed password and Basic credential replaced by [REDACTED].
  ASSERT_EQ(s.wait_exit(), 1) << s.screen();
  EXPECT_NE(s.output().find("resource=http://u:[REDACTED]@" + host + "; Authorization: Basic [REDACTED]"),
            std::string::npos)
      << s.output();
  EXPECT_EQ(s.output().find("S3cr3tPw"), std::string::npos) << s.output();
  EXPECT_EQ(s.output().find("dTpTM2NyM3RQdw"), std::string::npos) << s.output();
}

TEST_F(SignInE2e, AnExistingStateDirectoryKeepsItsModeAndNoLinkIsWrittenThrough) {
  // A world-writable sticky mode is set on the state directory in advance, to check that the
  // sign-in leaves an existing directory's mode as it is.
  std::filesystem::create_directories(state);
  ::chmod(state.c_str(), 01777);
  // Links planted where the caches go: the files they lead to must stay as they are.
  const auto planted = dir.write("planted", "planted\n");
  ::chmod(planted.c_str(), 0644);
  std::filesystem::create_symlink(planted, state / "builder-tokens.json");
  std::filesystem::create_symlink(planted, state / "cli-api-keys.json");
  server.on("POST", fq::kDeviceCodePath).reply(fq::device_code({.expires_in = 600, .interval = 1}));
  server.on("POST", fq::kTokenPath).reply(fq::token("access-1"));
  server.on("POST", fq::kPersonalAccessTokensPath).reply(fq::personal_access_token("minted-key"));
  PtySession s(in_terminal());
  ASSERT_TRUE(s.wait_for_screen("Quillmere API key (or Enter to authorize)")) << s.screen();
  s.press(PtyKey::Enter);
  ASSERT_EQ(s.wait_exit(), 0) << s.screen();
  EXPECT_NE(s.screen().find("key: minted-key"), std::string::npos) << s.screen();

  struct stat info {};
  ASSERT_EQ(::stat(state.c_str(), &info), 0);
  // The mask 07777 keeps the sticky bit, so the full 01777 mode is compared.
  EXPECT_EQ(info.st_mode & 07777, 01777u);
  EXPECT_EQ(read_text(planted), "planted\n");
  EXPECT_EQ(permission_bits(planted), 0644u);
  for (const char* name : {"builder-tokens.json", "cli-api-keys.json"}) {
    // Each planted link has been replaced by a regular private file, and its target still holds
    // its old text and mode.
    EXPECT_FALSE(std::filesystem::is_symlink(state / name)) << name;
    EXPECT_EQ(permission_bits(state / name), 0600u) << name;
  }
  EXPECT_NE(read_text(state / "cli-api-keys.json").find("minted-key"), std::string::npos);
}

TEST_F(SignInE2e, CtrlCDuringTheBrowserWaitCancelsQuietly) {
  server.on("POST", fq::kDeviceCodePath).reply(fq::device_code({.expires_in = 600, .interval = 1}));
  // Every token poll replies pending, so only the Ctrl-C can end the wait.
  server.on("POST", fq::kTokenPath).optional().reply_always(fq::oauth_error("authorization_pending"));
  PtySession s(in_terminal());
  ASSERT_TRUE(s.wait_for_screen("Quillmere API key (or Enter to authorize)")) << s.screen();
  s.press(PtyKey::Enter);
  ASSERT_TRUE(s.wait_for_screen("Waiting for you to finish signing in")) << s.screen();
  s.press(PtyKey::CtrlC);
  // Cancelling the browser wait exits 0 with a notice, prints no error or key, and writes no key
  // cache.
  ASSERT_EQ(s.wait_exit(), 0) << s.screen();
  EXPECT_NE(s.screen().find("Sign-in did not complete"), std::string::npos) << s.screen();
  EXPECT_EQ(s.screen().find("error:"), std::string::npos) << s.screen();
  EXPECT_EQ(s.screen().find("key:"), std::string::npos) << s.screen();
  EXPECT_FALSE(std::filesystem::exists(state / "cli-api-keys.json"));
}

}  // namespace
}  // namespace vyr::test
