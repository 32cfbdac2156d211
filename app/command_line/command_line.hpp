// One way to read a command line for every Ferrolune executable: CLI11 does the parsing, this
// module adds our help texts, the version line and our wording of usage errors.
//
//   CLI::App app("", "ferrolune-window");
//   command_line::describe(app, WINDOW_HELP);
//   if (const auto status = command_line::parse(app, argc, argv)) return *status;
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

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

namespace ferrolune_app::command_line {

enum class StopKind { Help, Version, UsageError };

// Why a program ends after reading its command line, with the text to show.
struct Stop {
  StopKind kind;
  std::string program;  // "ferrolune scan": the program or command whose line was read
  std::string text;     // the help text, the version line, or what went wrong (one line)
};

// Gives `app` (a program or one of its commands) -h and --help, which print `help` as written.
// CLI11's own help layout is not used: ours was written for the reader, with the usage line first.
void describe(CLI::App& app, std::string_view help);

// Gives `app` -V and --version, which print "ferrolune X.Y.Z".
void add_version_flag(CLI::App& app);

// "ferrolune X.Y.Z", the same for every executable of one build.
[[nodiscard]] std::string version_line();

// Reads `args` (without the program's own name) into the values `app`'s options are bound to.
// Returns nullopt when the program should go on, or why it should stop: help or version asked
// for (even when other arguments are wrong), or the first usage error. Options and operands may
// come in any order; "--" ends the options. "--name=" gives the option an empty value, which the
// program may then refuse (CLI11 alone would take the next argument as the value instead).
[[nodiscard]] std::optional<Stop> read(CLI::App& app, std::span<const std::string_view> args);

// A usage error the program found itself after reading, such as a value it does not accept.
[[nodiscard]] Stop usage_error(std::string_view program, std::string text);

// The folder an operand names, made absolute against the working folder (not resolved: links
// stay as the user wrote them), or the usage error "no such folder: X" / "not a folder: X".
[[nodiscard]] std::optional<std::string> folder_of(std::string_view operand);
[[nodiscard]] Stop folder_error(std::string_view program, std::string_view operand);

// Prints `stop` (help and version on stdout, a usage error on stderr with the "Try" line) and
// returns the exit status: 0 for help and version, 2 for a usage error.
int finish(const Stop& stop);

// Flushes standard output and returns `status`, or 1 with "PROGRAM: cannot write to standard
// output: No space left on device" on stderr when anything written to it was lost. Every program
// ends through it, so output into a full disk is never reported as success.
[[nodiscard]] int flush_output(std::string_view program, int status);

// read, then finish when the program should stop: nullopt means go on.
[[nodiscard]] std::optional<int> parse(CLI::App& app, int argc, char** argv);

}  // namespace ferrolune_app::command_line
