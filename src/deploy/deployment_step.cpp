/*
 * Finds or creates the deployment for a target on the deployment-host API, either by name or, in
 * agent mode, by agent and environment. Both the source path and the image path look up first and
 * create only when nothing matches. Each network step runs under a terminal spinner that
 * finish_spinner_step closes as failed when its call throws. A source create by name that times
 * out becomes a second lookup, because the create may have landed. The remaining helpers read the
 * managed flag, the tenant, the dashboard link and the public URL from a deployment object without
 * sending requests.
 */
#include "deploy/deployment_step.hpp"

#include <fmt/format.h>

#include "cli_output/log_lines.hpp"
#include "cli_output/spinner.hpp"
#include "deploy/spinner_step.hpp"
#include "quillmere/path_segment.hpp"
#include "quillmere/platform_urls.hpp"
#include "quillmere/quirehold.hpp"
#include "util/http_client.hpp"
#include "util/server_text.hpp"
#include "util/text.hpp"
#include "util/url.hpp"
#include "util/utf8.hpp"

namespace vyr::deploy {

namespace {

using cli_output::Spinner;

// Agent mode sends the agent target object and name mode the plain name string, under the key that
// target_key picks.
Json target_value(const DeploymentTarget& target) {
  return target.agent ? quillmere::agent_target_json(*target.agent) : Json(target.name);
}

std::string_view target_key(const DeploymentTarget& target) { return target.agent ? "agent" : "name"; }

// Gives none for a non-object, a missing field or a non-string value such as a number or null, so
// callers need not check the JSON shape.
std::optional<std::string> text_member(const Json& object, std::string_view field) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(std::string(field));
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Agent mode: the agent's first non-preview deployment, else a new one; no spinner.
std::string find_or_create_agent_deployment(const DeploymentStep& step, const std::vector<DeploySecret>& secrets) {
  // A list failure propagates unchanged. The first non-preview entry is reused, and only when
  // there is none is a source deployment created with the secrets.
  Json list = quillmere::list_deployments_for_agent(step.client, *step.target.agent);
  Json deployment;
  if (auto found = quillmere::first_non_preview_deployment(list)) {
    deployment = std::move(*found);
  } else {
    deployment = quillmere::create_source_deployment(step.client, "agent", target_value(step.target), step.production,
                                                     secrets);
  }
  // Both "name" and "id" must be strings; either one missing throws with the "agent deployment"
  // context.
  std::string name = quillmere::required_json_string(deployment, "name", "agent deployment");
  cli_output::log_info(step.terminal, "Deployment: " + escape_control_chars(name));
  return quillmere::required_json_string(deployment, "id", "agent deployment");
}

std::optional<std::string> look_up_by_name(const DeploymentStep& step) {
  Spinner spinner(step.terminal, fmt::format("Looking up deployment '{}'", step.target.name));
  // A failed list closes the spinner as failed and rethrows, so no create is attempted when the
  // lookup itself failed.
  Json list = finish_spinner_step(spinner, "Could not reach Quillmere",
                                  [&] { return quillmere::list_deployments_by_name(step.client, step.target.name); });
  auto id = quillmere::deployment_id_by_name(list, step.target.name);
  if (id) {
    spinner.succeed(fmt::format("Found existing deployment {}", escape_control_chars(*id)));
  } else {
    // Finding nothing is still a successful lookup, so the spinner succeeds either way.
    spinner.succeed("No existing deployment — creating a new one");
  }
  return id;
}

}  // namespace

bool is_timeout_error(const Error& error) {
  for (const auto& cause : error.causes()) {
    // Every cause in the chain is checked, not just the outermost error, so a time-out wrapped in
    // context still counts.
    if (auto* http = dynamic_cast<const http::HttpError*>(cause.get()); http && http->kind() == http::ErrorKind::TimedOut) {
      return true;
    }
    // Causes that are not HttpError are matched by their text, so a time-out that another layer
    // reports only as a message also counts.
    if (cause->message().find("operation timed out") != std::string::npos) return true;
  }
  return false;
}

std::string find_or_create_source_deployment(const DeploymentStep& step, const std::vector<DeploySecret>& secrets,
                                             std::function<Json()> create) {
  // Agent mode never uses `create` and has no time-out retry; both belong to the name path only.
  if (step.target.agent) return find_or_create_agent_deployment(step, secrets);
  if (auto id = look_up_by_name(step)) return *id;

  // An empty std::function means no override. The default lambda captures by reference, which
  // holds because it runs within this call.
  if (!create) {
    create = [&] {
      return quillmere::create_source_deployment(step.client, "name", target_value(step.target), step.production,
                                                 secrets);
    };
  }
  Spinner spinner(step.terminal, fmt::format("Creating deployment '{}'", step.target.name));
  Json created;
  try {
    created = create();
  } catch (const Error& e) {
    // A failure other than a time-out closes the spinner as failed and rethrows the original
    // error.
    if (!is_timeout_error(e)) {
      stop_spinner_failed(spinner, "Could not create the deployment", &e);
      throw;
    }
    // The first spinner is marked succeeded so that the follow-up lookup gets its own line.
    spinner.succeed("Create request timed out — checking whether the deployment exists");
    Spinner again(step.terminal, fmt::format("Looking up deployment '{}'", step.target.name));
    Json list = finish_spinner_step(again, "Could not reach Quillmere",
                                    [&] { return quillmere::list_deployments_by_name(step.client, step.target.name); });
    // If the timed-out create did land, its id is returned as a normal result. Otherwise the bare
    // `throw` rethrows the create's time-out error. A failing lookup throws its own error from
    // finish_spinner_step instead.
    if (auto id = quillmere::deployment_id_by_name(list, step.target.name)) {
      again.succeed(fmt::format("Found deployment {} (created despite timeout)", escape_control_chars(*id)));
      return *id;
    }
    again.fail("Could not create the deployment");
    throw;
  }
  // A create answer without a string "id" fails this step.
  std::string id = finish_spinner_step(spinner, "Could not create the deployment", [&] {
    return quillmere::required_json_string(created, "id", "create deployment");
  });
  spinner.succeed(fmt::format("Created deployment {}", escape_control_chars(id)));
  return id;
}

ImageDeployment find_or_create_image_deployment(const DeploymentStep& step, std::string_view image,
                                                const std::vector<DeploySecret>& secrets) {
  // The lookup has its own block so that its spinner is finished before the create spinner starts.
  std::optional<Json> existing;
  {
    Spinner spinner(step.terminal, "Checking for an existing deployment");
    // Agent mode takes the agent's first non-preview deployment; name mode takes the entry
    // find_named_deployment picks for the name.
    existing = finish_spinner_step(spinner, "Could not check existing deployments", [&]() -> std::optional<Json> {
      if (step.target.agent) {
        return quillmere::first_non_preview_deployment(
            quillmere::list_deployments_for_agent(step.client, *step.target.agent));
      }
      return quillmere::find_named_deployment(quillmere::list_deployments_by_name(step.client, step.target.name),
                                              step.target.name);
    });
    if (existing) {
      std::string id = finish_spinner_step(spinner, "Existing deployment has no id", [&] {
        return quillmere::required_json_string(*existing, "id", "existing deployment");
      });
      // An existing deployment whose source is not "external_docker" fails here, because a source
      // type cannot be switched to an image.
      finish_spinner_step(spinner, "Existing deployment uses a different source type",
                          [&] { check_image_source_type(step.target.name, *existing); });
      spinner.succeed(fmt::format("Found deployment {}", escape_control_chars(id)));
      // With created false and a null created_object, the caller can tell that the image must
      // still be applied through update_deployment_image.
      return {id, false, Json()};
    }
    spinner.succeed("No existing deployment — creating a new one");
  }
  Spinner spinner(step.terminal, fmt::format("Creating deployment '{}'", step.target.name));
  ImageDeployment out;
  out.created = true;
  out.created_object = finish_spinner_step(spinner, "Could not create the deployment", [&] {
    // Unlike the source path, a timed-out image create is not looked up again; any error fails the
    // step.
    return quillmere::create_image_deployment(step.client, target_key(step.target), target_value(step.target), image,
                                              secrets);
  });
  out.id = finish_spinner_step(spinner, "Could not create the deployment", [&] {
    return quillmere::required_json_string(out.created_object, "id", "create deployment");
  });
  spinner.succeed(fmt::format("Created deployment {}", escape_control_chars(out.id)));
  return out;
}

Json update_deployment_image(const DeploymentStep& step, std::string_view deployment_id, std::string_view image,
                             const std::vector<DeploySecret>& secrets) {
  Json body = Json::object();
  // The body is rebuilt on every call from the image, a managed_cindral flag set to true and the
  // caller's full secret list.
  body["source_revision_config"] = Json{{"image_uri", image}};
  body["managed_cindral"] = true;
  body["secrets"] = quillmere::secrets_to_json(secrets);
  Spinner spinner(step.terminal, "Updating deployment image");
  Json answer = finish_spinner_step(spinner, "Could not update the deployment", [&] {
    return quillmere::platform_request(step.client, step.client.host_url, http::Method::Patch,
                                       "/v2/deployments/" + quillmere::encode_path_segment(deployment_id), {}, body);
  });
  spinner.succeed("Deployment image updated");
  return answer;
}

void check_image_source_type(std::string_view deployment_name, const Json& deployment) {
  auto source = text_member(deployment, "source");
  // Comparing the optional with a string is false when the value is missing, so a deployment with
  // no "source" string is rejected and shown as "unknown".
  if (source == "external_docker") return;
  throw error_msg(fmt::format(
      "deployment '{}' uses source '{}'; deployment source types cannot be changed, so delete it or use a different "
      "--name",
      deployment_name, shown_server_text(source.value_or("unknown"), LineBreaks::Escape)));
}

std::optional<bool> managed_flag_of(const Json& deployment) {
  if (deployment.is_object()) {
    auto metadata = deployment.find("metadata");
    if (metadata != deployment.end()) {
      // A flag in the metadata wins. When the metadata is missing or holds no flag, the top-level
      // object is asked.
      if (auto flag = quillmere::managed_agent_flag(*metadata)) return flag;
    }
  }
  return quillmere::managed_agent_flag(deployment);
}

// Comparing an optional<bool> with true is false both for none and for false, so only an explicit
// true counts as managed.
bool is_managed_deployment(const Json& deployment) { return managed_flag_of(deployment) == true; }

std::optional<std::string> tenant_id_of(const Json& deployment) {
  auto tenant = text_member(deployment, "tenant_id");
  if (!tenant) return std::nullopt;
  // A tenant made only of spaces counts as absent, so no dashboard link is built with an empty
  // segment.
  std::string trimmed(trim_ascii(*tenant));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::string> dashboard_url(const Json& deployment, std::string_view deployment_id,
                                         std::string_view host_url) {
  auto tenant = tenant_id_of(deployment);
  if (!tenant) return std::nullopt;
  // For tenant "t1" and id "d9" this gives "{web app}/o/t1/host/deployments/d9", with both parts
  // passed through encode_path_segment.
  return fmt::format("{}/o/{}/host/deployments/{}", quillmere::web_app_url(host_url),
                     quillmere::encode_path_segment(*tenant), quillmere::encode_path_segment(deployment_id));
}

std::optional<std::string> public_api_url_of(const Json& deployment) {
  auto url = quillmere::deployment_url_of(deployment);
  if (!url) return std::nullopt;
  std::string_view text = trim_ascii(*url);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  auto parsed = parse_url(text);
  if (!parsed || !parsed->is_web()) return std::nullopt;
  const std::string& host = parsed->host;
  if (host == "localhost" || host.starts_with("127.") || host == "[::1]") return std::nullopt;
  return std::string(text);
}

}  // namespace vyr::deploy
