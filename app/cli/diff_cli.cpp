// `ferrolune diff BEFORE.fls AFTER.fls [--html OUT.html] [--json] [header fields]`: compares two
// snapshot files by path, prints what makes them hard to compare, the headline numbers, the bytes
// per category and the reconciliation with the snapshots' provenance, and writes the HTML report.
#include <cstdio>
#include <new>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/cli.hpp"
#include "cli/terminal_text.hpp"
#include "command_line/command_line.hpp"
#include "fl_base/replacing_file.hpp"
#include "fl_base/utf8.hpp"
#include "fl_core/byte_format.hpp"
#include "fl_core/diff.hpp"
#include "fl_core/provenance.hpp"
#include "fl_core/reconcile.hpp"
#include "fl_core/report.hpp"
#include "fl_core/snapshot.hpp"
#include "fl_ipc/platform.hpp"
#include "fl_ipc/queries.hpp"

namespace ferrolune_app::cli {
namespace {

constexpr const char* PROGRAM = "ferrolune diff";
// The "format_version" of the --json result: raised when a field changes meaning or goes away.
constexpr int JSON_FORMAT_VERSION = 1;

int compare(const std::string (&files)[2], const DiffArgs& args);

}  // namespace

DiffArgs diff_args(const command_line::Line& line) {
  DiffArgs args;
  args.before = line.operands.at(0);
  args.after = line.operands.at(1);
  args.html = line.last("html");
  args.json = line.has("json");
  fl_core::ReportHeader& h = args.header;
  for (auto [name, field] : {std::pair{"client", &h.client_name},
                             {"technician", &h.technician_name},
                             {"company", &h.company_name},
                             {"scan-date", &h.scan_date},
                             {"before-label", &h.before_label},
                             {"after-label", &h.after_label},
                             {"notes", &h.technician_notes}}) {
    if (auto value = line.last(name)) *field = std::move(*value);
  }
  return args;
}

int run_diff(DiffArgs args) {
  if (args.html && args.html->find_first_not_of(" \t") == std::string::npos) {
    return command_line::finish(command_line::usage_error(PROGRAM, "--html needs a file name"));
  }
  try {
    const std::string files[2] = {args.before, args.after};
    return compare(files, args);
  } catch (const std::bad_alloc&) {
    // Two large trees and their comparison may not fit; that is a failure to report, not a crash.
    std::fputs("ferrolune diff: out of memory\n", stderr);
    return 1;
  }
}

namespace {

nlohmann::ordered_json optional_number(const auto& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

void print_json(const std::string (&files)[2], const fl_core::ReportInput& filled,
                const std::optional<std::string>& html_path) {
  nlohmann::ordered_json out;
  out["format_version"] = JSON_FORMAT_VERSION;
  out["before"] = fl_base::lossy_utf8(files[0]);
  out["after"] = fl_base::lossy_utf8(files[1]);
  out["warnings"] = filled.warnings;
  out["total_bytes_before"] = filled.total_bytes_before;
  out["total_bytes_after"] = filled.total_bytes_after;
  out["reclaimed_bytes"] = filled.reclaimed_bytes;
  out["added_bytes"] = filled.added_bytes;
  out["files_removed"] = filled.files_removed;
  out["files_added"] = filled.files_added;
  out["dirs_removed"] = filled.dirs_removed;
  out["dirs_added"] = filled.dirs_added;
  out["category_deltas"] = nlohmann::ordered_json::array();
  for (const fl_core::CategoryDelta& row : filled.category_deltas) {
    out["category_deltas"].push_back(
        {{"label", row.label}, {"bytes_before", row.bytes_before}, {"bytes_after", row.bytes_after}});
  }
  // Figures that were not recorded are null, never 0.
  const fl_core::Reconciliation& r = *filled.reconciliation;
  out["reconciliation"] = {{"left_tree", r.left_tree},
                           {"moved_to_trash", optional_number(r.moved_to_trash)},
                           {"commits_counted", optional_number(r.commits_counted)},
                           {"free_space_change", optional_number(r.free_space_change)},
                           {"still_in_trash", optional_number(r.still_in_trash)},
                           {"new_or_grown", r.new_or_grown},
                           {"outside_root_change", optional_number(r.outside_root_change)},
                           {"shared_links", optional_number(r.shared_links)}};
  out["report"] = html_path ? nlohmann::ordered_json(fl_base::lossy_utf8(*html_path)) : nlohmann::ordered_json(nullptr);
  std::puts(out.dump().c_str());
}

void print_text(const fl_core::ReportInput& filled, const std::optional<std::string>& html_path) {
  for (const std::string& warning : filled.warnings) std::printf("warning: %s\n", printable(warning).c_str());
  const auto amount = [](std::uint64_t bytes) {
    return fl_core::format_bytes(bytes) + " (" + std::to_string(bytes) + " bytes)";
  };
  std::printf("reclaimed:       %s\n", amount(filled.reclaimed_bytes).c_str());
  std::printf("added:           %s\n", amount(filled.added_bytes).c_str());
  std::printf("files removed:   %s\n", fl_core::format_count(filled.files_removed).c_str());
  std::printf("files added:     %s\n", fl_core::format_count(filled.files_added).c_str());
  std::printf("folders removed: %s\n", fl_core::format_count(filled.dirs_removed).c_str());
  std::printf("folders added:   %s\n", fl_core::format_count(filled.dirs_added).c_str());
  if (!filled.category_deltas.empty()) std::printf("category deltas: (before -> after, change)\n");
  for (const fl_core::CategoryDelta& row : filled.category_deltas) {
    std::printf("  %-14s %s -> %s, %s\n", (row.label + ":").c_str(), fl_core::format_bytes(row.bytes_before).c_str(),
                fl_core::format_bytes(row.bytes_after).c_str(),
                fl_core::format_byte_change(row.bytes_before, row.bytes_after).c_str());
  }
  std::printf("reconciliation:\n");
  for (const fl_core::ReconciliationLine& line : fl_core::reconciliation_lines(*filled.reconciliation)) {
    std::printf("  %s%-*s %s\n", line.accounting ? "  " : "", line.accounting ? 54 : 56,
                (std::string(line.label) + ":").c_str(), line.shown.c_str());
  }
  if (html_path) std::printf("report:          %s\n", printable(*html_path).c_str());
}

int compare(const std::string (&files)[2], const DiffArgs& args) {
  fl_core::Tree trees[2];
  fl_core::ProvenanceRead provenance[2];
  for (int k = 0; k < 2; ++k) {
    auto loaded = fl_core::load_snapshot(files[k]);
    if (!loaded) {
      std::fprintf(stderr, "ferrolune diff: %s: %s\n", printable(files[k]).c_str(),
                   printable(fl_core::snapshot_error_message(loaded.error())).c_str());
      return 1;
    }
    trees[k] = std::move(*loaded);
    provenance[k] = fl_core::read_provenance(files[k]);
  }

  auto categories = fl_ipc::category_deltas(trees[0], trees[1], fl_ipc::native_platform());
  if (!categories) {
    std::fprintf(stderr, "ferrolune diff: %s\n", printable(categories.error().message).c_str());
    return 1;
  }
  const fl_core::DiffReport report = fl_core::diff(trees[0], trees[1]);
  fl_core::ReportInput filled = fl_core::report_input(report, args.header);
  filled.category_deltas = std::move(*categories);
  filled.warnings = fl_core::comparison_warnings(provenance[0], provenance[1]);
  filled.reconciliation = fl_core::reconcile(report, fl_core::tree_flow(trees[0], trees[1]), provenance[0].provenance,
                                             provenance[1].provenance);

  if (args.html) {
    if (auto written = fl_base::write_file_replacing(*args.html, fl_core::render_html(filled)); !written) {
      std::fprintf(stderr, "ferrolune diff: failed to write report: %s\n", printable(written.error()).c_str());
      return 1;
    }
  }
  if (args.json) {
    print_json(files, filled, args.html);
  } else {
    print_text(filled, args.html);
  }
  return 0;
}

}  // namespace

}  // namespace ferrolune_app::cli
