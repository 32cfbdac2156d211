// ferrolune-docs: writes the documents that come from the command-line declarations, at build time.
//   ferrolune-docs manual < ferrolune.1.scd.in > ferrolune.1.scd   # the option lists filled in
//   ferrolune-docs bash | zsh | fish                                 # a completion script
// Not installed: the build runs it and installs what it writes.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "command_line/docs.hpp"
#include "command_line/ferrolune_commands.hpp"

int main(int argc, char** argv) {
  namespace command_line = ferrolune_app::command_line;
  namespace docs = command_line::docs;
  const std::string_view what = argc == 2 ? argv[1] : "";
  const command_line::Program& program = command_line::ferrolune_program();
  std::string out;
  if (what == "manual") {
    const std::string page{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    out = docs::expand_manual(page, program);
  } else if (what == "bash") {
    out = docs::bash_completion(program);
  } else if (what == "zsh") {
    out = docs::zsh_completion(program);
  } else if (what == "fish") {
    out = docs::fish_completion(program);
  } else {
    std::fputs("usage: ferrolune-docs manual|bash|zsh|fish\n", stderr);
    return 2;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return command_line::flush_output("ferrolune-docs", 0);
}
