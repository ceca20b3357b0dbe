/*
 * Works out the Python `major.minor` a project is built for. resolve_python_version reads
 * `requires-python` and `[tool.vyr] python-version` from pyproject.toml. An explicit version, from
 * the environment variable first and then from the tool setting, must be a supported version that
 * `requires-python` admits. Without one, the newest supported version that `requires-python`
 * admits is used, or 3.14 when there is no requirement. A specifier set cannot be tested on
 * `major.minor` alone, so requirement_admits_python and the patch warning both test the few patch
 * levels from candidate_patches.
 */
#include "compile/python_version.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "compile/manifest_edits.hpp"
#include "compile/manifest_io.hpp"
#include "util/error.hpp"
#include "util/text.hpp"

namespace vyr::compile {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEnvLabel = "VYR_PYTHON_VERSION";
constexpr std::string_view kToolLabel = "[tool.vyr] python-version";

// Lists the patch levels where a specifier's verdict can change: 0, plus p and p + 1 for each
// specifier on this major.minor. For example, ">=3.12.4" tested against 3.12 gives {0, 4, 5}. The
// list is sorted and has no duplicates.
std::vector<std::uint64_t> candidate_patches(const pep440::SpecifierSet& specifiers, std::uint64_t major,
                                             std::uint64_t minor) {
  std::vector<std::uint64_t> patches = {0};
  for (const auto& spec : specifiers.specifiers) {
    if (!spec.version) continue;
    const auto& release = spec.version->release;
    if (release.size() < 2 || release[0] != major || release[1] != minor) continue;
    // A specifier that names only major.minor, such as "==3.12", counts as patch 0 and adds {0,
    // 1}.
    std::uint64_t p = release.size() > 2 ? release[2] : 0;
    patches.push_back(p);
    patches.push_back(p + 1);
  }
  std::sort(patches.begin(), patches.end());
  patches.erase(std::unique(patches.begin(), patches.end()), patches.end());
  return patches;
}

pep440::Version python(std::uint64_t major, std::uint64_t minor, std::uint64_t patch) {
  pep440::Version v;
  v.release = {major, minor, patch};
  return v;
}

std::optional<std::uint64_t> unsigned_number(std::string_view text) {
  // Allowing at most nine digits keeps n below 10^9, so the sum cannot overflow. Empty text, signs
  // and any other non-digit give none.
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

const std::vector<std::pair<std::uint64_t, std::uint64_t>>& supported_python_versions() {
  static const std::vector<std::pair<std::uint64_t, std::uint64_t>> versions = {{3, 11}, {3, 12}, {3, 13}, {3, 14}};
  return versions;
}

std::string supported_python_versions_text() {
  std::string text;
  for (const auto& [major, minor] : supported_python_versions()) {
    if (!text.empty()) text += ", ";
    text += fmt::format("{}.{}", major, minor);
  }
  return text;
}

// Stops at the first candidate that satisfies every specifier. With "<3.12.1" and 3.12, the
// candidates are {0, 1, 2}, and 3.12.0 already passes.
bool requirement_admits_python(const pep440::SpecifierSet& specifiers, std::uint64_t major, std::uint64_t minor) {
  for (auto patch : candidate_patches(specifiers, major, minor)) {
    if (specifiers.contains(python(major, minor, patch))) return true;
  }
  return false;
}

PythonVersion resolve_python_version(const fs::path& project_root, const Environment& env) {
  std::optional<std::string> requires_python;
  std::optional<std::string> tool_version;
  const fs::path file = project_root / "pyproject.toml";
  std::error_code ec;
  if (fs::exists(file, ec)) {
    const toml::table doc = read_toml_manifest(file);
    requires_python = toml_item_as_str(file, doc["project"]["requires-python"].node(), "[project] requires-python");
    tool_version = toml_item_as_str(file, doc["tool"]["vyr"]["python-version"].node(), kToolLabel);
  }

  std::optional<pep440::SpecifierSet> specifiers;
  // A requires-python that is missing, empty or only whitespace leaves `specifiers` unset, so no
  // requirement is checked.
  const std::string requires_text(trim_ascii(requires_python.value_or("")));
  if (!requires_text.empty()) {
    specifiers = with_context(
        fmt::format("failed to parse requires-python {} in pyproject.toml", vyr::quoted(requires_text)),
        [&] { return pep440::SpecifierSet::parse(requires_text); });
  }

  std::optional<std::pair<std::string, std::string_view>> explicit_version;  // text, label
  // The environment variable wins even when the tool setting is also present; a blank value falls
  // through to the tool setting.
  if (auto value = env.get_non_blank(kEnvLabel)) {
    explicit_version = {*value, kEnvLabel};
  } else if (tool_version) {
    explicit_version = {std::string(trim_ascii(*tool_version)), kToolLabel};
  }

  PythonVersion result;
  // The default of 3.14 stays only when there is neither an explicit version nor a
  // requires-python.
  std::uint64_t major = 3;
  std::uint64_t minor = 14;
  if (explicit_version) {
    const auto& [text, label] = *explicit_version;
    // A docker tag suffix ("3.12-slim") or a patch level is not a bare major.minor.
    if (std::count(text.begin(), text.end(), '.') != 1 || text.find('-') != std::string::npos) {
      throw error_msg(fmt::format(
          "invalid Python version {} from {}: use bare `major.minor` (e.g. \"3.14\"), without a patch version or "
          "image suffix",
          vyr::quoted(text), label));
    }
    auto dot = text.find('.');
    auto parsed_major = unsigned_number(std::string_view(text).substr(0, dot));
    auto parsed_minor = unsigned_number(std::string_view(text).substr(dot + 1));
    if (!parsed_major || !parsed_minor) {
      throw error_msg(fmt::format(
          "invalid Python version {} from {}: `major.minor` components must be numbers (e.g. \"3.14\")",
          vyr::quoted(text), label));
    }
    major = *parsed_major;
    minor = *parsed_minor;
    const auto& supported = supported_python_versions();
    // A well-formed but unlisted version such as "3.10" is rejected here.
    if (std::find(supported.begin(), supported.end(), std::pair{major, minor}) == supported.end()) {
      throw error_msg(fmt::format("Python {}.{} from {} is not supported; Tessarine ships images for {}", major, minor,
                                  label, supported_python_versions_text()));
    }
    if (specifiers && !requirement_admits_python(*specifiers, major, minor)) {
      throw error_msg(fmt::format(
          "{}={} contradicts requires-python {} in pyproject.toml; `pip install -e .` would fail in the built image",
          label, text, vyr::quoted(requires_text)));
    }
  } else if (specifiers) {
    const auto& supported = supported_python_versions();
    // The search runs from the newest version down and takes the first one admitted. For example,
    // ">=3.11,<3.13" gives 3.12.
    auto newest = std::find_if(supported.rbegin(), supported.rend(), [&](const auto& v) {
      return requirement_admits_python(*specifiers, v.first, v.second);
    });
    if (newest == supported.rend()) {
      throw error_msg(fmt::format(
          "requires-python {} in pyproject.toml allows no Python that Tessarine ships an image for ({})",
          vyr::quoted(requires_text), supported_python_versions_text()));
    }
    major = newest->first;
    minor = newest->second;
  }
  result.version = fmt::format("{}.{}", major, minor);

  // Warns when any candidate patch of the chosen version is rejected. For example, ">=3.12.4"
  // rejects 3.12.0 and warns, while ">=3.11" with 3.14 tests only patch 0 and stays silent.
  if (specifiers) {
    for (auto patch : candidate_patches(*specifiers, major, minor)) {
      if (specifiers->contains(python(major, minor, patch))) continue;
      result.warning = fmt::format(
          "requires-python {} constrains the patch level, which Tessarine images do not pin; building Python {}, "
          "whose patch comes from the image and may not satisfy it",
          vyr::quoted(requires_text), result.version);
      break;
    }
  }
  return result;
}

}  // namespace vyr::compile
