// The managed runtime (`managed-cindrals`) every build carries: the copy of the installation's
// runtime directory into the build, the runtime pins `vyr init` writes, and the Runhall API
// version the build targets.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/environment.hpp"

namespace vyr::compile {

inline constexpr std::string_view kDefaultRunhallApiVersion = "0.16.0rc5";

// The name of the runtime package in requirements, pins and package.json files.
inline constexpr std::string_view kRuntimePackage = "managed-cindrals";

// Copies the Python runtime `source` into the existing directory `destination`, leaving out
// "__pycache__" and "_binaries" directories and "*.pyc" files. Unchanged files keep their
// modification time. Throws "failed to read {}", "failed to create {}" or a file's error.
void copy_runtime_tree(const std::filesystem::path& source, const std::filesystem::path& destination);

// Copies every regular file and directory of `source` (links followed) into `destination`;
// anything else (a dangling link, a socket) is left out.
void copy_tree_all(const std::filesystem::path& source, const std::filesystem::path& destination);

// Copies one file's bytes (only when the destination differs; missing parents are created)
// and then its permission bits. The source (a link to one counts) must be a regular file; one
// that changes while it is read is read again (see copy_unchanged). Throws "failed to read
// {source}", "{source} kept changing while vyr copied it", or "failed to copy {source}" over
// "failed to create {}" / "failed to write {}", or a copy_permissions error.
void copy_file_preserving(const std::filesystem::path& source, const std::filesystem::path& destination);

// Gives `destination` the permission bits of `source` when they differ. Throws
// "failed to read permissions for {}" or "failed to set permissions on {}".
void copy_permissions(const std::filesystem::path& source, const std::filesystem::path& destination);

// The runtime package pins, sorted by name: just ("managed-cindrals", version).
std::vector<std::pair<std::string, std::string>> runtime_package_versions(std::string_view version);

// VYR_TESSARINE_API_VERSION trimmed, or "0.16.0rc5" when unset or blank. Throws when the value
// holds white space or looks like a docker tag ("/", "-node", "-py").
std::string runhall_api_version(const Environment& env);

}  // namespace vyr::compile
