/*
 * Tests usage telemetry in four parts. prepare_telemetry decides from built-in settings and the
 * environment whether a sender exists and which capture URL it posts to. collect_flags_present
 * reduces a parse to a canonical command path and flag names. usage_event_body lays out the JSON
 * event. send_usage_event posts it to a fake capture server. The SendTest fixture drives the whole
 * path with a fake clock and a scratch directory, and every send must leave stderr empty.
 */
#include "telemetry/usage_event.hpp"

#include <gtest/gtest.h>

#include "cli/command_tree.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_posthog.hpp"
#include "support/temp_dir.hpp"
#include "telemetry/ci_detection.hpp"
#include "util/file_io.hpp"
#include "util/text.hpp"

namespace vyr::telemetry {
namespace {

using test::FakeServer;

// The tree is built once with a fixed version string. Words that end in a parser exit, such as
// help, throw here instead of yielding an empty result.
cmdline::ParseResult parse(std::vector<std::string> words) {
  static const cmdline::Command tree = cli::build_command_tree("0.0.1 (0000000 2026-01-01)");
  words.insert(words.begin(), "vyr");
  auto parsed = cmdline::parse(tree, words, {});
  auto* result = std::get_if<cmdline::ParseResult>(&parsed);
  if (!result) throw std::runtime_error("the words do not parse");
  return *result;
}

// The built-in key is trimmed, and an empty key means no sender unless VYR_POSTHOG_API_KEY
// supplies one. The host is trimmed and trailing slashes collapse before the capture path is
// appended. A host without a scheme disables telemetry. DO_NOT_TRACK disables it for 1, true or
// yes, but not for 0, false or empty. VYR_TELEMETRY_DISABLED is matched after trimming and
// ignoring case, and invalid UTF-8 there is ignored.
TEST(Telemetry, PreparationAndOptOuts) {
  TestTerminal t;
  struct Case {
    Environment env;
    BuiltInSettings built_in;
    std::optional<std::string> capture_url;  // none: telemetry off
  };
  const BuiltInSettings built_in{" phc_builtin ", "https://ingest.example.test"};
  const Case cases[] = {
      {Environment(), built_in, "https://ingest.example.test/i/v0/e/"},
      {Environment(), {"", "https://ingest.example.test"}, std::nullopt},
      {Environment().with("VYR_POSTHOG_API_KEY", "phc_env"), {"", "https://x.test"}, "https://x.test/i/v0/e/"},
      {Environment().with("VYR_POSTHOG_HOST", " http://127.0.0.1:9/ "), built_in, "http://127.0.0.1:9/i/v0/e/"},
      {Environment().with("VYR_POSTHOG_HOST", "http://127.0.0.1:9//"), built_in, "http://127.0.0.1:9/i/v0/e/"},
      {Environment().with("VYR_POSTHOG_HOST", "not a url"), built_in, std::nullopt},
      // A bare address has no scheme to send on.
      {Environment().with("VYR_POSTHOG_HOST", "localhost:9"), built_in, std::nullopt},
      {Environment().with("DO_NOT_TRACK", "1"), built_in, std::nullopt},
      {Environment().with("DO_NOT_TRACK", "true"), built_in, std::nullopt},
      {Environment().with("DO_NOT_TRACK", "yes"), built_in, std::nullopt},
      {Environment().with("DO_NOT_TRACK", "0"), built_in, "https://ingest.example.test/i/v0/e/"},
      {Environment().with("DO_NOT_TRACK", "false"), built_in, "https://ingest.example.test/i/v0/e/"},
      {Environment().with("DO_NOT_TRACK", ""), built_in, "https://ingest.example.test/i/v0/e/"},
      {Environment().with("VYR_TELEMETRY_DISABLED", " On "), built_in, std::nullopt},
      {Environment().with("VYR_TELEMETRY_DISABLED", "\xff"), built_in, "https://ingest.example.test/i/v0/e/"},
  };
  for (const auto& c : cases) {
    StandardHttpClientFactory http(c.env, t.terminal);
    auto sender = prepare_telemetry(c.env, http, c.built_in);
    // When no sender exists the URL compares as nullopt, so a nullopt in a case means telemetry is
    // off.
    EXPECT_EQ(sender ? std::optional(sender->capture_url) : std::nullopt, c.capture_url);
  }
  StandardHttpClientFactory http(Environment(), t.terminal);
  auto sender = prepare_telemetry(Environment(), http, built_in);
  ASSERT_TRUE(sender);
  EXPECT_EQ(sender->api_key, "phc_builtin");
  // The event costs a run at most one second, whatever the service does.
  EXPECT_EQ(sender->client.options().timeout, std::chrono::milliseconds(1000));
}

// Aliases map to canonical paths (destroy becomes delete, connection becomes connections). Flag
// names come out sorted with repeats merged, and neither flag values nor positional arguments ever
// appear.
TEST(Telemetry, CommandPathAndFlagNames) {
  struct Case {
    std::vector<std::string> words;
    std::string path;
    std::vector<std::string> flags;
  };
  const Case cases[] = {
      {{"deploy", "--yes", "--no-wait"}, "deploy", {"no-wait", "yes"}},
      {{"deploy", "./my-agent"}, "deploy", {}},
      {{"destroy", "-y"}, "delete", {"yes"}},
      {{"connection", "create", "acme", "--workspace-id", "secret-ws", "--scope", "a", "--scope", "b"},
       "connections create",
       {"scope", "workspace-id"}},
      {{"evals", "init"}, "evals init", {}},
  };
  for (const auto& c : cases) {
    FlagsPresent got = collect_flags_present(parse(c.words));
    EXPECT_EQ(got.command_path, c.path);
    EXPECT_EQ(got.flags, c.flags) << c.path;
  }
}

TEST(Telemetry, EventBodyFollowsTheServiceOrder) {
  UsageEvent e;
  e.api_key = "phc_k";
  e.install_id = "11111111-1111-4111-8111-111111111111";
  e.event_id = "e";
  e.invocation_id = "i";
  e.created_at = "2026-01-01T00:00:00.000Z";
  e.cli_version = "0.0.1";
  e.install_channel = "npm";
  e.invoker = "interactive_terminal";
  e.command = {"deploy", {"no-wait", "yes"}};
  e.outcome = Outcome::failure(ErrorCategory::Permission);
  e.facts.user_id = "u1";
  e.facts.deployment_name = "agent";
  // The exact dump pins key order as well as values. Unset facts appear as null, and a failure
  // adds error_code "unclassified" beside its error_category.
  EXPECT_EQ(usage_event_body(e).dump(),
            R"({"api_key":"phc_k","event":"command_completed","distinct_id":"11111111-1111-4111-8111-111111111111",)"
            R"("timestamp":"2026-01-01T00:00:00.000Z","properties":{"$process_person_profile":false,)"
            R"("$geoip_disable":true,"event_id":"e","install_id":"11111111-1111-4111-8111-111111111111",)"
            R"("invocation_id":"i","event_type":"command_completed","schema_version":"2026-08-20",)"
            R"("created_at":"2026-01-01T00:00:00.000Z","cli_version":"0.0.1","os":"linux","install_channel":"npm",)"
            R"("invoker_detection_method":"interactive_terminal","command_path":"deploy",)"
            R"("flags_present":["no-wait","yes"],"outcome":"failure","error_code":"unclassified",)"
            R"("error_category":"permission","user_id":"u1","org_id":null,"workspace_id":null,)"
            R"("quillmere_host_url":null,"deployment_id":null,"deployment_name":"agent"}})");
  // Neither cancelled nor success carries error fields.
  e.outcome = Outcome::cancelled();
  Json cancelled = usage_event_body(e)["properties"];
  EXPECT_EQ(cancelled["outcome"], "cancelled");
  EXPECT_FALSE(cancelled.contains("error_code"));
  EXPECT_FALSE(cancelled.contains("error_category"));
  e.outcome = Outcome::success();
  EXPECT_EQ(usage_event_body(e)["properties"]["outcome"], "success");
}

struct SendTest : ::testing::Test {
  FakeServer posthog;
  test::TempDir dir;
  test::FakeClock clock;
  void SetUp() override { test::posthog::accept_events(posthog); }

