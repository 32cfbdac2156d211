// The apparent sizes of a tree's nodes: a file's length (the holes of a sparse file included) and,
// for a folder, the lengths of everything below it, as `du --apparent-size` counts them; like the
// sizes on disk, a folder counts nothing of its own and a hard-linked file counts at its first
// link only. Rolled up once when a scanned tree is installed; a tree no scan made here (the mock
// tree, a scan rebuilt from the history catalogue) has none.
//
//   fl_ipc::ApparentSizes sizes = fl_ipc::roll_up_apparent_sizes(tree, std::move(result.apparent_sizes));
//   std::optional<std::uint64_t> bytes = fl_ipc::apparent_size(&sizes, tree, id);   // nothing when unknown
//
// Every reader goes through apparent_size. Memory: each node's own length in 2 to 3 bytes
// (fl_core::NodeLengths), and 12 bytes a folder for its total.
#pragma once

#include <cstdint>
#include <optional>

#include "fl_core/arena.hpp"
#include "fl_core/node_lengths.hpp"
#include "fl_core/pod_array.hpp"

namespace fl_ipc {

struct ApparentSizes {
  fl_core::NodeLengths own;  // by node id; empty for a tree without apparent sizes
  // Every node that is another's parent, or a folder, in increasing id order, and its total.
  fl_core::PodArray<fl_core::NodeId> folders;
  fl_core::PodArray<std::uint64_t> folder_totals;

  [[nodiscard]] std::size_t memory_bytes() const noexcept {
    return own.memory_bytes() + folders.bytes_reserved() + folder_totals.bytes_reserved();
  }
};

// The sizes of a scanned tree from each node's own length, one per node in node order (as the
// scanner records them); each folder gets the total of its subtree, saturating. One pass from the
// highest id down, as a tree's sizes on disk are rolled up. A list that does not have one length
// per node gives no sizes.
[[nodiscard]] ApparentSizes roll_up_apparent_sizes(const fl_core::Tree& tree, fl_core::NodeLengths own);

// True when `sizes` holds an apparent size for every node of `tree`.
[[nodiscard]] bool has_apparent_sizes(const ApparentSizes* sizes, const fl_core::Tree& tree) noexcept;

// The apparent size of `id` (its subtree's for a folder); nothing when `sizes` is null or does not
// describe `tree`, or `id` is not a node.
[[nodiscard]] std::optional<std::uint64_t> apparent_size(const ApparentSizes* sizes, const fl_core::Tree& tree,
                                                         fl_core::NodeId id) noexcept;

}  // namespace fl_ipc
