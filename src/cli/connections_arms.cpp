// `vyr connections list|get|delete|catalog`, and the hand-over of `create` to its command body.
#include <fmt/format.h>

#include "cli/arms.hpp"
#include "cli/connection_listing.hpp"
#include "cli_output/output_sequence.hpp"
#include "connection/create.hpp"
#include "connection/oauth_catalog.hpp"
#include "quillmere/connection_context.hpp"
#include "quillmere/sealwick.hpp"
#include "quillmere/sealwick_errors.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vyr::cli {

namespace {

using quillmere::ConnectionSummary;
using quillmere::PlatformClient;

// Reads the .env at the project path and builds the platform client from the context, the common
// arguments and that file.
PlatformClient load_connection_context(CommandContext& ctx, const args::ConnectionCommonArgs& common) {
  DotenvMap dotenv = load_dotenv(common.path / ".env");
  return quillmere::connection_context(ctx, common, dotenv);
}

// Lists every connection and picks the one whose slug matches. A listing failure is explained with
// the slug; no match is a UserInput error.
ConnectionSummary fetch_connection_by_slug(const PlatformClient& client, const std::string& slug) {
  std::vector<ConnectionSummary> connections;
  try {
    connections = quillmere::list_connections_with_providers(client);
  } catch (Error& e) {
    throw quillmere::explain_connection_error(std::move(e), slug);
  }
  if (auto found = quillmere::find_connection_by_slug(connections, slug)) return *found;
  throw categorized_error(
      ErrorCategory::UserInput,
      fmt::format("No connection named '{}' in this workspace. See what it has with `vyr connections list`.",
                  escape_control_chars(slug)));
}

// "secret" must match exactly while "oauth2" is compared case-insensitively. Any other kind gets
// the plain question.
std::string delete_question(const ConnectionSummary& connection) {
  const std::string slug = escape_control_chars(connection.slug);
  if (connection.kind == "secret") return fmt::format("Delete '{}'? The secret value cannot be recovered.", slug);
  if (ascii_lower(connection.kind) == "oauth2") {
    return fmt::format("Delete OAuth connection '{}'? Linked grants will stop resolving.", slug);
  }
  return fmt::format("Delete connection '{}'?", slug);
}

// `slug` is the user's argument, shown with its control characters escaped.
void show_slug_item(const Terminal& terminal, std::string title, std::string_view slug) {
  cli_output::show_output_sequence(terminal,
                                   {cli_output::output_item_from_text(std::move(title), escape_control_chars(slug))});
}

}  // namespace

Outcome run_connections_create_arm(args::ConnectionCreateArgs args, CommandContext& ctx) {
  connection::run_connections_create(ctx, connection::connection_create_from_args(args));
  return Outcome::success();
}

// An empty result prints a notice only in table mode; with --json an empty array is still written.
Outcome run_connections_list_arm(args::ConnectionListArgs args, CommandContext& ctx) {
  PlatformClient client = load_connection_context(ctx, args.common);
  std::vector<ConnectionSummary> connections;
  try {
    connections = quillmere::list_connections_with_providers(client);
  } catch (Error& e) {
    throw quillmere::explain_connection_error(std::move(e), std::nullopt);
  }
  if (connections.empty() && !args.json) {
    cli_output::show_output_sequence(
        ctx.terminal,
        {cli_output::output_item_from_text("No connections found", "This workspace has no connections.")});
    return Outcome::success();
  }
  print_connections(ctx.terminal, connections, args.json);
  return Outcome::success();
}

// The single connection goes in a one-element vector, so --json prints a one-element array.
Outcome run_connections_get_arm(args::ConnectionGetArgs args, CommandContext& ctx) {
  PlatformClient client = load_connection_context(ctx, args.common);
  print_connections(ctx.terminal, {fetch_connection_by_slug(client, args.slug)}, args.json);
  return Outcome::success();
}

// The lookup runs first, so an unknown slug fails before any prompt. Without --yes, a terminal
// that cannot prompt refuses, and the prompt defaults to no. A delete that returns false is still
// a success, reported as already absent.
Outcome run_connections_delete_arm(args::ConnectionDeleteArgs args, CommandContext& ctx) {
  PlatformClient client = load_connection_context(ctx, args.common);
  ConnectionSummary connection = fetch_connection_by_slug(client, args.slug);
  if (!args.yes) {
    if (!ctx.terminal.can_prompt_stdin()) {
      throw categorized_error(ErrorCategory::UserInput,
                              fmt::format("Refusing to delete '{}' without confirmation. Re-run with --yes.",
                                          escape_control_chars(args.slug)));
    }
    if (!ctx.prompter.confirm({.message = delete_question(connection), .initial_value = false})) {
      show_slug_item(ctx.terminal, "Connection kept", args.slug);
      return Outcome::cancelled();
    }
  }
  bool deleted = false;
  try {
    deleted = quillmere::delete_connection(client, connection.connection_id);
  } catch (Error& e) {
    throw quillmere::explain_connection_error(std::move(e), args.slug);
  }
  show_slug_item(ctx.terminal, deleted ? "Connection deleted" : "Connection already absent", args.slug);
  return Outcome::success();
}

// Needs no project .env or platform client.
Outcome run_connections_catalog_arm(args::ConnectionCatalogArgs args, CommandContext& ctx) {
  connection::print_catalog(ctx.terminal, args.json);
  return Outcome::success();
}

}  // namespace vyr::cli
