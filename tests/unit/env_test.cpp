/*
 * Tests the dotenv reader and the environment look-ups built on it. load_dotenv turns a file into
 * a map, lookup_env_value checks that map before an Environment, and env_flag_on reads an optional
 * value as a boolean. The reader tests cover malformed lines, repeated keys, quoting, unreadable
 * paths, FIFOs and the size cap. The look-up and flag tests are tables of inputs with the result
 * each one must give.
 */
#include "env.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace vyr {
namespace {

TEST(LoadDotenv, MapHoldsGoodEntriesAndTheLastOccurrenceWins) {
  test::TempDir dir;
  auto file = dir.write(".env",
                        "B=first\n"
                        "A=\"  spaced  \"\n"
                        "this line is broken\n"
                        "B=second\n"
                        "C=\n");
  // The broken line is dropped without losing the other lines. Of the two B lines the later one
  // wins. The quotes are removed but the spaces inside them stay. "C=" yields an empty value
  // rather than no entry.
  EXPECT_EQ(load_dotenv(file), (DotenvMap{{"A", "  spaced  "}, {"B", "second"}, {"C", ""}}));
}

TEST(LoadDotenv, UnreadableSourcesGiveAnEmptyMap) {
  test::TempDir dir;
  EXPECT_TRUE(load_dotenv(dir / "missing.env").empty());
  // A missing path and a directory both give an empty map rather than an error.
  EXPECT_TRUE(load_dotenv(dir.path()).empty());  // a directory
}

TEST(LoadDotenv, AFifoIsNeverOpenedAndAHugeFileIsRefused) {
  test::TempDir dir;
  auto fifo = dir / ".env.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(load_dotenv(fifo).empty());  // would block for ever if it were opened for reading

  // The value alone is kMaxDotenvBytes long, so with "A=" and the newline the file is three bytes
  // over the limit.
  auto huge = dir.write(".env", "A=" + std::string(kMaxDotenvBytes, 'x') + "\n");
  // Unlike an unreadable file, an oversized one throws Error instead of giving an empty map.
  try {
    load_dotenv(huge);
    FAIL() << "a dotenv file over the limit was read";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("is larger than 1 MiB"), std::string::npos) << e.what();
  }
}

TEST(LookupEnvValue, DotenvFirstThenProcessEnvironment) {
  const DotenvMap dotenv{{"BLANK", "   "}, {"EMPTY", ""}, {"QUOTED", "  word  "}, {"BOTH", "from-file"}};
  const Environment env({{"BLANK", "from-env"},
                         {"EMPTY", " from-env "},
                         {"BOTH", "from-env"},
                         {"ONLY_ENV", "\tvalue\n"},
                         {"ENV_BLANK", "  "},
                         {"ENV_BAD_UTF8", "\xff"}});
  struct Case {
    const char* key;
    std::optional<std::string> want;
  };
  // Values are trimmed on both sides, and a blank .env entry falls through to the environment.
  // Blank values and invalid UTF-8 in the environment give nullopt.
  const std::vector<Case> cases = {
      {"BLANK", "from-env"},  // a blank .env entry does not hide the environment
      {"EMPTY", "from-env"},
      {"QUOTED", "word"},     // the reader removed the quotes, the look-up trims
      {"BOTH", "from-file"},  // .env wins when non-blank
      {"ONLY_ENV", "value"},
      {"ENV_BLANK", std::nullopt},
      {"ENV_BAD_UTF8", std::nullopt},
      {"NOWHERE", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lookup_env_value(c.key, dotenv, env), c.want) << c.key;
  }
}

TEST(EnvFlagOn, OnUnlessEmptyZeroOrFalse) {
  struct Case {
    std::optional<std::string> value;
    bool want;
  };
  // After trimming, only an empty value, "0" and any casing of "false" are off. "no" and "00" are
  // on, so the match is exact text rather than number parsing.
  const std::vector<Case> cases = {
      {std::nullopt, false}, {"", false},    {"  ", false},  {"0", false},  {"0 ", false},
      {" False ", false},    {"FALSE", false}, {"1", true},  {"yes", true}, {"no", true},
      {"TRUE", true},        {"on", true},    {"00", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(env_flag_on(c.value), c.want) << (c.value ? "\"" + *c.value + "\"" : "none");
  }
}

}  // namespace
}  // namespace vyr
