#include "dev/env_staging.hpp"

#include <sys/stat.h>

#include <chrono>
#include <random>
#include <regex>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "env.hpp"
#include "util/dotenv_parser.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace vyr::dev {
namespace {

class EnvStaging : public ::testing::Test {
 protected:
  EnvStaging() : env{{{"VYR_STATE_DIR", (tmp / "state").string()}}} {}
  fs::path build() const { return tmp / "proj/.vyr/dev"; }
  fs::path staged() const { return build() / ".env"; }
  void stage(StageReason reason = StageReason::Start) {
    fs::create_directories(build());
    stage_dev_env(tmp / "proj", build(), "helper", "http://localhost:2024", env, reason);
  }
  DotenvMap staged_map() const { return load_dotenv(staged()); }
  test::TempDir tmp;
  Environment env;
};

TEST_F(EnvStaging, FirstRunCopiesTheProjectFileByteForBytePrivately) {
  const std::string project = "# my settings\nexport A=1\nB = 'two words' # note\n";
  tmp.write("proj/.env", project);
  stage();
  EXPECT_EQ(test::read_text(staged()), project + "VYR_CHANNEL_API_URL=http://localhost:2024\n");
  struct stat st {};
  ASSERT_EQ(::stat(staged().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(EnvStaging, OnlyDotEnvIsMirroredWhenBothExist) {
  tmp.write("proj/.env", "FROM_ENV=1\n");
  tmp.write("proj/.env.local", "FROM_LOCAL=1\n");
  stage();
  EXPECT_EQ(staged_map().count("FROM_ENV"), 1u);
  EXPECT_EQ(staged_map().count("FROM_LOCAL"), 0u);
}

TEST_F(EnvStaging, LaterRunsFollowTheProjectFileAndKeepVyrValues) {
  tmp.write("proj/.env", "KEEP=1\nDROP=2\n");
  stage();
  ensure_handoff_secret(build());
  stage_default_project_name(build(), "helper");
  tmp.write("proj/.vyr/dev/.env", test::read_text(staged()) + "VYR_BY_HAND=x\nOTHER_BY_HAND=y\n");

  tmp.write("proj/.env", "KEEP=1\nQUILLMERE_PROJECT=\nNEW='a # b'\n");
  stage(StageReason::EnvRestage);
  auto map = staged_map();
  EXPECT_EQ(map.count("DROP"), 0u);
  EXPECT_EQ(map.count("OTHER_BY_HAND"), 0u);
  EXPECT_EQ(map.at("VYR_BY_HAND"), "x");
  EXPECT_EQ(map.at("NEW"), "a # b");
  EXPECT_EQ(map.at("QUILLMERE_PROJECT"), "helper-local");  // a blank project value keeps the default
  EXPECT_EQ(map.count("VYR_HANDOFF_SECRET"), 1u);

  tmp.write("proj/.env", "KEEP=1\nQUILLMERE_PROJECT=tracing\n");
  stage(StageReason::EnvRestage);
  EXPECT_EQ(staged_map().at("QUILLMERE_PROJECT"), "tracing");
}

TEST_F(EnvStaging, ValuesWithHashesQuotesAndLineBreaksArriveIntact) {
  tmp.write("proj/.env", "KEEP=1\n");
  stage();
  tmp.write("proj/.env",
            "HASH=\"pa#ss # word\"\nQUOTES=\"say \\\"hi\\\" it's\"\nMULTI=\"line one\\nline two\"\n"
            "SPACES='  padded  '\nBACKSLASH='C:\\dir'\n");
  stage(StageReason::EnvRestage);
  auto project = load_dotenv(tmp / "proj/.env");
  auto map = staged_map();
  for (const auto& [key, value] : project) EXPECT_EQ(map.at(key), value) << key;
  EXPECT_EQ(map.at("MULTI"), "line one\nline two");
}

// The first staging copies the file; every restage after it must read and write the same value.
TEST_F(EnvStaging, AValueOverSeveralLinesSurvivesEveryRestage) {
  tmp.write("proj/.env", "MULTI=\"first\nsecond\"\nOTHER=1\n");
  stage();
  EXPECT_EQ(staged_map().at("MULTI"), "first\nsecond");

  tmp.write("proj/.env", "MULTI=\"first\nsecond\"\nOTHER=2\n");
  stage(StageReason::EnvRestage);
  EXPECT_EQ(staged_map().at("MULTI"), "first\nsecond");
  EXPECT_EQ(staged_map().at("OTHER"), "2");

  tmp.write("proj/.env", "MULTI='first\nthird=x'\nOTHER=2\n");
  stage(StageReason::EnvRestage);
  EXPECT_EQ(staged_map().at("MULTI"), "first\nthird=x");

  tmp.write("proj/.env", "OTHER=2\n");
  stage(StageReason::EnvRestage);
  EXPECT_EQ(staged_map().count("MULTI"), 0u);
  EXPECT_EQ(staged_map().count("third"), 0u);
  for (const auto& item : parse_dotenv(test::read_text(staged()))) {
    EXPECT_TRUE(std::holds_alternative<DotenvEntry>(item)) << "no line of the old value is left behind";
  }
}

// Whatever the project's file holds, quotes that never close or close with text after them
// included, the staged file reads as it does plus vyr's own values.
TEST_F(EnvStaging, TheStagedFileReadsAsTheProjectFilePlusVyrValues) {
  auto check = [&](const std::string& step) {
    DotenvMap want = load_dotenv(tmp / "proj/.env");
    want["VYR_CHANNEL_API_URL"] = "http://localhost:2024";
    want["VYR_HANDOFF_SECRET"] = staged_map().at("VYR_HANDOFF_SECRET");
    EXPECT_EQ(staged_map(), want) << step << ":\n" << test::read_text(staged());
  };
  struct Case {
    const char* name;
    std::vector<std::string> sources;  // the project's file at the start, then at each restage
  };
  const Case cases[] = {
      // A set line written as '#x' closed A's quote and became part of A's value.
      {"a value set under a quote that never closes", {"A='open\nB=1\n", "A='open\nB=#x\n"}},
      // Dropping B let A's quote read on to C's line, which closes it as it should.
      {"a line dropped that stopped a quote", {"A=\"open\nB=x\"y\nC=z\"\n", "A=\"open\nE=1\n"}},
      // The first edit gives the last line its line end, which must not make B read "2\r".
      {"a last line that ends in a carriage return", {"A=1\r\nB=2\r", "A=1\r\nB=2\r"}},
      {"both quotes left open, values that close them",
       {"A=\"open\nC='open\nB=1\n", "A=\"open\nC='open\nB=\"y' #\"\nD='x\" #'\n", "A=\"open\nD=2\n"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(tmp / "proj");
    tmp.write("proj/.env", c.sources.front());
    stage();
    ensure_handoff_secret(build());
    check(std::string(c.name) + ", first staging");
    for (std::size_t i = 1; i < c.sources.size(); ++i) {
      tmp.write("proj/.env", c.sources[i]);
      stage(StageReason::EnvRestage);
      check(fmt::format("{}, restage {}", c.name, i));
    }
  }
}

// Project files made of awkward lines, at random, staged and then restaged a few times: the
// staged file keeps the lines of the first copy that the restages do not touch, open quotes
// among them, and must read as the project's file each time.
TEST_F(EnvStaging, RandomProjectFilesReadTheSameStaged) {
  const std::vector<std::string> pieces = {
      "A=1", "B=\"x", "C=y\"", "A='q", "D=p'z", "# c \"", "", "export B = 2 # n", "E=\"m\nF=n\"", "bad",
      "C='\"'", "F=\"ok\" # c", "B=\"\"junk", "D=z\" # c", "E=w' # c", "G=#x", "G='y\' #'", "A=\"x\\\" #\"",
  };
  std::mt19937 random(20261213);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  auto random_source = [&] {
    std::string source;
    for (std::size_t i = 0, n = pick(8); i < n; ++i) source += pieces[pick(pieces.size())] + "\n";
    return source;
  };
  for (int round = 0; round < 100; ++round) {
    fs::remove(staged());
    std::string source = random_source();
    tmp.write("proj/.env", source);
    stage();
    ensure_handoff_secret(build());
    const std::string secret = staged_map().at("VYR_HANDOFF_SECRET");
    for (int step = 0; step < 4; ++step) {
      const std::string before = test::read_text(staged());
      source = random_source();
      tmp.write("proj/.env", source);
      stage(StageReason::EnvRestage);
      DotenvMap want = load_dotenv(tmp / "proj/.env");
      want["VYR_CHANNEL_API_URL"] = "http://localhost:2024";
      want["VYR_HANDOFF_SECRET"] = secret;
      ASSERT_EQ(staged_map(), want) << "round " << round << ", staged:\n" << before << "the project's file:\n"
                                    << source << "staged then:\n" << test::read_text(staged());
    }
  }
}

// A restage edits the staged file in memory and writes it once. Reading and writing it again for
// each of its lines took about a minute for 10,000 lines.
TEST_F(EnvStaging, ALargeFileIsRestagedInLinearTime) {
  std::string project = "# settings\r\n";
  for (int i = 0; i < 10000; ++i) project += fmt::format("KEY_{}=value-{}\r\n", i, i);
  tmp.write("proj/.env", project);
  stage();
  ensure_handoff_secret(build());
  std::string changed = "# settings\r\n";
  for (int i = 0; i < 10000; i += 2) changed += fmt::format("KEY_{}=new-{}\r\n", i, i);
  changed += "ADDED='a # b'\r\n";
  tmp.write("proj/.env", changed);
  const auto start = std::chrono::steady_clock::now();
  stage(StageReason::EnvRestage);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  auto map = staged_map();
  EXPECT_EQ(map.size(), 5003u);  // and VYR_CHANNEL_API_URL, VYR_HANDOFF_SECRET
  EXPECT_EQ(map.at("KEY_0"), "new-0");
  EXPECT_EQ(map.at("KEY_9998"), "new-9998");
  EXPECT_EQ(map.count("KEY_9999"), 0u);
  EXPECT_EQ(map.at("ADDED"), "a # b");
  const std::string text = test::read_text(staged());
  EXPECT_TRUE(text.starts_with("# settings\r\nKEY_0=new-0\r\nKEY_2=new-2\r\n")) << text.substr(0, 80);
  EXPECT_TRUE(text.ends_with("\r\nADDED='a # b'\r\n")) << text.substr(text.size() - 80);
}

TEST_F(EnvStaging, GeneratedSecretsStayAcrossRebuildsWithoutAProjectFile) {
  stage();
  ensure_handoff_secret(build());
  EXPECT_TRUE(ensure_ingress_secret(build(), env));
  auto first = staged_map();
  for (int i = 0; i < 2; ++i) {
    stage(StageReason::CodeRebuild);
    ensure_handoff_secret(build());
    EXPECT_FALSE(ensure_ingress_secret(build(), env));
  }
  auto later = staged_map();
  EXPECT_EQ(later.at("VYR_HANDOFF_SECRET"), first.at("VYR_HANDOFF_SECRET"));
  EXPECT_EQ(later.at("VYR_INGRESS_SECRET"), first.at("VYR_INGRESS_SECRET"));
  EXPECT_EQ(later.at("VYR_CHANNEL_API_URL"), "http://localhost:2024");

  stage(StageReason::EnvRestage);
  ensure_handoff_secret(build());
  EXPECT_NE(staged_map().at("VYR_HANDOFF_SECRET"), first.at("VYR_HANDOFF_SECRET"));
}

TEST_F(EnvStaging, IngressSecretAndPublicUrl) {
  stage();
  // With an API key at hand no ingress secret is generated.
  EXPECT_FALSE(ensure_ingress_secret(build(), env.with("QUILLMERE_API_KEY", "k")));
  EXPECT_EQ(staged_map().count("VYR_INGRESS_SECRET"), 0u);
  // The shell's value wins and is written when it differs.
  EXPECT_FALSE(ensure_ingress_secret(build(), env.with("VYR_INGRESS_SECRET", " shell ")));
  EXPECT_EQ(staged_map().at("VYR_INGRESS_SECRET"), "shell");

  DevServerOptions options;
  options.port = 8123;
  EXPECT_TRUE(ensure_public_api_url(build(), options, env));
  EXPECT_EQ(staged_map().at("VYR_PUBLIC_API_URL"), "http://localhost:8123");
  EXPECT_FALSE(ensure_public_api_url(build(), options, env));
  EXPECT_FALSE(ensure_public_api_url(build(), options, env.with("VYR_PUBLIC_API_URL", "https://pub.test")));
  EXPECT_EQ(staged_map().at("VYR_PUBLIC_API_URL"), "https://pub.test");

  stage_assistant_id(build(), "helper");
  EXPECT_EQ(staged_map().at("VYR_ASSISTANT_ID"), "helper");
}

TEST(RemoveEnvVar, DropsEveryAssignmentAndNothingElse) {
  test::TempDir tmp;
  auto path = tmp.write(".env", "# c\nA=1\nexport B=2\nA = 3\nC=4");
  remove_env_var(path, "A");
  EXPECT_EQ(test::read_text(path), "# c\nexport B=2\nC=4\n");
  remove_env_var(path, "B");
  remove_env_var(path, "C");
  EXPECT_EQ(test::read_text(path), "# c\n");
  remove_env_var(path, "MISSING");
  EXPECT_EQ(test::read_text(path), "# c\n");
  remove_env_var(tmp / "absent", "A");
  EXPECT_FALSE(fs::exists(tmp / "absent"));
}

TEST(GenerateHandoffSecret, SixtyFourHexDigitsFreshEachTime) {
  auto a = generate_handoff_secret();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{64}"))) << a;
  EXPECT_NE(a, generate_handoff_secret());
}

}  // namespace
}  // namespace vyr::dev