  // Sends the event of `vyr deploy --yes` with `env`; returns the events received.
  std::vector<Json> send(Environment env, Outcome outcome = Outcome::success(), Terminal::Flags flags = {}) {
    // The host and key always point at the fake server, so a sender exists even though the fixture
    // passes empty built-in settings.
    env = env.with("VYR_POSTHOG_HOST", posthog.base_url()).with("VYR_POSTHOG_API_KEY", "phc_test");
    TestTerminal t(flags);
    StandardHttpClientFactory http(env, t.terminal);
    auto sender = prepare_telemetry(env, http, {});
    if (!sender) return {};
    TelemetryFacts facts;
    send_usage_event(*sender, parse({"deploy", "--yes"}), outcome, facts, env, t.terminal, clock);
    EXPECT_EQ(t.err.str(), "");
    // These are all events the server has received during the test, so a second send returns two.
    return test::posthog::events(posthog);
  }
};

// Both identity fields equal the trimmed install-id file content, and the timestamp comes from the
// fake clock. The channel is trimmed. A terminal without tty flags counts as non-interactive. The
// User-Agent carries the CLI version.
TEST_F(SendTest, OutsideCiTheInstallIdIsKeptInTheStateDirectory) {
  Environment env = Environment().with("VYR_STATE_DIR", (dir / "state").string()).with("VYR_INSTALL_CHANNEL", " pypi ");
  auto events = send(env, Outcome::failure(ErrorCategory::Network));
  ASSERT_EQ(events.size(), 1u);
  const Json& e = events[0];
  const std::string install_id(trim_ascii(read_file(dir / "state" / "install-id")));
  EXPECT_EQ(e["distinct_id"], install_id);
  EXPECT_EQ(e["properties"]["install_id"], install_id);
  EXPECT_EQ(e["timestamp"], "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(e["properties"]["install_channel"], "pypi");
  EXPECT_EQ(e["properties"]["invoker_detection_method"], "non_interactive_terminal");
  EXPECT_EQ(e["properties"]["command_path"], "deploy");
  EXPECT_EQ(e["properties"]["flags_present"], Json::parse(R"(["yes"])"));
  EXPECT_EQ(e["properties"]["error_category"], "network");
  EXPECT_NE(e["properties"]["event_id"], e["properties"]["invocation_id"]);
  auto request = posthog.requests()[0];
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("User-Agent"), "vyr-cli/0.0.1");

  // A second run keeps the identity.
  EXPECT_EQ(send(env)[1]["distinct_id"], install_id);
}

// CI is detected from CI set to true or yes, TF_BUILD set to True, BUILDKITE set even when empty,
// or a NODE path containing heroku. In CI the identity is the literal "ci" and the invoker is
// ci_environment even with tty streams, and no install-id file is written.
TEST_F(SendTest, InCiTheIdentityIsCi) {
  struct Case {
    Environment env;
    bool ci;
  };
  const Case cases[] = {
      {Environment().with("CI", "true"), true},
      {Environment().with("CI", "yes"), true},
      {Environment().with("TF_BUILD", "True"), true},
      {Environment().with("BUILDKITE", ""), true},
      {Environment().with("NODE", "//heroku/node/bin/node"), true},
      {Environment().with("CI", "0"), false},
      {Environment().with("NODE", "/usr/bin/node"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(running_in_ci(c.env), c.ci);

  auto events = send(Environment().with("CI", "true").with("VYR_STATE_DIR", (dir / "state").string()), Outcome::success(),
                     {.stdin_tty = true, .stderr_tty = true});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["distinct_id"], "ci");
  EXPECT_EQ(events[0]["properties"]["install_id"], "ci");
  EXPECT_EQ(events[0]["properties"]["invoker_detection_method"], "ci_environment");
  EXPECT_FALSE(std::filesystem::exists(dir / "state" / "install-id"));
}

// With no state directory at all, no event is sent. With HOME set, the identity file appears under
// .local/state/vyr and tty streams count as interactive. A state directory that cannot be created
// yields no event. A 500 reply gets exactly one request and no message.
TEST_F(SendTest, NoIdentityOrAFailureMeansNoEventAndNoWord) {
  EXPECT_TRUE(send(Environment()).empty());  // no state directory
  auto events = send(Environment().with("HOME", dir.path().string()), Outcome::success(),
                     {.stdin_tty = true, .stderr_tty = true});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["properties"]["invoker_detection_method"], "interactive_terminal");
  EXPECT_TRUE(std::filesystem::exists(dir / ".local/state/vyr/install-id"));

  // A state directory that cannot be made.
  test::write_text(dir / "file", "");
  // (Still the one event above.)
  EXPECT_EQ(send(Environment().with("VYR_STATE_DIR", (dir / "file" / "state").string())).size(), 1u);

  FakeServer rejecting;
  rejecting.on("POST", test::posthog::kCapturePath).reply(test::Answer::json(500, "{}"));
  Environment env = Environment()
                        .with("VYR_STATE_DIR", (dir / "state").string())
                        .with("VYR_POSTHOG_HOST", rejecting.base_url())
                        .with("VYR_POSTHOG_API_KEY", "k");
  TestTerminal t;
  StandardHttpClientFactory http(env, t.terminal);
  auto sender = prepare_telemetry(env, http, {});
  // Dereferencing is valid here because the host and key are set, so prepare_telemetry returned a
  // sender.
  send_usage_event(*sender, parse({"deploy"}), Outcome::success(), {}, env, t.terminal, clock);
  EXPECT_EQ(rejecting.requests().size(), 1u);
  EXPECT_EQ(t.err.str(), "");
}

}  // namespace
}  // namespace vyr::telemetry
