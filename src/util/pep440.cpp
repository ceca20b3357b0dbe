/*
 * Parses version text into a Version by walking a Reader over the lower-cased, trimmed input, one
 * optional segment after another (epoch, release, pre, post, dev, local), and fails on any
 * leftover text or number overflow. Versions are ordered segment by segment, with small Key values
 * standing in for missing segments so that absent and present parts sort the right way.
 * Specifier::parse turns an operator and version into a Specifier, and Specifier::contains uses
 * that ordering to test a candidate. SpecifierSet splits on commas and requires every specifier to
 * hold, sharing one pre-release decision across them.
 */
#include "util/pep440.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/error.hpp"
#include "util/text.hpp"

namespace vyr::pep440 {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_separator(char c) { return c == '-' || c == '_' || c == '.'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z'); }

// A cursor over lower-cased version text.
class Reader {
 public:
  explicit Reader(std::string_view text) : m_text(text) {}

  bool done() const { return m_pos >= m_text.size(); }
  // Returns '\0' past the end, so callers can test the next character without checking bounds
  // first.
  char peek(std::size_t ahead = 0) const { return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : '\0'; }
  std::size_t pos() const { return m_pos; }
  void reset(std::size_t pos) { m_pos = pos; }
  void skip() { ++m_pos; }
  bool skip_separator() {
    if (!is_separator(peek())) return false;
    ++m_pos;
    return true;
  }
  bool take(std::string_view word) {
    if (m_text.substr(m_pos, word.size()) != word) return false;
    m_pos += word.size();
    return true;
  }
  // Digits as a number; none without digits. A number too large sets `overflow`.
  std::optional<std::uint64_t> number() {
    if (!is_digit(peek())) return std::nullopt;
    std::uint64_t n = 0;
    while (is_digit(peek())) {
      auto d = static_cast<std::uint64_t>(peek() - '0');
      // Checks before multiplying: n * 10 + d exceeds UINT64_MAX exactly when n > (UINT64_MAX - d)
      // / 10. The loop still consumes the digits so that parsing stays in step, and parse rejects
      // the result afterwards by reading this flag.
      if (n > (UINT64_MAX - d) / 10) overflow = true;
      n = n * 10 + d;
      ++m_pos;
    }
    return n;
  }
  std::string_view rest() const { return m_text.substr(m_pos); }

  bool overflow = false;

