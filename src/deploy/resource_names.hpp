// Names of the platform resources that hold a deployment's sandbox recipe: recipe snapshots,
// the temporary Docker base snapshot, the builder sandbox and the stored registry credential.
// Every command forms and recognises these names only here, so that names written by one
// command (deploy, prepare, dev) are found again by another (the stale clean-up, delete).
//
// Lengths are counted in characters (Unicode scalar values) unless a comment says bytes. Every
// snapshot and builder name made from a 16-character recipe digest has at most 63 characters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vyr::deploy {

// The name unchanged when it has at most `limit` characters; else its first `limit` - 9
// characters, "-" and the first 8 hexadecimal digits of the SHA-256 of the whole name, which
// makes exactly `limit` characters. `limit` must be above 9.
std::string shorten_resource_name(std::string_view name, std::size_t limit);

// "{owner shortened to 39}--setup-".
std::string setup_snapshot_prefix(std::string_view owner);
// "{owner shortened to 44 - length of base word}--{base word}-".
std::string base_snapshot_prefix(std::string_view owner, std::string_view base_word);

// "{owner shortened to 39}--setup-{digest}".
std::string recipe_snapshot_name(std::string_view owner, std::string_view digest);
// "{owner shortened to 34}--dockerbase-{digest}".
std::string docker_base_snapshot_name(std::string_view owner, std::string_view digest);
// The first characters of the owner, plainly cut so that the name has at most 63 bytes of
// suffix room, then "--bake-{digest}". Owners that agree in their first 40 characters share it.
std::string builder_box_name(std::string_view owner, std::string_view digest);
// "{owner}--registry"; the owner is never shortened.
std::string sandbox_registry_name(std::string_view owner);

// Whether `name` is one of the owner's recipe snapshots: it begins with the setup prefix and
// the rest is non-empty and holds no "--".
bool is_setup_snapshot_name(std::string_view name, std::string_view owner);
// Whether `name` is one of the owner's base snapshots: a base prefix ("dockerbase" or
// "sourcebase") followed by exactly 16 lower-case hexadecimal digits.
bool is_base_snapshot_name(std::string_view name, std::string_view owner);
// What every recipe or base snapshot name of the owner begins with: the longest common
// beginning of the setup prefix and both base prefixes.
std::string recipe_snapshot_list_prefix(std::string_view owner);

// Whether every character is a digit or a letter "a" to "f" (true for an empty text).
bool is_lower_hex(std::string_view text);

// What the names of a deployment's managed sandboxes begin with: the name shortened to 49
// characters and "--", then, when it differs, the name shortened to 40 characters and "--".
std::vector<std::string> sandbox_name_prefixes(std::string_view deployment_name);
// Whether `name` is one of those sandboxes: a prefix followed by 12 lower-case hexadecimal
// digits, or by 12 such digits, "-" and 8 more.
bool is_managed_sandbox_name(std::string_view name, const std::vector<std::string>& prefixes);

// How sandboxes refer to a snapshot: the bare name when a tag is exactly "latest"; else the
// name, ":" and the first tag that is not blank (as stored); else the bare name.
std::string snapshot_reference(std::string_view name, const std::vector<std::string>& tags);

}  // namespace vyr::deploy
