// `ferrolune diff BEFORE.fls AFTER.fls [--html OUT.html] [--json] [header fields]`: compares two
// snapshot files by path, prints what makes them hard to compare, the headline numbers, the bytes
// per category and the reconciliation with the snapshots' provenance, and writes the HTML report.
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/cli.hpp"
#include "cli/terminal_text.hpp"
#include "command_line/command_line.hpp"
#include "fl_base/replacing_file.hpp"
#include "fl_base/utf8.hpp"
#include "fl_catalog/catalog.hpp"
#include "fl_catalog/history.hpp"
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

// One side of the comparison: what the operand names, its tree and the facts of its scan.
struct Side {
  std::string label;  // the file, or for a recorded scan rebuilt from a database, its reference
  fl_core::Tree tree;
  fl_core::ProvenanceRead provenance;
};

int compare(const Side (&sides)[2], const DiffArgs& args);

bool load_file(const std::string& file, Side& side) {
  auto loaded = fl_core::load_snapshot(file);
  if (!loaded) {
    std::fprintf(stderr, "ferrolune diff: %s: %s\n", printable(file).c_str(),
                 printable(fl_core::snapshot_error_message(loaded.error())).c_str());
    return false;
  }
  side = {file, std::move(*loaded), fl_core::read_provenance(file)};
  return true;
}

// Each operand: a snapshot file, or the recorded scan an "@…" names among this computer's scans of
// the newest scan's root: its kept snapshot, or, in a database (which keeps no snapshot files),
// its tree rebuilt from the recorded rows (folders and files of 50 MB or more) with its facts.
bool load_sides(const DiffArgs& args, Side (&sides)[2]) {
  const std::string operands[2] = {args.before, args.after};
  std::unique_ptr<fl_catalog::Catalog> catalog;
  const std::string location = fl_catalog::catalog_location(args.catalog);
  fl_catalog::ScanFilter filter{.host = fl_core::host_name()};
  for (int k = 0; k < 2; ++k) {
    const std::string& operand = operands[k];
    if (!operand.starts_with('@')) {
      if (!load_file(operand, sides[k])) return false;
      continue;
    }
    if (!catalog) {
      auto opened = fl_catalog::open_catalog(location, fl_catalog::OpenMode::ReadOnly);
      if (!opened) {
        std::fprintf(stderr, "ferrolune diff: %s\n", printable(opened.error().message).c_str());
        return false;
      }
      catalog = std::move(*opened);
      auto latest = catalog->scans(filter);
      if (latest && !latest->empty()) filter.root = latest->front().root;
    }
    auto scan = fl_catalog::resolve_scan_ref(*catalog, filter, operand, fl_core::unix_now_ms());
    if (!scan) {
      std::fprintf(stderr, "ferrolune diff: %s\n", printable(scan.error().message).c_str());
      return false;
    }
    if (const std::string kept = fl_catalog::kept_snapshot_path(location, *scan); !kept.empty()) {
      if (!load_file(kept, sides[k])) return false;
      continue;
    }
    if (!fl_catalog::is_postgres_location(location) || scan->canceled) {
      std::fprintf(stderr, "ferrolune diff: %s: scan #%lld has no kept snapshot (pruned, or a partial scan)\n",
                   printable(operand).c_str(), static_cast<long long>(scan->id));
      return false;
    }
    auto tree = fl_catalog::recorded_tree(*catalog, scan->id);
    if (!tree) {
      std::fprintf(stderr, "ferrolune diff: %s: %s\n", printable(operand).c_str(),
                   printable(tree.error().message).c_str());
      return false;
    }
    sides[k] = {operand + " (scan #" + std::to_string(scan->id) + " of " + scan->host + ")", std::move(*tree),
                fl_core::parse_provenance(scan->provenance)};
  }
  return true;
}

}  // namespace

DiffArgs diff_args(const command_line::Line& line) {
  DiffArgs args;
  args.before = line.operands.at(0);
  args.after = line.operands.at(1);
  args.html = line.last("html");
  args.json = line.has("json");
  args.catalog = line.last("catalog");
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
    Side sides[2];
    if (!load_sides(args, sides)) return 1;
    return compare(sides, args);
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

void print_json(const Side (&sides)[2], const fl_core::ReportInput& filled,
                const std::optional<std::string>& html_path) {
  nlohmann::ordered_json out;
  out["format_version"] = JSON_FORMAT_VERSION;
  out["before"] = fl_base::lossy_utf8(sides[0].label);
  out["after"] = fl_base::lossy_utf8(sides[1].label);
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
  std::printf("files removed:   %llu\n", static_cast<unsigned long long>(filled.files_removed));
  std::printf("files added:     %llu\n", static_cast<unsigned long long>(filled.files_added));
  std::printf("folders removed: %llu\n", static_cast<unsigned long long>(filled.dirs_removed));
  std::printf("folders added:   %llu\n", static_cast<unsigned long long>(filled.dirs_added));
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

int compare(const Side (&sides)[2], const DiffArgs& args) {
  const fl_core::Tree& before = sides[0].tree;
  const fl_core::Tree& after = sides[1].tree;
  auto categories = fl_ipc::category_deltas(before, after, fl_ipc::native_platform());
  if (!categories) {
    std::fprintf(stderr, "ferrolune diff: %s\n", printable(categories.error().message).c_str());
    return 1;
  }
  const fl_core::DiffReport report = fl_core::diff(before, after);
  fl_core::ReportInput filled = fl_core::report_input(report, args.header);
  filled.category_deltas = std::move(*categories);
  filled.warnings = fl_core::comparison_warnings(sides[0].provenance, sides[1].provenance);
  filled.reconciliation = fl_core::reconcile(report, fl_core::tree_flow(before, after), sides[0].provenance.provenance,
                                             sides[1].provenance.provenance);

  if (args.html) {
    if (auto written = fl_base::write_file_replacing(*args.html, fl_core::render_html(filled)); !written) {
      std::fprintf(stderr, "ferrolune diff: failed to write report: %s\n", printable(written.error()).c_str());
      return 1;
    }
  }
  if (args.json) {
    print_json(sides, filled, args.html);
  } else {
    print_text(filled, args.html);
  }
  return 0;
}

}  // namespace

}  // namespace ferrolune_app::cli