 private:
  std::string_view m_text;
  std::size_t m_pos = 0;
};

std::optional<PreKind> take_pre_word(Reader& r) {
  // Longer spellings are tried before their one-letter prefixes ("alpha" before "a"), otherwise
  // "alpha1" would stop after the "a" and leave "lpha1" unread.
  if (r.take("alpha")) return PreKind::Alpha;
  if (r.take("a")) return PreKind::Alpha;
  if (r.take("beta")) return PreKind::Beta;
  if (r.take("b")) return PreKind::Beta;
  if (r.take("preview")) return PreKind::Candidate;
  if (r.take("pre")) return PreKind::Candidate;
  if (r.take("c")) return PreKind::Candidate;
  if (r.take("rc")) return PreKind::Candidate;
  return std::nullopt;
}

// The release numbers without trailing zeros: what ordering looks at.
std::vector<std::uint64_t> significant_release(const std::vector<std::uint64_t>& release) {
  std::vector<std::uint64_t> out = release;
  while (!out.empty() && out.back() == 0) out.pop_back();
  return out;
}

// -1: below everything, 1: above everything, 0: compare `value`.
struct Key {
  int infinity = 0;
  std::uint64_t value = 0;
  int kind = 0;
  std::strong_ordering operator<=>(const Key& other) const {
    if (infinity != other.infinity) return infinity <=> other.infinity;
    if (infinity != 0) return std::strong_ordering::equal;
    if (kind != other.kind) return kind <=> other.kind;
    return value <=> other.value;
  }
};

Key pre_key(const Version& v) {
  // A dev release with no pre or post segment sorts below every pre-release of the same release:
  // 1.0.dev0 < 1.0a1 < 1.0.
  if (!v.pre && !v.post && v.dev) return {-1};
  // A final release (no pre segment) sorts above all of its pre-releases, so 1.0rc9 < 1.0.
  if (!v.pre) return {1};
  // Kind is compared before value, so a1 < b0 < rc0 whatever the numbers.
  return {0, v.pre->second, static_cast<int>(v.pre->first)};
}
// No post segment sorts below any post release (1.0 < 1.0.post0); no dev segment sorts above any
// dev release (1.0a1.dev3 < 1.0a1).
Key post_key(const Version& v) { return v.post ? Key{0, *v.post} : Key{-1}; }
Key dev_key(const Version& v) { return v.dev ? Key{0, *v.dev} : Key{1}; }

std::strong_ordering compare_local(const Version& a, const Version& b) {
  // A version with a local label is above the same version without one: 1.0 < 1.0+x.
  if (a.local.empty() || b.local.empty()) return !a.local.empty() <=> !b.local.empty();
  for (std::size_t i = 0; i < a.local.size() && i < b.local.size(); ++i) {
    const auto& x = a.local[i];
    const auto& y = b.local[i];
    // Within a label, a numeric part is greater than an alphanumeric one; when all shared parts
    // are equal, the longer label wins (+1 < +1.0).
    if (x.index() != y.index()) return x.index() == 0 ? std::strong_ordering::greater : std::strong_ordering::less;
    auto c = x.index() == 0 ? std::get<0>(x) <=> std::get<0>(y) : std::get<1>(x).compare(std::get<1>(y)) <=> 0;
    if (c != 0) return c;
  }
  return a.local.size() <=> b.local.size();
}

Error invalid(std::string_view text, std::string_view why) {
  return error_msg(fmt::format("invalid specifier {}: {}", vyr::quoted(text), why));
}

// Whether `candidate`'s release starts with `prefix` (missing numbers count as 0), same epoch.
bool matches_prefix(const Version& candidate, std::uint64_t epoch, const std::vector<std::uint64_t>& prefix) {
  if (candidate.epoch != epoch) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    std::uint64_t n = i < candidate.release.size() ? candidate.release[i] : 0;
    if (n != prefix[i]) return false;
  }
  return true;
}

}  // namespace

// Each optional segment is tried from a saved mark and the reader is reset to it when the segment
// is absent, so a separator eaten while looking ahead is not lost.
std::optional<Version> Version::parse(std::string_view text) {
  const std::string lowered = ascii_lower(trim_ascii(text));
  Reader r(lowered);
  Version v;
  if (r.peek() == 'v') r.skip();

  const std::size_t start = r.pos();
  // An epoch is only taken when its digits are followed by '!'; otherwise those digits are re-read
  // as the first release number.
  if (auto epoch = r.number(); epoch && r.peek() == '!') {
    v.epoch = *epoch;
    r.skip();
  } else {
    r.reset(start);
  }

  auto first = r.number();
  if (!first) return std::nullopt;
  v.release.push_back(*first);
  // Requiring a digit after the dot leaves a trailing ".dev" or ".post" for the later segments to
  // read.
  while (r.peek() == '.' && is_digit(r.peek(1))) {
    r.skip();
    v.release.push_back(*r.number());
  }

  std::size_t mark = r.pos();
  r.skip_separator();
  if (auto kind = take_pre_word(r)) {
    r.skip_separator();
    // A missing number means 0: "1.0rc" reads as 1.0rc0.
    v.pre = std::pair{*kind, r.number().value_or(0)};
  } else {
    r.reset(mark);
  }

  mark = r.pos();
  // Implicit post release: "1.0-3" is 1.0.post3.
  if (r.peek() == '-' && is_digit(r.peek(1))) {
    r.skip();
    v.post = r.number();
  } else {
    r.skip_separator();
    if (r.take("post") || r.take("rev") || r.take("r")) {
      r.skip_separator();
      v.post = r.number().value_or(0);
    } else {
      r.reset(mark);
    }
  }

  mark = r.pos();
  r.skip_separator();
  if (r.take("dev")) {
    r.skip_separator();
    v.dev = r.number().value_or(0);
  } else {
    r.reset(mark);
  }

  if (r.peek() == '+') {
    r.skip();
    for (;;) {
      std::string part;
      while (is_alnum(r.peek())) {
        part += r.peek();
        r.skip();
      }
      // An empty part, such as in "1.0+" or "1.0+a..b", makes the whole version invalid.
      if (part.empty()) return std::nullopt;
      if (std::all_of(part.begin(), part.end(), is_digit)) {
        Reader digits(part);
        v.local.emplace_back(*digits.number());
        if (digits.overflow) return std::nullopt;
      } else {
        v.local.emplace_back(part);
      }
      if (!is_separator(r.peek())) break;
      r.skip();
    }
  }
  // Rejects trailing text the segments did not read and any release, pre, post or dev number that
  // overflowed.
  if (!r.done() || r.overflow) return std::nullopt;
  return v;
}

