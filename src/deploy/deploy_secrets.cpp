/*
 * Keeps the ordered list of name and value pairs that deploy sends as the deployment's variables,
 * seeded from the forwardable .env entries. It also makes the per-run handoff secret and the CORS
 * origin list derived from .env.
 */
#include "deploy/deploy_secrets.hpp"

#include <algorithm>
#include <set>

#include "deploy/reserved_env.hpp"
#include "util/server_text.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace vyr::deploy {

DeploySecrets DeploySecrets::from_dotenv(const DotenvMap& dotenv) {
  DeploySecrets out;
  // .env order is kept; later upsert and replace calls adjust this list.
  for (auto& [name, value] : forwardable_env_vars(dotenv)) out.m_entries.push_back({std::move(name), std::move(value)});
  return out;
}

// Updates only the first entry of that name, in place; only when none exists is a new entry
// appended.
void DeploySecrets::upsert(std::string_view name, std::string value) {
  for (auto& entry : m_entries) {
    if (entry.name == name) {
      entry.value = std::move(value);
      return;
    }
  }
  m_entries.push_back({std::string(name), std::move(value)});
}

// Removes all entries of the name, then appends one, so the name ends up once, at the end.
void DeploySecrets::replace(std::string_view name, std::string value) {
  remove(name);
  m_entries.push_back({std::string(name), std::move(value)});
}

void DeploySecrets::remove(std::string_view name) {
  std::erase_if(m_entries, [&](const DeploySecret& entry) { return entry.name == name; });
}

bool DeploySecrets::contains(std::string_view name) const {
  return std::any_of(m_entries.begin(), m_entries.end(), [&](const DeploySecret& entry) { return entry.name == name; });
}

// Two random v4 UUIDs with their hyphens removed, 32 hex digits each, give a 64-digit value; it is
// passed to register_secret before it is returned.
std::string new_handoff_secret() {
  std::string out;
  for (int i = 0; i < 2; ++i) {
    std::string text = Uuid::random_v4().to_string();
    std::erase(text, '-');
    out += text;
  }
  register_secret(out);
  return out;
}

// Origins are trimmed, stripped of trailing slashes, deduplicated and sorted by the set. Example:
// VYR_PUBLIC_APP_URL " b/ " and VYR_CORS_ORIGINS "a, b,," give {"a","b"}, so the result is "a,b".
// Empty items are dropped, and if none remain the result is empty.
std::optional<std::string> cors_allow_origins(const DotenvMap& dotenv) {
  std::set<std::string> origins;
  auto add = [&](std::string_view item) {
    std::string_view origin = trim_ascii(item);
    while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
    if (!origin.empty()) origins.emplace(origin);
  };
  if (auto it = dotenv.find("VYR_PUBLIC_APP_URL"); it != dotenv.end()) add(it->second);
  if (auto it = dotenv.find("VYR_CORS_ORIGINS"); it != dotenv.end()) {
    std::string_view list = it->second;
    for (;;) {
      auto comma = list.find(',');
      add(list.substr(0, comma));
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  if (origins.empty()) return std::nullopt;
  return join(std::vector<std::string>(origins.begin(), origins.end()), ",");
}

}  // namespace vyr::deploy
