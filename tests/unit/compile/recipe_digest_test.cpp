#include "compile/recipe_digest.hpp"

#include <gtest/gtest.h>

#include "child.hpp"
#include "support/temp_dir.hpp"

namespace vyr::compile {
namespace {

using namespace std::string_literals;

// SHA-256 of `bytes` as the system's sha256sum computes it, independently of our code.
std::string sha256sum(const std::string& bytes) {
  test::TempDir dir;
  test::write_text(dir / "input", bytes);
  ChildCommand command;
  command.program = "sha256sum";
  command.args = {(dir / "input").string()};
  command.env = Environment::from_process();
  ChildResult result = run_captured(command);
  EXPECT_TRUE(result.success()) << result.err;
  return result.out.substr(0, 64);
}

TEST(RecipeDigest, MatchesAnIndependentSha256OfTheFedBytes) {
  struct Case {
    const char* name;
    std::string script;
    std::optional<std::string> snapshot_name, snapshot_id, docker_image;
    std::optional<RecipeRegistry> registry;
    std::string fed;  // exactly the bytes the digest must cover
  };
  std::vector<Case> cases = {
      {"script only", "apt-get install -y jq\n", {}, {}, {}, {}, "apt-get install -y jq\n\0\0\0"s},
      {"all inputs", "#!/bin/sh\n", "base", "snap-1", "python:3.12", RecipeRegistry{"ghcr.io/acme", "bot", "REG_PW"},
       "#!/bin/sh\n\0base\0snap-1\0python:3.12\0ghcr.io/acme\0bot\0REG_PW"s},
      {"nothing", "", {}, {}, {}, {}, "\0\0\0"s},
      {"image only", "", {}, {}, "node:22", {}, "\0\0\0node:22"s},
  };
  for (const auto& c : cases) {
    std::string digest = recipe_digest(c.script, c.snapshot_name, c.snapshot_id, c.docker_image, c.registry);
    EXPECT_EQ(digest.size(), 16u) << c.name;
    EXPECT_EQ(digest, sha256sum(c.fed).substr(0, 16)) << c.name;
  }
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(RecipeDigest, WhatChangesItAndWhatDoesNot) {
  const std::string script = "echo hi\n";
  const std::string base = recipe_digest(script, {}, {}, {}, {});
  // Absent and empty hash alike: the separators are there either way.
  EXPECT_EQ(recipe_digest(script, ""s, {}, {}, {}), base);
  // A registry adds a separator and its key, even when all its fields are empty.
  EXPECT_NE(recipe_digest(script, {}, {}, {}, RecipeRegistry{}), base);
  // The same texts in other slots give other digests.
  const auto a = recipe_digest(script, "x"s, "y"s, {}, {});
  const auto b = recipe_digest(script, "y"s, "x"s, {}, {});
  const auto c = recipe_digest(script, {}, "x"s, "y"s, {});
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  EXPECT_NE(b, c);
}

}  // namespace
}  // namespace vyr::compile
