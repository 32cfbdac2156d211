/*
 * Declares, as compile-time constants, the command lines of ferrolune, of its serve executable and
 * of its window program: options, operands and help texts. Small tables are built up into
 * commands, and commands into three programs, which the functions at the end hand out by
 * reference. The manual's option lists and the completion scripts are written from the first of
 * them, so an entry edited here changes those as well. Each constant is used by later ones, so
 * options, operands and texts must stand before the command that names them, and commands before
 * their program.
 */
#include "command_line/ferrolune_commands.hpp"

namespace ferrolune_app::command_line {
namespace {

using enum ValueKind;

// Each entry gives the short name ('\0' for none), long name, value name, kind of value, plain
// help text, manual text in scdoc markup and, where the value is a path, what completes it. Line
// feeds in the help text replace a space, since the completions turn each into one; a space beside
// a line feed would come out double. In the manual text a literal star needs a backslash, written
// \\* here. Do not add -h or --help: docs.cpp writes them for every command.
constexpr Option SCAN_OPTIONS[] = {
    {'\0', "json", "", None, "print the summary as one JSON object on stdout",
     "Prints the summary as one JSON object. Its *format_version* field says which layout it has."},
    {'\0', "snapshot", "FILE", One, "also save the scanned tree to FILE (a .fls snapshot for 'ferrolune diff')",
     "Also saves the scanned tree to _FILE_, a snapshot for *ferrolune diff* and the window.", Completion::File},
    {'\0', "export-ncdu", "FILE", One, "also save the scan in ncdu's JSON export format (open it with 'ncdu -f')",
     "Also saves the scan in ncdu's JSON export format, which *ncdu -f* _FILE_ opens.", Completion::File},
    {'\0', "exclude", "GLOB", Many,
     "leave out files and folders that match GLOB, a shell pattern taken as\ntyped ('*.o', node_modules, "
     "'[ab]*'): without '/' it matches names at\nany depth; with '/' ('cache/*.tmp') the path below ROOT or a tail "
     "of it,\nas ncdu does; may be given several times",
     "Leaves out files and folders that match the shell pattern _GLOB_, taken exactly as typed:\n"
     "*\\**, *?* and bracket expressions such as *'[ab]\\*'* work as in the shell, and *\\** also\n"
     "matches a leading dot and a */*. A pattern without */* (*'\\*.o'*, *node_modules*) is matched\n"
     "against each entry's name, at any depth. A pattern with */* (*'cache/\\*.tmp'*) is matched, as\n"
     "ncdu does, against the entry's path below _ROOT_ and against every tail of that path that\n"
     "starts after a */*, so it too applies at any depth. A folder that matches is not read. May be\n"
     "given several times; the snapshot records the patterns as typed, and *diff* leaves out what\n"
     "either scan's patterns left out on both sides."},
    {'x', "one-file-system", "", None, "stay on ROOT's file system (the default)",
     "Stays on the file system of _ROOT_: folders where another file system is mounted are left\n"
     "out, while the subvolumes of a btrfs _ROOT_ is on (such as /home mounted on a subvolume of\n"
     "its own) count as that file system. This is the default."},
    {'\0', "cross-file-systems", "", None, "also read folders on other file systems mounted below ROOT",
     "Also reads folders on other file systems mounted below _ROOT_."},
    {'q', "quiet", "", None, "no progress line and no notes on stderr; errors are still shown",
     "Shows no progress line and no notes on standard error; errors are still shown."},
    {'\0', "threads", "N", One,
     "read folders with N threads, 1 to 64 (default: the processors this process may use,\nat most 12; at most 2 on a "
     "rotational disk); every N gives the same result",
     "Reads folders with _N_ threads, 1 to 64 (default: the processors this process may use, by its\n"
     "CPU affinity and its control group's CPU quota, at most 12; at most 2 when _ROOT_ lies on a\n"
     "rotational disk). Every _N_ gives the same result."},
    {'\0', "max-entries", "N", One,
     "stop after N entries, 1 to 4294967294 (default: no limit); the summary\nthen says the results are partial",
     "Stops the walk after _N_ entries, 1 to 4294967294 (default: no limit); the summary then says\n"
     "the results are partial."},
    {'\0', "record", "", None,
     "also record the scan in the history catalogue ('ferrolune history'), with\nits snapshot kept beside it "
     "(the last 10 and one a week for 8 weeks)",
     "Also records the scan in the history catalogue (see *HISTORY*), after the summary is printed.\n"
     "A stopped or limited scan is recorded and marked so."},
    {'\0', "catalog", "FILE|URL", One,
     "the catalogue to record into: an SQLite file or a PostgreSQL URL\n(default: $FERROLUNE_CATALOG, else "
     "$XDG_DATA_HOME/ferrolune/history.sqlite)",
     "Records into _FILE_, or the PostgreSQL catalogue at _URL_ (see *Shared catalogue*), instead of\n"
     "the default catalogue.",
     Completion::File},
};
// The true marks ROOT as required, which the usage line shows by leaving out the brackets. The
// folder kind becomes compgen -d in bash, _files -/ in zsh and __fish_complete_directories in
// fish.
constexpr Operand SCAN_OPERANDS[] = {{"ROOT", true, Completion::Folder}};

// The options that take free text, such as --client or --notes, name no completion, so the shells
// suggest nothing for their values. --catalog also accepts a URL, but only files are suggested for
// it.
constexpr Option DIFF_OPTIONS[] = {
    {'\0', "html", "FILE", One, "write the HTML report to FILE (replaced if it exists)",
     "Writes the comparison report to _FILE_, replacing it if it exists.", Completion::File},
    {'\0', "json", "", None, "print the result as one JSON object (with a format_version)",
     "Prints the result as one JSON object with a *format_version*: the warnings, the headline\n"
     "numbers, the bytes per category and the reconciliation (null where not recorded)."},
    {'\0', "client", "TEXT", One, "client name shown in the report", "Client name shown in the report."},
    {'\0', "technician", "TEXT", One, "technician name", "Technician name shown in the report."},
    {'\0', "company", "TEXT", One, "company name", "Company name shown in the report."},
    {'\0', "scan-date", "TEXT", One, "scan date, as you want it shown", "Scan date, as you want it shown."},
    {'\0', "before-label", "TEXT", One, "label of the before snapshot", "Label of the before snapshot."},
    {'\0', "after-label", "TEXT", One, "label of the after snapshot", "Label of the after snapshot."},
    {'\0', "notes", "TEXT", One, "technician notes; line feeds become line breaks",
     "Technician notes; line feeds become line breaks."},
    {'\0', "catalog", "FILE|URL", One, "the history catalogue that @ operands name scans of",
     "The history catalogue that *@* operands name scans of.", Completion::File},
};
// Keep both operands of the same kind. The bash and fish scripts take the kind of the first for
// the whole command, while zsh gets one spec for each. The @ names that diff also accepts are not
// among the suggestions.
constexpr Operand DIFF_OPERANDS[] = {{"BEFORE", true, Completion::File}, {"AFTER", true, Completion::File}};

// The default of --since depends on what is listed, and the texts must say so: --hosts and --fleet
// look back 7 days, while the plain list compares with the scan before the newest, as
// HISTORY_DESCRIPTION says. --timeline takes a folder of the scanned tree, hence the folder
// completion where --catalog completes files.
constexpr Option HISTORY_OPTIONS[] = {
    {'\0', "since", "WHEN", One, "compare with the scan nearest WHEN: 7d, 30d, 12h, 2w or YYYY-MM-DD",
     "Compares with the scan nearest _WHEN_: a span back from now (*7d*, *30d*, *12h*, *2w*) or a\n"
     "date _YYYY-MM-DD_."},
    {'\0', "top", "N", One, "list at most N folders of each kind (default 10)",
     "Lists at most _N_ folders that grew and _N_ that shrank (default 10)."},
    {'\0', "timeline", "PATH", One, "print the recorded sizes of the folder PATH instead",
     "Prints the recorded sizes of the folder _PATH_, oldest first, instead.", Completion::Folder},
    {'\0', "host", "NAME", One, "scans recorded on NAME (default: this computer)",
     "Scans recorded on the computer _NAME_ (default: this one)."},
    {'\0', "hosts", "", None,
     "list every host with its newest scan, total, free space and change over\n--since (default 7d)",
     "Lists every host of the catalogue with its newest scan, its total, the free space of its\n"
     "volume and the change since *--since* (default 7 days)."},
    {'\0', "fleet", "", None, "list the folders that grew most across every host since --since (default 7d)",
     "Lists the folders that grew most across every host since *--since* (default 7 days)."},
    {'\0', "json", "", None, "print the result as one JSON object (with a format_version)",
     "Prints the result as one JSON object with a *format_version*."},
    {'\0', "catalog", "FILE|URL", One,
     "the catalogue to read: an SQLite file or a PostgreSQL URL (passwords best\nin ~/.pgpass; default: "
     "$FERROLUNE_CATALOG, else\n$XDG_DATA_HOME/ferrolune/history.sqlite)",
     "Reads _FILE_, or the PostgreSQL catalogue at _URL_ (see *Shared catalogue*), instead of the\n"
     "default catalogue.",
     Completion::File},
    {'\0', "start-new", "", None, "set a damaged catalogue aside (renamed, never deleted) and start a new one",
     "When the catalogue is damaged, renames it to _FILE_*.damaged-*_DATE_ beside itself (nothing is\n"
     "deleted) and starts a new, empty one."},
};
// Optional, unlike the ROOT of scan, because the root of the newest recorded scan stands in for
// it. In the zsh script this gives '::ROOT:_files -/' with two colons.
constexpr Operand HISTORY_OPERANDS[] = {{"ROOT", false, Completion::Folder}};

// The node limit of the scans a page starts, for serve mode and the window alike.
constexpr Option SCANS_MAX_ENTRIES = {
    '\0',
    "max-entries",
    "N",
    One,
    "stop every scan at N entries, 1 to 4294967294 (default: what a quarter of\nthe memory available when the scan "
    "starts holds, at least 5,000,000)",
    "Stops every scan at _N_ entries, 1 to 4294967294. By default a scan holds what a quarter of\n"
    "the memory available when it starts can hold, and at least 5,000,000 entries. A scan that\n"
    "stops there says so, with the limit, and its results are partial."};

// --max-entries is the entry shared with the window, not the one of scan: there the default is no
// limit, here it depends on the memory available. A change to the shared entry shows in the help
// of serve, of the window and of ferrolune itself.
constexpr Option SERVE_OPTIONS[] = {
    {'\0', "port", "N", One, "listen on port N of 127.0.0.1 (0 or none: a free port)",
     "Listens on port _N_ of 127.0.0.1. Without it, or with 0, a free port is chosen."},
    SCANS_MAX_ENTRIES,
};

// Descriptions and epilogues are broken into lines by hand. docs.cpp reads neither, so a change of
// behaviour described here must also be made by hand in the prose of the manual page's template.
constexpr std::string_view SCAN_DESCRIPTION =
    "Walk ROOT without following symbolic links, then print the counts, the time taken, the 10\n"
    "largest folders and the first errors. A progress line is shown on stderr when it is a\n"
    "terminal; Ctrl-C stops the walk and prints what was found so far.";
// Status 1 covers two cases a script may want to tell apart: nothing could be read, or the summary
// was printed but some entries were skipped. 130 follows the shell convention of 128 plus the
// signal number, with SIGINT being 2.
constexpr std::string_view SCAN_EPILOGUE =
    "Exit status: 0 done; 1 ROOT could not be read, a file could not be written or standard output\n"
    "failed, and also when some entries below ROOT could not be read (the summary is still\n"
    "printed, as du does); 2 bad usage; 130 stopped with Ctrl-C.";
// The lone "\n" in the middle makes the empty line between the two paragraphs. The @ forms differ
// by one letter: @7 is the scan numbered 7 in the history list, @7d the scan nearest to seven days
// ago. Keep the spans in step with those listed for --since in HISTORY_OPTIONS.
constexpr std::string_view DIFF_DESCRIPTION =
    "Compares two snapshot files by path (below each root), prints what was reclaimed and added,\n"
    "the bytes per category in each and a reconciliation of what left the tree, what recorded\n"
    "basket commits moved to the Trash and how the volume's free space changed (\"not recorded\"\n"
    "where a snapshot does not say), after warnings when the two scans differ in root, volume,\n"
    "host, exclude patterns or file-system crossing, or one of them is partial. What either scan's\n"
    "patterns left out is left out of both. BEFORE and AFTER are snapshots or ncdu/gdu exports;\n"
    "an export may also come through a pipe, or as - from standard input. With --html writes the\n"
    "comparison report as one self-contained HTML file.\n"
    "\n"
    "BEFORE and AFTER may also name scans kept in the history ('ferrolune history'): @latest,\n"
    "@N (scan number N as history lists it), @7d, @30d (the scan nearest that long ago) or\n"
    "@YYYY-MM-DD, among the scans of this computer and of the newest scan's root.";
// A report that could not be written counts as a failure like an unreadable snapshot, so a script
// that uses --html can rely on the status alone.
constexpr std::string_view DIFF_EPILOGUE =
    "Exit status: 0 done, 1 a snapshot could not be read or the report not written, 2 bad usage.";
// Shared by the serve command and by SERVE_ALONE, so both accept the same optional folder.
constexpr Operand SERVE_OPERANDS[] = {{"FOLDER", false, Completion::Folder}};
// A folder's growth also makes each folder above it grow, so listing every one would repeat the
// same bytes. The text therefore promises one line for a change, at the outermost folder that
// explains it.
constexpr std::string_view HISTORY_DESCRIPTION =
    "Lists the recorded scans of ROOT (default: the root of the newest recorded scan), then the\n"
    "folders that grew and shrank most between the newest complete scan and the one nearest\n"
    "--since (default: the one before it). Each line shows the bytes then and now, the change and\n"
    "its share of the root's whole change; a change is shown once, at the outermost folder that\n"
    "explains it. Scans are recorded by the scan command (see 'ferrolune scan --help') or by the\n"
    "app's history setting.";
// Too few scans is an error here because a comparison needs two: a catalogue with a single scan of
// ROOT has nothing to compare it with.
constexpr std::string_view HISTORY_EPILOGUE =
    "Exit status: 0 done, 1 the catalogue could not be read or holds too few scans, 2 bad usage.";
// Programs that start serve mode can read the address from the first line of stdout, so that
// promise is part of the interface and not just help. The text is used by SERVE and, through it,
// by SERVE_ALONE.
constexpr std::string_view SERVE_DESCRIPTION =
    "Serves the Ferrolune interface on http://127.0.0.1:N (a free port when N is 0 or\n"
    "missing). The first line on stdout is the address to open, with its access token;\n"
    "with FOLDER, the page scans that folder once it is open.\n"
    "Stops on Ctrl+C (SIGINT) or SIGTERM.";

// The designated initialisers must keep the order in which Command declares its members. The
// summary is a single line because the zsh and fish scripts show it beside the command's name; its
// colon is escaped for zsh there.
constexpr Command SCAN{
    .name = "scan",
    .usage = "ROOT [OPTIONS]",
    .summary = "scan ROOT and print a summary (see: ferrolune scan --help)",
    .description = SCAN_DESCRIPTION,
    .options = SCAN_OPTIONS,
    .operands = SCAN_OPERANDS,
    .epilogue = SCAN_EPILOGUE,
};
// The operands stand in the usage line in the order of DIFF_OPERANDS, BEFORE and then AFTER.
// Nothing ties the two together, so rename or reorder them in both places.
constexpr Command DIFF{
    .name = "diff",
    .usage = "BEFORE AFTER [OPTIONS]",
    .summary = "compare two snapshot files (see: ferrolune diff --help)",
    .description = DIFF_DESCRIPTION,
    .options = DIFF_OPTIONS,
    .operands = DIFF_OPERANDS,
    .epilogue = DIFF_EPILOGUE,
};
// The brackets around ROOT in the usage line repeat the false in HISTORY_OPERANDS; change the two
// together.
constexpr Command HISTORY{
    .name = "history",
    .usage = "[ROOT] [OPTIONS]",
    .summary = "what grew between recorded scans (see: ferrolune history --help)",
    .description = HISTORY_DESCRIPTION,
    .options = HISTORY_OPTIONS,
    .operands = HISTORY_OPERANDS,
    .epilogue = HISTORY_EPILOGUE,
};
// The usage line names each option, where the other commands write [OPTIONS], so an option added
// to SERVE_OPTIONS must be added here too. SERVE_ALONE takes its usage and description from this
// constant. It is the only command that sets passes_on.
constexpr Command SERVE{
    .name = "serve",
    .usage = "[--port N] [--max-entries N] [FOLDER]",
    .summary = "serve the same interface on http://127.0.0.1 for a browser",
    .description = SERVE_DESCRIPTION,
    .options = SERVE_OPTIONS,
    .operands = SERVE_OPERANDS,
    .passes_on = true,
};
// Has neither options nor operands, so the manual gets no section for it, and the bash and fish
// scripts no operand line. It is still offered wherever command names are completed.
constexpr Command HELP{.name = "help", .summary = "show this help"};

// This order is the order of the manual's sections and of the commands in the completion scripts.
// Names must be unique, as the scripts choose a command's branch by name and a shell case takes
// the first match.
constexpr Command FERROLUNE_COMMANDS[] = {SERVE, SCAN, DIFF, HISTORY, HELP};
// Describes the line without a command, where a folder goes to the window. The names of the
// commands are not repeated here, so adding one leaves this text alone.
constexpr std::string_view FERROLUNE_DESCRIPTION =
    "Ferrolune shows where the space on a disk went and helps clean it up safely.\n"
    "Without a command it opens the desktop window; with FOLDER, the window scans it (a window\n"
    "already open on the session bus takes the folder instead).";
// Sums up the statuses of all commands, so a change to the meaning of a status in one command's
// epilogue may need a change here. Status 1 for unreadable entries is limited to scan, as in
// SCAN_EPILOGUE.
constexpr std::string_view FERROLUNE_EPILOGUE =
    "Exit status: 0 done; 1 an error, including output that could not be written and, for scan,\n"
    "entries that could not be read; 2 bad usage.";

// The window's options, on its own line and on `ferrolune`'s (which hands them over to it).
constexpr Option WINDOW_OPTIONS[] = {SCANS_MAX_ENTRIES};
// Used by WINDOW and by FERROLUNE, whose own line takes the same folder. The usage of FERROLUNE
// writes FOLDER... and that of WINDOW a single [FOLDER].
constexpr Operand WINDOW_OPERANDS[] = {{"FOLDER", false, Completion::Folder}};

// The inner braces are the program's own line, a Command filled by position: name, usage, summary,
// description, options, operands, epilogue. Name and summary are empty because no command word
// stands on that line. In the manual its options come before the command sections, so
// --max-entries appears there first and again under serve and scan.
constexpr Program FERROLUNE{
    "ferrolune",
    {"", "[COMMAND | FOLDER...] [OPTIONS]", "", FERROLUNE_DESCRIPTION, WINDOW_OPTIONS, WINDOW_OPERANDS,
     FERROLUNE_EPILOGUE},
    FERROLUNE_COMMANDS,
};
// Serve mode's executable reads the serve command's line as its own, under the name users type.
constexpr Program SERVE_ALONE{
    "ferrolune serve", {"", SERVE.usage, "", SERVE.description, SERVE_OPTIONS, SERVE_OPERANDS, ""}, {}};
// The last braces leave the list of commands empty, so a word on this line is a folder and not a
// command. The options are the same array FERROLUNE uses, which keeps what ferrolune accepts for
// the window equal to what the window itself declares.
constexpr Program WINDOW{"ferrolune-window",
                         {"", "[--max-entries N] [FOLDER]", "",
                          "Opens the Ferrolune desktop window and scans FOLDER; `ferrolune` without a command, or\n"
                          "with folders, starts this program. When a window is already open on the session bus,\n"
                          "the folder goes to it. Without a display it says so and points to `ferrolune serve`.",
                          WINDOW_OPTIONS, WINDOW_OPERANDS, ""},
                         {}};

}  // namespace

// The program is a constant with static storage, so the reference stays valid for the whole run
// and the caller owns nothing. It is initialised at compile time, so it can be used even while
// other static objects are being set up.
const Program& ferrolune_program() { return FERROLUNE; }
// Has its own name, "ferrolune serve", and no commands, so the executable reads its options
// directly and the word serve is not part of its line.
const Program& serve_program() { return SERVE_ALONE; }
// Differs from ferrolune_program() in having no commands; options and operands of the line itself
// are the same arrays.
const Program& window_program() { return WINDOW; }

}  // namespace ferrolune_app::command_line
