/*
 * Turns an argument list into a Line, or into a Stop that says why the program should end, driven
 * wholly by the Program declaration it is handed. The read function walks the arguments once and
 * sends each to a Reading, which tracks whose options apply and switches when a word names a
 * command. Problems are remembered rather than returned at once, and the outcome is decided after
 * the walk. The Line keeps pointers and views into the declaration, so the declaration must
 * outlive it. Around this sit the help text built from the same declaration, checks for folders
 * and counts, and the functions that print a Stop and flush stdout.
 */
#include "command_line/command_line.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "product/version.hpp"

namespace ferrolune_app::command_line {
namespace {

constexpr std::string_view OPTIONS_END = "--";
// The column where help texts start, unless an option's label is wider.
constexpr std::size_t HELP_COLUMN = 23;
// Kept out of the declared option lists: the reader tests for these two itself and help_text
// appends their rows.
constexpr Option HELP_OPTION{'h', "help", "", ValueKind::None, "show this help and exit"};
constexpr Option VERSION_OPTION{'V', "version", "", ValueKind::None, "show the version and exit"};

std::string program_of(const Program& program, const Command* command) {
  std::string out(program.name);
  if (command != nullptr) {
    out += ' ';
    out += command->name;
  }
  return out;
}

// Only the full name matches: "--qui" does not find "quiet". The pointer returned refers into the
// command's own option list.
const Option* find_long(const Command& command, std::string_view name) {
  const auto it = std::find_if(command.options.begin(), command.options.end(),
                               [&](const Option& o) { return o.long_name == name; });
  return it == command.options.end() ? nullptr : &*it;
}

// '\0' marks an option without a letter, so it is ruled out before comparing; otherwise a NUL
// character in an argument would match the first such option.
const Option* find_short(const Command& command, char name) {
  const auto it = std::find_if(command.options.begin(), command.options.end(),
                               [&](const Option& o) { return o.short_name != '\0' && o.short_name == name; });
  return it == command.options.end() ? nullptr : &*it;
}

const Command* find_command(const Program& program, std::string_view name) {
  const auto it =
      std::find_if(program.commands.begin(), program.commands.end(), [&](const Command& c) { return c.name == name; });
  return it == program.commands.end() ? nullptr : &*it;
}

// "-x, --one-file-system", "--snapshot FILE".
std::string label_of(const Option& option) {
  std::string out;
  if (option.short_name != '\0') {
    out += '-';
    out += option.short_name;
    out += ", ";
  }
  out += "--";
  out += option.long_name;
  if (!option.value_name.empty()) {
    out += ' ';
    out += option.value_name;
  }
  return out;
}

// One row of a two-column list: the label, then the text at the column; a text of several lines
// has its later lines at the column too.
void append_row(std::string& out, std::string_view label, std::string_view text) {
  out += "  ";
  out += label;
  const std::size_t used = 2 + label.size();
  // Pads to the column but keeps at least two spaces. "-h, --help" uses 2 + 10 = 12, so 11 spaces
  // follow; a label of 20 uses 22, gets 2, and its text starts one past the column.
  out.append(used + 2 <= HELP_COLUMN ? HELP_COLUMN - used : 2, ' ');
  for (std::size_t begin = 0;;) {
    const std::size_t end = text.find('\n', begin);
    // On the last line `end` is npos, and substr cuts the oversized length to what is left. An
    // empty text still ends its row with a newline.
    out += text.substr(begin, end - begin);
    out += '\n';
    if (end == std::string_view::npos) break;
    begin = end + 1;
    out.append(HELP_COLUMN, ' ');
  }
}

// The reader's state for one line of arguments.
struct Reading {
  const Program& program;
  Line line;
  const Command* current;  // whose options are read: the program's own line or its command
  bool help = false;
  bool version = false;
  std::optional<Stop> error;  // the first usage error; help and version still win over it

  void fail(std::string text) {
    // Only the first error is kept, under the command known at that moment: a bad option before
    // "scan" is reported as the program's, one after it as scan's. Reading goes on afterwards, so
    // that a later --help can still be seen.
    if (!error) error = Stop{StopKind::UsageError, program_of(program, line.command), std::move(text)};
  }

