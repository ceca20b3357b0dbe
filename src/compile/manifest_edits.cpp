/*
 * Rewrites project manifests so the package manager resolves local packages copied into the build.
 * rewrite_pyproject_local_packages loads the text into a TomlDocument and handles each name in
 * turn. It either sets an editable uv source, or removes the source and lets rewrite_requirements
 * drop or rewrite the matching dependency strings. The edited document text is returned.
 * add_npm_workspace edits a parsed package.json in memory, while strip_dev_dependencies reads,
 * edits and writes the file itself.
 */
#include "compile/manifest_edits.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "compile/manifest_io.hpp"
#include "compile/requirements.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/text.hpp"
#include "util/toml_document.hpp"

namespace vyr::compile {

namespace fs = std::filesystem;

namespace {

// Each TomlPath is a key chain into the document, e.g. [tool.uv.sources] and the project's
// dependencies array.
const TomlPath kSources = {"tool", "uv", "sources"};
const TomlPath kDependencies = {"project", "dependencies"};

// The environment marker of a requirement: the text after its first ";", trimmed, if any.
std::optional<std::string> requirement_marker(std::string_view requirement) {
  // Only the first ";" counts. "foo>=1 ; python_version<'3.12'" yields "python_version<'3.12'",
  // while "foo;" yields no marker.
  auto semicolon = requirement.find(';');
  if (semicolon == std::string_view::npos) return std::nullopt;
  std::string_view marker = trim_ascii(requirement.substr(semicolon + 1));
  if (marker.empty()) return std::nullopt;
  return std::string(marker);
}

std::string direct_reference(const std::string& name, const std::vector<std::string>& extras,
                             const std::optional<std::string>& marker) {
  std::string text = name;
  if (!extras.empty()) {
    text += '[';
    for (std::size_t i = 0; i < extras.size(); ++i) text += (i ? "," : "") + extras[i];
    text += ']';
  }
  text += fmt::format(" @ file:///app/__local__/{}", name);
  if (marker) text += " ; " + *marker;
  return text;
}

// Removes or rewrites the project's requirements of local package `name`.
void rewrite_requirements(TomlDocument& doc, const std::string& name, LocalSourceMode mode) {
  // Both sides go through requirement_name, so the comparison is between normalised names rather
  // than raw requirement text.
  const std::string wanted = requirement_name(name);
  bool matched = false;
  // The array is looked up again on each pass because removals and replacements edit the document.
  // i only advances past kept or replaced items, so after a removal the next item, now at i, is
  // examined.
  for (std::size_t i = 0;;) {
    const auto* deps = doc.get(kDependencies);
    const auto* array = deps ? deps->as_array() : nullptr;
    // A missing dependencies key or a non-array value ends the loop without error.
    if (!array || i >= array->size()) break;
    const auto* item = array->get(i)->as_string();
    if (!item || requirement_name(item->get()) != wanted) {
      ++i;
      continue;
    }
    const std::string requirement = item->get();
    auto marker = requirement_marker(requirement);
    matched = true;
    // Omitted drops the requirement entirely, so a marker on it cannot be kept and is reported
    // instead of silently lost.
    if (mode == LocalSourceMode::Omitted) {
      if (marker) {
        throw error_msg(fmt::format(
            "vyr deploy always installs local package `{}`, so it cannot honor the marker `{}`. Remove the marker "
            "from `{}`.",
            name, *marker, requirement));
      }
      doc.remove_array_item(kDependencies, i);
      continue;
    }
    doc.replace_array_item(kDependencies, i,
                           toml_string(direct_reference(name, requirement_extras(requirement), marker)));
    ++i;
  }
  // A reference is appended only when nothing matched and a dependencies array already exists; a
  // missing array is not created.
  if (mode == LocalSourceMode::DirectReference && !matched) {
    const auto* deps = doc.get(kDependencies);
    if (deps && deps->is_array()) {
      doc.append_array_items(kDependencies, {toml_string(direct_reference(name, {}, std::nullopt))});
    }
  }
}

}  // namespace

std::string rewrite_pyproject_local_packages(const std::string& text, const std::vector<std::string>& names,
                                             LocalSourceMode mode, std::string_view base) {
  TomlDocument doc(text);
  for (const auto& name : names) {
    // The table is checked per name. A pyproject without [tool.uv.sources] throws on the first
    // name, but an empty names list returns the text without any check.
    const auto* sources = doc.get(kSources);
    if (!sources || !sources->is_table()) throw error_msg("[tool.uv.sources] is not a table");
    if (mode == LocalSourceMode::Editable) {
      // base "../pkgs" with name "core" gives path "../pkgs/core".
      doc.set(kSources, name,
              toml_inline_table({{"path", toml_string(fmt::format("{}/{}", base, name))}, {"editable", "true"}}));
      continue;
    }
    // For Omitted and DirectReference, the uv source entry goes before the requirements are
    // rewritten.
    doc.remove(kSources, name);
    rewrite_requirements(doc, name, mode);
  }
  return doc.text();
}

void add_npm_workspace(Json& root, std::string_view entry) {
  if (!root.is_object()) return;
  const std::string plain(entry);
  const std::string dotted = "./" + plain;
  auto add_to = [&](Json& list) {
    for (const auto& item : list) {
      // Either spelling counts as present: entry "libs/a" is not added when "./libs/a" is already
      // listed.
      if (item.is_string() && (item == plain || item == dotted)) return;
    }
    list.push_back(plain);
  };
  auto it = root.find("workspaces");
  if (it != root.end() && it->is_array()) {
    add_to(*it);
  } else if (it != root.end() && it->is_object()) {
    auto packages = it->find("packages");
    // An object without packages gains one, and a non-array packages is replaced by [entry].
    if (packages == it->end()) {
      (*it)["packages"] = Json::array({plain});
    } else if (packages->is_array()) {
      add_to(*packages);
    } else {
      *packages = Json::array({plain});
    }
  } else {
    root["workspaces"] = Json::array({plain});
  }
}

void strip_dev_dependencies(const fs::path& dir) {
  const fs::path file = dir / "package.json";
  // A missing or non-regular package.json is left alone rather than reported.
  if (!fs::is_regular_file(file)) return;
  Json manifest = read_json_manifest(file);
  if (!manifest.is_object() || !manifest.contains("devDependencies")) return;
  // The last member moves into the removed member's place; the others keep their order.
  std::vector<std::pair<std::string, Json>> members;
  // Members are moved out of manifest, which is not used afterwards.
  for (auto& [key, value] : manifest.items()) members.emplace_back(key, std::move(value));
  auto dev = std::find_if(members.begin(), members.end(), [](const auto& m) { return m.first == "devDependencies"; });
  // Members a, devDependencies, b, c become a, c, b.
  if (dev != members.end() - 1) *dev = std::move(members.back());
  members.pop_back();
  Json stripped = Json::object();
  for (auto& [key, value] : members) stripped[key] = std::move(value);
  // A serialisation failure carries its own context before anything is written.
  std::string text = with_context("failed to serialize package.json", [&] { return dump_json_pretty(stripped); });
  with_context(fmt::format("failed to write {}", shown_path(file)), [&] { write_file_replacing(file, text); });
}

std::optional<std::string> toml_item_as_str(const fs::path& file, const toml::node* item, std::string_view label) {
  if (!item) return std::nullopt;
  // Any node that is present but not a string, such as an integer, throws with the label.
  if (const auto* text = item->as_string()) return text->get();
  throw error_msg(fmt::format("{} in {} must be a quoted string", label, shown_path(file)));
}

}  // namespace vyr::compile
