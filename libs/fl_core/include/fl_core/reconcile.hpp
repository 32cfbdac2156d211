// Reconciling a comparison with what the snapshots' provenance recorded: were the two scans of the
// same place, and where did a change in the volume's free space go.
//
//   const auto trash = fl_core::trash_below_root(before_tree, after_tree, before_read, after_read);
//   const auto flow = fl_core::tree_flow(before_tree, after_tree, trash);
//   const auto lines = fl_core::reconcile(diff_report, flow, before_read.provenance, after_read.provenance);
//   if (!lines.free_space_change) ...  // "not recorded": nothing is guessed
//
// Read from top to bottom, the lines tell what left, where it went, what the drive got back and
// what is unexplained. Three figures are measured independently of each other:
//   (a) left_tree: bytes that left the scanned tree. Every path's own size (a folder's own size,
//       not its contents) is compared by path: what a removed path held, and what a shrunk one
//       lost, summed. A Trash folder inside the root (the home Trash when the root is ~, a
//       volume's .Trash-$UID when the root is its top; see trash_below_root) is measured as one
//       total instead: what it gained came from what left the rest of the tree (up to that
//       amount) and did not leave; what it lost was emptied and did. Known for any two trees.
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
//   emptied_trash_in_root, into_trash_in_root: what left the tree by emptying a Trash inside the
//       root (part of (a)), and what moved into one from elsewhere in the tree, still there, not
//       yet freed (part of neither (a) nor new_or_grown). Unset when no Trash lies inside the root.
//   still_in_trash: the sum of still_in_trash_bytes over the commits of (b), as measured when the
//       snapshots were written (the after file's measurement wins for a commit in both); not
//       recorded when any of those commits lacks it. Moved there, not yet freed.
//   shared_links: the sum of shared_link_bytes over the commits of (b): bytes of files that had
//       other hard links, which leave the tree but free nothing.
//   new_or_grown: bytes that came into the tree: new paths' sizes and growth of others, summed the
//       same way as (a), and what a Trash inside the root gained beyond what left the rest. So
//       left_tree - new_or_grown is the tree's net shrinkage, exactly total_bytes_before -
//       total_bytes_after.
//   outside_root_change: (c) - (total_bytes_before - total_bytes_after), when (c) is known and both
//       files record the same root: the change in free space the scanned tree does not explain.
//       It includes the Trash when the Trash lies outside the root, so items still in the Trash
//       show here as a negative amount.
// Sizes in the trees are allocated blocks, as is free space, so the figures are comparable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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
  // Set when either tree holds a Trash folder inside the root (see Reconciliation).
  std::optional<std::uint64_t> into_trash, emptied_trash;
  // Hard-linked files with a link in a Trash inside the root and another outside it, after: set
  // when there is such a Trash and the after tree's links are recorded.
  std::optional<std::uint64_t> shared_in_trash;
};

// One tree as the flow reads it: its nodes and, when recorded, its hard-linked files.
struct FlowTree {
  const Tree& tree;
  const std::vector<LinkedFile>* links = nullptr;  // null: not recorded
};

// Own sizes compared by path key (the roots with each other), the folders `trash_folders` (name
// lists below the root) as totals; sums saturate. Empty trees give 0. The links of one file (one
// (device, inode) in `links`) count as one entry of the file's size, present while any link is:
// so a file that keeps a link is neither gone nor new, whichever link the tree counted. A file
// whose every link lies in the Trash counts towards the Trash.
[[nodiscard]] TreeFlow tree_flow(FlowTree before, FlowTree after,
                                 std::span<const std::vector<std::string>> trash_folders = {});
// The same with the trees' paths already matched (match_paths of the same two trees).
[[nodiscard]] TreeFlow tree_flow(FlowTree before, FlowTree after,
                                 std::span<const std::vector<std::string>> trash_folders, const PathMatch& match);

// The Trash folders that lie inside the scanned root, as name lists below it: each side's recorded
// trash_folders (for a file that records none, this system's for its root, see trash_folders_for)
// that are below either side's root (the provenance's resolved root, else the tree's root name).
[[nodiscard]] std::vector<std::vector<std::string>> trash_below_root(const Tree& before, const Tree& after,
                                                                     const ProvenanceRead& before_read,
                                                                     const ProvenanceRead& after_read);

struct Reconciliation {
  std::uint64_t left_tree = 0;
  std::optional<std::uint64_t> moved_to_trash;
  std::optional<std::size_t> commits_counted;  // how many commits (b) sums; with moved_to_trash
  std::optional<std::int64_t> free_space_change;
  std::optional<std::uint64_t> into_trash_in_root;
  std::optional<std::uint64_t> emptied_trash_in_root;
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
  // The provenance's linked files with the ids of the trees above, for a tree that was copied.
  std::optional<std::vector<LinkedFile>> before_links, after_links;
};
[[nodiscard]] LikeForLike like_for_like(const Tree& before, const Tree& after, const ProvenanceRead& before_read,
                                        const ProvenanceRead& after_read);

// The headline of a report: what a reader most wants to know first.
struct Headline {
  std::uint64_t bytes;
  std::string_view label;  // "reclaimed", or "moved to the Trash — empty the Trash to free it"
};
// Bytes that went into a Trash inside the root lead, as moved but not yet freed; otherwise (and
// once a later scan shows that Trash emptied) the bytes reclaimed lead.
[[nodiscard]] std::vector<Headline> headlines(std::uint64_t reclaimed_bytes, const std::optional<Reconciliation>& r);

// Two loaded scans compared as a report shows them: like for like (see like_for_like), the
// comparison of those trees, the warnings and the reconciliation.
struct ScanComparison {
  LikeForLike same;
  DiffReport report;
  std::vector<std::string> warnings;
  Reconciliation reconciliation;
};
[[nodiscard]] ScanComparison compare_scans(const Tree& before, const Tree& after, const ProvenanceRead& before_read,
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

// The lines in reading order: (a) what left (and of it, what was emptied from a Trash inside the
// root), (b) what the commits moved to the Trash, what moved into a Trash inside the root, what is
// still in the Trash, shared hard links, what came in (new or grown), (c) what the drive got back,
// and what is unexplained (outside the root). The Trash-inside-the-root lines appear only when one
// lies there. Changes in free space carry a sign; the others are amounts.
[[nodiscard]] std::vector<ReconciliationLine> reconciliation_lines(const Reconciliation& r);

}  // namespace fl_core