  // Reads the option in `arg` ("--name", "--name=value", "-x", "-xq"); `next` gives the argument
  // after it as a value, or nullopt at the end of the line.
  template <typename Next>
  void read_option(std::string_view arg, Next next) {
    const bool own = current == &program.own;
    if (arg.starts_with("--")) {
      std::string_view name = arg.substr(2);
      std::string_view value;
      const std::string_view* joined = nullptr;  // the value after "=", when the option has one
      // Splits at the first "=", so "--out=a=b" gives "out" the value "a=b". A null `joined` means
      // no "=" was there, while "--out=" gives a pointer to an empty value; take() relies on that
      // difference.
      if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
        value = name.substr(eq + 1);
        joined = &value;
        name = name.substr(0, eq);
      }
      if (name == HELP_OPTION.long_name) {
        help = true;
        return;
      }
      // Special only on the program's own line. Once a command is current, "version" and 'V' are
      // looked up among that command's options like any other name.
      if (own && name == VERSION_OPTION.long_name) {
        version = true;
        return;
      }
      const Option* option = find_long(*current, name);
      if (option == nullptr) return fail("unknown option: --" + std::string(name));
      take(*option, joined, next);
      return;
    }
    for (std::size_t i = 1; i < arg.size(); ++i) {
      const char name = arg[i];
      if (name == HELP_OPTION.short_name) {
        help = true;
        continue;
      }
      if (own && name == VERSION_OPTION.short_name) {
        version = true;
        continue;
      }
      const Option* option = find_short(*current, name);
      if (option == nullptr) return fail("unknown option: -" + std::string(1, name));
      // An option with a value ends the cluster: in "-qj4", q is stored as a flag and j then takes
      // "4".
      if (option->value != ValueKind::None) {
        // "-j4" joins the value to the letter; "-j 4" gives it as the next argument.
        const std::string_view rest = arg.substr(i + 1);
        take(*option, rest.empty() ? nullptr : &rest, next);
        return;
      }
      // Stored under the long name, so has("quiet") answers for -q and --quiet alike.
      line.values.emplace_back(option->long_name, std::string());
    }
  }

  template <typename Next>
  void take(const Option& option, const std::string_view* joined, Next next) {
    if (option.value == ValueKind::None) {
      // "--json=" is the flag; a flag given a value is a mistake worth naming.
      if (joined != nullptr && !joined->empty()) return fail("--" + std::string(option.long_name) + " takes no value");
      line.values.emplace_back(option.long_name, std::string());
      return;
    }
    if (joined != nullptr) {
      line.values.emplace_back(option.long_name, std::string(*joined));
      return;
    }
    // Fetching the value also moves the caller's loop past it. An empty argument still counts as a
    // value; only the end of the line gives nullopt.
    const std::optional<std::string_view> value = next();
    if (!value) return fail("--" + std::string(option.long_name) + " needs a value");
    line.values.emplace_back(option.long_name, std::string(*value));
  }

  void read_word(std::string_view word) {
    // A command is looked for only while no command and no operand has been read. After a first
    // operand, a later word such as "scan" is plain text even if a command has that name.
    if (current == &program.own && line.command == nullptr && line.operands.empty() && !program.commands.empty()) {
      if (const Command* command = find_command(program, word)) {
        line.command = command;
        current = command;
        return;
      }
      // A program that takes operands itself falls through and keeps the word as its first
      // operand; one that takes none can only have meant a command.
      if (program.own.operands.empty()) return fail("unknown command: " + std::string(word));
    }
    if (line.operands.size() < current->operands.size()) {
      line.operands.emplace_back(word);
      return;
    }
    fail("unexpected argument: " + std::string(word));
  }
};

}  // namespace

bool Line::has(std::string_view long_name) const {
  return std::any_of(values.begin(), values.end(), [&](const auto& v) { return v.first == long_name; });
}

std::optional<std::string> Line::last(std::string_view long_name) const {
  // Searches from the back, so "--threads 2 --threads 8" gives "8".
  const auto it = std::find_if(values.rbegin(), values.rend(), [&](const auto& v) { return v.first == long_name; });
  if (it == values.rend()) return std::nullopt;
  return it->second;
}

std::vector<std::string> Line::all(std::string_view long_name) const {
  std::vector<std::string> out;
  for (const auto& [name, value] : values) {
    if (name == long_name) out.push_back(value);
  }
  return out;
}

