/*
 * Routes a parsed command line to the arm that runs it. std::visit picks the lambda for the active
 * alternative of cli.command, and the connections, channels and evals groups visit their own
 * nested command variant one level down. Each arm receives its arguments moved out of cli, which
 * dispatch owns by value, and every lambda passes the arm's Outcome back unchanged.
 */
#include "cli/dispatch.hpp"

#include "cli/arms.hpp"
#include "util/overloaded.hpp"

namespace vyr::cli {

namespace {

}  // namespace

Outcome dispatch(args::Cli cli, CommandContext& ctx) {
  // std::visit needs a callable for every alternative of the variant, all with one return type. A
  // new alternative added to the command variant therefore fails to compile here until it gets an
  // arm.
  return std::visit(
      Overloaded{
          [&](args::InitArgs& a) { return run_init_arm(std::move(a), ctx); },
          [&](args::BuildArgs& a) { return run_build_arm(std::move(a), ctx); },
          [&](args::DevArgs& a) { return run_dev_arm(std::move(a), ctx); },
          [&](args::ChatArgs& a) { return run_chat_arm(std::move(a), ctx); },
          [&](args::DeployArgs& a) { return run_deploy_arm(std::move(a), ctx); },
          [&](args::PrepareArgs& a) { return run_prepare_arm(std::move(a), ctx); },
          [&](args::ConnectionArgs& a) {
            return std::visit(
                Overloaded{
                    [&](args::ConnectionCreateArgs& v) { return run_connections_create_arm(std::move(v), ctx); },
                    [&](args::ConnectionListArgs& v) { return run_connections_list_arm(std::move(v), ctx); },
                    [&](args::ConnectionGetArgs& v) { return run_connections_get_arm(std::move(v), ctx); },
                    [&](args::ConnectionDeleteArgs& v) { return run_connections_delete_arm(std::move(v), ctx); },
                    [&](args::ConnectionCatalogArgs& v) { return run_connections_catalog_arm(std::move(v), ctx); },
                },
                a.command);
          },
          [&](args::ChannelArgs& a) {
            // The channels group's variant only holds ChannelInitArgs, so a plain lambda stands in
            // for Overloaded.
            return std::visit([&](args::ChannelInitArgs& v) { return run_channels_init_arm(std::move(v), ctx); },
                              a.command);
          },
          [&](args::LogsArgs& a) { return run_logs_arm(std::move(a), ctx); },
          [&](args::DeleteArgs& a) { return run_delete_arm(std::move(a), ctx); },
          [&](args::EvalArgs& a) {
            return std::visit(
                Overloaded{
                    [&](args::EvalInitArgs& v) { return run_evals_init_arm(std::move(v), ctx); },
                    [&](args::EvalCompileArgs& v) { return run_evals_compile_arm(std::move(v), ctx); },
                },
                a.command);
          },
      },
      cli.command);
}

}  // namespace vyr::cli
