// Where the dev build's API key comes from, one source after another, and where it ends up: the
// staged file, the project's env file and the process environment. Keys from the sign-in cache
// (session keys) never stay in the project's env file.
#include "dev/dev_api_key.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "clock.hpp"
#include "dev/env_staging.hpp"
#include "quillmere/platform_urls.hpp"
#include "support/error_text.hpp"
#include "support/fake_quillmere.hpp"
#include "support/temp_dir.hpp"
#include "support/test_context.hpp"
#include "support/user_namespace.hpp"

namespace fs = std::filesystem;

namespace vyr::dev {
namespace {

// The process remembers session keys for its whole life, so every case uses keys of its own.
struct KeyCase {
  std::string name{};
  std::string project_env{};  // "" leaves the project without an env file
  std::string staged_env{};
  std::optional<std::string> shell_key{};
  // The sign-in cache's key for the public API, and whether it is still valid.
  std::optional<std::string> cached_key{};
  bool cached_valid = true;
  // A terminal whose prompt is answered with this text.
  std::optional<std::string> prompt_answer{};
  // Expected afterwards; none means the file or environment has no QUILLMERE_API_KEY.
  std::optional<std::string> staged_key{};
  std::optional<std::string> project_key{};
  std::optional<std::string> env_key{};
  // An entry the project file must hold afterwards ("" for none to check).
  std::string project_entry{};
  std::string project_entry_value{};
  std::string stderr_holds{};
};

std::optional<std::string> key_in(const DotenvMap& map) {
  auto it = map.find("QUILLMERE_API_KEY");
  return it == map.end() ? std::nullopt : std::optional(it->second);
}

class KeySources : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeySources, SettleTheKey) {
  const KeyCase& c = GetParam();
  test::TempDir tmp;
  const fs::path root = tmp / "proj";
  const fs::path build = root / ".vyr/dev";
  fs::create_directories(build);
  if (!c.project_env.empty()) tmp.write("proj/.env", c.project_env);
  if (!c.staged_env.empty()) tmp.write("proj/.vyr/dev/.env", c.staged_env);
  Environment env{{{"VYR_STATE_DIR", (tmp / "state").string()}}};
  if (c.shell_key) env = env.with("QUILLMERE_API_KEY", *c.shell_key);
  test::TestContext t(env, {.stdin_tty = c.prompt_answer.has_value(), .stderr_tty = c.prompt_answer.has_value()});
  if (c.cached_key) {
    auto store = sign_in_store_for(quillmere::public_api_url(), t.env);
    std::uint64_t now = unix_seconds(t.clock.now());
    quillmere::write_cached_keys(*store.keys_path, {{store.resource, {*c.cached_key, c.cached_valid ? now + 3600 : now - 1}}});
  }
  if (c.prompt_answer) t.prompter.expect_password("Quillmere API key (or Enter to authorize)", {*c.prompt_answer});

  stage_platform_keys(t.ctx, root, build, true, false);