std::string Version::to_string() const {
  std::string out;
  if (epoch) out += fmt::format("{}!", epoch);
  for (std::size_t i = 0; i < release.size(); ++i) out += fmt::format("{}{}", i ? "." : "", release[i]);
  if (pre) {
    static constexpr const char* kNames[] = {"a", "b", "rc"};
    // Indexed by PreKind's order, so this list must match the enum.
    out += fmt::format("{}{}", kNames[static_cast<int>(pre->first)], pre->second);
  }
  if (post) out += fmt::format(".post{}", *post);
  if (dev) out += fmt::format(".dev{}", *dev);
  for (std::size_t i = 0; i < local.size(); ++i) {
    out += i ? "." : "+";
    if (local[i].index() == 0) {
      out += std::to_string(std::get<0>(local[i]));
    } else {
      out += std::get<1>(local[i]);
    }
  }
  return out;
}

Version Version::public_version() const {
  Version v = *this;
  v.local.clear();
  return v;
}

Version Version::base_version() const {
  Version v;
  v.epoch = epoch;
  v.release = release;
  return v;
}

std::strong_ordering Version::operator<=>(const Version& other) const {
  if (auto c = epoch <=> other.epoch; c != 0) return c;
  // Trailing zeros are dropped before comparing, so 1.0 == 1.0.0.
  if (auto c = significant_release(release) <=> significant_release(other.release); c != 0) return c;
  if (auto c = pre_key(*this) <=> pre_key(other); c != 0) return c;
  if (auto c = post_key(*this) <=> post_key(other); c != 0) return c;
  if (auto c = dev_key(*this) <=> dev_key(other); c != 0) return c;
  return compare_local(*this, other);
}

Specifier Specifier::parse(std::string_view input) {
  const std::string_view text = trim_ascii(input);
  Specifier spec;
  // Longer operators come first so that "===" is not read as "==" and "<=" is not read as "<".
  static constexpr std::pair<std::string_view, Operator> kOperators[] = {
      {"===", Operator::Arbitrary},    {"~=", Operator::Compatible}, {"==", Operator::Equal},
      {"!=", Operator::NotEqual},      {"<=", Operator::LessEqual},  {">=", Operator::GreaterEqual},
      {"<", Operator::Less},           {">", Operator::Greater},
  };
  std::string_view rest;
  bool found = false;
  for (const auto& [symbol, op] : kOperators) {
    if (text.starts_with(symbol)) {
      spec.op = op;
      rest = trim_ascii(text.substr(symbol.size()));
      found = true;
      break;
    }
  }
  if (!found) throw invalid(text, "expected an operator (~=, ==, !=, <=, >=, <, >, ===) before the version");
  spec.text = std::string(rest);

  // Arbitrary equality keeps the text as written; the version may stay empty when the text does
  // not parse.
  if (spec.op == Operator::Arbitrary) {
    if (rest.find_first_of(" \t\r\n\v\f;)") != std::string_view::npos) throw invalid(text, "unexpected characters");
    spec.version = Version::parse(rest);
    return spec;
  }

  const bool equality = spec.op == Operator::Equal || spec.op == Operator::NotEqual;
  if (rest.ends_with(".*")) {
    if (!equality) throw invalid(text, "a wildcard is only allowed with == and !=");
    std::string_view base = rest.substr(0, rest.size() - 2);
    // Whitespace before ".*" ("==1.2 .*") makes the trimmed base differ from base, and the
    // specifier is rejected.
    auto version = base == trim_ascii(base) ? Version::parse(base) : std::nullopt;
    if (!version) throw invalid(text, fmt::format("{} is not a valid version", vyr::quoted(base)));
    if (version->pre || version->post || version->dev || !version->local.empty()) {
      throw invalid(text, "a wildcard version must be release numbers only");
    }
    spec.version = std::move(version);
    spec.wildcard = true;
    return spec;
  }
  spec.version = Version::parse(rest);
  if (!spec.version) throw invalid(text, fmt::format("{} is not a valid version", vyr::quoted(rest)));
  if (!spec.version->local.empty() && !equality) {
    throw invalid(text, "a local version label is only allowed with == and !=");
  }
  // Compatible release drops the last number to form its prefix (see contains), which needs at
  // least two numbers.
  if (spec.op == Operator::Compatible && spec.version->release.size() < 2) {
    throw invalid(text, "~= needs at least two release numbers");
  }
  return spec;
}

