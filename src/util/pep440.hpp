// Python package versions and version specifiers (PEP 440): parsing, ordering and the
// containment test ("does 3.12.4 satisfy >=3.11,<3.13?").
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vyr::pep440 {

enum class PreKind { Alpha, Beta, Candidate };

struct Version {
  std::uint64_t epoch = 0;
  // As written, trailing zeros included (they do not count for ordering).
  std::vector<std::uint64_t> release;
  std::optional<std::pair<PreKind, std::uint64_t>> pre;
  std::optional<std::uint64_t> post;
  std::optional<std::uint64_t> dev;
  // Local label parts, lower-cased; numbers are kept as numbers.
  std::vector<std::variant<std::uint64_t, std::string>> local;

  // Any spelling PEP 440 accepts ("v1.0-RC.1", "1.0.post-2", "2!1.0+Ubuntu.1"); none otherwise.
  static std::optional<Version> parse(std::string_view text);

  // The normalised form ("1.0rc1", "2!1.0.post2+ubuntu.1").
  std::string to_string() const;
  bool is_prerelease() const { return pre.has_value() || dev.has_value(); }
  bool is_postrelease() const { return post.has_value(); }
  // Without the local label.
  Version public_version() const;
  // Epoch and release only.
  Version base_version() const;

  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

enum class Operator { Compatible, Equal, NotEqual, LessEqual, GreaterEqual, Less, Greater, Arbitrary };

struct Specifier {
  Operator op = Operator::Equal;
  // The version after the operator (for "===" only when it reads as one).
  std::optional<Version> version;
  // "==1.2.*" / "!=1.2.*".
  bool wildcard = false;
  // The text after the operator, trimmed, as written.
  std::string text;

  // One specifier such as ">= 3.11" or "==3.12.*". Throws an Error naming the text when it
  // is not one (unknown operator, a local label or wildcard where the operator allows none,
  // "~=" with a single release number, ...).
  static Specifier parse(std::string_view text);

  // Whether `candidate` satisfies this specifier; pre-releases only when `prereleases` (by
  // default: when the specifier itself names a pre-release).
  bool contains(const Version& candidate, std::optional<bool> prereleases = std::nullopt) const;
  // Whether the specifier names a pre-release with an inclusive operator.
  bool allows_prereleases() const;
};

struct SpecifierSet {
  std::vector<Specifier> specifiers;

  // A comma-separated list; empty items are skipped, so "" is the set that admits anything.
  // Throws as Specifier::parse.
  static SpecifierSet parse(std::string_view text);

  // Whether `candidate` satisfies every specifier (pre-releases as for Specifier).
  bool contains(const Version& candidate, std::optional<bool> prereleases = std::nullopt) const;
};

}  // namespace vyr::pep440
