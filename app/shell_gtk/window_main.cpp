// The desktop window's own executable. `ferrolune` without a command hands over to it with exec,
// so the command line and serve mode never load the WebKitGTK libraries (about 50 MB resident
// before any work is done).
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "command_line/command_line.hpp"
#include "shell_gtk/window.hpp"

namespace {

constexpr const char* HELP =
    "Usage: ferrolune-window [FOLDER...]\n"
    "\n"
    "Opens the Ferrolune desktop window and scans the first FOLDER; `ferrolune` without a command,\n"
    "or with folders, starts this program. When a window is already open, the folder goes to it.\n"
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
  std::vector<std::string> operands;
  app.add_option("FOLDER", operands);
  if (const auto status = ferrolune_app::command_line::parse(app, argc, argv)) return *status;
  std::vector<std::string> folders;
  for (const std::string& operand : operands) {
    auto folder = ferrolune_app::command_line::folder_of(operand);
    if (!folder)
      return ferrolune_app::command_line::finish(ferrolune_app::command_line::folder_error("ferrolune", operand));
    folders.push_back(std::move(*folder));
  }
  return ferrolune_app::shell::run_window(folders);
}