  EXPECT_EQ(key_in(load_dotenv(build / ".env")), c.staged_key);
  EXPECT_EQ(key_in(load_dotenv(root / ".env")), c.project_key);
  EXPECT_EQ(t.env.get("QUILLMERE_API_KEY"), c.env_key);
  if (!c.project_entry.empty()) {
    auto project = load_dotenv(root / ".env");
    EXPECT_EQ(project[c.project_entry], c.project_entry_value);
  }
  if (!c.stderr_holds.empty()) {
    EXPECT_NE(t.terminal.err.str().find(c.stderr_holds), std::string::npos) << t.terminal.err.str();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Dev, KeySources,
    ::testing::Values(
        KeyCase{.name = "StagedUserKeyStaysAndFillsBothGatewayKeys",
                .project_env = "QUILLMERE_API_KEY=own-1\nQUILLMERE_GATEWAY_API_KEY=\n",
                .staged_env = "QUILLMERE_API_KEY=own-1\nQUILLMERE_GATEWAY_API_KEY=\n",
                .staged_key = "own-1", .project_key = "own-1",
                .project_entry = "QUILLMERE_GATEWAY_API_KEY", .project_entry_value = "own-1"},
        KeyCase{.name = "ExpiredStagedSessionKeyGivesWayToTheProjectKey",
                .project_env = "QUILLMERE_API_KEY=own-2\n", .staged_env = "QUILLMERE_API_KEY=sess-2\n",
                .cached_key = "sess-2", .cached_valid = false,
                .staged_key = "own-2", .project_key = "own-2", .env_key = "own-2"},
        KeyCase{.name = "ExpiredStagedSessionKeyWithoutAnotherSourceStays",
                .staged_env = "QUILLMERE_API_KEY=sess-3\n", .cached_key = "sess-3", .cached_valid = false,
                .staged_key = "sess-3"},
        KeyCase{.name = "SessionKeyInTheProjectFileLeavesItAndItsMirroredGatewayKey",
                .project_env = "QUILLMERE_API_KEY=sess-4\nQUILLMERE_GATEWAY_API_KEY=sess-4\n",
                .cached_key = "sess-4",
                .staged_key = "sess-4", .env_key = "sess-4",
                .project_entry = "QUILLMERE_GATEWAY_API_KEY", .project_entry_value = "",
                .stderr_holds = "Loaded QUILLMERE_API_KEY from the local sign-in cache into staged env under "},
        KeyCase{.name = "AnotherGatewayKeyInTheProjectFileIsLeftAlone",
                .project_env = "QUILLMERE_API_KEY=sess-5\nQUILLMERE_GATEWAY_API_KEY=gw-5\n",
                .cached_key = "sess-5", .cached_valid = false,
                .project_entry = "QUILLMERE_GATEWAY_API_KEY", .project_entry_value = "gw-5"},
        KeyCase{.name = "ExportedUserKeyReachesProjectStagedAndEnvironment",
                .shell_key = "exp-6", .staged_key = "exp-6", .project_key = "exp-6", .env_key = "exp-6"},
        KeyCase{.name = "ExportedCurrentSessionKeyStaysOutOfTheProjectFile",
                .shell_key = "sess-7", .cached_key = "sess-7", .staged_key = "sess-7", .env_key = "sess-7"},
        KeyCase{.name = "ExportedExpiredSessionKeyIsPassedOver",
                .shell_key = "sess-8", .cached_key = "sess-8", .cached_valid = false, .env_key = "sess-8"},
        KeyCase{.name = "PastedKeyIsSavedToTheProjectAndStaged",
                .prompt_answer = "pasted-9", .staged_key = "pasted-9", .project_key = "pasted-9",
                .env_key = "pasted-9"},
        KeyCase{.name = "PastedKeyFillsABlankGatewayLine",
                .project_env = "QUILLMERE_API_KEY=\nQUILLMERE_GATEWAY_API_KEY=\n", .prompt_answer = "pasted-13",
                .staged_key = "pasted-13", .project_key = "pasted-13", .env_key = "pasted-13",
                .project_entry = "QUILLMERE_GATEWAY_API_KEY", .project_entry_value = "pasted-13"},
        // A staged key that the project file does not hold, nor the sign-in cache any more, may be
        // an old session key: it is used, but never written into the project file.
        KeyCase{.name = "StagedKeyTheProjectDoesNotHoldStaysOutOfItsBlankLines",
                .project_env = "QUILLMERE_API_KEY=\nQUILLMERE_GATEWAY_API_KEY=\n",
                .staged_env = "QUILLMERE_API_KEY=old-sess-14\n", .cached_key = "newer-sess-14",
                .staged_key = "old-sess-14", .project_key = "",
                .project_entry = "QUILLMERE_GATEWAY_API_KEY", .project_entry_value = ""},
        // The expired key must not be taken for the answer: the developer is asked.
        KeyCase{.name = "ExpiredStagedSessionKeyOnATerminalAsksForAKey",
                .staged_env = "QUILLMERE_API_KEY=sess-10\n", .cached_key = "sess-10", .cached_valid = false,
                .prompt_answer = "pasted-10", .staged_key = "pasted-10", .project_key = "pasted-10",
                .env_key = "pasted-10"}),
    [](const auto& info) { return info.param.name; });

TEST(KeySources, RebuildNeverPrompts) {
  test::TempDir tmp;
  fs::create_directories(tmp / "proj/.vyr/dev");
  test::TestContext t(Environment{{{"VYR_STATE_DIR", (tmp / "state").string()}}},
                      {.stdin_tty = true, .stderr_tty = true});
  EXPECT_TRUE(key_prompt_allowed(true, false, t.terminal.terminal));
  EXPECT_FALSE(key_prompt_allowed(false, false, t.terminal.terminal));
  // The scripted prompter fails the test on any question.
  stage_platform_keys(t.ctx, tmp / "proj", tmp / "proj/.vyr/dev", true, true);
  EXPECT_FALSE(load_dotenv(tmp / "proj/.vyr/dev/.env").count("QUILLMERE_API_KEY"));
  warn_missing_api_key(t.ctx, tmp / "proj/.vyr/dev", true);
  EXPECT_NE(t.terminal.err.str().find("This project now needs QUILLMERE_API_KEY"), std::string::npos);
}

// An exported key goes into the project's .env: through a link that stays inside the project,
// never through one that leads out of it.
TEST(KeySources, ExportedKeyGoesThroughAProjectEnvLinkOnlyInsideTheProject) {
  test::TempDir tmp;
  const fs::path root = tmp / "proj";
  const fs::path build = root / ".vyr/dev";
  fs::create_directories(build);
  tmp.write("proj/real.env", "# mine\nQUILLMERE_GATEWAY_API_KEY=\n");
  fs::create_symlink("real.env", root / ".env");
  test::TestContext t(Environment{{{"VYR_STATE_DIR", (tmp / "state").string()}, {"QUILLMERE_API_KEY", "exp-12"}}});
  stage_platform_keys(t.ctx, root, build, true, false);
  EXPECT_EQ(fs::read_symlink(root / ".env"), "real.env");
  EXPECT_EQ(test::read_text(root / "real.env"), "# mine\nQUILLMERE_GATEWAY_API_KEY=exp-12\nQUILLMERE_API_KEY=exp-12\n");
  EXPECT_EQ(load_dotenv(build / ".env").at("QUILLMERE_API_KEY"), "exp-12");

  // Through a link that leads out of the project the key is not stored, but it still serves the
  // run: it is staged and set, and one line says why the project file was left alone.
  const auto outside = tmp.write("secrets/app.env", "# shared\nQUILLMERE_GATEWAY_API_KEY=\n");
  fs::remove(root / ".env");
  fs::remove(build / ".env");
  fs::create_symlink(outside, root / ".env");
  test::TestContext again(Environment{{{"VYR_STATE_DIR", (tmp / "state").string()}, {"QUILLMERE_API_KEY", "exp-13"}}});
  stage_platform_keys(again.ctx, root, build, true, false);
  EXPECT_EQ(test::read_text(outside), "# shared\nQUILLMERE_GATEWAY_API_KEY=\n");
  EXPECT_EQ(fs::read_symlink(root / ".env"), outside);
  EXPECT_EQ(load_dotenv(build / ".env").at("QUILLMERE_API_KEY"), "exp-13");
  EXPECT_EQ(again.env.get("QUILLMERE_API_KEY"), "exp-13");
  EXPECT_NE(again.terminal.err.str().find(
                "QUILLMERE_API_KEY from the shell was not stored in " + (root / ".env").string() +
                ": it is a symbolic link that does not lead to a regular file inside the project, and vyr does not "
                "write through a link leading outside the project"),
            std::string::npos)
      << again.terminal.err.str();

  // The next run finds the staged key and leaves the linked file alone as well.
  test::TestContext next(Environment{{{"VYR_STATE_DIR", (tmp / "state").string()}}});
  stage_platform_keys(next.ctx, root, build, true, false);
  EXPECT_EQ(test::read_text(outside), "# shared\nQUILLMERE_GATEWAY_API_KEY=\n");
  EXPECT_EQ(load_dotenv(build / ".env").at("QUILLMERE_API_KEY"), "exp-13");
}

// A key pasted at the prompt where the project's .env leads out of the project: used for the run
// and staged, the linked file left as it was.
TEST(KeySources, APastedKeyIsStagedWhereTheProjectEnvLinkLeadsOutside) {
  test::TempDir tmp;
  const fs::path root = tmp / "proj";
  const fs::path build = root / ".vyr/dev";
  fs::create_directories(build);
  const auto outside = tmp.write("secrets/app.env", "QUILLMERE_API_KEY=\nQUILLMERE_GATEWAY_API_KEY=\n");
  fs::create_symlink(outside, root / ".env");
  test::TestContext t(Environment{{{"VYR_STATE_DIR", (tmp / "state").string()}}},
                      {.stdin_tty = true, .stderr_tty = true});
  t.prompter.expect_password("Quillmere API key (or Enter to authorize)", {"pasted-15"});
  stage_platform_keys(t.ctx, root, build, true, false);
  EXPECT_EQ(test::read_text(outside), "QUILLMERE_API_KEY=\nQUILLMERE_GATEWAY_API_KEY=\n");
  EXPECT_EQ(load_dotenv(build / ".env").at("QUILLMERE_API_KEY"), "pasted-15");
  EXPECT_EQ(t.env.get("QUILLMERE_API_KEY"), "pasted-15");
  EXPECT_NE(t.terminal.err.str().find("it is used for this run only"), std::string::npos) << t.terminal.err.str();
}

// Where the project's .env is one vyr does not write (a link leading outside; in a user namespace,
// an owner, group or ACL entry a new copy could not keep), the key still serves the whole run:
// every restage stages it again, a pasted key is never called the shell's, and the line that it
// was not stored is said once, naming the cause. The file stays exactly as it was.
TEST(KeySources, AKeyNotStoredIsNamedTrulyAndOnceAcrossRestages) {
  struct Case {
    const char* name;
    bool pasted;          // else exported in the shell
    bool group_outside;   // else .env links outside the project
  };
  const Case cases[] = {
      {"pasted, .env linked outside", true, false},
      {"from the shell, .env linked outside", false, false},
      {"pasted, a group a user namespace cannot map", true, true},
      {"from the shell, a group a user namespace cannot map", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.group_outside && ::geteuid() != 0) continue;  // only root gives a file to another group
    test::TempDir tmp;
    const fs::path root = tmp / "proj";
    const fs::path build = root / ".vyr/dev";
    fs::create_directories(build);
    const std::string text = "QUILLMERE_API_KEY=\nQUILLMERE_GATEWAY_API_KEY=\n";
    fs::path file = root / ".env";
    if (c.group_outside) {
      tmp.write("proj/.env", text);
      ASSERT_EQ(::chown(file.c_str(), static_cast<uid_t>(-1), 3000), 0);
      ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    } else {
      file = tmp.write("secrets/app.env", text);
      fs::create_symlink(file, root / ".env");
    }
    const std::string why = c.group_outside
                                ? "its group shows as the overflow id 65534 in this user namespace, so a new copy "
                                  "could not keep it"
                                : "it is a symbolic link that does not lead to a regular file inside the project, "
                                  "and vyr does not write through a link leading outside the project";
    const std::string key = c.pasted ? "pasted-17" : "shell-17";
    auto run = [&] {
      Environment env{{{"VYR_STATE_DIR", (tmp / "state").string()}}};
      if (!c.pasted) env = env.with("QUILLMERE_API_KEY", key);
      test::TestContext t(env, {.stdin_tty = c.pasted, .stderr_tty = c.pasted});
      if (c.pasted) t.prompter.expect_password("Quillmere API key (or Enter to authorize)", {key});
      std::string staged;
      stage_platform_keys(t.ctx, root, build, true, false);
      staged += load_dotenv(build / ".env")["QUILLMERE_API_KEY"] + ";";
      // Two changes of the project's .env, each restaged as `vyr dev` does.
      for (int round = 0; round < 2; ++round) {
        stage_dev_env(root, build, "helper", "http://localhost:2024", t.env, StageReason::EnvRestage);
        stage_platform_keys(t.ctx, root, build, true, true);
        staged += load_dotenv(build / ".env")["QUILLMERE_API_KEY"] + ";";
      }
      return staged + "|" + t.env.get("QUILLMERE_API_KEY").value_or("") + "|" + t.terminal.err.str();
    };
    std::optional<std::string> answer = c.group_outside ? test::in_user_namespace(run) : run();
    if (!answer) GTEST_SKIP() << "no user namespace can be made here";
    const std::string line = std::string(c.pasted ? "The pasted QUILLMERE_API_KEY" : "QUILLMERE_API_KEY from the shell") +
                             " was not stored in " + (root / ".env").string() + ": " + why +
                             "; it is used for this run only";
    EXPECT_TRUE(answer->starts_with(key + ";" + key + ";" + key + ";|" + key + "|")) << *answer;
    const std::size_t said = answer->find(line);
    EXPECT_NE(said, std::string::npos) << *answer;
    EXPECT_EQ(answer->find("was not stored", said + line.size()), std::string::npos) << "said once: " << *answer;
    if (c.pasted) {
      EXPECT_EQ(answer->find("from the shell"), std::string::npos) << *answer;
    }
    EXPECT_EQ(test::read_text(file), text);
  }
}

// The key of a browser sign-in is a two-hour session key: it is staged and set for the run, and
// never written into the project's .env, whatever blank lines that file has for keys.
TEST(KeySources, ASignedInKeyNeverReachesTheProjectFile) {
  test::FakeServer server;
  server.on("POST", test::quillmere::kDeviceCodePath).reply(test::quillmere::device_code());
  server.on("POST", test::quillmere::kTokenPath).reply(test::quillmere::token("access-16"));
  server.on("POST", test::quillmere::kPersonalAccessTokensPath)
      .reply(test::quillmere::personal_access_token("minted-16"));
  test::TempDir tmp;
  const fs::path root = tmp / "proj";
  const fs::path build = root / ".vyr/dev";
  fs::create_directories(build);
  const std::string project_text =
      "QUILLMERE_ENDPOINT=" + server.base_url() + "\nQUILLMERE_API_KEY=\nQUILLMERE_GATEWAY_API_KEY=\n";
  tmp.write("proj/.env", project_text);
  test::TestContext t(Environment{{{"VYR_STATE_DIR", (tmp / "state").string()}, {"PATH", "/usr/bin:/bin"}}},
                      {.stdin_tty = true, .stderr_tty = true});
  t.prompter.expect_password("Quillmere API key (or Enter to authorize)", {""});
  stage_platform_keys(t.ctx, root, build, true, false);
  EXPECT_EQ(test::read_text(root / ".env"), project_text);
  auto staged = load_dotenv(build / ".env");
  EXPECT_EQ(staged.at("QUILLMERE_API_KEY"), "minted-16");
  EXPECT_EQ(t.env.get("QUILLMERE_API_KEY"), "minted-16");
}

TEST(KeySources, ShellPlatformNamesFillOnlyWhatIsNotStaged) {
  test::TempDir tmp;
  tmp.write("proj/.vyr/dev/.env", "QUILLMERE_PROJECT=mine\n");
  test::TestContext t(Environment{{{"QUILLMERE_ENDPOINT", " https://api.test "},
                                   {"QUILLMERE_PROJECT", "shell"},
                                   {"QUILLMERE_API_KEY", "k-11"},
                                   {"VYR_STATE_DIR", (tmp / "state").string()}}});
  stage_platform_keys(t.ctx, tmp / "proj", tmp / "proj/.vyr/dev", false, false);
  auto staged = load_dotenv(tmp / "proj/.vyr/dev/.env");
  EXPECT_EQ(staged.at("QUILLMERE_ENDPOINT"), "https://api.test");
  EXPECT_EQ(staged.at("QUILLMERE_PROJECT"), "mine");
}

}  // namespace
}  // namespace vyr::dev
