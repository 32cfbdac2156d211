/*
 * Turns the option and command tables of a Program into text: the option lists of a scdoc manual
 * page and completion scripts for bash, zsh and fish. Each public function walks the program's
 * commands in table order and appends to one string, leaving the quoting its target format needs
 * to small helpers. Nothing is kept between calls, so equal declarations give equal text. The
 * tables hold no entry for -h or -V, so each writer adds those itself.
 */
#include "command_line/docs.hpp"

#include <vector>

namespace ferrolune_app::command_line::docs {
namespace {

// Matched against a whole line of the page, so the same text inside a longer line, or followed by
// a space, stays as it is.
constexpr std::string_view MANUAL_PLACEHOLDER = "@OPTIONS@";

// The help text as one line, for the completions' descriptions.
std::string one_line(std::string_view text) {
  std::string out;
  for (char c : text) out += c == '\n' ? ' ' : c;
  return out;
}

// Plain text made safe for scdoc, where * and _ mark bold and underline.
std::string scdoc_escaped(std::string_view text) {
  // The backslash is escaped too, as scdoc would otherwise take it as an escape for the character
  // after it: a_b becomes a\_b, and a\b becomes a\\b.
  std::string out;
  for (char c : text) {
    if (c == '*' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Writes one entry: the names in bold, the value name underlined, then the text as an indented
// block. An option x with the long name one-file-system starts with *-x*, *--one-file-system*; one
// without a short name and with the value FILE reads *--snapshot* _FILE_.
void append_manual_option(std::string& out, const Option& option) {
  if (option.short_name != '\0') {
    out += "*-";
    out += option.short_name;
    out += "*, ";
  }
  out += "*--";
  out += option.long_name;
  out += '*';
  if (!option.value_name.empty()) {
    out += " _";
    out += option.value_name;
    out += '_';
  }
  out += '\n';
  // The manual text is scdoc markup already and goes in as it stands; escaping it would print its
  // stars. The help text is plain, so it is escaped when it has to stand in.
  const std::string text = option.manual.empty() ? scdoc_escaped(option.help) : std::string(option.manual);
  out += '\t';
  // Each line feed is followed by a tab, so that every line of a longer text stays in the indented
  // block under its option.
  for (char c : text) {
    out += c;
    if (c == '\n') out += '\t';
  }
  out += "\n\n";
}

std::string manual_options(const Program& program) {
  std::string out =
      "*-h*, *--help*\n\tShows the help of the program or command and exits.\n\n"
      "*-V*, *--version*\n\tShows the version and exits.\n\n";
  for (const Option& option : program.own.options) append_manual_option(out, option);
  for (const Command& command : program.commands) {
    // A command without options, such as help, would leave a heading with nothing below it.
    if (command.options.empty()) continue;
    out += "## ";
    out += command.name;
    out += "\n\n";
    for (const Option& option : command.options) append_manual_option(out, option);
  }
  while (out.ends_with("\n\n")) out.pop_back();
  return out;
}

// Gives the words for compgen -W, separated by spaces, for example "-x --one-file-system -h
// --help". The callers put them between single quotes in the script, so a name must hold neither a
// quote nor a space.
std::string words_of(std::span<const Option> options, bool with_version) {
  std::string out;
  for (const Option& option : options) {
    if (option.short_name != '\0') {
      out += '-';
      out += option.short_name;
      out += ' ';
    }
    out += "--";
    out += option.long_name;
    out += ' ';
  }
  out += with_version ? "-h --help -V --version" : "-h --help";
  return out;
}

// Null means there is nothing to offer. For an option's value the caller then writes an empty
// reply; for operands it writes no line at all.
const char* compgen_of(Completion completion) {
  switch (completion) {
    case Completion::File: return "-f";
    case Completion::Folder: return "-d";
    case Completion::Nothing: return nullptr;
  }
  return nullptr;
}

// The completion of a command's operands: the first operand's kind, as the operands of one command
// are of one kind.
Completion operand_completion(const Command& command) {
  return command.operands.empty() ? Completion::Nothing : command.operands.front().completes;
}

// Text inside single quotes for zsh's _arguments descriptions, where ] : and \ mean something.
std::string zsh_quoted(std::string_view text) {
  std::string out;
  for (char c : one_line(text)) {
    // A single-quoted shell string cannot hold a quote, so the string is closed, an escaped quote
    // is added and the string is opened again: 'a' becomes '\''a'\''. The caller supplies the
    // outer quotes.
    if (c == '\'') {
      out += "'\\''";
      continue;
    }
    if (c == ']' || c == '[' || c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Unlike zsh_quoted, returns the text with its outer quotes. Inside single quotes fish reads a
// backslash before a quote or another backslash as an escape, so only these two need one.
std::string fish_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : one_line(text)) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string zsh_option_specs(std::span<const Option> options, std::string_view indent) {
  std::string out;
  for (const Option& option : options) {
    out += indent;
    std::string names = "--" + std::string(option.long_name);
    const bool many = option.value == ValueKind::Many;
    if (option.short_name != '\0') {
      // The braces stand outside the quotes, so zsh expands them into one spec per spelling. The
      // list in parentheses stops -x and --one-file-system from being offered once either is on
      // the line.
      out += "'(-" + std::string(1, option.short_name) + " --" + std::string(option.long_name) + ")'{-" +
             std::string(1, option.short_name) + ",--" + std::string(option.long_name) + "}'";
    } else {
      // A leading star lets _arguments offer the option again after it was used, as in
      // '*--exclude[...]:GLOB:'.
      out += "'" + std::string(many ? "*" : "") + names;
    }
    out += "[" + zsh_quoted(option.help) + "]";
    if (option.value != ValueKind::None) {
      out += ":" + std::string(option.value_name) + ":";
      if (option.completes == Completion::File) out += "_files";
      if (option.completes == Completion::Folder) out += "_files -/";
    }
    out += "' \\\n";
  }
  // Comes last and without a line continuation, so a command without options still gets a valid
  // argument list, and the caller adds the continuation before each operand. The (- *) drops all
  // other options and operands once help is asked for.
  out += std::string(indent) + "'(- *)'{-h,--help}'[show this help and exit]'";
  return out;
}

}  // namespace

std::string expand_manual(std::string_view page, const Program& program) {
  std::string out;
  // Copies the page line by line. A last line without a line feed gets none: end is then
  // page.size(), and begin moves past it, which ends the loop. An empty page gives an empty
  // string.
  for (std::size_t begin = 0; begin < page.size();) {
    std::size_t end = page.find('\n', begin);
    if (end == std::string_view::npos) end = page.size();
    const std::string_view line = page.substr(begin, end - begin);
    out += line == MANUAL_PLACEHOLDER ? manual_options(program) : std::string(line);
    if (end < page.size()) out += '\n';
    begin = end + 1;
  }
  return out;
}

std::string bash_completion(const Program& program) {
  const std::string name(program.name);
  std::string out = "# bash completion for " + name + ", written from its command-line declarations.\n";
  out += "_" + name + "() {\n";
  out += "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} command= i\n";
  // The script looks for the command among the words before the cursor and stops at the first
  // match; with none, command stays empty and the '' branches below apply. The names form one
  // pattern, serve|scan|diff, so the program needs at least one command.
  out += "  for ((i = 1; i < COMP_CWORD; i++)); do\n    case ${COMP_WORDS[i]} in\n      ";
  for (std::size_t i = 0; i < program.commands.size(); ++i) {
    if (i != 0) out += '|';
    out += program.commands[i].name;
  }
  out += ") command=${COMP_WORDS[i]}; break ;;\n    esac\n  done\n";
  // A value after an option that takes one: files, folders, or nothing to offer.
  out += "  case $command:$prev in\n";
  for (const Command& command : program.commands) {
    for (const Option& option : command.options) {
      if (option.value == ValueKind::None) continue;
      // The pattern joins command and previous word, as in scan:--snapshot, so an option name
      // shared by two commands can complete differently in each. The return keeps the later cases
      // from replacing the reply.
      out += "    " + std::string(command.name) + ":--" + std::string(option.long_name);
      const char* compgen = compgen_of(option.completes);
      out += compgen != nullptr ? ") COMPREPLY=($(compgen " + std::string(compgen) + " -- \"$cur\")); return ;;\n"
                                : ") COMPREPLY=(); return ;;\n";
    }
  }
  out += "  esac\n";
  out += "  if [[ $cur == -* ]]; then\n    case $command in\n";
  out += "      '') COMPREPLY=($(compgen -W '" + words_of(program.own.options, true) + "' -- \"$cur\")) ;;\n";
  for (const Command& command : program.commands) {
    out += "      " + std::string(command.name) + ") COMPREPLY=($(compgen -W '" + words_of(command.options, false) +
           "' -- \"$cur\")) ;;\n";
  }
  out += "    esac\n    return\n  fi\n";
  out += "  case $command in\n";
  out += "    '') COMPREPLY=($(compgen -W '";
  for (std::size_t i = 0; i < program.commands.size(); ++i) {
    if (i != 0) out += ' ';
    out += program.commands[i].name;
  }
  out += "' -- \"$cur\")) ;;\n";
  for (const Command& command : program.commands) {
    if (const char* compgen = compgen_of(operand_completion(command))) {
      out += "    " + std::string(command.name) + ") COMPREPLY=($(compgen " + compgen + " -- \"$cur\")) ;;\n";
    }
  }
  out += "  esac\n}\n";
  // With -o filenames readline treats the replies as paths, so it adds a slash to folders and
  // quotes special characters.
  out += "complete -o filenames -F _" + name + " " + name + "\n";
  return out;
}

std::string zsh_completion(const Program& program) {
  const std::string name(program.name);
  std::string out = "#compdef " + name + "\n# zsh completion for " + name +
                    ", written from its command-line declarations.\n\n_" + name + "() {\n";
  out += "  local -a commands\n  commands=(\n";
  for (const Command& command : program.commands) {
    // _describe splits each entry at its first unescaped colon, so a colon in the summary must be
    // escaped: "(see: ...)" becomes "(see\: ...)".
    out += "    '" + std::string(command.name) + ":" + zsh_quoted(command.summary) + "'\n";
  }
  out += "  )\n  if (( CURRENT == 2 )); then\n    _describe command commands\n    return\n  fi\n";
  // Word 1 is the program and word 2 the command. Dropping the first word and lowering CURRENT to
  // match makes the command word 1, which is what _arguments expects to stand before the options
  // and operands.
  out += "  shift words\n  (( CURRENT-- ))\n  case $words[1] in\n";
  for (const Command& command : program.commands) {
    out += "    " + std::string(command.name) + ")\n      _arguments \\\n";
    out += zsh_option_specs(command.options, "        ");
    for (const Operand& operand : command.operands) {
      // One colon marks a required operand and two an optional one, as in ':ROOT:_files -/' and
      // '::FOLDER:_files -/'.
      out += " \\\n        '" + std::string(operand.required ? ":" : "::") + std::string(operand.name) + ":";
      if (operand.completes == Completion::File) out += "_files";
      if (operand.completes == Completion::Folder) out += "_files -/";
      out += "'";
    }
    out += " ;;\n";
  }
  out += "  esac\n}\n\n_" + name + " \"$@\"\n";
  return out;
}

std::string fish_completion(const Program& program) {
  const std::string name(program.name);
  std::string out = "# fish completion for " + name + ", written from its command-line declarations.\n";
  // Turns file names off for the whole program; the -F written further down turns them on again
  // where a file is wanted.
  out += "complete -c " + name + " -f\n";
  out += "complete -c " + name + " -n __fish_use_subcommand -s h -l help -d 'show this help and exit'\n";
  out += "complete -c " + name + " -n __fish_use_subcommand -s V -l version -d 'show the version and exit'\n";
  for (const Command& command : program.commands) {
    const std::string command_name(command.name);
    out += "complete -c " + name + " -n __fish_use_subcommand -a " + command_name + " -d " +
           fish_quoted(command.summary) + "\n";
    // Limits a line to the time after its command was typed, so the options of scan are not
    // offered after diff.
    const std::string when = " -n '__fish_seen_subcommand_from " + command_name + "'";
    out += "complete -c " + name + when + " -s h -l help -d 'show this help and exit'\n";
    for (const Option& option : command.options) {
      out += "complete -c " + name + when;
      if (option.short_name != '\0') out += " -s " + std::string(1, option.short_name);
      out += " -l " + std::string(option.long_name);
      // With -r fish takes the next word as the option's value, even when there is nothing to
      // suggest for it.
      if (option.value != ValueKind::None) out += " -r";
      if (option.completes == Completion::File) out += " -F";
      if (option.completes == Completion::Folder) out += " -a '(__fish_complete_directories)'";
      out += " -d " + fish_quoted(option.help) + "\n";
    }
    switch (operand_completion(command)) {
      case Completion::File: out += "complete -c " + name + when + " -F\n"; break;
      case Completion::Folder: out += "complete -c " + name + when + " -a '(__fish_complete_directories)'\n"; break;
      case Completion::Nothing: break;
    }
  }
  return out;
}

}  // namespace ferrolune_app::command_line::docs