tl::expected<Line, Stop> read(const Program& program, std::span<const std::string_view> args) {
  Reading r{program, Line{}, &program.own, false, false, std::nullopt};
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Tested before anything else, so even "--" and "--help" after such a command reach the other
    // program untouched. The views point at the caller's arguments and must not outlive them.
    if (r.line.command != nullptr && r.line.command->passes_on) {
      r.line.passed_on.push_back(arg);
      continue;
    }
    if (!options_ended && arg == OPTIONS_END) {
      options_ended = true;
      continue;
    }
    // A lone "-" is too short to be an option and is read as a word.
    if (!options_ended && arg.size() > 1 && arg.front() == '-') {
      r.read_option(arg, [&]() -> std::optional<std::string_view> {
        if (i + 1 >= args.size()) return std::nullopt;
        // Advancing the loop's own index keeps the value from being read again as an option or
        // operand.
        return args[++i];
      });
      continue;
    }
    r.read_word(arg);
  }
  // Settled before the check for missing operands, so "scan --help" shows the help although ROOT
  // is absent.
  if (r.help)
    return tl::make_unexpected(
        Stop{StopKind::Help, program_of(program, r.line.command), help_text(program, r.line.command)});
  if (r.version) return tl::make_unexpected(Stop{StopKind::Version, std::string(program.name), version_line()});
  if (r.error) return tl::make_unexpected(std::move(*r.error));
  const Command& read_as = r.line.command != nullptr ? *r.line.command : program.own;
  // A command that passes its arguments on has placed none as operands, so a required one would
  // always look missing here.
  if (!read_as.passes_on) {
    for (std::size_t i = r.line.operands.size(); i < read_as.operands.size(); ++i) {
      if (read_as.operands[i].required) {
        return tl::make_unexpected(
            usage_error(program_of(program, r.line.command), "missing " + std::string(read_as.operands[i].name)));
      }
    }
  }
  // A member of a local is not moved implicitly; without std::move the whole Line would be copied.
  return std::move(r.line);
}

std::string help_text(const Program& program, const Command* command) {
  const Command& c = command != nullptr ? *command : program.own;
  std::string out = "Usage: " + program_of(program, command);
  if (!c.usage.empty()) {
    out += ' ';
    out += c.usage;
  }
  out += '\n';
  if (!c.description.empty()) {
    out += '\n';
    out += c.description;
    out += '\n';
  }
  if (command == nullptr && !program.commands.empty()) {
    out += "\nCommands:\n";
    for (const Command& sub : program.commands) {
      std::string label(sub.name);
      if (!sub.usage.empty()) label += " " + std::string(sub.usage);
      append_row(out, label, sub.summary);
    }
  }
  // Printed without a check, as the help row below always gives the list an entry.
  out += "\nOptions:\n";
  for (const Option& option : c.options) append_row(out, label_of(option), option.help);
  append_row(out, label_of(HELP_OPTION), HELP_OPTION.help);
  if (command == nullptr) append_row(out, label_of(VERSION_OPTION), VERSION_OPTION.help);
  if (!c.epilogue.empty()) {
    out += '\n';
    out += c.epilogue;
    out += '\n';
  }
  return out;
}

std::string version_line() { return std::string("ferrolune ") + VERSION; }

Stop usage_error(std::string_view program, std::string text) {
  return Stop{StopKind::UsageError, std::string(program), std::move(text)};
}

std::optional<std::string> folder_of(std::string_view operand) {
  struct stat st {};
  const std::string path(operand);
  // stat follows links, so a link to a folder is accepted, and the path returned still goes
  // through the link.
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return std::nullopt;
  std::string text = absolute.lexically_normal().string();
  // "/srv/" and "/srv/." both name /srv: no trailing slash but on the root.
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

Stop folder_error(std::string_view program, std::string_view operand) {
  struct stat st {};
  // folder_of gives only nullopt, so the path is looked up again to choose the wording.
  const bool exists = !operand.empty() && ::stat(std::string(operand).c_str(), &st) == 0;
  return usage_error(program, std::string(exists ? "not a folder: " : "no such folder: ") + std::string(operand));
}

int finish(const Stop& stop) {
  switch (stop.kind) {
    // The help text ends with its own newline; the version line does not, hence puts.
    case StopKind::Help: std::fputs(stop.text.c_str(), stdout); return 0;
    case StopKind::Version: std::puts(stop.text.c_str()); return 0;
    case StopKind::UsageError:
      std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", stop.program.c_str(), stop.text.c_str(), stop.program.c_str());
      return 2;
  }
  return 2;
}

int flush_output(std::string_view program, int status) {
  // fflush reports what is still buffered, and ferror remembers an earlier write that failed,
  // which a later flush of an empty buffer would not show.
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return status;
  // Read before the fprintf, which may change errno.
  const int error = errno;
  std::fprintf(stderr, "%.*s: cannot write to standard output: %s\n", static_cast<int>(program.size()), program.data(),
               error != 0 ? std::strerror(error) : "write error");
  return 1;
}

std::optional<std::uint64_t> parse_max_entries(std::string_view text) noexcept {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no leading space or sign, reports overflow, and stops at the first non-digit,
  // so "12k" is refused because `end` falls short of the text's end.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // 4294967295 still fits the 64-bit value and is refused here, one above the ceiling.
  if (value < 1 || value > MAX_ENTRIES_CEILING) return std::nullopt;
  return value;
}

}  // namespace ferrolune_app::command_line
