// `ferrolune diff BEFORE.fls AFTER.fls [--html OUT.html] [--json] [header fields]`: compares two
// snapshot files by path, prints what makes them hard to compare, the headline numbers, the bytes
// per category and the reconciliation with the snapshots' provenance, and writes the HTML report.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/cli.hpp"
#include "cli/terminal_text.hpp"
#include "command_line/command_line.hpp"
#include "fl_base/os_error.hpp"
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

// Declared ahead because run_diff calls it before its definition below; both unnamed blocks are
// the same namespace within one source file.
int compare(const std::string (&files)[2], const DiffArgs& args);

constexpr std::string_view STANDARD_INPUT = "-";

// A BEFORE or AFTER operand: "-" is standard input and a named pipe is read as it arrives (an
// export, as `ncdu -o-` writes it); anything else is a file for load_snapshot.
tl::expected<fl_core::Tree, fl_core::SnapshotError> load_operand(const std::string& operand) {
  if (operand == STANDARD_INPUT) return fl_core::load_export_stream(STDIN_FILENO);
  struct stat st {};
  if (operand.find('\0') == std::string::npos && ::stat(operand.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
    // Waits for a writer, as reading a pipe does.
    const int fd = ::open(operand.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return tl::unexpected(fl_core::SnapshotError{fl_core::SnapshotErrorKind::Io, fl_base::os_error_text(errno)});
    auto tree = fl_core::load_export_stream(fd);
    ::close(fd);
    return tree;
  }
  return fl_core::load_snapshot(operand);
}

// A scan recorded in the history, as an operand "@latest", "@N", "@7d" or "@YYYY-MM-DD" names it.
struct RecordedSide {
  std::string label;  // its kept snapshot file, or its reference when rebuilt from a database
  fl_core::Tree tree;
  fl_core::ProvenanceRead provenance;
};

// The catalogue that "@…" operands are looked up in, opened at the first one; the scans are this
// computer's, of the newest scan's root.
class RecordedScans {
 public:
  explicit RecordedScans(const DiffArgs& args) : location_(fl_catalog::catalog_location(args.catalog)) {}

  // The scan's kept snapshot, or, in a database (which keeps no snapshot files), its tree rebuilt
  // from the recorded rows (folders and files of 50 MB or more) with the facts it recorded.
  tl::expected<RecordedSide, std::string> load(const std::string& reference) {
    if (!catalog_) {
      auto opened = fl_catalog::open_catalog(location_, fl_catalog::OpenMode::ReadOnly);
      if (!opened) return tl::unexpected(opened.error().message);
      catalog_ = std::move(*opened);
      if (auto latest = catalog_->scans(filter_); latest && !latest->empty()) filter_.root = latest->front().root;
    }
    auto scan = fl_catalog::resolve_scan_ref(*catalog_, filter_, reference, fl_core::unix_now_ms());
    if (!scan) return tl::unexpected(scan.error().message);
    if (const std::string kept = fl_catalog::kept_snapshot_path(location_, *scan); !kept.empty()) {
      auto tree = fl_core::load_snapshot(kept);
      if (!tree) return tl::unexpected(kept + ": " + fl_core::snapshot_error_message(tree.error()));
      return RecordedSide{kept, std::move(*tree), fl_core::read_provenance(kept)};
    }
    if (!fl_catalog::is_postgres_location(location_) || scan->canceled) {
      return tl::unexpected(reference + ": scan #" + std::to_string(scan->id) +
                            " has no kept snapshot (pruned, or a partial scan)");
    }
    auto tree = fl_catalog::recorded_tree(*catalog_, scan->id);
    if (!tree) return tl::unexpected(reference + ": " + tree.error().message);
    return RecordedSide{reference + " (scan #" + std::to_string(scan->id) + " of " + scan->host + ")", std::move(*tree),
                        fl_core::parse_provenance(scan->provenance)};
  }

 private:
  std::string location_;
  fl_catalog::ScanFilter filter_{.host = fl_core::host_name()};
  std::unique_ptr<fl_catalog::Catalog> catalog_;
};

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
  if (args.before == STANDARD_INPUT && args.after == STANDARD_INPUT) {
    return command_line::finish(
        command_line::usage_error(PROGRAM, "only one of BEFORE and AFTER can be - (standard input)"));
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

// Tests whether a number is held, not whether it is nonzero: a recorded 0 prints as 0 and an empty
// optional as null.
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
  out["headlines"] = nlohmann::ordered_json::array();
  for (const fl_core::Headline& h : fl_core::headlines(filled.reclaimed_bytes, filled.reconciliation)) {
    out["headlines"].push_back({{"bytes", h.bytes}, {"label", h.label}});
  }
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
                           {"into_trash_in_root", optional_number(r.into_trash_in_root)},
                           {"emptied_trash_in_root", optional_number(r.emptied_trash_in_root)},
                           {"still_in_trash", optional_number(r.still_in_trash)},
                           {"new_or_grown", r.new_or_grown},
                           {"outside_root_change", optional_number(r.outside_root_change)},
                           {"shared_links", optional_number(r.shared_links)}};
  out["report"] = html_path ? nlohmann::ordered_json(fl_base::lossy_utf8(*html_path)) : nlohmann::ordered_json(nullptr);
  std::puts(out.dump().c_str());
}

void print_text(const fl_core::ReportInput& filled, const std::optional<std::string>& html_path) {
  for (const std::string& warning : filled.warnings) std::printf("warning: %s\n", printable(warning).c_str());
  for (const fl_core::Headline& h : fl_core::headlines(filled.reclaimed_bytes, filled.reconciliation)) {
    if (h.label != "reclaimed")
      std::printf("%s %s\n", fl_core::format_bytes(h.bytes).c_str(), std::string(h.label).c_str());
  }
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
  const std::vector<fl_core::ReconciliationLine> lines = fl_core::reconciliation_lines(*filled.reconciliation);
  // The figures in one column: the longest label (with its indent and colon) sets it.
  int width = 0;
  for (const fl_core::ReconciliationLine& line : lines) {
    width = std::max(width, static_cast<int>(line.label.size()) + (line.accounting ? 3 : 1));
  }
  for (const fl_core::ReconciliationLine& line : lines) {
    std::printf("  %s%-*s %s\n", line.accounting ? "  " : "", line.accounting ? width - 2 : width,
                (std::string(line.label) + ":").c_str(), line.shown.c_str());
  }
  if (html_path) std::printf("report:          %s\n", printable(*html_path).c_str());
}

int compare(const std::string (&operands)[2], const DiffArgs& args) {
  fl_core::Tree trees[2];
  fl_core::ProvenanceRead provenance[2];
  std::string files[2] = {operands[0], operands[1]};  // what each side is shown as
  RecordedScans recorded(args);
  for (int k = 0; k < 2; ++k) {
    if (operands[k].starts_with('@')) {
      auto side = recorded.load(operands[k]);
      if (!side) {
        std::fprintf(stderr, "ferrolune diff: %s\n", printable(side.error()).c_str());
        return 1;
      }
      files[k] = std::move(side->label);
      trees[k] = std::move(side->tree);
      provenance[k] = std::move(side->provenance);
      continue;
    }
    auto loaded = load_operand(files[k]);
    if (!loaded) {
      std::fprintf(stderr, "ferrolune diff: %s: %s\n", printable(files[k]).c_str(),
                   printable(fl_core::snapshot_error_message(loaded.error())).c_str());
      return 1;
    }
    trees[k] = std::move(*loaded);
    // A stream held an export, which records no provenance.
    if (files[k] != STANDARD_INPUT) provenance[k] = fl_core::read_provenance(files[k]);
  }

  // What either scan's patterns left out is left out of both.
  fl_core::ScanComparison compared = fl_core::compare_scans(trees[0], trees[1], provenance[0], provenance[1]);
  const fl_core::Tree& before = compared.same.before ? *compared.same.before : trees[0];
  const fl_core::Tree& after = compared.same.after ? *compared.same.after : trees[1];
  auto categories = fl_ipc::category_deltas(before, after, fl_ipc::native_platform());
  if (!categories) {
    std::fprintf(stderr, "ferrolune diff: %s\n", printable(categories.error().message).c_str());
    return 1;
  }
  fl_core::ReportInput filled = fl_core::report_input(compared.report, args.header);
  filled.category_deltas = std::move(*categories);
  filled.warnings = std::move(compared.warnings);
  filled.reconciliation = compared.reconciliation;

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
