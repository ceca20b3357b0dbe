/*
 * Tests how vyr finds a Quillmere API key: from the project .env or the environment, from the
 * per-machine key cache, from a key pasted at the prompt and saved into .env, or from a browser
 * device-code sign-in that mints and caches a two-hour key. The SignInTest fixture provides a fake
 * HTTP server, a temp directory holding the state directory and the project .env, and an
 * environment whose PATH leads to a fake browser. Each test builds a TestContext with a scripted
 * prompter, fake clock, captured terminal and interrupt flag. It then checks the returned key, the
 * exported variable, the files left behind, the requests the server recorded and the stderr text.
 */
#include "quillmere/sign_in.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "quillmere/browser_sign_in.hpp"
#include "quillmere/credential_cache.hpp"
#include "quillmere/env_file_update.hpp"
#include "support/error_text.hpp"
#include "support/fake_quillmere.hpp"
#include "support/run_vyr.hpp"
#include "support/temp_dir.hpp"
#include "support/test_context.hpp"
#include "support/user_namespace.hpp"

namespace vyr::quillmere {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeServer;
namespace fq = test::quillmere;

// The exact prompt text the scripted prompter must see; every expect_password and expect_cancel
// below depends on it matching what vyr prints.
constexpr const char* kPrompt = "Quillmere API key (or Enter to authorize)";

struct SignInTest : ::testing::Test {
  FakeServer server;
  test::TempDir dir;
  // Nothing creates this directory up front, so a test can check that a lookup never touched the
  // state directory.
  std::filesystem::path state = dir / "state";
  std::filesystem::path env_path = dir / "project" / ".env";

