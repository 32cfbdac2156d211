/*
 * Turns directory trees into the summaries, JSON and HTML report that the two comparison slots
 * need. A tree enters either through a snapshot file or from memory on its way to one, and both
 * routes build their summary with the same one-pass count before attaching provenance. Report
 * rendering takes two loaded snapshots, compares them, and gathers headline figures, warnings and
 * reconciliation into one response. The JSON writers then emit a fixed set of keys, using null for
 * whatever is absent. No state is kept between calls: slots, trees and writers belong to the
 * caller.
 */
#include "core/snapshot_slots.hpp"

#include <cstdio>
#include <type_traits>
#include <utility>

#include "fl_base/ascii.hpp"
#include "fl_base/utf8.hpp"
#include "fl_core/diff.hpp"
#include "fl_core/report.hpp"
#include "fl_core/snapshot.hpp"
#include "fl_ipc/queries.hpp"

namespace ferrolune_app {

// Node 0 is taken as the root, so its name and subtree size describe the whole tree. Provenance
// stays unset here, because a tree alone does not carry it; callers fill it in afterwards.
SnapshotMeta snapshot_meta_from_tree(std::string source, const fl_core::Tree& tree) {
  SnapshotMeta meta;
  meta.source = std::move(source);
  const std::size_t count = tree.node_count();
  // Saturates instead of wrapping: 4294967296 nodes are reported as 4294967295, where a bare cast
  // would give 0.
  meta.node_count = count > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(count);
  // An empty tree has no node 0 to ask for a name or size, so the path stays empty and the figures
  // zero.
  if (count == 0) return meta;
  meta.root_path = std::string(tree.name(0));
  meta.root_bytes = tree.subtree_bytes(0);
  for (std::size_t i = 0; i < count; ++i) {
    switch (tree.kind(static_cast<fl_core::NodeId>(i))) {
      case fl_core::NodeKind::File: ++meta.files; break;
      case fl_core::NodeKind::Dir: ++meta.dirs; break;
      case fl_core::NodeKind::Symlink: ++meta.symlinks; break;
      // Counted in node_count alone, so files + dirs + symlinks can be less than node_count.
      case fl_core::NodeKind::Other: break;
    }
  }
  return meta;
}

// Trimming comes before folding, so " AFTER " becomes "after" and matches. The error quotes this
// folded text, not the caller's original: " Foo " is reported as "foo".
tl::expected<SlotKind, std::string> parse_slot_kind(std::string_view text) {
  const std::string folded = fl_base::ascii_lowered(fl_base::trim_unicode_space(text));
  if (folded == "before") return SlotKind::Before;
  if (folded == "after") return SlotKind::After;
  std::string message = "unknown snapshot slot: \"";
  for (const char c : folded) {
    // Plain char may be signed; without the cast, UTF-8 bytes from 0x80 up could compare as below
    // 0x20 and be escaped. As it is, they pass through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': message += "\\\""; break;
      case '\\': message += "\\\\"; break;
      case '\n': message += "\\n"; break;
      case '\r': message += "\\r"; break;
      case '\t': message += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", byte);
          message += escaped;
        } else {
          message += c;
        }
    }
  }
  message += '"';
  return tl::unexpected(std::move(message));
}

// Returns a reference into `slots`, so assigning to or resetting the result changes the slot
// itself; it must not outlive `slots`.
std::optional<LoadedSnapshot>& slot_of(SnapshotSlots& slots, SlotKind kind) {
  return kind == SlotKind::Before ? slots.before : slots.after;
}

tl::expected<LoadedSnapshot, std::string> load_from_path(const std::string& path) {
  auto tree = fl_core::load_snapshot(path);
  if (!tree) return tl::unexpected(fl_core::snapshot_error_message(tree.error()));
  SnapshotMeta meta = snapshot_meta_from_tree(fl_base::lossy_utf8(path), *tree);
  // Provenance that cannot be read does not fail the load: the result is stored whole beside the
  // tree, and the summary gets its own copy of the facts.
  fl_core::ProvenanceRead provenance = fl_core::read_provenance(path);
  meta.provenance = provenance.provenance;
  // The tree is moved only now, since the summary above had to be counted from it first.
  return LoadedSnapshot{std::move(*tree), std::move(meta), std::move(provenance)};
}

