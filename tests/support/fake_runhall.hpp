// Answers of a Runhall server for the fake server: the cron search and its cron objects, the
// server-sent events of a streamed chat run and the routes of one thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/fake_server.hpp"

namespace vyr::test::runhall {

inline constexpr const char* kCronSearchPath = "/runs/crons/search";

std::string cron_path(const std::string& cron_id);

// {"cron_id": id, "schedule": "0 * * * *", "metadata": metadata}.
Json cron(const std::string& id, const Json& metadata);
// `count` crons made by deploy, with ids "{prefix}{n}".
std::vector<Json> deploy_crons(const std::string& prefix, int count);

// One event: "event: {name}\ndata: {data}\n\n".
std::string event(std::string_view name, std::string_view data);
// A "messages" event of an AI message chunk with this text, and more members when given.
std::string tokens(std::string_view text, const Json& extra = Json::object());
// A "messages" event of a tool message.
std::string tool_result(std::string_view name, std::string_view text);
// A "values" event with this state.
std::string values(const Json& state);

// The routes of one thread.
class Thread {
 public:
  Thread(FakeServer& server, std::string id) : m_server(server), m_id(std::move(id)) {}
  const std::string& id() const { return m_id; }
  std::string path(std::string_view tail = "") const { return "/threads/" + m_id + std::string(tail); }

  // POST "/threads" creates this thread.
  Thread& created();
  // GET "/threads/{id}" answers it exists.
  Thread& found();
  Thread& state(std::string body);
  Thread& state_always(std::string body);
  Thread& run(Answer answer);
  // The bodies of the runs sent so far, as JSON.
  std::vector<Json> runs_sent() const;

 private:
  FakeServer& m_server;
  std::string m_id;
};

// GET "/ok" answers 200 for every probe.
void serve_health(FakeServer& server);

}  // namespace vyr::test::runhall
