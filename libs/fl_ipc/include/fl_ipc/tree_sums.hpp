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
// the cleanup candidates and the 200 largest entries; for the age filter, 288 bytes per kept folder,
// 192 per kept folder with Trash below, and 40 bytes per file in the span after each age.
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

// ---- The List's age filter ----

// The ages the List's filter offers, in days (the page's own choices: 6 months, 1 year, 2 years).
// For each, the sums keep the files old enough when they were built, and the files that become old
// enough during the AGE_SUMS_SPAN_SECS after that, so the filter reads the sums instead of walking
// for as long as the tree has been installed for less than that span.
inline constexpr std::array<std::uint32_t, 3> AGE_FILTER_DAYS = {182, 365, 730};
inline constexpr std::int64_t AGE_SUMS_SPAN_SECS = 7 * 86'400;

// A file whose time lies in the span after an age's bound, with what decides its category (its
// extension's rule, else the nearest folder above it with a rule of its own) and the nearest Trash
// folder above it; NO_NODE where there is none. Its time, size and folder are copied here so that
// a query reads this list in order instead of the file's node.
struct AgeNewFile {
  fl_core::NodeId file = fl_core::NO_NODE;
  fl_core::NodeId folder = fl_core::NO_NODE;
  std::int64_t mtime = 0;
  std::uint64_t size = 0;
  fl_core::NodeId rule_folder = fl_core::NO_NODE;
  fl_core::NodeId trash_folder = fl_core::NO_NODE;
  CategoryRule by_extension;
  TreemapCategoryDto folder_category = TreemapCategoryDto::Other;
};

// The files whose time is known and at most `bound`: at or below each kept folder (parallel to
// them), and inside Trash folders below the kept folders that have some (by id); then the files
// that pass bounds up to `bound` + AGE_SUMS_SPAN_SECS besides, by time ascending, equal times by id.
struct AgeSums {
  std::int64_t bound = 0;
  std::vector<FileSums> folders;
  std::vector<std::pair<fl_core::NodeId, TrashSums>> trash;
  std::vector<AgeNewFile> newer;
};

// The files at or below one folder (that pass a filter), and those of them inside Trash folders
// below it, as FileSums and TrashSums count them.
struct FilesAndTrash {
  FileSums files;
  TrashSums trash;
};

class TreeSums;

// For one query: the files that pass an age bound, at or below each child of one folder.
class ChildrenAgeSums {
 public:
  ChildrenAgeSums(const TreeSums& sums, const AgeSums& age, std::vector<std::pair<fl_core::NodeId, FileSums>> newer)
      : sums_(&sums), age_(&age), newer_(std::move(newer)) {}

  // The files of the child `id` that pass; nullopt for a child without sums of its own.
  [[nodiscard]] std::optional<FileSums> files_of(fl_core::NodeId id) const noexcept;

 private:
  const TreeSums* sums_;
  const AgeSums* age_;
  std::vector<std::pair<fl_core::NodeId, FileSums>> newer_;  // by child, ascending
};

class TreeSums {
 public:
  // The sums of `tree` for `platform`, kept for the root and the folders holding at least
  // `min_nodes_below` nodes; nothing for a tree the walks do not all read alike.
  // The age sums are taken at `now` (seconds since the Unix epoch; nullopt: the clock).
  [[nodiscard]] static std::optional<TreeSums> build(const fl_core::Tree& tree, Platform platform,
                                                     std::uint64_t min_nodes_below = SUMS_MIN_NODES_BELOW,
                                                     std::optional<std::int64_t> now = std::nullopt);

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

  // The files at or below each child of `folder` whose time is known and at most `bound`, when
  // `bound` lies within AGE_SUMS_SPAN_SECS after an age kept (see AGE_FILTER_DAYS); else nullopt,
  // and the query walks. Costs the files that became old enough since the sums were built, each
  // followed up to `folder`.
  [[nodiscard]] std::optional<ChildrenAgeSums> children_age_sums(const fl_core::Tree& tree, fl_core::NodeId folder,
                                                                 std::int64_t bound) const;

  // The same for the folder `id` itself, which has sums; nullopt as above or for a folder without.
  [[nodiscard]] std::optional<FilesAndTrash> age_totals(const fl_core::Tree& tree, fl_core::NodeId id,
                                                        std::int64_t bound) const;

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
  // Where the folder `id` is among the kept folders; nullopt when it is not kept.
  [[nodiscard]] std::optional<std::size_t> index_of(fl_core::NodeId id) const noexcept;
  void build_age_sums(const fl_core::Tree& tree, Platform platform, std::int64_t now);
  [[nodiscard]] const AgeSums* age_for(std::int64_t bound) const noexcept;
  friend class ChildrenAgeSums;

  Fingerprint fingerprint_;
  std::vector<fl_core::NodeId> folder_ids_;                   // ascending
  std::vector<FolderSums> folder_sums_;                       // parallel to folder_ids_
  std::vector<std::pair<fl_core::NodeId, TrashSums>> trash_;  // folders with Trash bytes below, ascending
  std::vector<std::pair<std::uint64_t, fl_core::NodeId>> largest_below_root_;
  CleanupLists cleanup_candidates_;
  std::vector<AgeSums> ages_;  // one per AGE_FILTER_DAYS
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