tl::expected<SnapshotMeta, std::string> save_tree(const fl_core::Tree& tree, const std::string& path,
                                                  const fl_core::Provenance& facts) {
  if (auto saved = fl_core::save_snapshot(tree, path, &facts); !saved) {
    return tl::unexpected(fl_core::snapshot_error_message(saved.error()));
  }
  // Summarised from the tree in memory, not by reading the file back, and only once the save has
  // succeeded.
  SnapshotMeta meta = snapshot_meta_from_tree(fl_base::lossy_utf8(path), tree);
  meta.provenance = facts;
  return meta;
}

namespace {

// A figure of the reconciliation: the number, or null when it was not recorded.
template <typename T>
void write_figure(fl_ipc::JsonWriter& w, std::string_view key, const std::optional<T>& value) {
  // The key is written before the value is tested, so an unrecorded figure still appears, as null.
  w.key(key);
  if (!value) {
    w.null();
  } else if constexpr (std::is_signed_v<T>) {
    w.sint(*value);
  } else {
    w.uint(*value);
  }
}

// What the Snapshots panel shows of a slot's provenance: where, when and how complete.
void write_provenance_summary(fl_ipc::JsonWriter& w, const fl_core::Provenance& p) {
  w.begin_object();
  w.key("root");
  if (p.root_path)
    w.string(fl_base::lossy_utf8(*p.root_path));
  else
    w.null();
  w.key("device");
  if (p.device)
    w.string(fl_core::device_text(*p.device));
  else
    w.null();
  w.key("file_system");
  w.string(p.file_system);
  w.key("host");
  w.string(fl_base::lossy_utf8(p.host));
  write_figure(w, "started_unix_ms", p.started_unix_ms);
  write_figure(w, "elapsed_ms", p.elapsed_ms);
  // Three states: true, false, or null when the scan's provenance does not say.
  w.key("canceled");
  if (p.canceled)
    w.boolean(*p.canceled);
  else
    w.null();
  w.key("limited");
  if (p.limited)
    w.boolean(*p.limited);
  else
    w.null();
  // Just the number of commits is sent; 0 means an empty list was recorded, null that none was.
  w.key("commits");
  if (p.commits)
    w.uint(p.commits->size());
  else
    w.null();
  w.end_object();
}

}  // namespace

void write_json(fl_ipc::JsonWriter& w, const SnapshotMeta& m) {
  w.begin_object();
  w.key("source");
  w.string(m.source);
  w.key("root_path");
  w.string(m.root_path);
  w.key("root_bytes");
  w.uint(m.root_bytes);
  w.key("node_count");
  w.uint(m.node_count);
  w.key("files");
  w.uint(m.files);
  w.key("dirs");
  w.uint(m.dirs);
  w.key("symlinks");
  w.uint(m.symlinks);
  w.key("provenance");
  if (m.provenance)
    write_provenance_summary(w, *m.provenance);
  else
    w.null();
  w.end_object();
}

// Both keys are present even when a slot is empty. A filled slot contributes its summary alone,
// never its tree.
void write_json(fl_ipc::JsonWriter& w, const SnapshotSlots& slots) {
  w.begin_object();
  w.key("before");
  if (slots.before)
    write_json(w, slots.before->meta);
  else
    w.null();
  w.key("after");
  if (slots.after)
    write_json(w, slots.after->meta);
  else
    w.null();
  w.end_object();
}

