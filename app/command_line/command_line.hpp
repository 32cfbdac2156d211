// One way to read a command line for every Ferrolune executable. A program and its commands are
// declared once, as data: their operands and options with the help of each. The same declarations
// give the reader, the --help texts, the manual page's option lists and the shell completions
// (ferrolune-docs), so an option cannot exist without being described.
//
//   constexpr Option OPTIONS[] = {{'q', "quiet", "", ValueKind::None, "print nothing on stderr"}};
//   const Program program{"ferrolune-window", {...}, {}};
//   auto line = command_line::read(program, args);     // or the Stop: help, version, usage error
//   if (!line) return command_line::finish(line.error());
//   if (line->has("quiet")) ...
//
// Usage errors read "PROGRAM: what went wrong" and then "Try 'PROGRAM --help'." on stderr, and the
// process exits with 2. What went wrong is one of
//   unknown option: --bogus      an option the program does not have
//   --port needs a value         an option given last, without its value
//   unknown command: frobnicate  a first word that is no command, when the program has commands
//   unexpected argument: extra   one operand more than the program takes
//   missing ROOT                 a required operand not given
// or a text of the program's own (see usage_error).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace ferrolune_app::command_line {

enum class ValueKind {
  None,  // a flag
  One,   // one value; given twice, the last one counts
  Many,  // a value each time it is given; every one is kept, in order
};

// What a shell offers when the user completes a value or an operand.
enum class Completion { Nothing, File, Folder };

struct Option {
  char short_name;              // '\0' when the option has only its long name
  std::string_view long_name;   // "one-file-system": typed as --one-file-system
  std::string_view value_name;  // "FILE" for an option with a value, "" for a flag
  ValueKind value;
  std::string_view help;         // the --help text: lines joined by '\n', each under 80 columns with its label
  std::string_view manual = {};  // the manual page's paragraph (scdoc markup); "" means the help text
  Completion completes = Completion::Nothing;
};

struct Operand {
  std::string_view name;  // "ROOT"
  bool required;
  Completion completes = Completion::Nothing;
};

struct Command {
  std::string_view name = {};         // "scan"; "" for a program's own line
  std::string_view usage = {};        // what follows the name on the usage line: "ROOT [OPTIONS]"
  std::string_view summary = {};      // one line in the program's list of commands
  std::string_view description = {};  // the paragraphs under the usage line in --help
  std::span<const Option> options = {};
  std::span<const Operand> operands = {};
  std::string_view epilogue = {};  // the last paragraph of --help (exit statuses); may be ""
  // The arguments after the command's name are passed on unread to the program it hands over to,
  // which reads them with this same declaration.
  bool passes_on = false;
};

// A program: its own line (options, operands) and its commands. Every line has -h and --help;
// the program's own line also has -V and --version.
struct Program {
  std::string_view name;  // "ferrolune"
  Command own;
  std::span<const Command> commands;
};

enum class StopKind { Help, Version, UsageError };

// Why a program ends after reading its command line, with the text to show.
struct Stop {
  StopKind kind;
  std::string program;  // "ferrolune scan": the program or command whose line was read
  std::string text;     // the help text, the version line, or what went wrong (one line)
};

// A command line as read: which command, the options given and the operands.
struct Line {
  const Command* command = nullptr;                              // the program's own line when it names no command
  std::vector<std::pair<std::string_view, std::string>> values;  // (long name, value) in order; "" for a flag
  std::vector<std::string> operands;
  std::vector<std::string_view> passed_on;  // the arguments of a command that passes them on

  [[nodiscard]] bool has(std::string_view long_name) const;
  // The last value given to the option, or nullopt when it was not given.
  [[nodiscard]] std::optional<std::string> last(std::string_view long_name) const;
  // Every value given to the option, in order.
  [[nodiscard]] std::vector<std::string> all(std::string_view long_name) const;
  [[nodiscard]] bool is(std::string_view command_name) const {
    return command != nullptr && command->name == command_name;
  }
};

// Reads `args` (without the program's own name). Options and operands may come in any order; "--"
// ends the options; a value is taken whatever it looks like ("--out --json" gives --out the value
// "--json"); "--name=" gives the option an empty value, which the program may then refuse; a
// flag's "--flag=" is the flag. Help and version win over every error on the line. A first word
// that names a command starts that command's line; any later word is an operand.
[[nodiscard]] tl::expected<Line, Stop> read(const Program& program, std::span<const std::string_view> args);

// The --help text of the program (command null) or of one of its commands.
[[nodiscard]] std::string help_text(const Program& program, const Command* command);

// "ferrolune X.Y.Z", the same for every executable of one build.
[[nodiscard]] std::string version_line();

// A usage error the program found itself after reading, such as a value it does not accept.
[[nodiscard]] Stop usage_error(std::string_view program, std::string text);

// The folder an operand names, made absolute against the working folder (not resolved: links
// stay as the user wrote them), or the usage error "no such folder: X" / "not a folder: X".
[[nodiscard]] std::optional<std::string> folder_of(std::string_view operand);
[[nodiscard]] Stop folder_error(std::string_view program, std::string_view operand);

// --max-entries N, the most entries a scan may hold (node ids are 32 bits, the highest is no node):
// N when it is a whole number from 1 to MAX_ENTRIES_CEILING, else nothing, for the usage error
// MAX_ENTRIES_RULE.
inline constexpr std::uint64_t MAX_ENTRIES_CEILING = 0xFFFF'FFFEull;
inline constexpr std::string_view MAX_ENTRIES_RULE = "--max-entries takes a whole number from 1 to 4294967294";
[[nodiscard]] std::optional<std::uint64_t> parse_max_entries(std::string_view text) noexcept;

// Prints `stop` (help and version on stdout, a usage error on stderr with the "Try" line) and
// returns the exit status: 0 for help and version, 2 for a usage error.
int finish(const Stop& stop);

// Flushes standard output and returns `status`, or 1 with "PROGRAM: cannot write to standard
// output: No space left on device" on stderr when anything written to it was lost. Every program
// ends through it, so output into a full disk is never reported as success.
[[nodiscard]] int flush_output(std::string_view program, int status);

}  // namespace ferrolune_app::command_line
