#include "dev/env_staging.hpp"

#include "dev/dev_api_key.hpp"

#include <vector>

#include <fmt/format.h>

#include "env.hpp"
#include "quillmere/env_file_update.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace fs = std::filesystem;

namespace vyr::dev {
namespace {

// The same bound as the env-file writer's: a larger file is not an env file.
constexpr std::size_t kMaxEnvFileBytes = std::size_t{1} << 20;

bool blank(std::string_view value) { return trim_ascii(value).empty(); }

std::optional<std::string> non_blank_in(const DotenvMap& map, const std::string& key) {
  auto it = map.find(key);
  if (it == map.end() || blank(it->second)) return std::nullopt;
  return std::string(trim_ascii(it->second));
}

fs::path staged_file(const fs::path& build_dir) { return build_dir / ".env"; }

// Secrets the staging itself makes; a start or a code rebuild must not replace them.
bool is_generated_secret(const std::string& key) { return key == "VYR_HANDOFF_SECRET" || key == "VYR_INGRESS_SECRET"; }

// The shell's value wins (written when the staged one differs); else a staged value stays. False
// when neither has one.
bool settled_by_shell_or_staged(const fs::path& path, const DotenvMap& staged, const std::string& name,
                                const Environment& env) {
  if (auto shell = env_var_trimmed(env, name)) {
    if (non_blank_in(staged, name) != shell) quillmere::upsert_env_var(path, name, *shell, kStagedFile);
    return true;
  }
  return non_blank_in(staged, name).has_value();
}

std::string hex_of(const Uuid& uuid) {
  std::string out;
  for (auto byte : uuid.bytes()) out += fmt::format("{:02x}", byte);
  return out;
}

}  // namespace

std::optional<fs::path> mirrored_env_file(const fs::path& root) {
  for (const char* name : {".env", ".env.local"}) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(root / name, ec))) return root / name;
  }
  return std::nullopt;
}

void remove_env_var(const fs::path& path, const std::string& key, quillmere::EnvFileRole role) {
  std::optional<quillmere::EnvFile> file;
  try {
    file.emplace(path, role);
  } catch (const Error&) {
    return;
  }
  file->remove(key);
  file->save();
}

bool keeps_session_key(const fs::path& root, const std::string& key, const std::string& value,
                       const Environment& env) {
  if (key != "QUILLMERE_API_KEY" && key != "QUILLMERE_GATEWAY_API_KEY") return false;
  if (blank(value)) return false;
  std::string trimmed(trim_ascii(value));
  return is_session_key(trimmed, sign_in_store_for(dev_api_url(root, env), env));
}

