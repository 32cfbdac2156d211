// Process entry: picks the front door from the first argument.
//   ferrolune                 the desktop window
//   ferrolune FOLDER…         the desktop window, scanning the first folder
//   ferrolune serve [--port N] the same backend and page over HTTP on 127.0.0.1
//   ferrolune scan ROOT …     a scan on the command line
//   ferrolune diff A B …      a comparison of two snapshot files into an HTML report
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/cli.hpp"
#include "command_line/command_line.hpp"
#include "launch/launch.hpp"

namespace {

constexpr const char* USAGE =
    "Usage: ferrolune [COMMAND | FOLDER...] [OPTIONS]\n"
    "\n"
    "Ferrolune shows where the space on a disk went and helps clean it up safely.\n"
    "\n"
    "Commands:\n"
    "  (none)                      open the desktop window\n"
    "  FOLDER                      open the desktop window and scan FOLDER\n"
    "  serve [--port N] [FOLDER]   serve the same interface on http://127.0.0.1 for a browser\n"
    "  scan ROOT [OPTIONS]         scan ROOT and print a summary (see: ferrolune scan --help)\n"
    "  diff BEFORE AFTER [OPTIONS] compare two snapshot files (see: ferrolune diff --help)\n"
    "\n"
    "Options:\n"
    "  -h, --help                  show this help and exit\n"
    "  -V, --version               show the version and exit\n"
    "\n"
    "Exit status: 0 done; 1 an error, including output that could not be written and, for scan,\n"
    "entries that could not be read; 2 bad usage.\n";

constexpr std::string_view COMMANDS[] = {"scan", "diff", "serve", "help"};

// `ferrolune FOLDER…` when every argument is a word that is no option and the first is no command:
// the folders (absolute), or the exit status of a usage error. A first word that names nothing
// and has no slash reads as a mistyped command.
std::optional<std::variant<std::vector<std::string>, int>> folder_operands(int argc, char** argv) {
  namespace command_line = ferrolune_app::command_line;
  if (argc < 2 || std::ranges::find(COMMANDS, std::string_view(argv[1])) != std::end(COMMANDS)) return std::nullopt;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') return std::nullopt;
  }
  std::vector<std::string> folders;
  for (int i = 1; i < argc; ++i) {
    const std::string_view operand = argv[i];
    if (auto folder = command_line::folder_of(operand)) {
      folders.push_back(std::move(*folder));
      continue;
    }
    struct stat st {};
    const bool mistyped_command = i == 1 && operand.find('/') == std::string_view::npos && ::stat(argv[i], &st) != 0;
    return command_line::finish(mistyped_command
                                    ? command_line::usage_error("ferrolune", "unknown command: " + std::string(operand))
                                    : command_line::folder_error("ferrolune", operand));
  }
  return folders;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto folders = folder_operands(argc, argv)) {
    if (const int* status = std::get_if<int>(&*folders)) return *status;
    return ferrolune_app::launch::exec_window(std::get<std::vector<std::string>>(*folders));
  }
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
  // Serve mode reads its own arguments, --help included, in the executable it hands over to.
  CLI::App& serve = *app.add_subcommand("serve");
  serve.set_help_flag();
  serve.prefix_command();
  // `ferrolune help` is a second spelling of --help.
  const CLI::App& help = *app.add_subcommand("help");

  if (const auto status = command_line::parse(app, argc, argv)) return command_line::flush_output("ferrolune", *status);
  if (scan.parsed()) return command_line::flush_output("ferrolune scan", cli::run_scan(scan_args));
  if (diff.parsed()) return command_line::flush_output("ferrolune diff", cli::run_diff(std::move(diff_args)));
  if (serve.parsed()) return ferrolune_app::launch::exec_serve(serve.remaining());
  if (help.parsed()) {
    return command_line::flush_output("ferrolune",
                                      command_line::finish({command_line::StopKind::Help, "ferrolune", USAGE}));
  }
  return ferrolune_app::launch::exec_window();
}
