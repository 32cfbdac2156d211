// Browsing queries over a scan tree: a page of children, the details of a node, the largest items
// and the bytes per category under a node, the live leaderboard of big folders, and the folder-chain
// collapse shared with the treemap.
//
//   auto page = fl_ipc::children_response(tree, 0, 0, 100, fl_ipc::Platform::Linux);
//   if (!page) return fl_ipc::to_json(page.error());   // {"kind":"InvalidArgument",...}
//
// Each query validates its arguments in a fixed order - the limit first (where there is one), then
// the node id - and returns the first failure at once. A built reply is serialised once to check it
// against the 1 MiB cap. Child ids that are NO_NODE or outside the tree are skipped silently. Subtree
// walks use explicit stacks and visit at most as many nodes as the tree holds, so a malformed tree
// can make them stop early but never loop. Queries only read the tree and keep nothing. Categories
// and Trash folders follow the rules of the platform passed (see categories.hpp). Given the tree's
// sums (tree_sums.hpp), a query reads a folder's figures from them instead of walking below it, and
// answers exactly as without them; sums that no longer describe the tree are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "fl_core/arena.hpp"
#include "fl_core/report.hpp"
#include "fl_ipc/apparent_sizes.hpp"
#include "fl_ipc/categories.hpp"
#include "fl_ipc/error.hpp"
#include "fl_ipc/records.hpp"
#include "fl_ipc/tree_sums.hpp"

namespace fl_ipc {

// Separator of the names in a collapsed chain label: space, U+203A, space.
inline constexpr std::string_view CHAIN_SEPARATOR = " \xE2\x80\xBA ";

// A chain of folders that each hold at least 97% of their parent's bytes, shown as one entry.
struct ChainCollapse {
  std::string label;        // the names on the chain (lossy UTF-8) joined by CHAIN_SEPARATOR
  fl_core::NodeId end = 0;  // the last folder of the chain (the start itself when nothing collapses)
  CategoryRule category;    // the last name rule met on the labelled part, else the given context
};

// UnknownNode "id {id}" when `id` is NO_NODE or not less than the node count.
[[nodiscard]] tl::expected<void, IpcError> validate_node_id(const fl_core::Tree& tree, fl_core::NodeId id);

// The size of a node as an item: subtree_bytes for a folder, logical_size otherwise.
[[nodiscard]] std::uint64_t item_size(const fl_core::Tree& tree, fl_core::NodeId id) noexcept;

// The key of a page of children: as stored; by item size (largest first); by name (bytes with A-Z
// folded, then the raw bytes, ascending); by modification time (newest first, no time last); by
// the number of files at or below each entry (most first). Equal keys go by id ascending.
enum class ChildOrder : std::uint8_t { Stored, Size, Name, Mtime, Files };

// The sizes the Size order compares: what entries occupy on disk, or their apparent sizes.
enum class SizeBasis : std::uint8_t { Disk, Apparent };

// A key and its direction; `reversed` turns the key's comparison around (equal keys still go by id
// ascending) and means nothing for Stored. `basis` matters to the Size key only.
struct ChildSort {
  ChildOrder key = ChildOrder::Stored;
  bool reversed = false;
  SizeBasis basis = SizeBasis::Disk;
};

// "stored" (also for no value), "size", "name", "mtime" or "files"; anything else is
// InvalidArgument `order must be one of "stored", "size", "name", "mtime", "files"`.
[[nodiscard]] IpcResult<ChildOrder> parse_child_order(const std::optional<std::string>& text);

// "disk" (also for no value) or "apparent"; anything else is InvalidArgument
// `sizes must be "disk" or "apparent"`.
[[nodiscard]] IpcResult<SizeBasis> parse_size_basis(const std::optional<std::string>& text);

// Which files count, for the List's filters: only files (never folders, links or other kinds) of
// `category` when set, and only files whose modification time is known and at most
// `modified_at_or_before` when set. The empty filter lets every file through.
struct FileFilter {
  std::optional<TreemapCategoryDto> category;
  std::optional<std::int64_t> modified_at_or_before;

