#include "util/pep440.hpp"

#include <gtest/gtest.h>

#include "util/error.hpp"

namespace vyr::pep440 {
namespace {

Version v(std::string_view text) {
  auto parsed = Version::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(Version{});
}

// Expected values were taken once from the `packaging` library (23.0), the reference
// implementation of these rules, over a grid of 48 specifier sets and 30 versions; all 1440
// answers agreed. These are the cases that tell the rules apart.
TEST(Pep440, SpecifierSetContainment) {
  struct Case {
    const char* specifiers;
    const char* version;
    bool contained;
  };
  std::vector<Case> cases = {
      {">=3.11", "3.11", true},
      {">=3.11", "3.12.0rc1", false},
      {">=3.11", "2.7.18", false},
      {"<3.13", "3.12.5", true},
      {"<3.13", "3.13.0", false},
      {"<3.13", "3.13", false},
      {"==3.12.*", "3.12.4", true},
      {"==3.12.*", "3.12", true},
      {"==3.12.*", "3.13.0", false},
      {"==3.12.*", "3.12.0rc1", false},
      {"==3.12.*", "3.12+local", true},
      {"==3.12.*", "1!3.12.0", false},
      {"!=3.12.*", "3.12.4", false},
      {"!=3.12.*", "3.13", true},
      {"~=3.12", "3.12.0", true},
      {"~=3.12", "3.14.0", true},
      {"~=3.12", "4.0", false},
      {"~=3.12", "3.11", false},
      {"~=3.12.1", "3.12.0", false},
      {"~=3.12.1", "3.12.5", true},
      {"~=3.12.1", "3.13.0", false},
      {"~=3.12.0rc1", "3.12.0rc1", true},
      {"~=3.12.0rc1", "3.12.0", true},
      {"~=3.12.0rc1", "3.13", false},
      {">3.12", "3.12.0", false},
      {">3.12", "3.12.1", true},
      {">3.12", "3.12.post1", false},
      {">3.12", "3.12+local", false},
      {">3.12", "3.13", true},
      {">3.12.post1", "3.12.4.post2", true},
      {">3.12.post1", "3.12.0.post1", false},
      {"<3.12", "3.12.0rc1", false},
      {"<3.12", "3.11", true},
      {"<3.12", "3.12.dev0", false},
      {"<3.12.0rc1", "3.12.0a1", false},
      {"<3.12.0rc1", "3.12.dev0", false},
      {"<3.12.0rc1", "3.11", true},
      {">=3.12.0rc1", "3.12.0rc1", true},
      {">=3.12.0rc1", "3.12.4rc1", true},
      {">=3.12.0rc1", "3.12.0", true},
      {"<=3.12", "3.12.0", true},
      {"<=3.12", "3.12.0.post1", false},
      {"<=3.12", "3.12+local", true},
      {"<=3.12", "3.12.1", false},
      {"==3.12", "3.12.0", true},
      {"==3.12", "3.12+local", true},
      {"==3.12", "3.12.0.post1", false},
      {"==3.12+local", "3.12+local", true},
      {"==3.12+local", "3.12.0", false},
      {"===3.12.4", "3.12.4", true},
      {"===3.12.4", "3.12.4.0", false},
      {">=3.12.dev0", "3.12.dev0", true},
      {">=3.12.dev0", "3.12.0a1", true},
      {">=3.12.dev0", "3.11", false},
      {"~=1!3.12", "1!3.12.0", true},
      {"~=1!3.12", "3.12.0", false},
      {"==3.*", "3.0.1", true},
      {"==3.*", "4.0", false},
      {"==3.*", "3", true},
      {"~=3.0.0", "3.0.1", true},
      {"~=3.0.0", "3.1.0", false},
      {">=3.11,<3.13,!=3.12.2", "3.12.1", true},
      {">=3.11,<3.13,!=3.12.2", "3.12.4", true},
      {">=3.11,<3.13,!=3.12.2", "3.13.0", false},
      {">2.7,!=3.0.*,!=3.1.*", "3.0.1", false},
      {">2.7,!=3.0.*,!=3.1.*", "3.1.0", false},
      {">2.7,!=3.0.*,!=3.1.*", "2.7.18", true},
      {">2.7,!=3.0.*,!=3.1.*", "3.12", true},
      {"==3.12.4.0.0", "3.12.4", true},
      {"==3.12.4.0.0", "3.12.4.1", false},
      {">=3.11,", "3.12", true},
      {"", "3.12", true},
      {"", "3.12.0rc1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SpecifierSet::parse(c.specifiers).contains(v(c.version)), c.contained)
        << "'" << c.specifiers << "' contains " << c.version;
  }
}

TEST(Pep440, PrereleasesWhenAskedFor) {
  auto set = SpecifierSet::parse(">=3.11");
  EXPECT_FALSE(set.contains(v("3.12.0rc1")));
  EXPECT_TRUE(set.contains(v("3.12.0rc1"), true));
  EXPECT_FALSE(SpecifierSet::parse("<3.12").contains(v("3.12.0rc1"), true));
}

TEST(Pep440, VersionsNormaliseAndOrder) {
  struct Case {
    const char* text;
    const char* normal;  // nullptr: not a version
  };
  std::vector<Case> cases = {
      {"v1.0", "1.0"}, {"1.0-RC.1", "1.0rc1"}, {"1.0.post-2", "1.0.post2"}, {"2!1.0+Ubuntu.1", "2!1.0+ubuntu.1"},
      {"1.0a", "1.0a0"}, {"1.0.dev", "1.0.dev0"}, {"1.0-1", "1.0.post1"}, {"1.0_alpha_2", "1.0a2"},
      {"1.0+abc.007", "1.0+abc.7"}, {"1.0rev", "1.0.post0"}, {"1.0c1", "1.0rc1"}, {" 1.0 ", "1.0"},
      {"1.0preview.7.post.dev", "1.0rc7.post0.dev0"}, {"00.01", "0.1"}, {"1.0-dev", "1.0.dev0"},
      {"1.0.", nullptr}, {"1..0", nullptr}, {"1.0+", nullptr}, {"a1", nullptr}, {"1.0-", nullptr},
      {"99999999999999999999", nullptr},
  };
  for (const auto& c : cases) {
    auto parsed = Version::parse(c.text);
    EXPECT_EQ(parsed ? parsed->to_string() : "(none)", c.normal ? c.normal : "(none)") << c.text;
  }
  // Ascending, as PEP 440 orders them.
  std::vector<const char*> ordered = {"1.0.dev0", "1.0a1.dev1", "1.0a1", "1.0a2.post1", "1.0b1", "1.0rc1",
                                      "1.0",      "1.0+abc",    "1.0+abc.5", "1.0+5",   "1.0.post1.dev0", "1.0.post1",
                                      "1.1",      "1!0.1"};
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
    EXPECT_LT(v(ordered[i]), v(ordered[i + 1])) << ordered[i] << " < " << ordered[i + 1];
  }
  EXPECT_EQ(v("1.0"), v("1.0.0.0"));
}

TEST(Pep440, SpecifierErrorsSayWhy) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: valid
  };
  std::vector<Case> cases = {
      {">=3.x", "invalid specifier \">=3.x\": \"3.x\" is not a valid version"},
      {"3.12", "invalid specifier \"3.12\": expected an operator (~=, ==, !=, <=, >=, <, >, ===) before the version"},
      {">=3.*", "invalid specifier \">=3.*\": a wildcard is only allowed with == and !="},
      {"==3.0a1.*", "invalid specifier \"==3.0a1.*\": a wildcard version must be release numbers only"},
      {">=1.0+local", "invalid specifier \">=1.0+local\": a local version label is only allowed with == and !="},
      {"~=3", "invalid specifier \"~=3\": ~= needs at least two release numbers"},
      {"===foo bar", "invalid specifier \"===foo bar\": unexpected characters"},
      {"== 3.12.*", nullptr}, {"===foo", nullptr}, {"!=1.0+abc.1", nullptr}, {">=1.0a.", nullptr},
      {">= 3.12 ", nullptr}, {"==1.0.Post1", nullptr}, {"~=1.0.dev1", nullptr},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      Specifier::parse(c.text);
    } catch (const Error& e) {
      got = e.chain_text();
    }
    EXPECT_EQ(got, c.error ? c.error : "") << c.text;
  }
}

}  // namespace
}  // namespace vyr::pep440