void write_json(fl_ipc::JsonWriter& w, const DiffReportResponse& r) {
  w.begin_object();
  w.key("html");
  w.string(r.html);
  w.key("total_bytes_before");
  w.uint(r.total_bytes_before);
  w.key("total_bytes_after");
  w.uint(r.total_bytes_after);
  w.key("reclaimed_bytes");
  w.uint(r.reclaimed_bytes);
  w.key("added_bytes");
  w.uint(r.added_bytes);
  w.key("files_removed");
  w.uint(r.files_removed);
  w.key("files_added");
  w.uint(r.files_added);
  w.key("dirs_removed");
  w.uint(r.dirs_removed);
  w.key("dirs_added");
  w.uint(r.dirs_added);
  w.key("top_removed_count");
  w.uint(r.top_removed_count);
  w.key("top_shrunk_count");
  w.uint(r.top_shrunk_count);
  w.key("top_unchanged_count");
  w.uint(r.top_unchanged_count);
  w.key("warnings");
  w.begin_array();
  for (const std::string& warning : r.warnings) w.string(warning);
  w.end_array();
  // Figures written with a plain uint are always known; those going through write_figure may be
  // null, which readers must not treat as zero.
  const fl_core::Reconciliation& c = r.reconciliation;
  w.key("reconciliation");
  w.begin_object();
  w.key("left_tree");
  w.uint(c.left_tree);
  write_figure(w, "moved_to_trash", c.moved_to_trash);
  write_figure(w, "commits_counted", c.commits_counted);
  write_figure(w, "free_space_change", c.free_space_change);
  write_figure(w, "into_trash_in_root", c.into_trash_in_root);
  write_figure(w, "emptied_trash_in_root", c.emptied_trash_in_root);
  write_figure(w, "still_in_trash", c.still_in_trash);
  w.key("new_or_grown");
  w.uint(c.new_or_grown);
  write_figure(w, "outside_root_change", c.outside_root_change);
  write_figure(w, "shared_links", c.shared_links);
  w.end_object();
  w.end_object();
}

}  // namespace ferrolune_app

namespace ferrolune_app {

fl_ipc::IpcResult<DiffReportResponse> render_report(const LoadedSnapshot& before, const LoadedSnapshot& after,
                                                    fl_core::ReportHeader header, fl_ipc::Platform platform) {
  // What either scan's patterns left out is left out of both.
  fl_core::ScanComparison compared =
      fl_core::compare_scans(before.tree, after.tree, before.provenance, after.provenance);
  // Uses the reduced tree where the comparison made one, otherwise the loaded original. These
  // references may point into `compared`, which therefore has to stay alive until the category
  // rows are done.
  const fl_core::Tree& before_tree = compared.same.before ? *compared.same.before : before.tree;
  const fl_core::Tree& after_tree = compared.same.after ? *compared.same.after : after.tree;
  // Run on the same pair of trees, so entries excluded from the comparison do not turn up in the
  // category rows. A failure here ends the call before any HTML is rendered.
  auto categories = fl_ipc::category_deltas(before_tree, after_tree, platform);
  if (!categories) return tl::unexpected(std::move(categories.error()));
  const fl_core::DiffReport& diff = compared.report;
  fl_core::ReportInput input = fl_core::report_input(diff, std::move(header));
  input.category_deltas = std::move(*categories);
  input.warnings = std::move(compared.warnings);
  input.reconciliation = compared.reconciliation;
  DiffReportResponse response;
  // Copied from `input`, because the warnings were moved out of `compared` above; `input` still
  // needs its own for rendering.
  response.warnings = input.warnings;
  response.reconciliation = *input.reconciliation;
  response.html = fl_core::render_html(input);
  response.total_bytes_before = diff.total_bytes_before;
  response.total_bytes_after = diff.total_bytes_after;
  response.reclaimed_bytes = diff.reclaimed_bytes;
  response.added_bytes = diff.added_bytes;
  response.files_removed = diff.files_removed;
  response.files_added = diff.files_added;
  response.dirs_removed = diff.dirs_removed;
  response.dirs_added = diff.dirs_added;
  response.top_removed_count = static_cast<std::uint32_t>(diff.top_removed.size());
  response.top_shrunk_count = static_cast<std::uint32_t>(diff.top_shrunk.size());
  response.top_unchanged_count = static_cast<std::uint32_t>(diff.top_unchanged.size());
  return response;
}

}  // namespace ferrolune_app