void stage_dev_env(const fs::path& root, const fs::path& build_dir, const std::string& agent_name,
                   const std::string& local_url, const Environment& env, StageReason reason) {
  const fs::path staged = staged_file(build_dir);
  std::optional<fs::path> source = mirrored_env_file(root);
  // Read once: a restage may have to start the staged file again from this very text.
  const std::string source_text = source ? read_dotenv_text(*source) : std::string();
  DotenvMap source_map = dotenv_map(source_text);

  std::optional<std::string> channel = env_var_trimmed(env, "VYR_CHANNEL_API_URL");
  if (!channel) channel = non_blank_in(source_map, "VYR_CHANNEL_API_URL");
  if (!channel) channel = env_var_trimmed(env, "TESSARINE_API_URL");
  if (!channel) channel = non_blank_in(source_map, "TESSARINE_API_URL");
  const std::string channel_base = channel.value_or(local_url);
  source_map["VYR_CHANNEL_API_URL"] = channel_base;

  std::error_code ec;
  bool staged_exists = fs::exists(fs::symlink_status(staged, ec));
  if (source && !staged_exists) {
    with_context(fmt::format("failed to copy {} to {}", source->string(), staged.string()), [&] {
      if (!is_regular_file_following(*source)) throw error_msg("it is not a regular file");
      std::string bytes = read_file_prefix(fs::canonical(*source), kMaxEnvFileBytes + 1);
      if (bytes.size() > kMaxEnvFileBytes) throw error_msg("it is larger than 1 MiB");
      fs::create_directories(build_dir);
      write_file_replacing(staged, bytes, 0600);
    });
    quillmere::upsert_env_var(staged, "VYR_CHANNEL_API_URL", channel_base, kStagedFile);
    return;
  }

  DotenvMap staged_map = load_dotenv(staged);
  // Every edit below goes to one document, written once: edit by edit, a large file would be
  // read and written again for each of its lines.
  quillmere::EnvFile staged_doc(staged, kStagedFile);
  const std::string default_project = agent_name + "-local";
  bool default_project_stays = !non_blank_in(source_map, "QUILLMERE_PROJECT") &&
                               !non_blank_in(source_map, "ORVANE_PROJECT") &&
                               non_blank_in(staged_map, "QUILLMERE_PROJECT") == default_project;

  std::vector<std::string> dropped;
  for (const auto& [key, value] : staged_map) {
    if (source_map.count(key)) continue;
    bool stays = false;
    if (source) {
      stays = key.starts_with("VYR_") || (key == "QUILLMERE_PROJECT" && default_project_stays) ||
              keeps_session_key(root, key, value, env);
    } else {
      stays = reason != StageReason::EnvRestage && is_generated_secret(key);
    }
    if (!stays) {
      staged_doc.remove(key);
      dropped.push_back(key);
    }
  }

  // A blank project value leaves the staged default project name or session key in place.
  auto staged_value_stays = [&](const std::string& key, const std::string& value) {
    if (key == "QUILLMERE_PROJECT" && blank(value) && default_project_stays) return true;
    if (!blank(value)) return false;
    auto current = staged_map.find(key);
    return current != staged_map.end() && keeps_session_key(root, key, current->second, env);
  };
  for (const auto& [key, value] : source_map) {
    if (!staged_value_stays(key, value)) staged_doc.set(key, value);
  }

  // A set changes no other name, but a dropped line may have closed a quote left open above it,
  // which then reads on over the lines after it. The staged file then starts again from the
  // project's file, with vyr's values set on it.
  if (!dropped.empty()) {
    DotenvMap want = staged_map;
    for (const auto& key : dropped) want.erase(key);
    for (const auto& [key, value] : source_map) {
      if (!staged_value_stays(key, value)) want[key] = value;
    }
    if (staged_doc.values() != want) {
      DotenvDocument rebuilt(source_text);
      for (const auto& [key, value] : want) rebuilt.set(key, value);
      staged_doc.save_instead(rebuilt);
      return;
    }
  }
  staged_doc.save();
}

void stage_default_project_name(const fs::path& build_dir, const std::string& agent_name) {
  DotenvMap staged = load_dotenv(staged_file(build_dir));
  if (non_blank_in(staged, "QUILLMERE_PROJECT") || non_blank_in(staged, "ORVANE_PROJECT")) return;
  quillmere::upsert_env_var(staged_file(build_dir), "QUILLMERE_PROJECT", agent_name + "-local", kStagedFile);
}

std::string generate_handoff_secret() { return hex_of(Uuid::random_v4()) + hex_of(Uuid::random_v4()); }

void ensure_handoff_secret(const fs::path& build_dir) {
  DotenvMap staged = load_dotenv(staged_file(build_dir));
  if (non_blank_in(staged, "VYR_HANDOFF_SECRET")) return;
  quillmere::upsert_env_var(staged_file(build_dir), "VYR_HANDOFF_SECRET", generate_handoff_secret(), kStagedFile);
}

bool ensure_ingress_secret(const fs::path& build_dir, const Environment& env) {
  const fs::path path = staged_file(build_dir);
  DotenvMap staged = load_dotenv(path);
  if (settled_by_shell_or_staged(path, staged, "VYR_INGRESS_SECRET", env)) return false;
  if (non_blank_in(staged, "QUILLMERE_API_KEY") || env_var_trimmed(env, "QUILLMERE_API_KEY")) return false;
  quillmere::upsert_env_var(path, "VYR_INGRESS_SECRET", generate_handoff_secret(), kStagedFile);
  return true;
}

bool ensure_public_api_url(const fs::path& build_dir, const DevServerOptions& options, const Environment& env) {
  const fs::path path = staged_file(build_dir);
  DotenvMap staged = load_dotenv(path);
  if (settled_by_shell_or_staged(path, staged, "VYR_PUBLIC_API_URL", env)) return false;
  quillmere::upsert_env_var(path, "VYR_PUBLIC_API_URL", dev_server_url(options), kStagedFile);
  return true;
}

void stage_assistant_id(const fs::path& build_dir, const std::string& agent_name) {
  quillmere::upsert_env_var(staged_file(build_dir), "VYR_ASSISTANT_ID", agent_name, kStagedFile);
}

}  // namespace vyr::dev