bool Specifier::allows_prereleases() const {
  switch (op) {
    case Operator::Equal:
    case Operator::GreaterEqual:
    case Operator::LessEqual:
    case Operator::Compatible:
    case Operator::Arbitrary:
      return version && version->is_prerelease();
    default:
      return false;
  }
}

bool Specifier::contains(const Version& candidate, std::optional<bool> prereleases) const {
  // With no explicit choice, the specifier's own allows_prereleases decides whether pre-release
  // candidates can match.
  if (candidate.is_prerelease() && !prereleases.value_or(allows_prereleases())) return false;
  // Compares the candidate's normalised form against the text as written, ignoring case only.
  if (op == Operator::Arbitrary) return ascii_lower(candidate.to_string()) == ascii_lower(text);
  // Always set for the other operators, because parse throws when the version does not read.
  const Version& spec = *version;
  const Version public_candidate = candidate.public_version();
  auto equal = [&] {
    if (wildcard) return matches_prefix(public_candidate, spec.epoch, spec.release);
    // A specifier without a local label ignores the candidate's label: ==1.0 matches 1.0+ubuntu,
    // but ==1.0+a does not match 1.0+b.
    return (spec.local.empty() ? public_candidate : candidate) == spec;
  };
  switch (op) {
    case Operator::Equal: return equal();
    case Operator::NotEqual: return !equal();
    case Operator::LessEqual: return public_candidate <= spec;
    case Operator::GreaterEqual: return public_candidate >= spec;
    case Operator::Compatible: {
      // ~=1.4.5 gives prefix 1.4: the candidate must be >= 1.4.5 and still start with 1.4, so 1.5
      // fails. Parse guarantees at least two release numbers here.
      std::vector<std::uint64_t> prefix(spec.release.begin(), spec.release.end() - 1);
      return public_candidate >= spec && matches_prefix(public_candidate, spec.epoch, prefix);
    }
    case Operator::Less:
      if (!(candidate < spec)) return false;
      // <1.0 excludes 1.0a1 even though it is smaller, unless the specifier itself names a
      // pre-release.
      return spec.is_prerelease() || !candidate.is_prerelease() || candidate.base_version() != spec.base_version();
    case Operator::Greater:
      if (!(candidate > spec)) return false;
      // >1.0 excludes 1.0.post1 unless the specifier is a post release, and the next line excludes
      // 1.0+local.
      if (!spec.is_postrelease() && candidate.is_postrelease() && candidate.base_version() == spec.base_version()) {
        return false;
      }
      return candidate.local.empty() || candidate.base_version() != spec.base_version();
    case Operator::Arbitrary: break;
  }
  return false;
}

SpecifierSet SpecifierSet::parse(std::string_view text) {
  SpecifierSet set;
  for (;;) {
    auto comma = text.find(',');
    std::string_view item = trim_ascii(text.substr(0, comma));
    // Blank items are skipped, so "" gives an empty set and ">=1,,<2" gives two specifiers.
    if (!item.empty()) set.specifiers.push_back(Specifier::parse(item));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return set;
}

bool SpecifierSet::contains(const Version& candidate, std::optional<bool> prereleases) const {
  // When the caller gives no choice, one specifier that admits pre-releases admits them for the
  // whole set; an empty set leaves it unset, and the next line then rejects pre-releases.
  if (!prereleases && !specifiers.empty()) {
    prereleases = std::any_of(specifiers.begin(), specifiers.end(),
                              [](const Specifier& s) { return s.allows_prereleases(); });
  }
  if (candidate.is_prerelease() && !prereleases.value_or(false)) return false;
  return std::all_of(specifiers.begin(), specifiers.end(),
                     [&](const Specifier& s) { return s.contains(candidate, prereleases); });
}

}  // namespace vyr::pep440
