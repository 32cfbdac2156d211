// The desktop window's own executable. `ferrolune` without a command hands over to it with exec,
// so the command line and serve mode never load the WebKitGTK libraries (about 50 MB resident
// before any work is done).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command_line/command_line.hpp"
#include "command_line/ferrolune_commands.hpp"
#include "shell_gtk/window.hpp"

int main(int argc, char** argv) {
  namespace command_line = ferrolune_app::command_line;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto line = command_line::read(command_line::window_program(), args);
  if (!line) return command_line::finish(line.error());
  std::vector<std::string> folders;
  for (const std::string& operand : line->operands) {
    auto folder = command_line::folder_of(operand);
    if (!folder) return command_line::finish(command_line::folder_error("ferrolune-window", operand));
    folders.push_back(std::move(*folder));
  }
  std::optional<std::uint64_t> max_entries;
  if (const std::optional<std::string> limit = line->last("max-entries")) {
    max_entries = command_line::parse_max_entries(*limit);
    if (!max_entries) {
      return command_line::finish(
          command_line::usage_error("ferrolune-window", std::string(command_line::MAX_ENTRIES_RULE)));
    }
  }
  return ferrolune_app::shell::run_window(folders, nullptr, max_entries);
}
