/*
 * Finds out how vyr was installed by reading the install channel and the bundled runtime's
 * directory from two environment variables, then checking that the runtime's entry file exists
 * there. Any problem becomes an Error that ends with a reinstall hint for that channel.
 * runtime_version separately reports the runtime version, falling back to a fixed value.
 */
#include "installation.hpp"

#include <fmt/format.h>

#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/text.hpp"

namespace vyr {

namespace {

constexpr const char* kChannelVar = "VYR_INSTALL_CHANNEL";
constexpr const char* kRuntimePathVar = "VYR_BUNDLED_RUNTIME_PATH";

// The variable's value; throws the environment error as the root of an Error otherwise.
std::string require_var(const Environment& env, const char* name, const std::string& message) {
  // A missing variable and one that is not valid UTF-8 give different root messages, but both
  // carry the same context message.
  auto value = env.get(name);
  if (!value) throw error_msg("environment variable not found").context(message);
  if (!is_valid_utf8(*value)) throw error_msg("environment variable is not valid UTF-8").context(message);
  return *value;
}

}  // namespace

std::string_view runtime_entry(InstallChannel channel) {
  return channel == InstallChannel::Npm ? "runtime/index.js" : "runtime.py";
}

std::string_view reinstall_hint(InstallChannel channel) {
  return channel == InstallChannel::Npm ? "reinstall it with `npm install -g managed-cindrals`"
                                        : "reinstall it with `pip install managed-cindrals`";
}

Installation detect_installation(const Environment& env) {
  auto raw_channel = require_var(
      env, kChannelVar,
      fmt::format("{} is not set; run vyr through the installed managed-cindrals npm or PyPI package", kChannelVar));
  // Only the channel is trimmed, so " npm\n" is accepted; the runtime path is used exactly as set.
  auto channel_text = trim_ascii(raw_channel);
  Installation installation;
  if (channel_text == "npm") {
    installation.channel = InstallChannel::Npm;
  } else if (channel_text == "pypi") {
    installation.channel = InstallChannel::Pypi;
  } else {
    throw error_msg(
        fmt::format("invalid {} value {} (expected \"npm\" or \"pypi\")", kChannelVar, quoted(channel_text)));
  }
  const auto hint = reinstall_hint(installation.channel);
  installation.bundled_runtime_path =
      require_var(env, kRuntimePathVar, fmt::format("{} is not set; {}", kRuntimePathVar, hint));
  const auto entry = installation.bundled_runtime_path / runtime_entry(installation.channel);
  // The entry file sits at a channel-specific place under the bundled directory, from
  // runtime_entry.
  if (!is_regular_file_following(entry)) {
    throw error_msg(fmt::format(
        "the managed-cindrals installation is incomplete: bundled runtime not found at {} (expected {}); {}",
        shown_path(installation.bundled_runtime_path), shown_path(entry), hint));
  }
  return installation;
}

std::string runtime_version(const Environment& env) {
  auto value = env.get("VYR_RUNTIME_VERSION");
  // An unset, non-UTF-8 or blank value falls back to "0.0.1"; otherwise the value is returned
  // untrimmed.
  if (value && is_valid_utf8(*value) && !trim_ascii(*value).empty()) return *value;
  return "0.0.1";
}

}  // namespace vyr
