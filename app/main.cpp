// Process entry: picks the front door from the first argument.
//   ferrolune                 the desktop window
//   ferrolune FOLDER…         the desktop window, scanning the first folder
//   ferrolune --max-entries N [FOLDER]  the same, its scans stopping at N entries
//   ferrolune serve [--port N] the same backend and page over HTTP on 127.0.0.1
//   ferrolune scan ROOT …     a scan on the command line
//   ferrolune diff A B …      a comparison of two snapshot files into an HTML report
//   ferrolune history …       what grew between scans recorded in the history catalogue
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/cli.hpp"
#include "command_line/command_line.hpp"
#include "command_line/ferrolune_commands.hpp"
#include "launch/launch.hpp"

namespace {

// `ferrolune FOLDER…` when every argument is a word that is no option and the first is no command:
// the first folder (absolute; the window scans one), or the exit status of a usage error. A first
// word that names nothing and has no slash reads as a mistyped command.
std::optional<std::variant<std::string, int>> folder_operand(const ferrolune_app::command_line::Program& program,
                                                             int argc, char** argv) {
  namespace command_line = ferrolune_app::command_line;
  if (argc < 2) return std::nullopt;
  const auto is_command = [&](std::string_view word) {
    return std::ranges::any_of(program.commands, [&](const command_line::Command& c) { return c.name == word; });
  };
  if (is_command(argv[1])) return std::nullopt;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') return std::nullopt;
  }
  std::optional<std::string> first;
  for (int i = 1; i < argc; ++i) {
    const std::string_view operand = argv[i];
    if (auto folder = command_line::folder_of(operand)) {
      if (!first) first = std::move(folder);
      continue;
    }
    struct stat st {};
    const bool mistyped_command = i == 1 && operand.find('/') == std::string_view::npos && ::stat(argv[i], &st) != 0;
    return command_line::finish(mistyped_command
                                    ? command_line::usage_error("ferrolune", "unknown command: " + std::string(operand))
                                    : command_line::folder_error("ferrolune", operand));
  }
  return *first;
}

}  // namespace

int main(int argc, char** argv) {
  namespace command_line = ferrolune_app::command_line;
  namespace cli = ferrolune_app::cli;
  const command_line::Program& program = command_line::ferrolune_program();
  if (auto folder = folder_operand(program, argc, argv)) {
    if (const int* status = std::get_if<int>(&*folder)) return *status;
    return ferrolune_app::launch::exec_window({std::get<std::string>(*folder)});
  }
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
  // The window, with the options it takes and at most one folder.
  std::optional<std::uint64_t> max_entries;
  if (const std::optional<std::string> limit = line->last("max-entries")) {
    max_entries = command_line::parse_max_entries(*limit);
    if (!max_entries) {
      return command_line::finish(command_line::usage_error("ferrolune", std::string(command_line::MAX_ENTRIES_RULE)));
    }
  }
  std::vector<std::string> folders;
  for (const std::string& operand : line->operands) {
    auto folder = command_line::folder_of(operand);
    if (!folder) return command_line::finish(command_line::folder_error("ferrolune", operand));
    folders.push_back(std::move(*folder));
  }
  return ferrolune_app::launch::exec_window(folders, max_entries);
}
