#include "cli/dispatch.hpp"

#include "cli/arms.hpp"
#include "util/overloaded.hpp"

namespace vyr::cli {

namespace {

}  // namespace

Outcome dispatch(Cli cli, CommandContext& ctx) {
  return std::visit(
      Overloaded{
          [&](InitArgs& a) { return run_init_arm(std::move(a), ctx); },
          [&](BuildArgs& a) { return run_build_arm(std::move(a), ctx); },
          [&](DevArgs& a) { return run_dev_arm(std::move(a), ctx); },
          [&](ChatArgs& a) { return run_chat_arm(std::move(a), ctx); },
          [&](DeployArgs& a) { return run_deploy_arm(std::move(a), ctx); },
          [&](PrepareArgs& a) { return run_prepare_arm(std::move(a), ctx); },
          [&](ConnectionArgs& a) {
            return std::visit(
                Overloaded{
                    [&](ConnectionCreateArgs& v) { return run_connections_create_arm(std::move(v), ctx); },
                    [&](ConnectionListArgs& v) { return run_connections_list_arm(std::move(v), ctx); },
                    [&](ConnectionGetArgs& v) { return run_connections_get_arm(std::move(v), ctx); },
                    [&](ConnectionDeleteArgs& v) { return run_connections_delete_arm(std::move(v), ctx); },
                    [&](ConnectionCatalogArgs& v) { return run_connections_catalog_arm(std::move(v), ctx); },
                },
                a.command);
          },
          [&](ChannelArgs& a) {
            return std::visit([&](ChannelInitArgs& v) { return run_channels_init_arm(std::move(v), ctx); }, a.command);
          },
          [&](LogsArgs& a) { return run_logs_arm(std::move(a), ctx); },
          [&](DeleteArgs& a) { return run_delete_arm(std::move(a), ctx); },
          [&](EvalArgs& a) {
            return std::visit(
                Overloaded{
                    [&](EvalInitArgs& v) { return run_evals_init_arm(std::move(v), ctx); },
                    [&](EvalCompileArgs& v) { return run_evals_compile_arm(std::move(v), ctx); },
                },
                a.command);
          },
      },
      cli.command);
}

}  // namespace vyr::cli
