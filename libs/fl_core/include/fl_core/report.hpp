// The HTML comparison report: one self-contained document (no scripts, no external resources, one
// embedded style sheet) made of a comparison and the header fields the user typed.
//
//   const fl_core::ReportHeader header{.client_name = "Acme"};
//   std::string html = fl_core::render_html(fl_core::report_input(comparison, header));
//
// The document is UTF-8 and every line ends with one line feed. Every text that comes from the
// user or from the file system is HTML-escaped; paths that are not UTF-8 show U+FFFD where their
// bytes are ill-formed, and so do header fields that are not UTF-8.
//
// Where the figures come from: the warnings and the "Reconciliation" section come from the
// snapshots' provenance (reconcile.hpp, which explains the arithmetic of every line); the summary, the actions and the
// three path lists come from the comparison (diff.hpp). The "Category deltas" section comes from
// `ReportInput::category_deltas`, which this module cannot compute: the category rules live in fl_ipc, which depends on
// fl_core. Its callers fill the rows with fl_ipc::category_deltas, the page's category totals (file bytes per category,
// files inside ruled folders counted in the folder's category) of each whole tree, so the rows match what the app shows
// and need not add up to "Total bytes", which also counts the folders' own sizes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fl_core/diff.hpp"
#include "fl_core/reconcile.hpp"

namespace fl_core {

// The seven texts the user types for the report's header, as typed: the backend command and the
// command line both fill this record, and render_html trims and escapes it.
struct ReportHeader {
  std::string client_name = {};
  std::string technician_name = {};
  std::string company_name = {};
  std::string scan_date = {};
  std::string before_label = {};
  std::string after_label = {};
  std::string technician_notes = {};
};

// One category's file bytes in the before and after snapshots, labelled as the app labels it.
struct CategoryDelta {
  std::string label;
  std::uint64_t bytes_before = 0;
  std::uint64_t bytes_after = 0;
};

// Everything the document shows: the header, then what the comparison found.
struct ReportInput : ReportHeader {
  std::vector<PathEntry> top_removed;
  std::vector<ShrunkEntry> top_shrunk;
  std::vector<PathEntry> top_unchanged;

  std::uint64_t total_bytes_before = 0;
  std::uint64_t total_bytes_after = 0;
  std::uint64_t reclaimed_bytes = 0;
  std::uint64_t added_bytes = 0;
  std::uint64_t files_before = 0;
  std::uint64_t files_after = 0;
  std::uint64_t dirs_before = 0;
  std::uint64_t dirs_after = 0;
  std::uint64_t files_removed = 0;
  std::uint64_t files_added = 0;
  std::uint64_t dirs_removed = 0;
  std::uint64_t dirs_added = 0;

  // Rows of the "Category deltas" section in the order given; report_input leaves it empty.
  std::vector<CategoryDelta> category_deltas;

  // Shown in a box at the top, before the header fields, when there are any (see
  // comparison_warnings); report_input leaves it empty.
  std::vector<std::string> warnings;
  // The "Reconciliation" section after the category deltas, when set; report_input leaves it unset.
  std::optional<Reconciliation> reconciliation;
};

// The three lists and twelve numbers of `report` under `header` (all seven texts empty when no
// header is given).
[[nodiscard]] ReportInput report_input(const DiffReport& report, ReportHeader header = {});

// The whole document. Never fails. An empty or white-space-only header field shows
// "<em>(unset)</em>"; empty lists (category deltas included) show "(none)" instead of a table.
[[nodiscard]] std::string render_html(const ReportInput& input);

// Appends `text` to `out` with & < > " ' written as &amp; &lt; &gt; &quot; &#39;.
void push_escaped(std::string& out, std::string_view text);

}  // namespace fl_core
