// The usage-telemetry service for the fake server: its capture endpoint and the events sent.
#pragma once

#include <vector>

#include "support/fake_server.hpp"

namespace vyr::test::posthog {

inline constexpr const char* kCapturePath = "/i/v0/e/";

// Accepts every event sent to `server` (answering 200).
void accept_events(FakeServer& server);

// The bodies of the events sent so far.
std::vector<Json> events(const FakeServer& server);

}  // namespace vyr::test::posthog
