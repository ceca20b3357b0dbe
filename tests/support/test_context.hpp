// A command context for in-process tests: the terminal over buffers, a scripted prompter,
// real HTTP clients (pointed at fake servers by the environment or the arguments), a fake
// clock and an interrupt flag of the test's own.
//
//   test::TestContext t(Environment().with("VYR_STATE_DIR", dir.path()), {.stdin_tty = true});
//   t.prompter.expect_password("Quillmere API key (or Enter to authorize)", {""});
//   auto key = quillmere::resolve_api_key(t.ctx, dotenv, env_path, server.base_url());
#pragma once

#include "command_context.hpp"
#include "http_client_builder.hpp"
#include "support/fake_clock.hpp"
#include "support/scripted_prompter.hpp"
#include "telemetry/telemetry_facts.hpp"

namespace vyr::test {

struct TestContext {
  explicit TestContext(Environment environment = {}, Terminal::Flags flags = {})
      : terminal(flags),
        env(std::move(environment)),
        http(env, terminal.terminal),
        ctx{terminal.terminal, env, prompter, http, clock, [this]() -> InterruptFlag& { return interrupt; }, facts,
            std::nullopt} {}
  TestContext(const TestContext&) = delete;
  TestContext& operator=(const TestContext&) = delete;

  TestTerminal terminal;
  Environment env;
  ScriptedPrompter prompter;
  StandardHttpClientFactory http;
  FakeClock clock;
  InterruptFlag interrupt;
  telemetry::TelemetryFacts facts;
  CommandContext ctx;
};

}  // namespace vyr::test
