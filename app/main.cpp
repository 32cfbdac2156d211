// Process entry: picks the front door from the first argument.
//   ferrolune                 the desktop window
//   ferrolune serve [--port N] the same backend and page over HTTP on 127.0.0.1
//   ferrolune scan ROOT …     a scan on the command line
//   ferrolune diff A B …      a comparison of two snapshot files into an HTML report
//   ferrolune history …       what grew between scans recorded in the history catalogue
#include <CLI/CLI.hpp>

#include "cli/cli.hpp"
#include "command_line/command_line.hpp"
#include "launch/launch.hpp"

namespace {

constexpr const char* USAGE =
    "Usage: ferrolune [COMMAND] [OPTIONS]\n"
    "\n"
    "Ferrolune shows where the space on a disk went and helps clean it up safely.\n"
    "\n"
    "Commands:\n"
    "  (none)                      open the desktop window\n"
    "  serve [--port N]            serve the same interface on http://127.0.0.1 for a browser\n"
    "  scan ROOT [OPTIONS]         scan ROOT and print a summary (see: ferrolune scan --help)\n"
    "  diff BEFORE AFTER [OPTIONS] compare two snapshot files (see: ferrolune diff --help)\n"
    "  history [ROOT] [OPTIONS]    what grew between recorded scans (see: ferrolune history --help)\n"
    "\n"
    "Options:\n"
    "  -h, --help                  show this help and exit\n"
    "  -V, --version               show the version and exit\n"
    "\n"
    "Exit status: 0 done; 1 an error, including output that could not be written and, for scan,\n"
    "entries that could not be read; 2 bad usage.\n";

}  // namespace

int main(int argc, char** argv) {
  namespace command_line = ferrolune_app::command_line;
  namespace cli = ferrolune_app::cli;
  CLI::App app("", "ferrolune");
  command_line::describe(app, USAGE);
  command_line::add_version_flag(app);
  // One command at most: an operand such as a folder named "diff" is never read as a second one.
  app.require_subcommand(0, 1);
  cli::ScanArgs scan_args;
  const CLI::App& scan = cli::add_scan_command(app, scan_args);
  cli::DiffArgs diff_args;
  const CLI::App& diff = cli::add_diff_command(app, diff_args);
  cli::HistoryArgs history_args;
  const CLI::App& history = cli::add_history_command(app, history_args);
  // Serve mode reads its own arguments, --help included, in the executable it hands over to.
  CLI::App& serve = *app.add_subcommand("serve");
  serve.set_help_flag();
  serve.prefix_command();
  // `ferrolune help` is a second spelling of --help.
  const CLI::App& help = *app.add_subcommand("help");

  if (const auto status = command_line::parse(app, argc, argv)) return command_line::flush_output("ferrolune", *status);
  if (scan.parsed()) return command_line::flush_output("ferrolune scan", cli::run_scan(scan_args));
  if (diff.parsed()) return command_line::flush_output("ferrolune diff", cli::run_diff(std::move(diff_args)));
  if (history.parsed()) return command_line::flush_output("ferrolune history", cli::run_history(history_args));
  if (serve.parsed()) return ferrolune_app::launch::exec_serve(serve.remaining());
  if (help.parsed()) {
    return command_line::flush_output("ferrolune",
                                      command_line::finish({command_line::StopKind::Help, "ferrolune", USAGE}));
  }
  return ferrolune_app::launch::exec_window();
}
