// Answers of a Runhall server for the fake server: the cron search and its cron objects.
#pragma once

#include <string>
#include <vector>

#include "support/fake_server.hpp"

namespace vyr::test::runhall {

inline constexpr const char* kCronSearchPath = "/runs/crons/search";

std::string cron_path(const std::string& cron_id);

// {"cron_id": id, "schedule": "0 * * * *", "metadata": metadata}.
Json cron(const std::string& id, const Json& metadata);
// `count` crons made by deploy, with ids "{prefix}{n}".
std::vector<Json> deploy_crons(const std::string& prefix, int count);

}  // namespace vyr::test::runhall
