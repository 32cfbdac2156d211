// The command-line front door: `ferrolune scan ROOT …`, `ferrolune diff BEFORE AFTER …` and
// `ferrolune history [ROOT] …`, each a command of `ferrolune`'s command line.
//
//   auto line = command_line::read(command_line::ferrolune_program(), args);
//   if (line && line->is("scan")) return cli::run_scan(cli::scan_args(*line));
//
// run_scan, run_diff and run_history return the process exit status: 0 on success, 1 when the work failed
// (message on stderr) or, for a scan, some entries could not be read, 2 on a usage error the
// command line alone does not show.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "command_line/command_line.hpp"
#include "fl_core/report.hpp"

namespace ferrolune_app::cli {

struct ScanArgs {
  std::string root;
  bool json = false;
  std::optional<std::string> snapshot;     // nullopt: no snapshot file
  std::optional<std::string> threads;      // nullopt: the scanner's default
  std::optional<std::string> export_ncdu;  // nullopt: no ncdu export
  std::optional<std::string> max_entries;  // nullopt: no limit
  std::vector<std::string> excludes;       // name patterns to leave out
  bool one_file_system = false;            // -x: the default, said explicitly
  bool cross_file_systems = false;
  bool quiet = false;
  bool record = false;                 // --record: add the scan to the history catalogue
  std::optional<std::string> catalog;  // --catalog FILE: another catalogue than the default
};

struct DiffArgs {
  std::string before, after;
  std::optional<std::string> html;     // nullopt: no report file
  bool json = false;                   // one JSON object on stdout instead of the text lines
  fl_core::ReportHeader header;        // only the fields typed on the command line are set
  std::optional<std::string> catalog;  // where "@latest", "@7d", "@N" operands are looked up
};

struct HistoryArgs {
  std::optional<std::string> root;
  std::optional<std::string> since;
  std::optional<std::string> top;
  std::optional<std::string> timeline;
  std::optional<std::string> host;
  std::optional<std::string> catalog;
  bool json = false;
  bool start_new = false;
  bool hosts = false;  // --hosts: every host of a shared catalogue
  bool fleet = false;  // --fleet: what grew most across every host
};

// What a `scan`, `diff` or `history` command line asks for (see command_line/ferrolune_commands.cpp).
[[nodiscard]] ScanArgs scan_args(const command_line::Line& line);
[[nodiscard]] DiffArgs diff_args(const command_line::Line& line);
[[nodiscard]] HistoryArgs history_args(const command_line::Line& line);

int run_scan(const ScanArgs& args);
int run_history(const HistoryArgs& args);
int run_diff(DiffArgs args);

}  // namespace ferrolune_app::cli