  // PATH puts the fixture's bin-browser first, so opening a browser runs the fake one, which
  // writes to VYR_TEST_BROWSER_LOG; the browser test reads that log.
  Environment environment() const {
    return Environment()
        .with("VYR_STATE_DIR", state.string())
        .with("PATH", (test::fixtures_dir() / "bin-browser").string() + ":/usr/bin:/bin")
        .with("VYR_TEST_BROWSER_LOG", (dir / "browser.log").string());
  }
  // With stdin_tty false vyr cannot prompt, so a missing key becomes an error rather than a
  // prompt.
  std::unique_ptr<test::TestContext> context(bool terminal = true) {
    return std::make_unique<test::TestContext>(environment(), Terminal::Flags{.stdin_tty = terminal});
  }
  // The fake server's base URL is the API base, so cached keys and sessions written by tests must
  // be keyed by it.
  std::string resolve(test::TestContext& t, const DotenvMap& dotenv = {}) {
    return resolve_api_key(t.ctx, dotenv, env_path, server.base_url());
  }
  // Expiries in the cache files are Unix seconds, so tests build them from the fake clock's
  // current time.
  std::uint64_t now(test::TestContext& t) { return unix_seconds(t.clock.now()); }
};

TEST_F(SignInTest, KeyFromDotenvOrEnvironmentIsTakenAsItIs) {
  struct Case {
    DotenvMap dotenv;
    std::optional<std::string> env_key;
    std::optional<std::string> legacy;
    std::string key;
  };
  // A dotenv value is trimmed and wins over the environment (" from-dotenv "); a whitespace-only
  // dotenv value counts as absent, so the environment value is used; ORVANE_API_KEY is ignored
  // when QUILLMERE_API_KEY is set.
  const Case cases[] = {
      {{{"QUILLMERE_API_KEY", " from-dotenv "}}, "from-env", std::nullopt, "from-dotenv"},
      {{{"QUILLMERE_API_KEY", "  "}}, "from-env", std::nullopt, "from-env"},
      {{}, "from-env", "legacy", "from-env"},
  };
  for (const auto& c : cases) {
    test::TestContext t(environment().with("QUILLMERE_API_KEY", c.env_key).with("ORVANE_API_KEY", c.legacy));
    EXPECT_EQ(resolve(t, c.dotenv), c.key);
  }
  // None of these sources reach the network or create the state directory.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(state));

  // Only the legacy variable set: resolution fails with a message naming the replacement.
  test::TestContext legacy(environment().with("ORVANE_API_KEY", "old"));
  EXPECT_EQ(test::error_text([&] { resolve(legacy); }),
            "ORVANE_API_KEY is no longer supported; set QUILLMERE_API_KEY instead (same value, renamed)");
}

TEST_F(SignInTest, CachedKeyIsUsedUntilThirtySecondsBeforeItExpires) {
  // Thirty seconds is the margin: with 20 seconds left the cached key is treated as expired, with
  // 31 it is still used.
  for (std::uint64_t left : {20u, 31u}) {
    auto t = context(false);
    // The cache holds one entry per API base; the other base's long-lived key must not be picked
    // up.
    write_cached_keys(state / "cli-api-keys.json", {{server.base_url(), {"cached-" + std::to_string(left), now(*t) + left}},
                                                    {"https://other.test", {"other", now(*t) + 9999}}});
    // The key is too close to expiry and stdin is not a terminal, so there is no prompt and the
    // error is classified as an authentication failure naming the project .env path.
    if (left == 20) {
      try {
        resolve(*t);
        ADD_FAILURE();
      } catch (const Error& e) {
        EXPECT_EQ(classify_error_chain(e), ErrorCategory::Authentication);
        EXPECT_EQ(e.chain_text(), "No Quillmere API key found. Set QUILLMERE_API_KEY in the environment or in " +
                                      env_path.string() + ", or run interactively to sign in with your browser");
      }
    } else {
      // The API base is normalized before the look-up.
      EXPECT_EQ(resolve_api_key(t->ctx, {}, env_path, server.base_url() + "/api/v1/"), "cached-31");
      // The resolved key is also set in the context's environment, not only returned.
      EXPECT_EQ(t->env.get("QUILLMERE_API_KEY"), "cached-31");
      // Keys taken from the cache are reported as session keys, unlike pasted ones.
      EXPECT_TRUE(is_session_key("cached-31"));
    }
  }
}

// The file the scaffold suggests: an empty key with a comment after it is no key, so the prompt
// comes; the pasted key goes in with the file's own line ends and mode.
TEST_F(SignInTest, PastedKeyIsSavedTrimmedIntoTheProjectDotenv) {
  // CRLF line ends, an export prefix, spaces around '=', an inline comment and a final line
  // without a newline; the expected result drops the prefix and comment, fills the gateway mirror
  // too, and ends KEEP=1 with CRLF.
  test::write_text(env_path,
                   "# keys\r\nexport QUILLMERE_API_KEY = # paste here\r\nQUILLMERE_GATEWAY_API_KEY=  # mirrored\r\n"
                   "KEEP=1");
  ::chmod(env_path.c_str(), 0640);
  auto t = context();
  // The surrounding spaces must be trimmed before the key is used and saved.
  t->prompter.expect_password(kPrompt, {"  pasted-key  "});
  EXPECT_EQ(resolve(*t, load_dotenv(env_path)), "pasted-key");
  EXPECT_EQ(test::read_text(env_path),
            "# keys\r\nQUILLMERE_API_KEY=pasted-key\r\nQUILLMERE_GATEWAY_API_KEY=pasted-key\r\nKEEP=1\r\n");
  EXPECT_EQ(test::permission_bits(env_path), 0640u);
  EXPECT_EQ(t->env.get("QUILLMERE_API_KEY"), "pasted-key");
  // A pasted key is not a session key, so it is not treated as short-lived.
  EXPECT_FALSE(is_session_key("pasted-key"));
  const std::string err = t->terminal.err.str();
  EXPECT_NE(err.find("No Quillmere API key found. Paste one from Settings → API Keys (saved to .env), or press Enter "
                     "to sign in with your browser (2-hour session on this machine)."),
            std::string::npos);
  EXPECT_NE(err.find("Saved QUILLMERE_API_KEY to " + env_path.string()), std::string::npos);
  EXPECT_TRUE(server.requests().empty());
}

// Storing a pasted key is a side step: where the project's .env is a link vyr does not write
// through, the key still serves the run, the linked file stays as it was, and one line says why.
TEST_F(SignInTest, APastedKeyServesTheRunWhereTheDotenvLinkLeadsOutside) {
  // Shared file outside the project; it must read the same after the run.
  const auto outside = dir.write("secrets/app.env", "# shared\nQUILLMERE_GATEWAY_API_KEY=\n");
  struct Case {
    const char* name;
    std::filesystem::path target;
  };
  // Two links vyr must not write through: one to a file outside the project and a dangling one.
  for (const Case& c : {Case{"outside the project", outside}, Case{"nowhere", dir / "missing.env"}}) {
    SCOPED_TRACE(c.name);
    // The previous iteration left a link here, so it is removed before the new one is made.
    std::filesystem::remove(env_path);
    std::filesystem::create_directories(env_path.parent_path());
    std::filesystem::create_symlink(c.target, env_path);
    auto t = context();
    t->prompter.expect_password(kPrompt, {"pasted-outside"});
    // The with_source variant also reports where the key came from, here Pasted, even though it
    // was not saved.
    auto found = resolve_api_key_with_source(t->ctx, load_dotenv(env_path), env_path, server.base_url());
    EXPECT_EQ(found.key, "pasted-outside");
    EXPECT_EQ(found.source, ApiKeySource::Pasted);
    EXPECT_EQ(t->env.get("QUILLMERE_API_KEY"), "pasted-outside");
    EXPECT_EQ(test::read_text(outside), "# shared\nQUILLMERE_GATEWAY_API_KEY=\n");
    // The link itself must not be replaced by a regular file.
    EXPECT_EQ(std::filesystem::read_symlink(env_path), c.target);
    const std::string err = t->terminal.err.str();
    EXPECT_NE(err.find("The pasted QUILLMERE_API_KEY was not stored in " + env_path.string() +
                       ": it is a symbolic link that does not lead to a regular file inside the project, and vyr "
                       "does not write through a link leading outside the project; it is used for this run only"),
              std::string::npos)
        << err;
    // No success line may appear alongside the "not stored" line.
    EXPECT_EQ(err.find("Saved QUILLMERE_API_KEY"), std::string::npos) << err;
  }
}

// What the race below puts in place of the project's .env, and when.
struct EnvSwap {
  EnvFileStep step = EnvFileStep::Opening;
  std::filesystem::path env;
  std::filesystem::path replacement;  // renamed over `env`
};
EnvSwap g_swap;

// Runs at each step of the .env update; only at the chosen step does it rename the replacement
// over .env, then clears env so later calls do nothing. An empty env afterwards is also how the
// test sees that the swap happened.
void swap_env_once(EnvFileStep step) {
  if (step != g_swap.step || g_swap.env.empty()) return;
  std::filesystem::rename(g_swap.replacement, g_swap.env);
  g_swap.env.clear();
}

// A .env that turns, after vyr looked at it and before it writes, into one it leaves alone (a link
// leading outside; a teammate's file, whose owner a new copy made by this user could not keep) is
// the same side step: the pasted key serves the run, the file is left as it then is, and one line
// says why.
TEST_F(SignInTest, AnEnvThatChangesIntoOneLeftAloneBeforeTheWriteIsASideStepToo) {
  struct Case {
    const char* name;
    EnvFileStep step;
    bool teammates;  // else a link leading outside
    const char* why;
  };
  const Case cases[] = {
      {"a link leading outside, as the file is opened", EnvFileStep::Opening, false,
       "it is a symbolic link that does not lead to a regular file inside the project, and vyr does not write "
       "through a link leading outside the project"},
      {"a teammate's file, as the file is written", EnvFileStep::Writing, true,
       "its owner is another user (2000), so a new copy made by this user could not keep it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // chown to another uid needs root, so the teammate case only runs as root.
    if (c.teammates && ::geteuid() != 0) continue;  // only root gives a file to another user
    test::TempDir tmp;
    // Lets the unprivileged user in the teammate case traverse into the project.
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    const auto project = tmp / "project";
    const auto env = project / ".env";
    const std::string text = "QUILLMERE_API_KEY=\nQUILLMERE_GATEWAY_API_KEY=\n";
    test::write_text(env, text);
    const auto replacement = project / "replacement";
    const auto outside = tmp.write("secrets/app.env", "# shared\n");
    // The team file belongs to 2000:3000 with mode 0660; the user runs with group 3000, so it can
    // use the file but cannot make a copy that keeps the owner 2000. The project and .env belong
    // to the user so the rename and the write are otherwise allowed.
    if (c.teammates) {
      test::write_text(replacement, "# the team's\n");
      ASSERT_EQ(::chown(replacement.c_str(), 2000, 3000), 0);
      ASSERT_EQ(::chmod(replacement.c_str(), 0660), 0);
      ASSERT_EQ(::chown(env.c_str(), 1000, 1000), 0);
      ASSERT_EQ(::chown(project.c_str(), 1000, 1000), 0);
    } else {
      // The replacement is a link to the outside file, so after the rename .env leads outside the
      // project.
      std::filesystem::create_symlink(outside, replacement);
    }
    // Must be set before the hook is installed, since the hook reads it on every step.
    g_swap = {c.step, env, replacement};
    set_env_file_hook(swap_env_once);
    // Returns one string joining swap state, error text, exported key and stderr, because in the
    // teammate case it runs as another user and only this value comes back.
    auto paste = [&] {
      test::TestContext t(Environment().with("VYR_STATE_DIR", (tmp / "state").string()),
                          Terminal::Flags{.stdin_tty = true});
      t.prompter.expect_password(kPrompt, {"pasted-swap"});
      // error_text yields an empty string when no error is thrown, which the expected
      // "swapped||pasted-swap|" prefix relies on.
      std::string found = test::error_text([&] {
        std::string key = resolve_api_key(t.ctx, load_dotenv(env), env, server.base_url());
        EXPECT_EQ(key, "pasted-swap");
      });
      // The swap happened at that step, in whichever process ran the write.
      const char* swapped = g_swap.env.empty() ? "swapped" : "not swapped";
      return swapped + ("|" + found) + "|" + t.env.get("QUILLMERE_API_KEY").value_or("") + "|" + t.terminal.err.str();
    };
    std::optional<std::string> answer = c.teammates ? test::as_user(1000, 1000, {1000, 3000}, paste) : paste();
    // Removed before any assertion can return early, so no later test runs with the hook.
    set_env_file_hook(nullptr);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->starts_with("swapped||pasted-swap|")) << *answer;
    EXPECT_NE(answer->find("The pasted QUILLMERE_API_KEY was not stored in " + env.string() + ": " + c.why +
                           "; it is used for this run only"),
              std::string::npos)
        << *answer;
    EXPECT_EQ(answer->find("Saved QUILLMERE_API_KEY"), std::string::npos) << *answer;
    // The team file must keep its content, owner 2000, group 3000 and mode 0660.
    if (c.teammates) {
      EXPECT_EQ(test::read_text(env), "# the team's\n");
      struct stat st{};
      ASSERT_EQ(::lstat(env.c_str(), &st), 0);
      EXPECT_EQ(std::tuple(st.st_uid, st.st_gid, st.st_mode & 07777), std::tuple(2000u, 3000u, 0660u));
    } else {
      EXPECT_EQ(std::filesystem::read_symlink(env), outside);
      EXPECT_EQ(test::read_text(outside), "# shared\n");
    }
    // Only .env may remain: the replacement was renamed away and no temporary copy from the write
    // is left behind.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(project)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{".env"});
  }
}

TEST_F(SignInTest, LeavingThePromptCancelsTheRun) {
  auto t = context();
  // Cancelling the password prompt must end the run as a cancellation, not as a missing-key error.
  t->prompter.expect_cancel(test::ScriptedPrompter::PromptKind::Password, kPrompt);
  try {
    resolve(*t);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_TRUE(is_cancelled(e));
  }
}

TEST_F(SignInTest, BrowserSignInPollsMintsAndCaches) {
  // The device code gives a 2-second poll interval and 600 seconds to complete.
  server.on("POST", fq::kDeviceCodePath).reply(fq::device_code({.expires_in = 600, .interval = 2}));
  // Two slow_down answers make the wait grow; the fifth poll yields the tokens.
  server.on("POST", fq::kTokenPath)
      .reply(fq::oauth_error("authorization_pending"))
      .reply(fq::oauth_error("slow_down"))
      .reply(fq::oauth_error("authorization_pending"))
      .reply(fq::oauth_error("slow_down"))
      .reply(fq::token("access-1", "refresh-1", 3600));
  // The minted key comes back padded and must be trimmed.
  server.on("POST", fq::kPersonalAccessTokensPath).reply(fq::personal_access_token(" minted-key "));
  auto t = context();
  // An empty answer is pressing Enter, which chooses browser sign-in.
  t->prompter.expect_password(kPrompt, {""});
  const std::uint64_t start = now(*t);

  EXPECT_EQ(resolve(*t), "minted-key");

  // Each slow_down lengthens every later wait by five seconds.
  const std::vector<std::chrono::milliseconds> waits = {2s, 2s, 7s, 7s, 12s};
  EXPECT_EQ(t->clock.sleeps(), waits);
  auto device = server.requests_to("POST", fq::kDeviceCodePath).at(0);
  EXPECT_EQ(device.header("Content-Type"), "application/x-www-form-urlencoded");
  // The device-code request names the client and passes the API base as the resource.
  EXPECT_EQ(test::RecordedRequest::form_pairs(device.body),
            (std::vector<std::pair<std::string, std::string>>{{"client_id", "quillmere-cli"},
                                                              {"resource", server.base_url()}}));
  auto polls = server.requests_to("POST", fq::kTokenPath);
  ASSERT_EQ(polls.size(), 5u);
  EXPECT_EQ(test::RecordedRequest::form_pairs(polls[0].body),
            (std::vector<std::pair<std::string, std::string>>{
                {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                {"device_code", "dev-code-1"},
                {"client_id", "quillmere-cli"}}));
  auto mint = server.requests_to("POST", fq::kPersonalAccessTokensPath).at(0);
  // The first mint attempt sends the access token in X-Api-Key.
  EXPECT_EQ(mint.header("X-Api-Key"), "access-1");
  // expires_at is two hours after sign-in finished, that is 30 seconds after the test start plus
  // 7200.
  EXPECT_EQ(mint.body, R"({"description":"vyr CLI","expires_at":"2026-01-01T02:00:30Z"})");

  // The fake browser recorded the verification URL carrying the user code.
  EXPECT_EQ(test::read_text(dir / "browser.log"), "1\thttps://quillmere.test/device?code=WXYZ-1234\n");
  const std::string err = t->terminal.err.str();
  EXPECT_NE(err.find("Sign in to Quillmere to continue:"), std::string::npos);
  EXPECT_NE(err.find("https://quillmere.test/device"), std::string::npos);
  EXPECT_NE(err.find("Your code: WXYZ-1234"), std::string::npos);
  EXPECT_NE(err.find("Signed in to Quillmere"), std::string::npos);
  EXPECT_NE(err.find("Signed in with a 2-hour Quillmere API key (cached on this machine)"), std::string::npos);

  // The state directory is private to the user and both files readable only by the owner.
  EXPECT_EQ(test::permission_bits(state), 0700u);
  EXPECT_EQ(test::permission_bits(state / "builder-tokens.json"), 0600u);
  EXPECT_EQ(test::permission_bits(state / "cli-api-keys.json"), 0600u);
  // The session expires 3600 seconds after sign-in completes; the cached key expires 7200 seconds
  // after.
  EXPECT_EQ(read_sessions(state / "builder-tokens.json").at(server.base_url()),
            (Session{"access-1", "refresh-1", start + 30 + 3600}));
  EXPECT_EQ(read_cached_keys(state / "cli-api-keys.json").at(server.base_url()),
            (CachedPat{"minted-key", start + 30 + 7200}));
  // The cache file's exact layout: pretty-printed with two-space indent and no trailing newline.
  EXPECT_EQ(test::read_text(state / "cli-api-keys.json"),
            "{\n  \"" + server.base_url() + "\": {\n    \"key\": \"minted-key\",\n    \"expires_at\": " +
                std::to_string(start + 30 + 7200) + "\n  }\n}");
  // A browser sign-in never writes the project .env.
  EXPECT_FALSE(std::filesystem::exists(env_path));
  EXPECT_TRUE(is_session_key("minted-key"));
  EXPECT_EQ(t->env.get("QUILLMERE_API_KEY"), "minted-key");
}

TEST_F(SignInTest, DeviceFlowEndings) {
  struct Case {
    const char* name;
    long expires_in;
    std::vector<Answer> polls;
    std::string error;
  };
  // Each case pairs the polls the server answers with the error the wait must end in; control
  // characters in an unknown error code appear escaped in the message.
  const Case cases[] = {
      {"declined", 600, {fq::oauth_error("authorization_pending"), fq::oauth_error("access_denied")},
       "Quillmere sign-in was declined"},
      {"expired code", 600, {fq::oauth_error("expired_token")}, "the sign-in code expired; try again"},
      {"unknown error", 600, {fq::oauth_error("invalid_\x1b[2Jgrant")}, "Quillmere rejected the sign-in (invalid_\\x1b[2Jgrant)"},
      {"no error code", 600, {Answer::text(500, "boom")}, "Quillmere rejected the sign-in (500 Internal Server Error)"},
      {"unreadable token", 600, {Answer::json(200, R"({"token":"x"})")},
       "Quillmere returned an unreadable sign-in token: no text member \"access_token\""},
      // An expiry of 0 still allows one second, which the first wait uses up.
      {"deadline", 0, {}, "timed out waiting for Quillmere sign-in; try again"},
  };
  for (const auto& c : cases) {
    FakeServer platform;
    platform.on("POST", fq::kDeviceCodePath).reply(fq::device_code({.expires_in = c.expires_in, .interval = 1}));
    for (const auto& a : c.polls) platform.on("POST", fq::kTokenPath).reply(a);
    auto t = context();
    // Runs the sign-in directly on a store, without the key prompt.
    SignInStore store = open_sign_in_store(platform.base_url(), t->env);
    http::Client http = t->http.build(5s);
    EXPECT_EQ(test::error_text([&] { obtain_session_token(t->ctx, store, http); }), c.error) << c.name;
    // Every ending prints this line before the error.
    EXPECT_NE(t->terminal.err.str().find("Sign-in did not complete"), std::string::npos) << c.name;
  }

  // A long code still ends the wait after five minutes.
  FakeServer platform;
  platform.on("POST", fq::kDeviceCodePath).reply(fq::device_code({.expires_in = 900, .interval = 100}));
  // Every poll stays pending, so only the deadline ends the wait.
  platform.on("POST", fq::kTokenPath).reply_always(fq::oauth_error("authorization_pending"));
  auto t = context();
  http::Client http = t->http.build(5s);
  EXPECT_EQ(test::error_text([&] { obtain_session_token(t->ctx, open_sign_in_store(platform.base_url(), t->env), http); }),
            "timed out waiting for Quillmere sign-in; try again");
  EXPECT_EQ(t->clock.sleeps().size(), 3u);  // at 100, 200 and 300 seconds
  // Polls follow the waits at 100 and 200 seconds; the third wait reaches the five-minute cap, so
  // no third poll is sent.
  EXPECT_EQ(platform.requests_to("POST", fq::kTokenPath).size(), 2u);

  // 300 ms are left of a 2-second code when the token request starts: the request that would
  // take a minute ends with the deadline.
  FakeServer slow;
  slow.on("POST", fq::kDeviceCodePath).reply(fq::device_code({.expires_in = 2, .interval = 1}));
  slow.on("POST", fq::kTokenPath).reply(Answer::dripping(R"({"access_token":"late"})", 60s));
  auto u = context();
  // Each 1-second wait costs 1.7 seconds of the fake clock, so 300 ms of the 2-second code remain
  // when the token request starts.
  u->clock.on_sleep = [&] { u->clock.advance(700ms); };
  http::Client slow_http = u->http.build(5s);
  // Real time is measured to show the request was cut off by the deadline, not by the minute-long
  // answer or the 5-second client timeout.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(test::error_text([&] { obtain_session_token(u->ctx, open_sign_in_store(slow.base_url(), u->env), slow_http); }),
            "timed out waiting for Quillmere sign-in; try again");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
}

TEST_F(SignInTest, CtrlCDuringTheWaitCancels) {
  server.on("POST", fq::kDeviceCodePath).reply(fq::device_code());
  server.on("POST", fq::kTokenPath).reply(fq::oauth_error("authorization_pending"));
  auto t = context();
  t->prompter.expect_password(kPrompt, {""});
  // The interrupt is raised during the second wait, after exactly one poll.
  t->clock.on_sleep = [&] {
    if (t->clock.sleeps().size() == 2) t->interrupt.set();
  };
  try {
    resolve(*t);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_TRUE(is_cancelled(e)) << e.chain_text();
  }
  EXPECT_EQ(server.requests_to("POST", fq::kTokenPath).size(), 1u);
  // A cancelled sign-in leaves no cached key.
  EXPECT_FALSE(std::filesystem::exists(state / "cli-api-keys.json"));
}

TEST_F(SignInTest, StoredSessionsAreReusedRenewedOrDropped) {
  auto sessions_file = state / "builder-tokens.json";
  auto t = context();
  http::Client http = t->http.build(5s);
  SignInStore store = open_sign_in_store(server.base_url(), t->env);
  const std::uint64_t now_s = now(*t);

  // Valid for 31 more seconds: used as it is.
  write_sessions(sessions_file, {{server.base_url(), {"still-good", "r", now_s + 31}},
                                 {"https://other.test", {"other", std::nullopt, 1}}});
  EXPECT_EQ(obtain_session_token(t->ctx, store, http), "still-good");

  // Expired with a refresh token: renewed and stored; other bases untouched.
  write_sessions(sessions_file, {{server.base_url(), {"stale", "refresh-9", now_s + 30}},
                                 {"https://other.test", {"other", std::nullopt, 1}}});
  server.on("POST", fq::kTokenPath).reply(fq::token("renewed", std::nullopt, 60));
  EXPECT_EQ(obtain_session_token(t->ctx, store, http), "renewed");
  EXPECT_EQ(test::RecordedRequest::form_pairs(server.requests().back().body),
            (std::vector<std::pair<std::string, std::string>>{
                {"grant_type", "refresh_token"}, {"refresh_token", "refresh-9"}, {"client_id", "quillmere-cli"}}));
  auto stored = read_sessions(sessions_file);
  // The answer carried no refresh token, so none is stored; expiry is now plus the 60-second
  // lifetime.
  EXPECT_EQ(stored.at(server.base_url()), (Session{"renewed", std::nullopt, now_s + 60}));
  EXPECT_EQ(stored.at("https://other.test").access_token, "other");

  // A refusal to renew drops the session and signs in afresh.
  write_sessions(sessions_file, {{server.base_url(), {"stale", "refresh-9", 5}}});
  server.on("POST", fq::kTokenPath).reply(fq::oauth_error("invalid_grant")).reply(fq::token("fresh"));
  server.on("POST", fq::kDeviceCodePath).reply(fq::device_code({.interval = 1}));
  EXPECT_EQ(obtain_session_token(t->ctx, store, http), "fresh");
  EXPECT_EQ(read_sessions(sessions_file).at(server.base_url()).access_token, "fresh");
}

TEST_F(SignInTest, MintRetriesOnceWithABearerToken) {
  struct Case {
    std::vector<Answer> answers;
    std::string result;  // the key, or the error
  };
  // A 403 earns one retry with a bearer token; a second 403 or any other failure ends in an error
  // quoting the response detail; a blank key or a non-JSON body is rejected.
  const Case cases[] = {
      {{Answer::json(403, R"({"detail":"use bearer"})"), fq::personal_access_token("k2")}, "k2"},
      {{Answer::json(403, R"({"detail":"no"})"), Answer::json(403, R"({"detail":{"code":1}})")},
       "could not create a Quillmere API key after sign-in (HTTP 403 Forbidden): {\"code\":1}. Create one under "
       "Settings → API Keys and paste it when prompted"},
      {{Answer::text(500, "down")},
       "could not create a Quillmere API key after sign-in (HTTP 500 Internal Server Error): down. Create one under "
       "Settings → API Keys and paste it when prompted"},
      {{Answer::json(201, R"({"key":"  "})")}, "Quillmere API key response did not include a key"},
      {{Answer::text(201, "key=abc")}, "Quillmere returned an unreadable API key response: "},
  };
  for (const auto& c : cases) {
    FakeServer platform;
    for (const auto& a : c.answers) platform.on("POST", fq::kPersonalAccessTokensPath).reply(a);
    auto t = context();
    http::Client http = t->http.build(5s);
    std::string result;
    try {
      result = mint_api_key(http, platform.base_url(), "tok", 0);
    } catch (const Error& e) {
      result = e.chain_text();
    }
    // Only a prefix is compared because the unreadable-response message goes on with the parser's
    // own text.
    EXPECT_EQ(result.substr(0, c.result.size()), c.result);
    auto requests = platform.requests();
    // Where a retry happened, the second request sends the token as a bearer Authorization header
    // instead of X-Api-Key.
    if (requests.size() == 2) {
      EXPECT_EQ(requests[0].header("X-Api-Key"), "tok");
      EXPECT_EQ(requests[1].header("X-Api-Key"), std::nullopt);
      EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok");
    }
  }
}

}  // namespace
}  // namespace vyr::quillmere
