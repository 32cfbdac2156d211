// The two comparison slots, "before" and "after", and the snapshot and report operations on them.
//
//   auto slot = parse_slot_kind(" AFTER ");           // SlotKind::After
//   auto loaded = load_from_path("/tmp/before.fls");  // tree + its summary, or the snapshot message
//
// A slot keeps its own copy of a tree, independent of later scans. Failed operations leave the
// slots as they were.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "fl_core/arena.hpp"
#include "fl_core/provenance.hpp"
#include "fl_core/reconcile.hpp"
#include "fl_core/report.hpp"
#include "fl_ipc/error.hpp"
#include "fl_ipc/json_writer.hpp"
#include "fl_ipc/platform.hpp"

namespace ferrolune_app {

enum class SlotKind { Before, After };

struct SnapshotMeta {
  std::string source;     // UTF-8: the trimmed file path or "(current tree)"
  std::string root_path;  // raw bytes of the root's name
  std::uint64_t root_bytes = 0;
  std::uint32_t node_count = 0;
  std::uint64_t files = 0;
  std::uint64_t dirs = 0;
  std::uint64_t symlinks = 0;
  // Where the tree's scan ran, when it is known: the file's provenance, or the current scan's.
  std::optional<fl_core::Provenance> provenance;
};

struct LoadedSnapshot {
  fl_core::Tree tree;
  SnapshotMeta meta;
  fl_core::ProvenanceRead provenance;  // also why a file's provenance could not be read
};

struct SnapshotSlots {
  std::optional<LoadedSnapshot> before;
  std::optional<LoadedSnapshot> after;
};

struct DiffReportResponse {
  std::string html;
  std::uint64_t total_bytes_before = 0;
  std::uint64_t total_bytes_after = 0;
  std::uint64_t reclaimed_bytes = 0;
  std::uint64_t added_bytes = 0;
  std::uint64_t files_removed = 0;
  std::uint64_t files_added = 0;
  std::uint64_t dirs_removed = 0;
  std::uint64_t dirs_added = 0;
  std::uint32_t top_removed_count = 0;
  std::uint32_t top_shrunk_count = 0;
  std::uint32_t top_unchanged_count = 0;
  std::vector<std::string> warnings;  // see fl_core::comparison_warnings
  fl_core::Reconciliation reconciliation;
};

inline constexpr std::string_view CURRENT_TREE_SOURCE = "(current tree)";

// The summary of `tree` in one pass; `source` as given.
[[nodiscard]] SnapshotMeta snapshot_meta_from_tree(std::string source, const fl_core::Tree& tree);

// "before" / "after" after trimming white space and folding ASCII case; otherwise
// `unknown snapshot slot: "<text>"` with quotes, backslashes and control characters escaped.
[[nodiscard]] tl::expected<SlotKind, std::string> parse_slot_kind(std::string_view text);

// The slot's content, or nothing.
[[nodiscard]] std::optional<LoadedSnapshot>& slot_of(SnapshotSlots& slots, SlotKind kind);

// Loads a snapshot file and its provenance; the message is the snapshot error's text.
[[nodiscard]] tl::expected<LoadedSnapshot, std::string> load_from_path(const std::string& path);

// Saves `tree` as a snapshot file with `facts` after its body, and summarises it with the path as
// source.
[[nodiscard]] tl::expected<SnapshotMeta, std::string> save_tree(const fl_core::Tree& tree, const std::string& path,
                                                                const fl_core::Provenance& facts);

// Compares the two trees and renders the HTML report under `header` with the headline numbers,
// the warnings and the reconciliation with the snapshots' provenance; its category rows follow
// `platform`'s rules. Errors: those of fl_ipc::category_deltas.
[[nodiscard]] fl_ipc::IpcResult<DiffReportResponse> render_report(const LoadedSnapshot& before,
                                                                  const LoadedSnapshot& after,
                                                                  fl_core::ReportHeader header,
                                                                  fl_ipc::Platform platform);

void write_json(fl_ipc::JsonWriter& w, const SnapshotMeta& meta);
void write_json(fl_ipc::JsonWriter& w, const SnapshotSlots& slots);
void write_json(fl_ipc::JsonWriter& w, const DiffReportResponse& response);

}  // namespace ferrolune_app
