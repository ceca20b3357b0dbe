/*
 * Lets a test accept telemetry events on the fake server and read back each captured event body,
 * in the order the server recorded them.
 */
#include "support/fake_posthog.hpp"

namespace vyr::test::posthog {

void accept_events(FakeServer& server) {
  server.on("POST", kCapturePath).optional().reply_always(Answer::json(200, R"({"status":"Ok"})"));
}

std::vector<Json> events(const FakeServer& server) {
  std::vector<Json> out;
  for (const auto& request : server.requests_to("POST", kCapturePath)) out.push_back(request.json());
  return out;
}

}  // namespace vyr::test::posthog
