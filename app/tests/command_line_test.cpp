// The shared command-line reader: what each kind of bad line is called, which command it is
// charged to, and how values, "--" and repeated options are read; the help text and the documents
// written from the same declarations.
#include "command_line/command_line.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "command_line/docs.hpp"
#include "command_line/ferrolune_commands.hpp"

namespace ferrolune_app::command_line {
namespace {

// A program with one command shaped like `ferrolune scan`: one operand, a flag, a valued option
// and a repeatable one.
constexpr Option WALK_OPTIONS[] = {
    {'\0', "json", "", ValueKind::None, "print JSON"},
    {'o', "out", "FILE", ValueKind::One, "write to FILE", "", Completion::File},
    {'\0', "skip", "GLOB", ValueKind::Many, "skip names matching GLOB\nmay be given several times"},
    {'q', "quiet", "", ValueKind::None, "be quiet"},
};
// ROOT is the single declared operand, and both operand errors follow from that: `walk --json`
// leaves it unfilled and stops with "missing ROOT", while in `walk r s` the word `s` has no
// operand left to fill.
constexpr Operand WALK_OPERANDS[] = {{"ROOT", true, Completion::Folder}};
constexpr Command WALK{"walk", "ROOT [OPTIONS]", "walk ROOT", "Walks ROOT.", WALK_OPTIONS, WALK_OPERANDS, "Exit 0."};
// The array holds a copy of WALK, so the tests pass `&COMMANDS[0]` to help_text, the entry in the
// table PROG is built from, rather than `&WALK`.
constexpr Command COMMANDS[] = {WALK};
// The program's own line has an empty name and declares no options or operands. That is why a bare
// `--bogus` is charged to "prog", and why a first word such as `run` can only be an unknown
// command.
constexpr Program PROG{"prog", {"", "[COMMAND]", "", "The program.", {}, {}, ""}, COMMANDS};

TEST(CommandLine, NamesEachProblemAndTheCommandItBelongsTo) {
  struct Case {
    const char* name;
    std::vector<std::string_view> args;
    StopKind kind;
    const char* program;
    std::optional<std::string> text;  // nullopt: the version line
  };
  // Help outranks other problems: `walk --bogus -h` has a wrong option before `-h` and no ROOT,
  // yet it must stop as Help with the text of `walk`. The `program` column is "prog walk" once the
  // command is recognised and plain "prog" before that.
  const Case cases[] = {
      {"program help", {"--help"}, StopKind::Help, "prog", help_text(PROG, nullptr)},
      {"command help beside a wrong option",
       {"walk", "--bogus", "-h"},
       StopKind::Help,
       "prog walk",
       help_text(PROG, &COMMANDS[0])},
      {"version", {"-V"}, StopKind::Version, "prog", std::nullopt},
      {"unknown option", {"walk", "r", "--bogus"}, StopKind::UsageError, "prog walk", "unknown option: --bogus"},
      {"unknown short option", {"walk", "r", "-z"}, StopKind::UsageError, "prog walk", "unknown option: -z"},
      {"unknown option of the program", {"--bogus"}, StopKind::UsageError, "prog", "unknown option: --bogus"},
      {"unknown command", {"run"}, StopKind::UsageError, "prog", "unknown command: run"},
      {"value missing at the end", {"walk", "r", "--out"}, StopKind::UsageError, "prog walk", "--out needs a value"},
      {"a flag given a value", {"walk", "r", "--json=yes"}, StopKind::UsageError, "prog walk", "--json takes no value"},
      {"operand missing", {"walk", "--json"}, StopKind::UsageError, "prog walk", "missing ROOT"},
      {"one operand too many", {"walk", "r", "s"}, StopKind::UsageError, "prog walk", "unexpected argument: s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto line = read(PROG, c.args);
    // Help and version also come back through the error side, so a false result means "stop here",
    // not necessarily a mistake. The assertion must precede the `error()` calls below; when it
    // fails, it ends the whole test, and later cases do not run.
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error().kind, c.kind);
    EXPECT_EQ(line.error().program, c.program);
    EXPECT_EQ(line.error().text, c.text.value_or(version_line()));
  }
}

TEST(CommandLine, ReadsValuesAsTyped) {
  struct Case {
    const char* name;
    std::vector<std::string_view> args;
    const char* root;
    // Keeps two states apart: nullopt when `--out` was not given, and an empty string when it was
    // given as `--out=`.
    std::optional<std::string> out;
    std::vector<std::string> skips;
  };
  // Tracing the bundles: in `-qoa`, `q` is a flag, so reading goes on to `o`, which takes the
  // rest, "a". In `-qo b`, nothing follows `o`, so it takes the next argument and `r` remains the
  // operand. Likewise `--out --json r` consumes `--json` as the value. An empty joined value on a
  // flag is accepted, unlike `--json=yes` in the test above.
  const Case cases[] = {
      {"empty joined value stays empty", {"walk", "--out=", "r"}, "r", "", {}},
      {"a flag's empty joined value is no operand", {"walk", "--json=", "r"}, "r", std::nullopt, {}},
      {"a value is taken whatever it looks like", {"walk", "--out", "--json", "r"}, "r", "--json", {}},
      {"an operand after -- may start with a dash", {"walk", "--", "-r"}, "-r", std::nullopt, {}},
      {"the last of a repeated option wins", {"walk", "--out=a", "r", "--out", "b"}, "r", "b", {}},
      {"an operand named like a command", {"walk", "walk"}, "walk", std::nullopt, {}},
      {"a short option's value, joined or apart", {"walk", "-qoa", "r"}, "r", "a", {}},
      {"short flags bundled, value next", {"walk", "-qo", "b", "r"}, "r", "b", {}},
      // Brackets and commas are no list syntax: a pattern reaches the program as typed.
      {"repeated values kept in order, untouched",
       {"walk", "--skip", "[xy]", "r", "--skip=[a,b]", "--skip", "*.o"},
       "r",
       std::nullopt,
       {"[xy]", "[a,b]", "*.o"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto line = read(PROG, c.args);
    ASSERT_TRUE(line) << line.error().text;
    EXPECT_TRUE(line->is("walk"));
    // Stops before `operands[0]` is read if there is none, and also catches a value or an empty
    // string that slipped in as an extra operand.
    ASSERT_EQ(line->operands.size(), 1u);
    EXPECT_EQ(line->operands[0], c.root);
    // `last` gives one optional value, so with `--out=a r --out b` it yields "b"; `all` gives
    // every value in the order typed, and an empty list when the option is absent.
    EXPECT_EQ(line->last("out"), c.out);
    EXPECT_EQ(line->all("skip"), c.skips);
  }
}

TEST(CommandLine, HelpListsEveryDeclaredOption) {
  const std::string program = help_text(PROG, nullptr);
  // The comparison is exact, so spacing counts: descriptions start after 23 columns, for commands
  // and options alike. A null command selects the program's help, the one that lists the commands
  // and `-V`.
  EXPECT_EQ(program,
            "Usage: prog [COMMAND]\n\nThe program.\n\nCommands:\n"
            "  walk ROOT [OPTIONS]  walk ROOT\n\nOptions:\n"
            "  -h, --help           show this help and exit\n"
            "  -V, --version        show the version and exit\n");
  // `--help` is listed although WALK_OPTIONS does not declare it. The line break inside the
  // `--skip` description continues in the description column, and the closing text "Exit 0." comes
  // after the options.
  EXPECT_EQ(help_text(PROG, &COMMANDS[0]),
            "Usage: prog walk ROOT [OPTIONS]\n\nWalks ROOT.\n\nOptions:\n"
            "  --json               print JSON\n"
            "  -o, --out FILE       write to FILE\n"
            "  --skip GLOB          skip names matching GLOB\n"
            "                       may be given several times\n"
            "  -q, --quiet          be quiet\n"
            "  -h, --help           show this help and exit\n\nExit 0.\n");
}

// Every option of every command appears in the manual page and in each completion script; a
// value's kind decides what the shells complete.
TEST(CommandLine, DocumentsComeFromTheDeclarations) {
  const Program& ferrolune = ferrolune_program();
  const std::string manual = docs::expand_manual("# OPTIONS\n\n@OPTIONS@\n\n# EXIT STATUS\n", ferrolune);
  const std::string bash = docs::bash_completion(ferrolune);
  const std::string zsh = docs::zsh_completion(ferrolune);
  const std::string fish = docs::fish_completion(ferrolune);
  EXPECT_EQ(manual.find("@OPTIONS@"), std::string::npos);
  // The program's own line (the window's options) and each command's.
  std::vector<const Command*> lines{&ferrolune.own};
  // The pointers refer to the program's own Command objects, which lets the loop below recognise
  // the program's line by address.
  for (const Command& command : ferrolune.commands) lines.push_back(&command);
  for (const Command* line : lines) {
    const Command& command = *line;
    for (const Option& option : command.options) {
      SCOPED_TRACE(std::string(command.name) + " --" + std::string(option.long_name));
      const std::string long_name = "--" + std::string(option.long_name);
      // The surrounding asterisks are part of the match, so a longer option sharing the same
      // beginning cannot stand in: `*--out*` is not found in `*--output*`.
      EXPECT_NE(manual.find("*" + long_name + "*"), std::string::npos);
      // help_text expects a null command for the program itself, so the address of `own` is
      // translated to nullptr here.
      EXPECT_NE(help_text(ferrolune, line == &ferrolune.own ? nullptr : line).find(long_name), std::string::npos);
      EXPECT_NE(bash.find(long_name), std::string::npos);
      EXPECT_NE(zsh.find(long_name), std::string::npos);
      // Fish's `complete` takes a long option after `-l` without its dashes, hence the bare name.
      EXPECT_NE(fish.find("-l " + std::string(option.long_name)), std::string::npos);
    }
  }
  // `compgen -f` offers files for the value of `--snapshot`, and `compgen -d` below offers only
  // folders for the operand of `scan`.
  EXPECT_NE(bash.find("scan:--snapshot) COMPREPLY=($(compgen -f"), std::string::npos);
  EXPECT_NE(bash.find("scan) COMPREPLY=($(compgen -d"), std::string::npos);
  // Text without the placeholder must pass through unchanged, with no options section added.
  EXPECT_EQ(docs::expand_manual("no placeholder\n", ferrolune), "no placeholder\n");
}

}  // namespace
}  // namespace ferrolune_app::command_line
