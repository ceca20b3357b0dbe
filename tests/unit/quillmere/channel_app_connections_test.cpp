/*
 * Checks how app-connection slugs are built as prefix, deployment id and optional suffix joined by
 * '/', and how lists of connections are searched for them. app_connection_ids matches whole slugs
 * only and returns its hits in the order of the suffixes asked for. webhook_elsewhere_connections
 * matches a prefix that is fixed to one deployment.
 */
#include "quillmere/channel_app_connections.hpp"

#include <gtest/gtest.h>

namespace vyr::quillmere {
namespace {

// Stands for any connection record that has an id and a slug; the lookups take it as a container
// element type.
struct Connection {
  std::string id;
  std::string slug;
};

TEST(AppConnectionNames, DeriveFromTheDeploymentIdUnchanged) {
  EXPECT_EQ(app_connection_slug(kGitHubAppPrefix, "d1"), "vyr/github-app/d1");
  EXPECT_EQ(app_connection_slug(kLinearAppPrefix, "d1"), "vyr/linear-app/d1");
  EXPECT_EQ(app_connection_slug_with_suffix(kLinearAppPrefix, "d1", kWebhookSecretSuffix),
            "vyr/linear-app/d1/webhook-secret");
  // The deployment id goes into the slug as given, with case and spaces kept and nothing escaped.
  EXPECT_EQ(app_connection_slug_with_suffix(kGitHubAppPrefix, "D 1", kBotIdSuffix), "vyr/github-app/D 1/bot-id");
}

TEST(AppConnectionNames, SuffixLookupFindsExactSlugsInSuffixOrder) {
  const std::vector<Connection> connections{
      {"c0", "vyr/github-app/d1/bot-idx"},
      {"c1", "vyr/github-app/D1/bot-id"},
      {"c2", "vyr/linear-app/d1/webhook-secret"},
      {"c3", "vyr/github-app/d1/webhook-secret"},
      {"c4", "vyr/github-app/d1/webhook-secret"},
  };
  // c0 has a longer suffix, c1 differs only in the case of the deployment id, and c2 has another
  // prefix, so none of them match. c3 and c4 both match, and only c3, the first, is returned.
  auto found = app_connection_ids(connections, kGitHubAppPrefix, "d1", {kBotIdSuffix, kWebhookSecretSuffix});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, "c3");
  EXPECT_EQ(found[0].slug, "vyr/github-app/d1/webhook-secret");

  auto both = app_connection_ids(std::vector<Connection>{{"w", "vyr/github-app/d1/webhook-secret"},
                                                         {"b", "vyr/github-app/d1/bot-id"}},
                                 kGitHubAppPrefix, "d1", {kBotIdSuffix, kWebhookSecretSuffix});
  ASSERT_EQ(both.size(), 2u);
  // "b" comes first because kBotIdSuffix is asked for first, even though "w" is first in the list.
  EXPECT_EQ(both[0].id, "b");
  EXPECT_EQ(both[1].id, "w");
}

TEST(AppConnectionNames, WebhookElsewherePrefixMatchesOnlyThatDeployment) {
  const std::vector<Connection> connections{
      {"a", "vyr/github-app/d1/webhook-elsewhere/0123456789abcdef"},
      {"b", "vyr/github-app/d10/webhook-elsewhere/0123456789abcdef"},
      {"c", "vyr/github-app/d1/webhook-elsewhere/"},
      {"d", "vyr/github-app/d1/webhook-elsewher"},
      {"e", "vyr/linear-app/d1/webhook-elsewhere/0123456789abcdef"},
  };
  std::vector<std::string> ids;
  for (const auto* c : webhook_elsewhere_connections(connections, "d1")) ids.push_back(c->id);
  // "b" (d10) and "e" (the linear app) fall outside. "d" lacks the slash after
  // "webhook-elsewhere". "c" matches with nothing after that slash.
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "c"}));
}

}  // namespace
}  // namespace vyr::quillmere
