// The workspaces a key can see, and the secret names of the current workspace.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "env.hpp"
#include "quillmere/platform_client.hpp"
#include "util/error.hpp"

namespace vyr::quillmere {

struct WorkspaceSummary {
  std::string id;
  std::optional<std::string> display_name;
  bool operator==(const WorkspaceSummary&) const = default;
};

// The workspaces of GET "/api/v1/workspaces" (5-second time-out), in the answer's order; an
// answer that is no list gives none, and an element without a usable id is skipped. Throws the
// request's Error.
std::vector<WorkspaceSummary> list_workspaces(const PlatformClient& client);

// The display name when there is one, else the id.
std::string workspace_label(const WorkspaceSummary& workspace);

// The workspace id a command names: `flag` (a --workspace-id value) when not blank, else
// QUILLMERE_WORKSPACE_ID by the `.env` look-up rule; none when neither is set. Throws Error
// "{name} is no longer supported; set QUILLMERE_WORKSPACE_ID or pass --workspace-id instead" when
// only a legacy variable (ORVANE_WORKSPACE_ID, QUILLMERE_TENANT_ID, ORVANE_TENANT_ID) is set.
std::optional<std::string> workspace_id_setting(const std::optional<std::string>& flag, const DotenvMap& dotenv,
                                                const Environment& env);

// A text value trimmed, when it is a text that is not blank; else none.
std::optional<std::string> json_nonempty_text(const Json& value);

// The secret names of the current workspace, loaded at the first check and kept for the run.
class WorkspaceSecrets {
 public:
  struct NotLoaded {};
  struct Unavailable {};
  struct Loaded {
    std::vector<std::string> keys;
  };
  struct Failed {
    std::string message;
  };
  using State = std::variant<NotLoaded, Unavailable, Loaded, Failed>;

  const State& state() const { return m_state; }
  void set(State state) { m_state = std::move(state); }

 private:
  State m_state = NotLoaded{};
};

struct WorkspaceSecretStatus {
  enum class Kind { Present, Missing, Unavailable, Failed };
  Kind kind = Kind::Missing;
  // For Failed: the load error's text.
  std::optional<Error> error;
};

// Whether the current workspace has a secret named exactly `name`. The list is asked for once
// per run (GET "/api/v1/workspaces/current/secrets"), also after a failure, which every later
// check reports again. Unavailable when the client has no platform API base.
WorkspaceSecretStatus check_workspace_secret(const std::string& name, const PlatformClient& client,
                                             WorkspaceSecrets& secrets);

}  // namespace vyr::quillmere
