// `vyr deploy`: the project checks, the opening lines, and the failure drawn inside deploy's
// own frame (so the entry point prints no "error:" line for it).
#include <algorithm>

#include <fmt/format.h>

#include "cli/arms.hpp"
#include "cli/test_setting.hpp"
#include "cli_output.hpp"
#include "compile/project_layout.hpp"
#include "deploy/deploy_command.hpp"
#include "installation.hpp"
#include "project_dir.hpp"
#include "quillmere/api_error.hpp"
#include "quillmere/platform_urls.hpp"
#include "quillmere/workspaces.hpp"
#include "util/text.hpp"
#include "util/url.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

namespace vyr::cli {

namespace {

// The two plan shortfalls that plan_gap_of can recognise; each one selects its own warning and its
// own cancel line in show_plan_hint.
enum class PlanGap { ManagedAgents, Deployments };

// A 403 that says the organization's plan lacks what deploy needs; the managed-agent case first.
std::optional<PlanGap> plan_gap_of(const Error& error) {
  // Only an ApiError found on the error with status 403 counts. Anything else yields nullopt, so
  // run_deploy_arm falls back to the ordinary framed failure.
  const auto* api = error.find<quillmere::ApiError>();
  if (!api || api->status() != 403) return std::nullopt;
  // The detail is lowered so the phrases match whatever their case. The "not enabled" phrase and
  // one product name must both appear. A detail that names both products reports ManagedAgents,
  // because that test runs first.
  std::string detail = ascii_lower(api->detail());
  if (detail.find("is not enabled for this organization") == std::string::npos) return std::nullopt;
  if (detail.find("managed cindrals") != std::string::npos) return PlanGap::ManagedAgents;
  if (detail.find("quillmere deployment") != std::string::npos) return PlanGap::Deployments;
  return std::nullopt;
}

// The organization's plans page, or where to find it when no workspace id can be had.
std::string plans_link(const std::optional<quillmere::PlatformClient>& client) {
  constexpr std::string_view kFallback = "In Quillmere, open Settings > Billing > Plans and Pricing.";
  if (!client) return std::string(kFallback);
  // A workspace id already on the client is used as it is. Otherwise the first listed workspace is
  // taken, and a listing failure is swallowed so that the hint still prints, using the fallback
  // text.
  std::optional<std::string> id = client->workspace_id;
  if (!id) {
    try {
      auto workspaces = quillmere::list_workspaces(*client);
      if (!workspaces.empty()) id = workspaces.front().id;
    } catch (const Error&) {
    }
  }
  // Only an id of 36 characters, the hyphenated UUID length, that Uuid::parse also accepts goes
  // into the URL. Any other id gives the menu directions instead.
  if (!id || id->size() != 36 || !Uuid::parse(*id)) return std::string(kFallback);
  return shown_url(quillmere::web_app_url(client->host_url)) + "/o/" + *id + "/settings/payments";
}

void show_plan_hint(const Terminal& terminal, PlanGap gap, const std::optional<quillmere::PlatformClient>& client) {
  using namespace cli_output;
  if (gap == PlanGap::ManagedAgents) {
    log_warning(terminal,
                "This organization can deploy, but does not have Managed Cindrals enabled. Managed Cindrals are "
                "available on certain paid plans and are still in private beta; if upgrading does not enable them, "
                "contact Orvane to be added.");
  } else {
    log_warning(terminal,
                "This organization's plan does not include Quillmere Deployment, which `vyr deploy` needs to host a "
                "Managed Cindral. Quillmere Deployment is available on certain paid plans.");
  }
  note(terminal, "Next step",
       "Upgrade this organization\n" + plans_link(client) +
           "\n\nCompare plans, or contact sales to talk about what your organization needs.\n" +
           quillmere::public_web_url() + "/pricing");
  // This cancel outro closes deploy's frame, so run_deploy_arm returns a failure without calling
  // framed_failure, which would draw a second outro.
  cancel_outro(terminal, gap == PlanGap::ManagedAgents
                             ? "Deploy cancelled — Managed Cindrals is not enabled for this organization."
                             : "Deploy cancelled — this plan does not include Quillmere Deployment.");
}

}  // namespace

Outcome run_deploy_arm(args::DeployArgs args, CommandContext& ctx) {
  check_project_dir(args.path);
  auto installation = detect_installation(ctx.env);
  auto layout = compile::check_project_runtime(installation.channel, args.path, ctx.env);
  cli_output::show_wordmark(ctx.terminal, runtime_version(ctx.env));
  cli_output::log_info(ctx.terminal, "Project: " + escape_control_chars(layout.root.string()));

  // Tests of the real binary lower the archive limit instead of writing hundreds of megabytes;
  // it can never be raised.
  deploy::DeployTuning tuning;
  if (auto limit = test_setting(ctx.env, "VYR_TEST_MAX_SOURCE_ARCHIVE_BYTES", deploy::kMaxSourceArchiveBytes)) {
    tuning.max_archive_bytes = *limit;
  }
  // Declared outside the try so the catch can still hand it to show_plan_hint. If it is still
  // empty there, plans_link returns the menu directions.
  std::optional<quillmere::PlatformClient> client;
  try {
    return deploy::run_deploy(ctx, args, layout, layout.root, installation.bundled_runtime_path, client, tuning);
  } catch (const Error& e) {
    // A cancellation is never treated as a plan gap. It goes on to framed_failure, which prints
    // "Cancelled" and returns Outcome::cancelled.
    if (!is_cancelled(e)) {
      if (auto gap = plan_gap_of(e)) {
        show_plan_hint(ctx.terminal, *gap, client);
        return Outcome::failure(classify_error_chain(e));
      }
    }
    return framed_failure(ctx.terminal, e);
  }
}

// Shared with the delete arm. It draws the error inside the command's frame as a cancel outro,
// with control characters escaped but line breaks kept, so a multi-line error chain keeps its
// shape.
Outcome framed_failure(const Terminal& terminal, const Error& error) {
  if (is_cancelled(error)) {
    cli_output::cancel_outro(terminal, "Cancelled");
    return Outcome::cancelled();
  }
  cli_output::cancel_outro(terminal, escape_control_chars(error.chain_text(), LineBreaks::Keep));
  return Outcome::failure(classify_error_chain(error));
}

}  // namespace vyr::cli
