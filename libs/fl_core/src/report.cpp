/*
 * Builds one self-contained HTML page from the figures of a snapshot comparison. `report_input`
 * joins a DiffReport with the caller's header fields, and `render_html` turns the resulting
 * ReportInput into text. The helpers that write markup append to one shared `out`, so the order of
 * calls is the order on the page, and a tag opened by one helper may have to be closed by its
 * caller. Free text from the input passes through `push_escaped`, often by way of `push_text`,
 * while fixed titles, labels and formatted numbers are mostly appended raw and must already be
 * valid HTML.
 */
#include "fl_core/report.hpp"

#include <span>
#include <utility>

#include "fl_base/utf8.hpp"
#include "fl_core/byte_format.hpp"

namespace fl_core {
namespace {

// The embedded style sheet. It starts with a line feed, which leaves one empty line after <style>.
// On paper: pages break between sections; a list too long for one page breaks between its rows,
// repeating its column headings, and never right after a heading. The page margins plus the
// body's padding leave at least 22 mm on every side, which suits A4 (210 mm wide) and Letter
// (279 mm high) alike, so no paper size is imposed: the printer's own is kept.
constexpr std::string_view STYLE_SHEET = R"(
:root {
  --fl-fg: #101418;
  --fl-muted: #556070;
  --fl-bg: #ffffff;
  --fl-accent: #0b6efd;
  --fl-border: #d5dbe3;
  --fl-headline-bg: #f5f9ff;
  --fl-row-alt: #f7f8fa;
}
* {
  box-sizing: border-box;
}
html, body {
  margin: 0;
  padding: 0;
}
body {
  font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, 'Helvetica Neue', Arial, sans-serif;
  color: var(--fl-fg);
  background: var(--fl-bg);
  line-height: 1.4;
  padding: 24px 36px 48px 36px;
  max-width: 960px;
  margin: 0 auto;
}
h1, h2 {
  margin: 0;
}
h2 {
  font-size: 1.05rem;
  margin: 24px 0 8px 0;
}
.fl-header {
  border-bottom: 2px solid var(--fl-accent);
  padding-bottom: 12px;
  margin-bottom: 20px;
}
.fl-title {
  font-size: 1.5rem;
  font-weight: 600;
}
.fl-subtitle {
  color: var(--fl-muted);
  font-size: 0.95rem;
  margin-top: 2px;
}
.fl-meta dl {
  display: grid;
  grid-template-columns: 140px 1fr;
  gap: 4px 12px;
  margin: 0;
}
.fl-meta dt {
  color: var(--fl-muted);
  font-weight: 500;
}
.fl-meta dd {
  margin: 0;
}
.fl-headline {
  background: var(--fl-headline-bg);
  border: 1px solid var(--fl-border);
  border-left: 4px solid var(--fl-accent);
  padding: 14px 18px;
  margin: 20px 0;
  display: flex;
  align-items: baseline;
  gap: 12px;
}
.fl-headline-value {
  font-size: 1.8rem;
  font-weight: 700;
  color: var(--fl-accent);
}
.fl-headline-label {
  color: var(--fl-muted);
  font-size: 1rem;
}
.fl-summary table, .fl-list table {
  width: 100%;
  border-collapse: collapse;
  font-size: 0.92rem;
}
.fl-summary th, .fl-summary td, .fl-list th, .fl-list td {
  padding: 6px 8px;
  border-bottom: 1px solid var(--fl-border);
  text-align: left;
}
.fl-summary tbody tr:nth-child(even), .fl-list tbody tr:nth-child(even) {
  background: var(--fl-row-alt);
}
.fl-num {
  text-align: right;
  font-variant-numeric: tabular-nums;
}
.fl-path {
  font-family: ui-monospace, SFMono-Regular, 'SF Mono', Consolas, 'Liberation Mono', Menlo, monospace;
  word-break: break-all;
}
.fl-sub {
  color: var(--fl-muted);
  font-size: 0.88rem;
  margin: 0 0 8px 0;
}
.fl-empty {
  color: var(--fl-muted);
}
.fl-action-list {
  list-style: none;
  padding: 0;
  margin: 0;
  display: grid;
  grid-template-columns: 1fr 1fr;
  gap: 4px 24px;
}
.fl-action-list li {
  padding: 4px 0;
  border-bottom: 1px dotted var(--fl-border);
}
.fl-action-label {
  color: var(--fl-muted);
}
.fl-action-value {
  font-variant-numeric: tabular-nums;
}
.fl-notes {
  margin-top: 20px;
}
.fl-notes-body {
  border: 1px solid var(--fl-border);
  border-radius: 4px;
  padding: 10px 12px;
  min-height: 40px;
  background: var(--fl-row-alt);
}
.fl-warnings {
  border: 1px solid #e0a800;
  border-left: 4px solid #e0a800;
  background: #fff8e1;
  padding: 8px 14px;
  margin: 0 0 20px 0;
}
.fl-warnings ul {
  margin: 4px 0 0 0;
  padding-left: 20px;
}
.fl-reconcile-accounting th {
  padding-left: 24px;
  font-weight: normal;
}
.fl-footer {
  color: var(--fl-muted);
  font-size: 0.82rem;
  margin-top: 28px;
  border-top: 1px solid var(--fl-border);
  padding-top: 8px;
}
@media print {
  body {
    padding: 12mm;
    max-width: none;
  }
  .fl-headline {
    background: #fff;
  }
  .fl-summary tbody tr:nth-child(even), .fl-list tbody tr:nth-child(even) {
    background: transparent;
  }
  section {
    break-inside: avoid;
  }
  @page {
    margin: 12mm 10mm;
  }
  section.fl-list {
    break-inside: auto;
  }
  h2, .fl-sub {
    break-after: avoid;
  }
  thead {
    display: table-header-group;
  }
  tr {
    break-inside: avoid;
  }
}
)";

// Both placeholders are markup and are appended raw; sent through `push_text` their tags would
// show up as text.
constexpr std::string_view UNSET = "<em>(unset)</em>";
constexpr std::string_view NONE = "<em>(none)</em>";

// Header fields are meant to be UTF-8; anything else is shown with U+FFFD so the document stays UTF-8.
void push_text(std::string& out, std::string_view text) {
  if (fl_base::is_valid_utf8(text)) {
    push_escaped(out, text);
  } else {
    // Repaired text can still hold `&` or `<`, so it is escaped just like valid text.
    push_escaped(out, fl_base::lossy_utf8(text));
  }
}

// `label` goes out raw and `value` is trimmed, repaired and escaped, so only the value may come
// from the user. A value made of white space alone counts as unset: "  " shows the placeholder, "
// Ann " shows "Ann".
void push_dl_row(std::string& out, std::string_view label, std::string_view value) {
  out += "    <dt>";
  out += label;
  out += "</dt>\n    <dd>";
  const std::string_view trimmed = fl_base::trim_unicode_space(value);
  if (trimmed.empty()) {
    out += UNSET;
  } else {
    push_text(out, trimmed);
  }
  out += "</dd>\n";
}

// Unlike `push_dl_row`, this escapes every argument, so callers pass plain text and not markup: an
// entity such as `&amp;` would arrive on the page as those five characters.
void push_summary_row(std::string& out, std::string_view label, std::string_view before, std::string_view after,
                      std::string_view difference) {
  out += "      <tr><th>";
  push_escaped(out, label);
  out += "</th><td class=\"fl-num\">";
  push_escaped(out, before);
  out += "</td><td class=\"fl-num\">";
  push_escaped(out, after);
  out += "</td><td class=\"fl-num\">";
  push_escaped(out, difference);
  out += "</td></tr>\n";
}

// The counts are unsigned, so the smaller is subtracted from the larger and the sign is written by
// hand; a plain `after - before` would wrap around when the count falls. 10 before and 7 after
// give "-3", 7 and 10 give "+3", and equal counts give "+0".
std::string signed_count_difference(std::uint64_t before, std::uint64_t after) {
  return after < before ? "-" + std::to_string(before - after) : "+" + std::to_string(after - before);
}

// Starts a table row and leaves it open: the caller adds its number cells and then the closing
// `</tr>`. A path may hold bytes that are not UTF-8, and these are replaced before escaping, so
// two different paths can look the same in the report.
void push_path_cell(std::string& out, std::string_view path, NodeKind kind) {
  out += "      <tr><td class=\"fl-path\">";
  push_escaped(out, fl_base::lossy_utf8(path));
  out += "</td><td>";
  out += kind_name(kind);
  out += "</td>";
}

// `bytes` has no sign of its own, so `prefix` carries it: "-" for a decrease, empty for a plain
// amount. It is appended raw.
void push_num_cell(std::string& out, std::string_view prefix, std::uint64_t bytes) {
  out += "<td class=\"fl-num\">";
  out += prefix;
  out += format_bytes(bytes);
  out += "</td>";
}

// Opens a `<section>` that the caller must close, whichever branch it takes afterwards. Title and
// subtitle are appended raw, which lets a subtitle contain entities but means that user text must
// not be passed here.
void section_start(std::string& out, std::string_view title, std::string_view subtitle) {
  out += "<section class=\"fl-list\">\n  <h2>";
  out += title;
  out += "</h2>\n  <p class=\"fl-sub\">";
  out += subtitle;
  out += "</p>\n";
}

// The element type of the span selects between this overload and the one for shrunk entries. Rows
// appear in the order given, with no sorting or cut-off here, so the caller decides both. An empty
// list keeps its heading and says "(none)", which tells the reader that the list was considered.
void render_path_section(std::string& out, std::string_view title, std::string_view subtitle,
                         std::span<const PathEntry> entries) {
  section_start(out, title, subtitle);
  if (entries.empty()) {
    out += "  <p class=\"fl-empty\"><em>(none)</em></p>\n";
  } else {
    out += "  <table>\n";
    out += "    <thead><tr><th>Path</th><th>Kind</th><th class=\"fl-num\">Bytes</th></tr></thead>\n";
    out += "    <tbody>\n";
    for (const PathEntry& e : entries) {
      push_path_cell(out, e.path, e.kind);
      push_num_cell(out, "", e.bytes);
      out += "</tr>\n";
    }
    out += "    </tbody>\n  </table>\n";
  }
  out += "</section>\n";
}

// The last column always gets a minus sign in front of `delta_bytes`, which is taken from the
// entry and not worked out from the other two columns. Entries must therefore have shrunk, with
// `delta_bytes` holding the size of the decrease: 300 before and 100 after belong with 200.
void render_path_section(std::string& out, std::string_view title, std::string_view subtitle,
                         std::span<const ShrunkEntry> entries) {
  section_start(out, title, subtitle);
  if (entries.empty()) {
    out += "  <p class=\"fl-empty\"><em>(none)</em></p>\n";
  } else {
    out += "  <table>\n";
    // The two escaped bytes are the UTF-8 form of the Greek capital delta. A hex escape swallows
    // every hex digit that follows it, so the `<` right after it matters: a letter from a to f
    // there would become part of the escape.
    out +=
        "    <thead><tr><th>Path</th><th>Kind</th><th class=\"fl-num\">Before</th>"
        "<th class=\"fl-num\">After</th><th class=\"fl-num\">\xCE\x94</th></tr></thead>\n";
    out += "    <tbody>\n";
    for (const ShrunkEntry& e : entries) {
      push_path_cell(out, e.path, e.kind);
      push_num_cell(out, "", e.before_bytes);
      push_num_cell(out, "", e.after_bytes);
      push_num_cell(out, "-", e.delta_bytes);
      out += "</tr>\n";
    }
    out += "    </tbody>\n  </table>\n";
  }
  out += "</section>\n";
}

// One row per category: its label, the bytes in each snapshot and the signed change.
void render_category_section(std::string& out, std::span<const CategoryDelta> rows) {
  // The caption is fixed text, but each row's label is treated as free text below and goes through
  // `push_text`.
  section_start(out, "Category deltas", "Bytes of files per category in each snapshot.");
  if (rows.empty()) {
    out += "  <p class=\"fl-empty\"><em>(none)</em></p>\n";
  } else {
    out += "  <table>\n";
    out +=
        "    <thead><tr><th>Category</th><th class=\"fl-num\">Before</th><th class=\"fl-num\">After</th>"
        "<th class=\"fl-num\">\xCE\x94</th></tr></thead>\n";
    out += "    <tbody>\n";
    for (const CategoryDelta& row : rows) {
      out += "      <tr><td>";
      push_text(out, row.label);
      out += "</td>";
      push_num_cell(out, "", row.bytes_before);
      push_num_cell(out, "", row.bytes_after);
      out += "<td class=\"fl-num\">";
      // A category can grow as well as shrink, so the change is formatted from both amounts
      // instead of getting a fixed minus as in the list of shrunk paths.
      out += format_byte_change(row.bytes_before, row.bytes_after);
      out += "</td></tr>\n";
    }
    out += "    </tbody>\n  </table>\n";
  }
  out += "</section>\n";
}

// With no warnings nothing is written, not even a heading, whereas the list sections keep theirs
// and show "(none)".
void render_warnings(std::string& out, std::span<const std::string> warnings) {
  if (warnings.empty()) return;
  out += "<section class=\"fl-warnings\">\n  <strong>Before comparing these snapshots</strong>\n  <ul>\n";
  for (const std::string& warning : warnings) {
    out += "    <li>";
    push_text(out, warning);
    out += "</li>\n";
  }
  out += "  </ul>\n</section>\n";
}

// The three measured figures, then the lines that account for their difference.
void render_reconciliation(std::string& out, const Reconciliation& r) {
  // The subtitle is not escaped by `section_start`, which is why its apostrophe is already written
  // as an entity.
  section_start(out, "Reconciliation",
                "What left the scanned tree, what the recorded commits moved to the Trash and how the volume&#39;s "
                "free space changed, side by side; then where the difference went, as far as the snapshots "
                "recorded it.");
  out += "  <table>\n    <thead><tr><th>Figure</th><th class=\"fl-num\">Bytes</th></tr></thead>\n    <tbody>\n";
  for (const ReconciliationLine& line : reconciliation_lines(r)) {
    // The class changes only the look: accounting lines are indented and lose the bold heading
    // weight, so they read as details of the figures above them.
    out += line.accounting ? "      <tr class=\"fl-reconcile-accounting\"><th>" : "      <tr><th>";
    push_escaped(out, line.label);
    out += "</th><td class=\"fl-num\">";
    push_escaped(out, line.shown);
    out += "</td></tr>\n";
  }
  out += "    </tbody>\n  </table>\n</section>\n";
}

// Neither argument is escaped. That suits the fixed labels and formatted numbers passed today;
// free text would have to be escaped first.
void push_action(std::string& out, std::string_view label, std::string_view value) {
  out += "    <li><span class=\"fl-action-label\">";
  out += label;
  out += ":</span> <span class=\"fl-action-value\">";
  out += value;
  out += "</span></li>\n";
}

}  // namespace