  [[nodiscard]] bool empty() const noexcept { return !category && !modified_at_or_before; }
};

// "video", "images", "dev", "documents", "archives", "system" or "other"; anything else is
// InvalidArgument `category must be one of "video", "images", ... "other"`.
[[nodiscard]] IpcResult<TreemapCategoryDto> parse_category(std::string_view text);

// Children [offset, offset + limit) in `sort` order. Each row carries the files at or below it and
// its modification time. `total` is the full child count (saturated to u32); an offset at or past
// the end gives an empty page, echoing `offset`. Only the entries up to the end of the page are
// put in order (a partial sort), so the first page of a folder of a million entries costs one
// pass over them. With a non-empty `filter`, only children holding at least one file that passes
// are listed (and counted in `total`), and a row's `subtree_bytes` and `file_count` count only
// those files; ordering by size or files uses the filtered figures. Given the tree's apparent
// sizes, an unfiltered row carries its own, and the Size order with the Apparent basis compares
// them (a filtered page counts sizes on disk only). Errors: limit outside 1..=500, unknown id, the
// Apparent basis for a tree without apparent sizes or with a filter, reply over the cap.
[[nodiscard]] IpcResult<ChildrenResponse> children_response(const fl_core::Tree& tree, fl_core::NodeId id,
                                                            std::uint32_t offset, std::uint32_t limit,
                                                            Platform platform, ChildSort sort = {},
                                                            const FileFilter& filter = {},
                                                            const TreeSums* sums = nullptr,
                                                            const ApparentSizes* apparent = nullptr);

// One node with its path and the files and folders below it (a file counts itself; the queried
// folder does not count itself; links and other kinds count nothing), and its apparent size when
// the tree has them. Errors: unknown id, cap.
[[nodiscard]] IpcResult<DetailsResponse> details_response(const fl_core::Tree& tree, fl_core::NodeId id,
                                                          Platform platform, const TreeSums* sums = nullptr,
                                                          const ApparentSizes* apparent = nullptr);

// The `limit` largest non-empty nodes strictly below `id` (folders and the files inside them
// alike), by item size descending, equal sizes by id ascending. An empty or zero-byte scope gives
// no items. Errors: limit outside 1..=200, unknown id, cap.
[[nodiscard]] IpcResult<LargestItemsResponse> largest_items_response(const fl_core::Tree& tree, fl_core::NodeId id,
                                                                     std::uint32_t limit, Platform platform,
                                                                     const TreeSums* sums = nullptr);

// Bytes of files per category under `id` (the node itself included when it is a file), non-zero
// categories only, in enumeration order, plus the bytes of files inside Trash folders at or below
// `id`. Only files that pass `filter` count. Links and other kinds count nothing. Sums saturate.
// Errors: unknown id, cap.
[[nodiscard]] IpcResult<CategoryTotalsResponse> category_totals_response(const fl_core::Tree& tree, fl_core::NodeId id,
                                                                         Platform platform,
                                                                         const FileFilter& filter = {},
                                                                         const TreeSums* sums = nullptr);

// The report's "Category deltas" rows: category_totals_response at the root of each tree, one row
// per category above zero bytes in either, in enumeration order, labelled by category_label. A tree
// without nodes counts zero everywhere; two such trees give no rows. Errors: those of
// category_totals_response (none for a loaded snapshot).
[[nodiscard]] IpcResult<std::vector<fl_core::CategoryDelta>> category_deltas(const fl_core::Tree& before,
                                                                             const fl_core::Tree& after,
                                                                             Platform platform);

// Up to `limit` big folders of a tree that may still be growing: folders above 1/500 of the biggest
// folder, largest first, each replaced by the end of its collapsed chain, none nested in another.
// Empty for a tree without folders besides the root. Error: limit outside 1..=24.
[[nodiscard]] IpcResult<std::vector<LiveFolder>> live_leaderboard(const fl_core::Tree& tree, std::uint32_t limit,
                                                                  Platform platform);

// Follows, from `start`, the first child folder (with children of its own) holding at least 97% of
// the current folder's bytes, at most six times. The label names every folder on the way, down to
// and including the end, so that a tile reads as the folder it opens. An invalid `start` gives an
// empty label, end `start` and `context`. The tree's sums, when given, name each step's folder.
[[nodiscard]] ChainCollapse collapse_chain(const fl_core::Tree& tree, fl_core::NodeId start, CategoryRule context,
                                           Platform platform, const TreeSums* sums = nullptr);

// True when `child` holds at least 97% of `parent` (computed without overflow).
[[nodiscard]] bool holds_nearly_all(std::uint64_t child, std::uint64_t parent) noexcept;

// The first child folder of `folder`, in stored order, that has children and holds nearly all of
// its bytes (the next step of a chain collapse); NO_NODE when there is none.
[[nodiscard]] fl_core::NodeId heavy_child_of(const fl_core::Tree& tree, fl_core::NodeId folder) noexcept;

}  // namespace fl_ipc
