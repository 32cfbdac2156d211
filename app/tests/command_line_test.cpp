// The shared command-line reader against CLI11's own habits: what each kind of bad line is called,
// which command it is charged to, and the places where CLI11 alone would read a line differently
// ("--name=", "--" before an operand that looks like an option, an option given twice).
#include "command_line/command_line.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace ferrolune_app::command_line {
namespace {

struct Parsed {
  std::string root;
  std::optional<std::string> out;
  bool json = false;
};

// A program with one command shaped like `ferrolune scan`: one operand, a flag and a valued option.
std::optional<Stop> read_line(std::vector<std::string_view> args, Parsed& parsed) {
  CLI::App app("", "prog");
  describe(app, "program help\n");
  add_version_flag(app);
  app.require_subcommand(0, 1);
  CLI::App& walk = *app.add_subcommand("walk");
  describe(walk, "walk help\n");
  walk.add_option("ROOT", parsed.root)->required();
  walk.add_flag("--json", parsed.json);
  walk.add_option("--out", parsed.out);
  return read(app, args);
}

TEST(CommandLine, NamesEachProblemAndTheCommandItBelongsTo) {
  struct Case {
    const char* name;
    std::vector<std::string_view> args;
    StopKind kind;
    const char* program;
    const char* text;
  };
  const Case cases[] = {
      {"program help", {"--help"}, StopKind::Help, "prog", "program help\n"},
      {"command help beside a wrong option", {"walk", "--bogus", "-h"}, StopKind::Help, "prog walk", "walk help\n"},
      {"version", {"-V"}, StopKind::Version, "prog", nullptr},
      {"unknown option", {"walk", "r", "--bogus"}, StopKind::UsageError, "prog walk", "unknown option: --bogus"},
      {"unknown option of the program", {"--bogus"}, StopKind::UsageError, "prog", "unknown option: --bogus"},
      {"unknown command", {"run"}, StopKind::UsageError, "prog", "unknown command: run"},
      {"value missing at the end", {"walk", "r", "--out"}, StopKind::UsageError, "prog walk", "--out needs a value"},
      {"operand missing", {"walk", "--json"}, StopKind::UsageError, "prog walk", "missing ROOT"},
      {"one operand too many", {"walk", "r", "s"}, StopKind::UsageError, "prog walk", "unexpected argument: s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed parsed;
    const auto stop = read_line(c.args, parsed);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->kind, c.kind);
    EXPECT_EQ(stop->program, c.program);
    EXPECT_EQ(stop->text, c.text ? c.text : version_line());
  }
}

TEST(CommandLine, ReadsValuesWhereCli11AloneWouldNot) {
  struct Case {
    const char* name;
    std::vector<std::string_view> args;
    const char* root;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"empty joined value stays empty", {"walk", "--out=", "r"}, "r", ""},
      {"a flag's empty joined value is no operand", {"walk", "--json=", "r"}, "r", std::nullopt},
      {"a value is taken whatever it looks like", {"walk", "--out", "--json", "r"}, "r", "--json"},
      {"an operand after -- may start with a dash", {"walk", "--", "-r"}, "-r", std::nullopt},
      {"the last of a repeated option wins", {"walk", "--out=a", "r", "--out", "b"}, "r", "b"},
      {"an operand named like a command", {"walk", "walk"}, "walk", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed parsed;
    const auto stop = read_line(c.args, parsed);
    ASSERT_FALSE(stop) << stop->text;
    EXPECT_EQ(parsed.root, c.root);
    EXPECT_EQ(parsed.out, c.out);
  }
}

}  // namespace
}  // namespace ferrolune_app::command_line
