// What `vyr delete` looks up before it removes anything: the resources that deploy made for
// one deployment, recognised by their exact names (never by a bare prefix), so that a
// neighbour deployment whose name merely begins the same way is left alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/platform_client.hpp"
#include "quillmere/quirehold.hpp"
#include "quillmere/sandboxes.hpp"

namespace vyr::deploy {

// A Sealwick object found for removal: its id and its slug.
struct SealwickObject {
  std::string id;
  std::string slug;
};

struct RecipeSnapshotRef {
  std::string id;
  std::string name;
};

struct CleanupNote {
  std::string title;
  std::string text;
};

// The Sealwick records of a deployment's GitHub and Linear channels, and what delete cannot
// remove itself.
struct ChannelCleanup {
  std::vector<SealwickObject> apps;
  std::vector<SealwickObject> connections;
  std::vector<CleanupNote> notes;

  bool empty() const { return apps.empty() && connections.empty(); }
};

// The deployment's Quirehold repos: the handle equal to the name, and those beginning with
// "{name}--u--" or "{name}--t--", sorted. Throws the listing's Error.
std::vector<std::string> find_agent_repos(const quillmere::QuireholdClient& client, std::string_view deployment_name,
                                          const quillmere::RepoListLimits& limits = {});

// The deployment's managed sandboxes (sandbox_name_prefixes, is_managed_sandbox_name), none
// that is already "deleting", unique and sorted. Throws the listing's Error.
std::vector<std::string> find_managed_sandboxes(const quillmere::PlatformClient& client,
                                                std::string_view deployment_name,
                                                const quillmere::PageLimits& limits = {});

// The deployment's recipe and base snapshots, in listing order. Throws the listing's Error.
std::vector<RecipeSnapshotRef> find_recipe_snapshots(const quillmere::PlatformClient& client,
                                                  std::string_view deployment_name,
                                                  const quillmere::PageLimits& limits = {});

// The Apps and connections that the GitHub and Linear set-ups stored at Sealwick for the
// deployment, with the notes about Apps that only their owners can delete. `sealwick` is the
// client of sealwick_client_from_env. Throws the first failed request's Error.
ChannelCleanup find_channel_cleanup(const quillmere::PlatformClient& sealwick, std::string_view deployment_id);

}  // namespace vyr::deploy
