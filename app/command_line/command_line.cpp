#include "command_line/command_line.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "command_line/version.hpp"

namespace ferrolune_app::command_line {
namespace {

constexpr std::string_view OPTIONS_END = "--";

// Prints a help text exactly as it was written, in place of CLI11's generated layout.
class WrittenHelp final : public CLI::FormatterBase {
 public:
  explicit WrittenHelp(std::string text) : text_(std::move(text)) {}
  std::string make_help(const CLI::App*, std::string, CLI::AppFormatMode) const override { return text_; }

 private:
  std::string text_;
};

// "ferrolune scan" for the `scan` command of `ferrolune`.
std::string program_of(const CLI::App& app) {
  const CLI::App* parent = app.get_parent();
  return parent == nullptr ? app.get_name() : program_of(*parent) + " " + app.get_name();
}

// The command the line went furthest into: the program itself when it names no command.
CLI::App& deepest_command(CLI::App& app) {
  CLI::App* current = &app;
  while (!current->get_subcommands().empty()) current = current->get_subcommands().front();
  return *current;
}

bool has_commands(CLI::App& app) {
  return !app.get_subcommands([](const CLI::App*) { return true; }).empty();
}

// Whether `name` ("--out") is an option of `app` or of one of its commands that takes a value.
bool takes_value(const CLI::App& app, const std::string& name) {
  const CLI::Option* option = app.get_option_no_throw(name);
  if (option != nullptr && option->get_items_expected_max() > 0) return true;
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (takes_value(*command, name)) return true;
  }
  return false;
}

// The arguments in the reversed order CLI11 reads them from, with "--name=" split into "--name" and
// an empty value for an option that takes one: left joined, CLI11 would take the next argument as
// the value.
std::vector<std::string> for_cli11(const CLI::App& app, std::span<const std::string_view> args) {
  std::vector<std::string> out;
  bool options_ended = false;
  for (const std::string_view arg : args) {
    options_ended = options_ended || arg == OPTIONS_END;
    if (!options_ended && arg.size() > 3 && arg.starts_with("--") && arg.find('=') == arg.size() - 1 &&
        takes_value(app, std::string(arg.substr(0, arg.size() - 1)))) {
      out.emplace_back(arg.substr(0, arg.size() - 1));
      out.emplace_back();
    } else {
      out.emplace_back(arg);
    }
  }
  return {out.rbegin(), out.rend()};
}

// The first argument that no option or operand of `app` or of the commands it went into took.
std::optional<Stop> leftover(CLI::App& app) {
  // A command that passes its arguments on (prefix_command) keeps them for whoever reads them next.
  if (!app.get_prefix_command()) {
    for (const std::string& arg : app.remaining(false)) {
      if (arg == OPTIONS_END) continue;
      std::string text = arg.size() > 1 && arg.front() == '-' ? "unknown option: " + arg
                         : has_commands(app)                  ? "unknown command: " + arg
                                                              : "unexpected argument: " + arg;
      return Stop{StopKind::UsageError, program_of(app), std::move(text)};
    }
  }
  for (CLI::App* command : app.get_subcommands()) {
    if (auto stop = leftover(*command)) return stop;
  }
  return std::nullopt;
}

// "missing ROOT" for the first required option or operand of `app` that was not given.
std::string missing(const CLI::App& app, const CLI::RequiredError& error) {
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_required() && option->count() == 0) return "missing " + option->get_name();
  }
  return error.what();
}

}  // namespace

void describe(CLI::App& app, std::string_view help) {
  app.set_help_flag("-h,--help", "show this help and exit");
  app.formatter(std::make_shared<WrittenHelp>(std::string(help)));
  // An option given twice keeps its last value, as most command lines do; CLI11 would refuse it.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // Arguments nothing takes come back to `read`, which words the error.
  app.allow_extras();
}

void add_version_flag(CLI::App& app) { app.set_version_flag("-V,--version", version_line()); }

std::string version_line() { return std::string("ferrolune ") + VERSION; }

std::optional<Stop> read(CLI::App& app, std::span<const std::string_view> args) {
  std::vector<std::string> reversed = for_cli11(app, args);
  // CLI11 reports every failure as an exception; here each becomes a value at the module's edge.
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    CLI::App& command = deepest_command(app);
    return Stop{StopKind::Help, program_of(command), command.help()};
  } catch (const CLI::CallForVersion&) {
    return Stop{StopKind::Version, program_of(app), version_line()};
  } catch (const CLI::ArgumentMismatch& e) {
    // Values are taken whatever they look like, so a value can only be missing at the very end.
    CLI::App& command = deepest_command(app);
    const bool last_is_option = !args.empty() && args.back().starts_with('-');
    return Stop{StopKind::UsageError, program_of(command),
                last_is_option ? std::string(args.back()) + " needs a value" : std::string(e.what())};
  } catch (const CLI::RequiredError& e) {
    CLI::App& command = deepest_command(app);
    return Stop{StopKind::UsageError, program_of(command), missing(command, e)};
  } catch (const CLI::ParseError& e) {
    return Stop{StopKind::UsageError, program_of(deepest_command(app)), e.what()};
  }
  return leftover(app);
}

Stop usage_error(std::string_view program, std::string text) {
  return Stop{StopKind::UsageError, std::string(program), std::move(text)};
}

std::optional<std::string> folder_of(std::string_view operand) {
  struct stat st {};
  const std::string path(operand);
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
  const bool exists = !operand.empty() && ::stat(std::string(operand).c_str(), &st) == 0;
  return usage_error(program, std::string(exists ? "not a folder: " : "no such folder: ") + std::string(operand));
}

int finish(const Stop& stop) {
  switch (stop.kind) {
    case StopKind::Help: std::fputs(stop.text.c_str(), stdout); return 0;
    case StopKind::Version: std::puts(stop.text.c_str()); return 0;
    case StopKind::UsageError:
      std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", stop.program.c_str(), stop.text.c_str(), stop.program.c_str());
      return 2;
  }
  return 2;
}

int flush_output(std::string_view program, int status) {
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return status;
  const int error = errno;
  std::fprintf(stderr, "%.*s: cannot write to standard output: %s\n", static_cast<int>(program.size()), program.data(),
               error != 0 ? std::strerror(error) : "write error");
  return 1;
}

std::optional<int> parse(CLI::App& app, int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (auto stop = read(app, args)) return finish(*stop);
  return std::nullopt;
}

}  // namespace ferrolune_app::command_line
