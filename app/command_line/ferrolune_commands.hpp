// The command lines of `ferrolune` and of the programs it hands over to, declared once. The
// readers, the --help texts, the manual page's option lists and the shell completions all come
// from these declarations.
//
//   auto line = command_line::read(ferrolune_program(), args);
//   if (line && line->is("scan")) return cli::run_scan(*line);
#pragma once

#include "command_line/command_line.hpp"

namespace ferrolune_app::command_line {

// `ferrolune` and its commands: serve, scan, diff, history and help.
[[nodiscard]] const Program& ferrolune_program();

// The serve command, read again by serve mode's own executable from the arguments passed on to it.
[[nodiscard]] const Program& serve_program();

// `ferrolune-window`, the desktop window's executable.
[[nodiscard]] const Program& window_program();

}  // namespace ferrolune_app::command_line