// Works in one pass over the bytes, so the `&` of an entity just written is not escaped again:
// `a<b & c` becomes `a&lt;b &amp; c`. Bytes of multi-byte UTF-8 characters never equal these ASCII
// characters and pass through unchanged, as do invalid bytes, so repairing is up to the caller.
// `text` must not be a view into `out`, because appending can move the buffer.
void push_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
}

// Takes the header by value so that a caller can move it in. Members set by neither the header nor
// the assignments below keep the state ReportInput starts with, so a new figure in DiffReport
// reaches the page only if it is copied here too.
ReportInput report_input(const DiffReport& report, ReportHeader header) {
  ReportInput input;
  // The cast selects the ReportHeader base of `input`, so this assignment fills the inherited
  // fields alone.
  static_cast<ReportHeader&>(input) = std::move(header);
  input.top_removed = report.top_removed;
  input.top_shrunk = report.top_shrunk;
  input.top_unchanged = report.top_unchanged;
  input.total_bytes_before = report.total_bytes_before;
  input.total_bytes_after = report.total_bytes_after;
  input.reclaimed_bytes = report.reclaimed_bytes;
  input.added_bytes = report.added_bytes;
  input.files_before = report.files_before;
  input.files_after = report.files_after;
  input.dirs_before = report.dirs_before;
  input.dirs_after = report.dirs_after;
  input.files_removed = report.files_removed;
  input.files_added = report.files_added;
  input.dirs_removed = report.dirs_removed;
  input.dirs_added = report.dirs_added;
  return input;
}

