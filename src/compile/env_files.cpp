#include "compile/env_files.hpp"

#include <algorithm>
#include <system_error>

namespace vyr::compile {

namespace fs = std::filesystem;

bool is_env_file_name(std::string_view name) { return name == ".env" || name.starts_with(".env."); }

std::vector<fs::path> env_link_targets(const std::vector<fs::path>& links, const std::vector<fs::path>& known) {
  std::vector<fs::path> targets = known;
  for (const auto& link : links) {
    std::error_code ec;
    // canonical resolves the whole chain and stops with ELOOP at the system's limit.
    fs::path target = fs::canonical(link, ec);
    if (ec) continue;
    // Only looked at, never opened: a FIFO or a device there cannot block.
    if (fs::symlink_status(target, ec).type() != fs::file_type::regular) continue;
    targets.push_back(std::move(target));
  }
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  return targets;
}

bool is_env_link_target(const std::vector<fs::path>& targets, const fs::path& canonical) {
  return std::binary_search(targets.begin(), targets.end(), canonical);
}

bool leads_to_withheld_file(const std::vector<fs::path>& targets, const fs::path& path) {
  std::error_code ec;
  const fs::path target = fs::canonical(path, ec);
  if (ec) return false;
  return is_env_file_name(target.filename().native()) || is_env_link_target(targets, target);
}

}  // namespace vyr::compile
