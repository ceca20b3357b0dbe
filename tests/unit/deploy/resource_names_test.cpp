/*
 * Checks how sandbox resource names are built from an owner name and a recipe digest. Each name is
 * the owner, a kind marker and the digest, and snapshot and builder names are held to 63
 * characters, counted as characters rather than bytes. An owner too long for its share is cut to
 * fit: snapshot names and sandbox prefixes add a hyphen and the first eight hex characters of the
 * owner's SHA-256, while builder names are cut plainly. The same rules decide which listed
 * snapshot and sandbox names belong to an owner, and which tag a snapshot reference carries.
 */
#include "deploy/resource_names.hpp"

#include <gtest/gtest.h>

#include "util/sha256.hpp"
#include "util/utf8.hpp"

namespace vyr::deploy {
namespace {

// Sixteen lower-case hex characters, the digest shape the base-snapshot check below accepts; one
// upper-case letter, or one character more or fewer, is rejected.
constexpr const char* kDigest = "0123456789abcdef";

TEST(ResourceNames, ShortOwnerNamesEveryResourcePlainly) {
  EXPECT_EQ(recipe_snapshot_name("shop-agent", kDigest), "shop-agent--setup-0123456789abcdef");
  EXPECT_EQ(docker_base_snapshot_name("shop-agent", kDigest), "shop-agent--dockerbase-0123456789abcdef");
  EXPECT_EQ(builder_box_name("shop-agent", kDigest), "shop-agent--bake-0123456789abcdef");
  EXPECT_EQ(sandbox_registry_name("shop-agent"), "shop-agent--registry");
  EXPECT_EQ(recipe_snapshot_list_prefix("shop-agent"), "shop-agent--");
}

TEST(ResourceNames, LongOwnersAreShortenedWithAStableHashAndStayWithin63) {
  std::string owner40(40, 'a');
  owner40[39] = 'z';
  auto name = recipe_snapshot_name(owner40, kDigest);
  // "--setup-" plus the digest take 24 of the 63 characters, leaving 39 for the owner; a
  // 40-character owner is cut to 30, then a hyphen and 8 hash characters bring it back to 39.
  EXPECT_EQ(name, std::string(30, 'a') + "-" + sha256_hex(owner40).substr(0, 8) + "--setup-" + kDigest);
  EXPECT_EQ(name.size(), 63u);
  // A second call gives the same name, as the added hash is taken from the full owner text.
  EXPECT_EQ(recipe_snapshot_name(owner40, kDigest), name);

  std::string owner50 = std::string(45, 'b') + "cdefg";
  // At 50 characters the owner still fits beside "--registry" (60 in all), so the registry name
  // keeps it whole.
  EXPECT_EQ(sandbox_registry_name(owner50), owner50 + "--registry");
  // "--bake-" and the digest take 23, leaving 40; the owner is cut to its first 40 characters with
  // no hash added.
  EXPECT_EQ(builder_box_name(owner50, kDigest), std::string(40, 'b') + "--bake-" + kDigest);
  auto docker = docker_base_snapshot_name(owner50, kDigest);
  // "--dockerbase-" and the digest take 29, leaving 34: 25 owner characters, a hyphen and 8 hash
  // characters.
  EXPECT_EQ(docker, std::string(25, 'b') + "-" + sha256_hex(owner50).substr(0, 8) + "--dockerbase-" + kDigest);
  EXPECT_EQ(docker.size(), 63u);
  // Two owners that share their first 40 characters share a builder name; the snapshots differ.
  std::string other = std::string(45, 'b') + "zzzzz";
  EXPECT_EQ(builder_box_name(other, kDigest), builder_box_name(owner50, kDigest));
  EXPECT_NE(recipe_snapshot_name(other, kDigest), recipe_snapshot_name(owner50, kDigest));
  // A long owner's list prefix is what its setup and base names have in common.
  EXPECT_EQ(recipe_snapshot_list_prefix(owner50), std::string(25, 'b'));
  EXPECT_TRUE(recipe_snapshot_name(owner50, kDigest).starts_with(recipe_snapshot_list_prefix(owner50)));
}

TEST(ResourceNames, LengthsCountCharactersNotBytes) {
  // 39 two-byte characters fit the setup budget unchanged; 40 do not.
  std::string owner39;
  for (int i = 0; i < 39; ++i) owner39 += "\xc3\xa9";
  // The loop builds 78 bytes; counting bytes would exceed the 39 budget and shorten this owner.
  EXPECT_EQ(recipe_snapshot_name(owner39, kDigest), owner39 + "--setup-" + kDigest);
  // Asking for 39 characters of a 40-character owner yields exactly 39 whole characters, with no
  // two-byte sequence split.
  auto shortened = shorten_resource_name(owner39 + "\xc3\xa9", 39);
  EXPECT_EQ(utf8_char_count(shortened), 39u);
  EXPECT_TRUE(is_valid_utf8(shortened));
}

TEST(ResourceNames, RecognisesOnlyTheOwnersSnapshots) {
  struct Case {
    const char* name;
    const char* owner;
    bool setup;
    bool base;
  };
  // Setup names need the exact owner, "--setup-" and a non-empty tail without "--"; base names
  // need "--sourcebase-" or "--dockerbase-" followed by exactly 16 lower-case hex characters.
  for (const auto& c : std::vector<Case>{
           {"shop-agent--setup-x", "shop-agent", true, false},
           {"shop-agent--setup-", "shop-agent", false, false},
           {"shop-agent--setup-a--b", "shop-agent", false, false},
           {"shop-agent--sourcebase-0123456789abcdef", "shop-agent", false, true},
           {"shop-agent--dockerbase-0123456789abcdef", "shop-agent", false, true},
           {"shop-agent--sourcebase-0123456789abcdeF", "shop-agent", false, false},
           {"shop-agent--sourcebase-0123456789abcde", "shop-agent", false, false},
           {"shop-agent--sourcebase-0123456789abcdef0", "shop-agent", false, false},
           {"shop-agent--sourcebase-0123456789abcdef", "shop", false, false},
           {"shop-agent--custom", "shop-agent", false, false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_setup_snapshot_name(c.name, c.owner), c.setup);
    EXPECT_EQ(is_base_snapshot_name(c.name, c.owner), c.base);
  }
  // The list prefix also matches names that neither check accepts, so a listing must still be
  // filtered; a neighbouring owner such as shop-agent-2 does not match it.
  EXPECT_TRUE(std::string("shop-agent--custom").starts_with(recipe_snapshot_list_prefix("shop-agent")));
  EXPECT_FALSE(recipe_snapshot_name("shop-agent-2", kDigest).starts_with(recipe_snapshot_list_prefix("shop-agent")));
}

TEST(ResourceNames, SnapshotReference) {
  struct Case {
    std::vector<std::string> tags;
    const char* want;
  };
  // A "latest" tag anywhere gives the bare name; otherwise the first tag that is not blank follows
  // a colon as it stands, trailing space included; with no usable tag the name stays bare.
  for (const auto& c : std::vector<Case>{
           {{"latest", "stable"}, "snap"},
           {{"beta", "stable"}, "snap:beta"},
           {{}, "snap"},
           {{"", "  "}, "snap"},
           {{" ", "v2 "}, "snap:v2 "},
           {{"beta", "latest"}, "snap"},
       }) {
    EXPECT_EQ(snapshot_reference("snap", c.tags), c.want);
  }
}

}  // namespace
}  // namespace vyr::deploy

namespace vyr::deploy {
namespace {

TEST(ResourceNames, SandboxPrefixesFollowTheNameLength) {
  EXPECT_EQ(sandbox_name_prefixes("shop"), std::vector<std::string>{"shop--"});
  std::string name40(40, 'a');
  EXPECT_EQ(sandbox_name_prefixes(name40), std::vector<std::string>{name40 + "--"});
  std::string name45(45, 'b');
  // Past 40 characters a second prefix appears: 31 characters, a hyphen and 8 hash characters make
  // 40, and "--" follows.
  EXPECT_EQ(sandbox_name_prefixes(name45),
            (std::vector<std::string>{name45 + "--", std::string(31, 'b') + "-" + sha256_hex(name45).substr(0, 8) + "--"}));
  std::string name60(60, 'c');
  auto prefixes = sandbox_name_prefixes(name60);
  ASSERT_EQ(prefixes.size(), 2u);
  // For a 60-character name the first prefix is held to 51 characters and the second to 42.
  EXPECT_EQ(utf8_char_count(prefixes[0]), 51u);
  EXPECT_EQ(utf8_char_count(prefixes[1]), 42u);
}

TEST(ResourceNames, ManagedSandboxNamesNeedTheExactShape) {
  const auto prefixes = sandbox_name_prefixes("shop");
  struct Case {
    const char* name;
    bool managed;
  };
  // A managed name is a prefix, 12 lower-case hex characters and optionally a hyphen with 8 more;
  // any other length, case or owner part fails.
  const Case cases[] = {
      {"shop--0123456789ab", true},
      {"shop--0123456789ab-89abcdef", true},
      {"shop--0123456789AB", false},           // upper case
      {"shop--0123456789a", false},            // eleven digits
      {"shop--0123456789abc", false},          // thirteen
      {"shop--0123456789ab-89abcde", false},   // seven after the hyphen
      {"shop--0123456789ab-", false},
      {"shop--0123456789ab-89abcdef0", false},
      {"shop-2--0123456789ab", false},         // a neighbour whose name begins the same way
      {"shopper--0123456789ab", false},
      {"shop--u--0123456789ab", false},
      {"shop", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_managed_sandbox_name(c.name, prefixes), c.managed) << c.name;
  // A long name's sandboxes may carry either prefix.
  std::string name45(45, 'b');
  const auto long_prefixes = sandbox_name_prefixes(name45);
  // For a long name either prefix is accepted, with either form of tail.
  EXPECT_TRUE(is_managed_sandbox_name(long_prefixes[1] + "0123456789ab", long_prefixes));
  EXPECT_TRUE(is_managed_sandbox_name(long_prefixes[0] + "0123456789ab-89abcdef", long_prefixes));
}

}  // namespace
}  // namespace vyr::deploy