// Reads `in` without changing it and returns the complete document. The reconciliation and the
// warnings vanish when there is nothing to show; the path and category lists stay, marked as
// empty.
std::string render_html(const ReportInput& in) {
  std::string out;
  // A starting size that saves early reallocations; longer reports simply grow the string.
  out.reserve(8192);

  // The charset has to stay ahead of the title and the style sheet: browsers look for it only near
  // the start of the document, and the page holds raw UTF-8 bytes.
  out += "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n";
  out += "<meta name=\"referrer\" content=\"no-referrer\">\n";
  // An empty field leaves out what would only frame it: the dash of the title, the company's
  // sentence of the footer.
  out += "<title>Ferrolune cleanup report";
  if (const std::string_view client = fl_base::trim_unicode_space(in.client_name); !client.empty()) {
    out += " \xE2\x80\x94 ";
    push_text(out, client);
  }
  out += "</title>\n<style>\n";
  // Appended raw on purpose: entities are not decoded inside `<style>`, so escaping would break
  // the quoted font names.
  out += STYLE_SHEET;
  out += "</style>\n</head>\n<body>\n";

  out += "<header class=\"fl-header\">\n";
  out += "  <div class=\"fl-title\">Ferrolune cleanup report</div>\n";
  out += "  <div class=\"fl-subtitle\">See what filled the drive. Prove what you fixed.</div>\n";
  out += "</header>\n";
  render_warnings(out, in.warnings);

  out += "<section class=\"fl-meta\">\n  <dl>\n";
  push_dl_row(out, "Client", in.client_name);
  push_dl_row(out, "Technician", in.technician_name);
  push_dl_row(out, "Company", in.company_name);
  push_dl_row(out, "Scan date", in.scan_date);
  push_dl_row(out, "Before", in.before_label);
  push_dl_row(out, "After", in.after_label);
  out += "  </dl>\n</section>\n";

  // Each headline gets its own box, in the order returned. The label goes out unescaped, so it has
  // to be valid HTML already.
  for (const Headline& headline : headlines(in.reclaimed_bytes, in.reconciliation)) {
    out += "<section class=\"fl-headline\">\n  <div class=\"fl-headline-value\">";
    out += format_bytes(headline.bytes);
    out += "</div>\n  <div class=\"fl-headline-label\">";
    out += headline.label;
    out += "</div>\n</section>\n";
  }

  out += "<section class=\"fl-summary\">\n  <h2>Before / after</h2>\n  <table>\n";
  out += "    <thead><tr><th></th><th>Before</th><th>After</th><th>\xCE\x94</th></tr></thead>\n";
  out += "    <tbody>\n";
  // The totals choose the sign, while the amount comes from the report's own fields. 500 before
  // and 300 after show `reclaimed_bytes` behind a minus; equal totals take the other branch and
  // show `added_bytes` behind a plus. A change in what either field means changes this row too.
  const std::string bytes_difference = in.total_bytes_after < in.total_bytes_before
                                           ? "-" + format_bytes(in.reclaimed_bytes)
                                           : "+" + format_bytes(in.added_bytes);
  // The parameters are string views onto temporary strings, which live until the call ends;
  // `push_summary_row` copies their text into `out` and must not keep the views.
  push_summary_row(out, "Total bytes", format_bytes(in.total_bytes_before), format_bytes(in.total_bytes_after),
                   bytes_difference);
  push_summary_row(out, "Files", std::to_string(in.files_before), std::to_string(in.files_after),
                   signed_count_difference(in.files_before, in.files_after));
  push_summary_row(out, "Directories", std::to_string(in.dirs_before), std::to_string(in.dirs_after),
                   signed_count_difference(in.dirs_before, in.dirs_after));
  out += "    </tbody>\n  </table>\n</section>\n";

  out += "<section class=\"fl-actions\">\n  <h2>Actions</h2>\n  <ul class=\"fl-action-list\">\n";
  push_action(out, "Files removed", std::to_string(in.files_removed));
  push_action(out, "Files added", std::to_string(in.files_added));
  push_action(out, "Directories removed", std::to_string(in.dirs_removed));
  push_action(out, "Directories added", std::to_string(in.dirs_added));
  push_action(out, "Reclaimed bytes", format_bytes(in.reclaimed_bytes));
  push_action(out, "Added bytes", format_bytes(in.added_bytes));
  out += "  </ul>\n</section>\n";

  render_path_section(out, "Top removed paths", "The largest paths that no longer exist in the after-snapshot.",
                      std::span<const PathEntry>(in.top_removed));
  render_path_section(out, "Top shrunk paths", "Paths present in both snapshots whose size decreased.",
                      std::span<const ShrunkEntry>(in.top_shrunk));
  render_path_section(out, "Top space hogs still present",
                      "Largest paths that survived both snapshots at the same size \xE2\x80\x94 possible "
                      "follow-up targets.",
                      std::span<const PathEntry>(in.top_unchanged));
  render_category_section(out, in.category_deltas);
  // The value is dereferenced only behind this check; without a reconciliation the whole section
  // is left out, heading included.
  if (in.reconciliation) render_reconciliation(out, *in.reconciliation);

  out += "<section class=\"fl-notes\">\n  <h2>Technician notes</h2>\n  <div class=\"fl-notes-body\">";
  // Trimming only decides whether the notes are blank. Notes with content are written from the
  // untrimmed text, so leading and trailing line breaks are kept.
  if (fl_base::trim_unicode_space(in.technician_notes).empty()) {
    out += NONE;
  } else {
    // Escaping comes first, into a separate string, and line feeds become `<br>` afterwards; the
    // other way round the new tags would be escaped as well. `a<b`, a line feed and `c` come out
    // as `a&lt;b<br>c`.
    std::string escaped;
    push_text(escaped, in.technician_notes);
    for (char c : escaped) {
      if (c == '\n') {
        out += "<br>";
      } else {
        out += c;
      }
    }
  }
  out += "</div>\n</section>\n";

  out += "<footer class=\"fl-footer\">\n  Generated by Ferrolune";
  // The leading space belongs to this branch and the full stop to the text after it, so both forms
  // read well: "Generated by Ferrolune for Acme." with a company, "Generated by Ferrolune."
  // without one.
  if (const std::string_view company = fl_base::trim_unicode_space(in.company_name); !company.empty()) {
    out += " for ";
    push_text(out, company);
  }
  out += ". Report is local / offline \xE2\x80\x94 no data leaves this machine.\n";
  out += "</footer>\n</body>\n</html>\n";
  return out;
}

}  // namespace fl_core
