/*
 * Answers three questions about platform workspaces: which workspace a command targets, which
 * workspaces a client can see, and whether the current workspace holds a named secret.
 * list_workspaces skips malformed elements one by one, but read_secret_keys rejects the whole
 * secrets answer on any malformed element. check_workspace_secret fills the caller's
 * WorkspaceSecrets on its first call, and later calls reuse the stored keys or failure.
 */
#include "quillmere/workspaces.hpp"

#include "util/text.hpp"

namespace vyr::quillmere {

namespace {

// A null answer gives no keys, so every later check reports Missing. Any other non-list answer, or
// an element that is not an object with a text "key", fails the whole decode, naming the element's
// index (e.g. "secret 2 has no text member").
std::vector<std::string> read_secret_keys(const Json& answer) {
  std::vector<std::string> keys;
  if (answer.is_null()) return keys;
  try {
    if (!answer.is_array()) throw error_msg("expected a list of secrets");
    for (std::size_t i = 0; i < answer.size(); ++i) {
      const Json& item = answer[i];
      auto key = item.is_object() ? item.find("key") : item.end();
      if (key == item.end() || !key->is_string()) {
        throw error_msg("secret " + std::to_string(i) + " has no text member \"key\"");
      }
      keys.push_back(key->get<std::string>());
    }
  } catch (Error& e) {
    throw std::move(e).context("failed to decode the workspace secrets response");
  }
  return keys;
}

}  // namespace

std::optional<std::string> json_nonempty_text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  // Only ASCII blanks are trimmed: " ws-1 " gives "ws-1", and " " gives none.
  std::string_view text = trim_ascii(value.get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> workspace_id_setting(const std::optional<std::string>& flag, const DotenvMap& dotenv,
                                                const Environment& env) {
  if (auto id = non_blank(flag)) return id;
  if (auto id = lookup_env_value("QUILLMERE_WORKSPACE_ID", dotenv, env)) return id;
  // Legacy names are only looked at when neither the flag nor QUILLMERE_WORKSPACE_ID gave an id,
  // so a legacy variable set beside the new one is ignored.
  for (const char* legacy : {"ORVANE_WORKSPACE_ID", "QUILLMERE_TENANT_ID", "ORVANE_TENANT_ID"}) {
    if (lookup_env_value(legacy, dotenv, env)) {
      throw error_msg(std::string(legacy) +
                      " is no longer supported; set QUILLMERE_WORKSPACE_ID or pass --workspace-id instead");
    }
  }
  return std::nullopt;
}

std::vector<WorkspaceSummary> list_workspaces(const PlatformClient& client) {
  Json answer = platform_get_quick(client, "/api/v1/workspaces");
  std::vector<WorkspaceSummary> workspaces;
  if (!answer.is_array()) return workspaces;
  for (const Json& item : answer) {
    if (!item.is_object()) continue;
    // A missing, non-text or blank id skips the element; a missing or blank display_name leaves
    // none, and workspace_label then falls back to the id.
    auto id = json_nonempty_text(item.value("id", Json()));
    if (!id) continue;
    workspaces.push_back({*id, json_nonempty_text(item.value("display_name", Json()))});
  }
  return workspaces;
}

std::string workspace_label(const WorkspaceSummary& workspace) {
  return workspace.display_name.value_or(workspace.id);
}

WorkspaceSecretStatus check_workspace_secret(const std::string& name, const PlatformClient& client,
                                             WorkspaceSecrets& secrets) {
  using Kind = WorkspaceSecretStatus::Kind;
  // Only the first call on this cache asks the platform; every later result comes from the stored
  // state.
  if (std::holds_alternative<WorkspaceSecrets::NotLoaded>(secrets.state())) {
    if (!client.api_url) {
      secrets.set(WorkspaceSecrets::Unavailable{});
    } else {
      try {
        Json answer = platform_request(client, *client.api_url, http::Method::Get, "/api/v1/workspaces/current/secrets");
        secrets.set(WorkspaceSecrets::Loaded{read_secret_keys(answer)});
      } catch (const Error& e) {
        // The failure is kept as text, so each later check reports it again without another
        // request.
        secrets.set(WorkspaceSecrets::Failed{e.chain_text()});
      }
    }
  }
  if (std::holds_alternative<WorkspaceSecrets::Unavailable>(secrets.state())) return {Kind::Unavailable, std::nullopt};
  if (auto* loaded = std::get_if<WorkspaceSecrets::Loaded>(&secrets.state())) {
    for (const auto& key : loaded->keys) {
      if (key == name) return {Kind::Present, std::nullopt};
    }
    return {Kind::Missing, std::nullopt};
  }
  // Only Failed can remain here: NotLoaded was replaced above, and Unavailable and Loaded have
  // returned.
  return {Kind::Failed, error_msg(std::get<WorkspaceSecrets::Failed>(secrets.state()).message)};
}

}  // namespace vyr::quillmere
