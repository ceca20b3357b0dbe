/*
 * Formats cron objects and the server-sent events of a streamed run, and scripts one thread's
 * routes on the fake server. Thread's helpers queue single answers with reply(), each used by one
 * request. state_always is the exception and answers every state read. runs_sent reads back the
 * bodies posted to the run stream.
 */
#include "support/fake_runhall.hpp"

namespace vyr::test::runhall {

std::string cron_path(const std::string& cron_id) { return "/runs/crons/" + cron_id; }

Json cron(const std::string& id, const Json& metadata) {
  Json c = Json::object();
  c["cron_id"] = id;
  c["schedule"] = "0 * * * *";
  c["metadata"] = metadata;
  return c;
}

std::vector<Json> deploy_crons(const std::string& prefix, int count) {
  std::vector<Json> crons;
  for (int i = 0; i < count; ++i) {
    // Ids count from zero: prefix "c-" with count 2 gives "c-0" and "c-1", both marked as made by
    // deploy.
    crons.push_back(cron(prefix + std::to_string(i), Json::object({{"vyr_managed", true}, {"vyr_managed_by", "deploy"}})));
  }
  return crons;
}

std::string event(std::string_view name, std::string_view data) {
  // The blank line at the end of the text closes the event for a reader of the stream.
  return "event: " + std::string(name) + "\ndata: " + std::string(data) + "\n\n";
}

std::string tokens(std::string_view text, const Json& extra) {
  Json message{{"type", "AIMessageChunk"}, {"content", text}};
  // Members of `extra` are merged in and replace same-named ones, content included.
  message.update(extra);
  return event("messages", Json::array({message, Json{{"node", "agent"}}}).dump());
}

std::string tool_result(std::string_view name, std::string_view text) {
  return event("messages", Json::array({Json{{"type", "tool"}, {"name", name}, {"content", text}}}).dump());
}

std::string values(const Json& state) { return event("values", state.dump()); }

Thread& Thread::created() {
  // POST /threads is one path for every thread, so each created() call queues one more answer
  // there, served in call order.
  m_server.on("POST", "/threads").reply(Answer::json_of(200, Json{{"thread_id", m_id}}));
  return *this;
}

Thread& Thread::found() {
  m_server.on("GET", path()).reply(Answer::json_of(200, Json{{"thread_id", m_id}}));
  return *this;
}

Thread& Thread::state(std::string body) {
  m_server.on("GET", path("/state")).reply(Answer::json(200, std::move(body)));
  return *this;
}

Thread& Thread::state_always(std::string body) {
  m_server.on("GET", path("/state")).reply_always(Answer::json(200, std::move(body)));
  return *this;
}

Thread& Thread::run(Answer answer) {
  m_server.on("POST", path("/runs/stream")).reply(std::move(answer));
  return *this;
}

std::vector<Json> Thread::runs_sent() const {
  std::vector<Json> bodies;
  for (const auto& r : m_server.requests_to("POST", path("/runs/stream"))) bodies.push_back(r.json());
  return bodies;
}

void serve_health(FakeServer& server) { server.on("GET", "/ok").reply_always(Answer::json(200, "{}")).optional(); }

}  // namespace vyr::test::runhall
