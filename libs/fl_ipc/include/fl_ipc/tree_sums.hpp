// Per-folder figures of a tree, computed in one pass when the tree is installed, so that the
// browsing queries, the category totals and the cleanup report read them instead of walking
// whole subtrees on every request.
//
//   std::optional<fl_ipc::TreeSums> sums = fl_ipc::TreeSums::build(tree, fl_ipc::Platform::Linux);
//   auto page = fl_ipc::children_response(tree, 0, 0, 100, platform, {}, {}, sums ? &*sums : nullptr);
//
// Every figure is the one the subtree walk it replaces would find, byte for byte. What depends on
// the context a folder is seen in (the nearest folder rule above it, known only to the query) is
// kept apart as "unmatched" bytes and resolved when asked. The sums describe one tree, one platform
// and the environment (HOME and the base-directory variables, which decide the Trash and the
// cleanup places) as they were when built; `describes` tells whether they still do, and the queries
// walk as before when they do not. Trees that every walk does not read alike (a structure that
// check_structure rejects, or a file, link or other entry with children) get no sums.
//
// Only folders holding at least SUMS_MIN_NODES_BELOW nodes (and the root) have sums: a query
// walks a smaller folder instead, at a cost no larger than that. On a scanned tree about one
// folder in eight is kept.
//
// Memory: 172 bytes per kept folder, plus 64 bytes per kept folder holding a Trash folder, plus
// the cleanup candidates and the 200 largest entries.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fl_core/arena.hpp"
#include "fl_ipc/categories.hpp"
#include "fl_ipc/cleanup.hpp"
#include "fl_ipc/platform.hpp"

namespace fl_ipc {

// Folders with fewer nodes below them than this are walked when asked about.
inline constexpr std::uint64_t SUMS_MIN_NODES_BELOW = 64;

// Files per category and the count of them, in enumeration order.
using CategoryCounts = std::array<std::uint32_t, CATEGORY_COUNT>;

// The files at or below a folder, by the category each gets. `unmatched` ones have neither an
// extension in the tables nor a folder rule between them and the folder (the folder's own rule
// included): they take the category of the context the folder is seen in.
struct FileSums {
  CategoryWeights bytes{};
  std::uint64_t unmatched_bytes = 0;
  CategoryCounts counts{};
  std::uint32_t unmatched_count = 0;
};

struct FolderSums {
  // category_weights_for_node of the folder with the unmatched bytes (entries without an
  // extension rule, in folders without a rule of their own) kept apart.
  CategoryWeights weights{};
  std::uint64_t unmatched_weight = 0;
  FileSums files;
  std::uint32_t folders_below = 0;
  fl_core::NodeId heavy_child = fl_core::NO_NODE;  // heavy_child_of the folder
};

// The bytes of files inside Trash folders below a folder (not counting the folder itself being
// one), by category, unmatched bytes apart as in FileSums.
struct TrashSums {
  CategoryWeights bytes{};
  std::uint64_t unmatched_bytes = 0;
};

class TreeSums {
 public:
  // The sums of `tree` for `platform`, kept for the root and the folders holding at least
  // `min_nodes_below` nodes; nothing for a tree the walks do not all read alike.
  [[nodiscard]] static std::optional<TreeSums> build(const fl_core::Tree& tree, Platform platform,
                                                     std::uint64_t min_nodes_below = SUMS_MIN_NODES_BELOW);

  // True while these sums still describe `tree` on `platform` in the current environment: the
  // same platform, environment, node count, root size and the same arrays (a tree installed in
  // place of the one they were built for has others).
  [[nodiscard]] bool describes(const fl_core::Tree& tree, Platform platform) const;

  // The sums of the folder `id`; null for any other id, and for a folder with fewer than
  // SUMS_MIN_NODES_BELOW nodes below it.
  [[nodiscard]] const FolderSums* folder(fl_core::NodeId id) const noexcept;

  // The Trash files below the folder `id`, which has sums; all zero when there are none.
  [[nodiscard]] TrashSums trash_below(fl_core::NodeId id) const noexcept;

  // The largest non-empty entries below the root, as many as largest_items_response can ask for,
  // by item size descending, equal sizes by id ascending.
  [[nodiscard]] std::span<const std::pair<std::uint64_t, fl_core::NodeId>> largest_below_root() const noexcept {
    return largest_below_root_;
  }

  // The cleanup items the report's walk finds at any time: every group as now, and every large
  // file that is old enough at some time (the age test is left to the report).
  [[nodiscard]] const CleanupLists& cleanup_candidates() const noexcept { return cleanup_candidates_; }

  [[nodiscard]] std::size_t memory_bytes() const noexcept;

 private:
  struct Fingerprint {
    Platform platform = Platform::Linux;
    std::size_t node_count = 0;
    std::uint64_t root_bytes = 0;
    const char* names = nullptr;
    fl_core::NodeId root_first_child = fl_core::NO_NODE;
    std::size_t root_child_count = 0;
    std::vector<std::optional<std::string>> environment;

    bool operator==(const Fingerprint&) const = default;
  };
  [[nodiscard]] static Fingerprint fingerprint_of(const fl_core::Tree& tree, Platform platform);

  Fingerprint fingerprint_;
  std::vector<fl_core::NodeId> folder_ids_;                   // ascending
  std::vector<FolderSums> folder_sums_;                       // parallel to folder_ids_
  std::vector<std::pair<fl_core::NodeId, TrashSums>> trash_;  // folders with Trash bytes below, ascending
  std::vector<std::pair<std::uint64_t, fl_core::NodeId>> largest_below_root_;
  CleanupLists cleanup_candidates_;
};

// The sums when there are some and they describe `tree` on `platform`, else null.
[[nodiscard]] const TreeSums* usable_sums(const TreeSums* sums, const fl_core::Tree& tree, Platform platform);

// category_weights_for_node of a folder seen with `context`.
[[nodiscard]] CategoryWeights weights_with_context(const FolderSums& sums, CategoryRule context) noexcept;

// The files of `sums` seen with `context`: bytes and count of `category`, or of all files.
struct FileTally {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
};
[[nodiscard]] FileTally tally_with_context(const FileSums& sums, CategoryRule context,
                                           std::optional<TreemapCategoryDto> category) noexcept;

}  // namespace fl_ipc
