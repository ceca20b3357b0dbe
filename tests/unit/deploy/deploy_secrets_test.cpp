/*
 * Checks the deploy secret list and its helpers: the order entries keep under upsert, replace and
 * remove, the shape and uniqueness of generated handoff secrets, and how CORS allow-origins are
 * derived from dotenv values.
 */
#include "deploy/deploy_secrets.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vyr::deploy {
namespace {

TEST(DeploySecrets, UpsertKeepsThePlaceReplaceMovesToTheEnd) {
  // The empty value of Z is not kept, since the expected entries leave it out.
  auto secrets = DeploySecrets::from_dotenv({{"A", "1"},
                                             {"QUILLMERE_WORKSPACE_ID", "old"},
                                             {"VYR_ASSISTANT_ID", "mine"},
                                             {"VYR_HANDOFF_SECRET", "leaked"},
                                             {"Z", ""}});
  secrets.upsert("VYR_HANDOFF_SECRET", "fresh");
  secrets.upsert("QUILLMERE_WORKSPACE_ID", "ws");
  secrets.replace("VYR_ASSISTANT_ID", "agent");
  // upsert overwrites in place, while replace drops the old entry and appends, which moves
  // VYR_ASSISTANT_ID after the handoff secret.
  EXPECT_EQ(secrets.entries(), (std::vector<DeploySecret>{{"A", "1"},
                                                          {"QUILLMERE_WORKSPACE_ID", "ws"},
                                                          {"VYR_HANDOFF_SECRET", "fresh"},
                                                          {"VYR_ASSISTANT_ID", "agent"}}));
  secrets.remove("A");
  EXPECT_FALSE(secrets.contains("A"));
}

// Two version-4 UUIDs written as 64 lowercase hex digits with no dashes; the version digit sits at
// index 12 of each 32-digit half, so at 12 and 32 + 12 = 44.
TEST(DeploySecrets, HandoffSecretIsTwoFreshUuidsInHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    auto secret = new_handoff_secret();
    ASSERT_EQ(secret.size(), 64u);
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Version 4 in each half.
    EXPECT_EQ(secret[12], '4');
    EXPECT_EQ(secret[44], '4');
    seen.insert(secret);
  }
  EXPECT_EQ(seen.size(), 4u);
}

TEST(DeploySecrets, CorsOrigins) {
  struct Case {
    DotenvMap dotenv;
    std::optional<std::string> want;
  };
  // Origins are trimmed, trailing slashes are stripped, blanks are dropped, duplicates are merged
  // and the rest sorted, and VYR_PUBLIC_APP_URL is folded in; when nothing is left the result is
  // nullopt.
  for (const auto& c : std::vector<Case>{
           {{}, std::nullopt},
           {{{"VYR_PUBLIC_APP_URL", " https://app.example.com/ "}, {"VYR_CORS_ORIGINS", "https://app.example.com"}},
            "https://app.example.com"},
           {{{"VYR_CORS_ORIGINS", "https://b.test//, ,https://a.test,"}}, "https://a.test,https://b.test"},
           {{{"VYR_PUBLIC_APP_URL", " / "}, {"VYR_CORS_ORIGINS", ","}}, std::nullopt},
       }) {
    EXPECT_EQ(cors_allow_origins(c.dotenv), c.want);
  }
}

}  // namespace
}  // namespace vyr::deploy
