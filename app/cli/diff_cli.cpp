// `ferrolune diff BEFORE.fls AFTER.fls [--html OUT.html] [header fields]`: compares two snapshot
// files by path, prints the headline numbers and the bytes per category, and writes the HTML report.
#include <cstdio>
#include <new>
#include <optional>
#include <string>

#include "cli/cli.hpp"
#include "cli/terminal_text.hpp"
#include "command_line/command_line.hpp"
#include "fl_core/byte_format.hpp"
#include "fl_core/diff.hpp"
#include "fl_core/report.hpp"
#include "fl_core/snapshot.hpp"
#include "fl_ipc/platform.hpp"
#include "fl_ipc/queries.hpp"

namespace ferrolune_app::cli {
namespace {

constexpr const char* PROGRAM = "ferrolune diff";
constexpr const char* DIFF_USAGE =
    "Usage: ferrolune diff BEFORE.fls AFTER.fls [--html OUT.html] [OPTIONS]\n"
    "\n"
    "Compares two snapshot files by path (below each root), prints what was reclaimed and added\n"
    "and the bytes per category in each, and with --html writes the comparison report as one self-contained HTML file.\n"
    "\n"
    "Options:\n"
    "  --html FILE            write the HTML report to FILE (replaced if it exists)\n"
    "  --client TEXT          client name shown in the report\n"
    "  --technician TEXT      technician name\n"
    "  --company TEXT         company name\n"
    "  --scan-date TEXT       scan date, as you want it shown\n"
    "  --before-label TEXT    label of the before snapshot\n"
    "  --after-label TEXT     label of the after snapshot\n"
    "  --notes TEXT           technician notes; line feeds become line breaks\n"
    "  -h, --help             show this help and exit\n"
    "\n"
    "Exit status: 0 done, 1 a snapshot could not be read or the report not written, 2 bad usage.\n";

int compare(const std::string (&files)[2], const std::optional<std::string>& html_path, fl_core::ReportHeader header);

}  // namespace

CLI::App& add_diff_command(CLI::App& app, DiffArgs& args) {
  CLI::App& diff = *app.add_subcommand("diff");
  command_line::describe(diff, DIFF_USAGE);
  diff.add_option("BEFORE", args.before)->required();
  diff.add_option("AFTER", args.after)->required();
  diff.add_option("--html", args.html);
  diff.add_option("--client", args.header.client_name);
  diff.add_option("--technician", args.header.technician_name);
  diff.add_option("--company", args.header.company_name);
  diff.add_option("--scan-date", args.header.scan_date);
  diff.add_option("--before-label", args.header.before_label);
  diff.add_option("--after-label", args.header.after_label);
  diff.add_option("--notes", args.header.technician_notes);
  return diff;
}

int run_diff(DiffArgs args) {
  if (args.html && args.html->find_first_not_of(" \t") == std::string::npos) {
    return command_line::finish(command_line::usage_error(PROGRAM, "--html needs a file name"));
  }
  try {
    const std::string files[2] = {std::move(args.before), std::move(args.after)};
    return compare(files, args.html, std::move(args.header));
  } catch (const std::bad_alloc&) {
    // Two large trees and their comparison may not fit; that is a failure to report, not a crash.
    std::fputs("ferrolune diff: out of memory\n", stderr);
    return 1;
  }
}

namespace {

int compare(const std::string (&files)[2], const std::optional<std::string>& html_path, fl_core::ReportHeader header) {
  fl_core::Tree trees[2];
  for (int k = 0; k < 2; ++k) {
    auto loaded = fl_core::load_snapshot(files[k]);
    if (!loaded) {
      std::fprintf(stderr, "ferrolune diff: %s: %s\n", printable(files[k]).c_str(),
                   printable(fl_core::snapshot_error_message(loaded.error())).c_str());
      return 1;
    }
    trees[k] = std::move(*loaded);
  }

  auto categories = fl_ipc::category_deltas(trees[0], trees[1], fl_ipc::native_platform());
  if (!categories) {
    std::fprintf(stderr, "ferrolune diff: %s\n", printable(categories.error().message).c_str());
    return 1;
  }
  const fl_core::DiffReport report = fl_core::diff(trees[0], trees[1]);
  fl_core::ReportInput filled = fl_core::report_input(report, std::move(header));
  filled.category_deltas = std::move(*categories);

  if (html_path) {
    if (auto written = fl_core::write_file_replacing(*html_path, fl_core::render_html(filled)); !written) {
      std::fprintf(stderr, "ferrolune diff: failed to write report: %s\n", printable(written.error()).c_str());
      return 1;
    }
  }

  const auto amount = [](std::uint64_t bytes) {
    return fl_core::format_bytes(bytes) + " (" + std::to_string(bytes) + " bytes)";
  };
  std::printf("reclaimed:       %s\n", amount(report.reclaimed_bytes).c_str());
  std::printf("added:           %s\n", amount(report.added_bytes).c_str());
  std::printf("files removed:   %llu\n", static_cast<unsigned long long>(report.files_removed));
  std::printf("files added:     %llu\n", static_cast<unsigned long long>(report.files_added));
  std::printf("folders removed: %llu\n", static_cast<unsigned long long>(report.dirs_removed));
  std::printf("folders added:   %llu\n", static_cast<unsigned long long>(report.dirs_added));
  if (!filled.category_deltas.empty()) std::printf("category deltas: (before -> after, change)\n");
  for (const fl_core::CategoryDelta& row : filled.category_deltas) {
    std::printf("  %-14s %s -> %s, %s\n", (row.label + ":").c_str(), fl_core::format_bytes(row.bytes_before).c_str(),
                fl_core::format_bytes(row.bytes_after).c_str(),
                fl_core::format_byte_change(row.bytes_before, row.bytes_after).c_str());
  }
  if (html_path) std::printf("report:          %s\n", printable(*html_path).c_str());
  return 0;
}

}  // namespace

}  // namespace ferrolune_app::cli
