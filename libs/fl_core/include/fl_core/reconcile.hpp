// Reconciling a comparison with what the snapshots' provenance recorded: were the two scans of the
// same place, and where did a change in the volume's free space go.
//
//   const auto flow = fl_core::tree_flow(before_tree, after_tree);
//   const auto lines = fl_core::reconcile(diff_report, flow, before_read.provenance, after_read.provenance);
//   if (!lines.free_space_change) ...  // "not recorded": nothing is guessed
//
// Three figures are measured independently of each other:
//   (a) left_tree: bytes that left the scanned tree. Every path's own size (a folder's own size,
//       not its contents) is compared by path: what a removed path held, and what a shrunk one
//       lost, summed. Known for any two trees.
//   (b) moved_to_trash: bytes the recorded basket commits moved to the Trash between the two scans,
//       that is with a commit time t where before.started <= t <= after.started (a commit in the
//       same millisecond as a scan's start came before it: a scan starts after a click). The commits are
//       the union of both files' lists (a commit recorded in both counts once, see same_commit).
//       Not recorded when either start time is missing or neither file records its commits.
//   (c) free_space_change: after.space_at_start.free - before.space_at_end.free (positive when
//       there is more free space after), only when both files record the same device and nothing
//       else they both record of the volume differs (UUID, f_fsid, type, total size, mount source);
//       files that record only the device number (older ones) are taken at their word, and the
//       line says so.
// Then the difference is accounted for as far as the records allow:
//   still_in_trash: the sum of still_in_trash_bytes over the commits of (b), as measured when the
//       snapshots were written (the after file's measurement wins for a commit in both); not
//       recorded when any of those commits lacks it. Moved there, not yet freed.
//   new_or_grown: bytes that came into the tree: new paths' sizes and growth of others, summed
//       the same way as (a). So left_tree - new_or_grown is the tree's net shrinkage, exactly
//       total_bytes_before - total_bytes_after.
//   outside_root_change: (c) - (total_bytes_before - total_bytes_after), when (c) is known and both
//       files record the same root: the change in free space the scanned tree does not explain.
//       It includes the Trash when the Trash lies outside the root, so items still in the Trash
//       show here as a negative amount.
//   shared_links: the sum of shared_link_bytes over the commits of (b): bytes of files that had
//       other hard links, which leave the tree but free nothing.
// Sizes in the trees are allocated blocks, as is free space, so the figures are comparable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fl_core/arena.hpp"
#include "fl_core/diff.hpp"
#include "fl_core/exclude.hpp"
#include "fl_core/provenance.hpp"

namespace fl_core {

struct TreeFlow {
  std::uint64_t bytes_left = 0;   // (a)
  std::uint64_t bytes_grown = 0;  // new_or_grown
};

// Own sizes compared by path key (the roots with each other); sums saturate. Empty trees give 0.
[[nodiscard]] TreeFlow tree_flow(const Tree& before, const Tree& after);

struct Reconciliation {
  std::uint64_t left_tree = 0;
  std::optional<std::uint64_t> moved_to_trash;
  std::optional<std::size_t> commits_counted;  // how many commits (b) sums; with moved_to_trash
  std::optional<std::int64_t> free_space_change;
  std::optional<std::uint64_t> still_in_trash;
  std::uint64_t new_or_grown = 0;
  std::optional<std::int64_t> outside_root_change;
  std::optional<std::uint64_t> shared_links;
  // Both files record more of the volume than its device number (see free_space_change).
  bool volume_identity_recorded = false;
};

[[nodiscard]] Reconciliation reconcile(const DiffReport& report, const TreeFlow& flow,
                                       const std::optional<Provenance>& before, const std::optional<Provenance>& after);

// What makes the two scans hard to compare, one sentence each, in this order: provenance that
// could not be read (each read's warnings), a side without provenance, a different root, different
// volumes (each differing field named), a different host, different exclude patterns, one scan
// crossing file systems and the other not, a scan stopped early or cut at its node limit. Empty
// when nothing is amiss.
[[nodiscard]] std::vector<std::string> comparison_warnings(const ProvenanceRead& before, const ProvenanceRead& after);

// The two trees as if both scans had left out every exclude pattern either one recorded, so that
// nothing counts as new or gone merely because the other scan left it out. A tree is set only when
// the patterns leave something of it out; the callers compare `before.value_or(...)`.
struct LikeForLike {
  std::optional<Tree> before, after;
  std::uint64_t left_out_before = 0, left_out_after = 0;  // nodes dropped from each
  std::vector<std::string> patterns;                      // both sides' patterns, each once
};
[[nodiscard]] LikeForLike like_for_like(const Tree& before, const Tree& after, const ProvenanceRead& before_read,
                                        const ProvenanceRead& after_read);

// The text shown for a line that has no figure.
inline constexpr std::string_view NOT_RECORDED = "not recorded";

// One line as the report and the command line show it.
struct ReconciliationLine {
  std::string_view key;    // the JSON key of its figure: "left_tree", "moved_to_trash", …
  std::string_view label;  // "Left the scanned tree"
  std::string shown;       // "6.50 GB", "+1.20 GB", or NOT_RECORDED
  bool accounting;         // false for the three measured figures, true for the lines that follow
};

// The seven lines in order: (a), (b), (c), then still in the Trash, new or grown, outside the
// root, shared hard links. Changes in free space carry a sign; the others are amounts.
[[nodiscard]] std::vector<ReconciliationLine> reconciliation_lines(const Reconciliation& r);

}  // namespace fl_core
