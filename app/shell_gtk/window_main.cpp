// The desktop window's own executable. `ferrolune` without a command hands over to it with exec,
// so the command line and serve mode never load the WebKitGTK libraries (about 50 MB resident
// before any work is done).
#include <CLI/CLI.hpp>

#include "command_line/command_line.hpp"
#include "shell_gtk/window.hpp"

namespace {

constexpr const char* HELP =
    "Usage: ferrolune-window\n"
    "\n"
    "Opens the Ferrolune desktop window; `ferrolune` without a command starts this program.\n"
    "Without a display it says so and points to `ferrolune serve`.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n";

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("", "ferrolune-window");
  ferrolune_app::command_line::describe(app, HELP);
  ferrolune_app::command_line::add_version_flag(app);
  if (const auto status = ferrolune_app::command_line::parse(app, argc, argv)) return *status;
  return ferrolune_app::shell::run_window();
}
