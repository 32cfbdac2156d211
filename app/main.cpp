// Process entry: picks the front door from the first argument.
//   ferrolune                 the desktop window
//   ferrolune serve [--port N] the same backend and page over HTTP on 127.0.0.1
//   ferrolune scan ROOT …     a scan on the command line
//   ferrolune diff A B …      a comparison of two snapshot files into an HTML report
//   ferrolune history …       what grew between scans recorded in the history catalogue
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
#include "command_line/command_line.hpp"
#include "command_line/ferrolune_commands.hpp"
#include "launch/launch.hpp"

int main(int argc, char** argv) {
  namespace command_line = ferrolune_app::command_line;
  namespace cli = ferrolune_app::cli;
  const command_line::Program& program = command_line::ferrolune_program();
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  auto line = command_line::read(program, args);
  if (!line) return command_line::flush_output("ferrolune", command_line::finish(line.error()));
  if (line->is("scan")) return command_line::flush_output("ferrolune scan", cli::run_scan(cli::scan_args(*line)));
  if (line->is("diff")) return command_line::flush_output("ferrolune diff", cli::run_diff(cli::diff_args(*line)));
  if (line->is("history")) {
    return command_line::flush_output("ferrolune history", cli::run_history(cli::history_args(*line)));
  }
  // Serve mode reads its own arguments, --help included, in the executable it hands over to.
  if (line->is("serve")) return ferrolune_app::launch::exec_serve({line->passed_on.begin(), line->passed_on.end()});
  if (line->is("help")) {
    return command_line::flush_output("ferrolune", command_line::finish({command_line::StopKind::Help, "ferrolune",
                                                                         command_line::help_text(program, nullptr)}));
  }
  return ferrolune_app::launch::exec_window();
}
