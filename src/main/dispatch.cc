#include "main/dispatch.h"

#include <csignal>

#include "app/mod/app_server.h"
#include "cli/commands.h"
#include "cli/mcp_command.h"
#include "cli/substitutes_command.h"
#include "install/completions.h"
#include "install/install.h"
#include "base/console.h"
#include "main/command_tree.h"
#include "service/serve.h"

namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

Result<Ok> install() {
  auto tree = build_command_tree();
  return run_install(tree_view(*tree));
}

Result<Ok> print_completions(const Completions& args) {
  auto tree = build_command_tree();
  auto script = completion_script(tree_view(*tree), args.shell);
  if (!script) return std::unexpected(script.error());
  write_stream(1, *script);
  return Ok{};
}

// Output that could not be written (a full disk, a closed stream) makes a success a
// failure; a reader that went away (| head) does not.
int settle_output(int status) {
  auto failure = write_failure();
  if (!failure) return status;
  error_line(*failure);
  return status == 0 ? 1 : status;
}

}  // namespace

int run_main(int argc, const char* const* argv) {
  // A reader that goes away (| head) ends our output; it must not kill the process.
  std::signal(SIGPIPE, SIG_IGN);

  auto parsed = parse_command_line(argc, argv);
  if (auto* status = std::get_if<int>(&parsed)) return settle_output(*status);

  int bom_status = 0;  // bom's own status when it succeeds: 3 when a line matches --fail-on
  Result<Ok> outcome = std::visit(Overload{
                                      [](const ServeArgs& a) { return run_serve(a); },
                                      [](const SearchArgs& a) { return run_search(a); },
                                      [](const PartArgs& a) { return run_part(a); },
                                      [](const HealthArgs& a) { return run_health(a); },
                                      [&bom_status](const BomArgs& a) -> Result<Ok> {
                                        auto status = run_bom(a);
                                        if (!status) return std::unexpected(status.error());
                                        bom_status = *status;
                                        return Ok{};
                                      },
                                      [](const SubstitutesArgs& a) { return run_substitutes(a); },
                                      [](const McpArgs& a) { return run_mcp(a); },
                                      [](const AppArgs& a) { return run_app(a); },
                                      [](const InstallArgs&) { return install(); },
                                      [](const Completions& a) { return print_completions(a); },
                                  },
                                  std::get<Cli>(parsed).command);
  if (!outcome) error_line(outcome.error());
  return settle_output(outcome ? bom_status : 1);
}
