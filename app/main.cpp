// Process entry: picks the front door from the first argument.
//   ferrolune                 the desktop window
//   ferrolune serve [--port N] the same backend and page over HTTP on 127.0.0.1
//   ferrolune scan ROOT …     a scan on the command line
//   ferrolune diff A B …      a comparison of two snapshot files into an HTML report
#include <cstdio>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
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
    "\n"
    "Options:\n"
    "  -h, --help                  show this help and exit\n"
    "  -V, --version               show the version and exit\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) return ferrolune_app::launch::exec_window(false);
  const std::string_view command = args.front();
  const std::span<const std::string_view> rest(args.data() + 1, args.size() - 1);
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (command == "-V" || command == "--version") {
    std::puts("ferrolune " FERROLUNE_VERSION);
    return 0;
  }
  if (command == "serve") return ferrolune_app::launch::exec_serve(rest);
  if (command == "--self-test") return ferrolune_app::launch::exec_window(true);
  if (command == "scan") return ferrolune_app::cli::run_scan(rest);
  if (command == "diff") return ferrolune_app::cli::run_diff(rest);
  std::fprintf(stderr, "ferrolune: unknown %s '%.*s'\nTry 'ferrolune --help'.\n",
               command.starts_with('-') ? "option" : "command", static_cast<int>(command.size()),
               command.data());
  return 2;
}
