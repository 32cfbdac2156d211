// Documents written from the command-line declarations, so they cannot drift from what the
// programs read: the manual page's option lists and the bash, zsh and fish completions.
//
//   std::string page = docs::expand_manual(template_text, ferrolune_program(), serve_program());
//   std::string script = docs::bash_completion(ferrolune_program());
#pragma once

#include <string>
#include <string_view>

#include "command_line/command_line.hpp"

namespace ferrolune_app::command_line::docs {

// The manual page source (scdoc) with its line "@OPTIONS@" replaced by the options of `program`'s
// own line and of each of its commands, one "## command" section each. Text without that line
// comes back as it is.
[[nodiscard]] std::string expand_manual(std::string_view page, const Program& program);

[[nodiscard]] std::string bash_completion(const Program& program);
[[nodiscard]] std::string zsh_completion(const Program& program);
[[nodiscard]] std::string fish_completion(const Program& program);

}  // namespace ferrolune_app::command_line::docs
