// The treemap: squarified layout of one folder into nested rectangles in viewport pixels, with
// small and surplus entries culled and counted, and the guard that trims an oversized reply.
//
//   auto slice = fl_ipc::treemap_response(tree, folder_id, 4800, 1600.0f, 1200.0f, fl_ipc::Platform::Linux);
//   if (slice) for (const fl_ipc::TreemapRect& r : slice->rects) draw(r.x, r.y, r.w, r.h);
//
// Areas are proportional to bytes. Each opened folder is laid out inside its own rectangle, less
// 5 px of padding and, when there is room, a 22 px label band; the result is a flat list in
// depth-first pre-order (a rectangle, everything inside it, then its next sibling). Rectangles with
// a side under 4 px are dropped and counted in `culled_below_min_px`; rectangles past `max_rects`
// are dropped and counted in `truncated`. The arithmetic is fixed (f64 areas, f32 coordinates) so
// that the same tree and viewport always give the same pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "fl_core/arena.hpp"
#include "fl_ipc/categories.hpp"
#include "fl_ipc/error.hpp"
#include "fl_ipc/records.hpp"
#include "fl_ipc/tree_sums.hpp"

namespace fl_ipc {

inline constexpr float TREEMAP_MIN_SIDE_PX = 4.0f;
inline constexpr float TREEMAP_PADDING_PX = 5.0f;
inline constexpr float TREEMAP_LABEL_BAND_PX = 22.0f;
// A parent gets a label band only when its rectangle is at least this wide and high.
inline constexpr float TREEMAP_LABEL_MIN_WIDTH_PX = 92.0f;
inline constexpr float TREEMAP_LABEL_MIN_HEIGHT_PX = 58.0f;
// Least area (px²) for a folder's rectangle to be opened at depth 0, and at depth 1 or deeper.
inline constexpr double TREEMAP_OPEN_AREA_TOP = 2500.0;
inline constexpr double TREEMAP_OPEN_AREA_NESTED = 22000.0;
inline constexpr std::uint8_t TREEMAP_DEFAULT_MAX_DEPTH = 2;
// The list of rectangles is pre-sized to at most this many entries.
inline constexpr std::uint32_t TREEMAP_PRESIZE_RECTS = 2000;
inline constexpr std::string_view TREEMAP_AGGREGATE_NAME = "everything else";

// A rectangle in viewport pixels, origin top left, y growing downwards.
struct LayoutRect {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
};

// One entry to lay out. The id fl_core::NO_NODE stands for the children cut off by max_children.
struct LayoutItem {
  fl_core::NodeId id = 0;
  std::uint64_t bytes = 0;
};

// Splits `area` into one rectangle per size, in the order of `sizes`, as rows of near-square
// rectangles (largest sizes first give the best shapes). Empty when there are no sizes, when the
// sizes sum to 0, or when `area` has no positive width and height. When the free space collapses
// before every item is placed, the result is the placed prefix.
[[nodiscard]] std::vector<LayoutRect> squarify(const LayoutRect& area, std::span<const std::uint64_t> sizes);

// The state of one treemap request: the rectangles so far, the per-request category weights, the
// rectangle budget and the culling counters (both saturate at 4294967295).
struct TreemapBuild {
  std::vector<TreemapRect> rects;
  CategoryWeightsCache weights;
  std::uint32_t max_rects = 0;
  std::uint32_t culled_below_min_px = 0;
  std::uint32_t truncated = 0;
  // Rectangles with a side under this are culled. Always TREEMAP_MIN_SIDE_PX for the UI; other
  // values serve tools that lay out for finer screens.
  float min_side_px = TREEMAP_MIN_SIDE_PX;
  // Whose category rules the rectangles follow.
  Platform platform = Platform::MacOs;
  // The tree's sums, or null.
  const TreeSums* sums = nullptr;

  // An empty build with room for min(max_rects, 2000) rectangles; its weights come from `sums`
  // when given (they must describe the tree on `platform`).
  [[nodiscard]] static TreemapBuild create(std::uint32_t max_rects, Platform platform,
                                           float min_side_px = TREEMAP_MIN_SIDE_PX, const TreeSums* sums = nullptr);
};

// What a layout call left undrawn: items culled for size or budget, and their bytes (saturated).
struct CulledItems {
  std::uint32_t count = 0;
  std::uint64_t bytes = 0;
};

// The children of `node` worth drawing: those inside the tree with subtree_bytes > 0, sorted by
// bytes descending, equal sizes in stored order. Empty for a file, an empty folder, or an id
// outside the tree.
[[nodiscard]] std::vector<LayoutItem> treemap_children(const fl_core::Tree& tree, fl_core::NodeId node);

// Lays `items` (sorted by bytes descending) out inside `area` at `depth`, appending their
// rectangles, and recursively those of the folders it opens, to build.rects. A folder that holds
// nearly all its bytes in one sub-folder is drawn as one rectangle for the whole chain. `context`
// is the category inherited from the nearest rule folder above the items. Returns what was not
// drawn here: every item when `area` is under the minimum side (counters untouched), else the
// culled and truncated items of this level. Items with ids outside the tree are skipped.
CulledItems append_treemap_children(const fl_core::Tree& tree, std::span<const LayoutItem> items,
                                    const LayoutRect& area, std::uint8_t depth, std::uint8_t max_depth,
                                    CategoryRule context, TreemapBuild& build);

// The treemap slice of `node` in a width × height viewport, before the reply cap. Checks, in
// order: finite viewport, sides >= 1 and <= 16384, max_rects in 1..=10000, max_children not 0, then
// the node id. With max_children k below the number of non-empty children, the first max(k − 1, 1)
// stay and the rest become one "everything else" rectangle with id 4294967295. A node without
// bytes below it gives an empty slice with total_bytes 0. `min_side_px` other than 4 serves tools
// that lay out for finer screens; replies to the UI always use 4. The tree's sums, when given,
// replace the subtree walks behind the dominant categories (see queries.hpp).
[[nodiscard]] IpcResult<TreemapResponse> treemap_layout(const fl_core::Tree& tree, std::uint32_t node_id,
                                                        std::uint32_t max_rects, std::uint8_t max_depth,
                                                        std::optional<std::uint32_t> max_children, float width,
                                                        float height, Platform platform,
                                                        float min_side_px = TREEMAP_MIN_SIDE_PX,
                                                        const TreeSums* sums = nullptr);

// treemap_layout trimmed to the 1 MiB reply cap by ensure_treemap_response_size: the reply to the
// UI. A slice of many rectangles with long names loses its last ones and counts them in
// `truncated`; ResponseTooLarge only when not even the empty list fits.
[[nodiscard]] IpcResult<TreemapResponse> treemap_response_full(const fl_core::Tree& tree, std::uint32_t node_id,
                                                               std::uint32_t max_rects, std::uint8_t max_depth,
                                                               std::optional<std::uint32_t> max_children, float width,
                                                               float height, Platform platform,
                                                               const TreeSums* sums = nullptr);

// treemap_response_full with max_depth 2 and no max_children.
[[nodiscard]] IpcResult<TreemapResponse> treemap_response(const fl_core::Tree& tree, std::uint32_t node_id,
                                                          std::uint32_t max_rects, float width, float height,
                                                          Platform platform, const TreeSums* sums = nullptr);

// ---- The detailed treemap: the whole subtree, down to single files ----
//
//   auto detail = fl_ipc::treemap_detail(tree, folder_id, 1200, 800, 2, fl_ipc::Platform::Linux);
//   for (const fl_ipc::TreemapDetailRect& r : detail->rects) draw(r.x, r.y, r.w, r.h, r.category);
//
// Every folder is laid out inside its own rectangle with the same squarify and the same order of
// children (bytes descending, equal sizes in stored order) as the slice, without padding or label
// bands, so that every pixel belongs to the deepest item drawn there. Each rectangle is snapped to
// whole pixels by rounding its edges, and a folder's children are laid out inside its snapped
// rectangle: children never leave their parent and siblings share edges without overlapping.
// Nothing is collapsed: a folder with one child is drawn, and so is the child on top of it.

inline constexpr std::uint32_t TREEMAP_DETAIL_DEFAULT_MIN_SIDE = 2;
// The most bytes of JSON a detailed treemap reply may have. The 1 MiB cap of the other replies
// does not apply: this reply is one string of packed records.
inline constexpr std::size_t TREEMAP_DETAIL_CAP_BYTES = std::size_t{32} << 20;
// Folders this deep are drawn whole, their children not laid out (depth is one byte).
inline constexpr std::uint8_t TREEMAP_DETAIL_MAX_DEPTH = 255;

// The detailed treemap of `node_id` in a width × height viewport of whole pixels: every item
// whose snapped rectangle has both sides at least `min_side`, with the items of folders
// recursively; items below it are counted in `culled` and their children not visited. Checks, in
// order: sides in 1..=16384 (the viewport messages), min_side in 1..=64, then the node id. A node
// without bytes below it gives no rectangles. When the reply would pass `cap_bytes`, the whole layout is
// made again with a larger min_side (by half, at least 1 px) until it fits, and `min_side` says
// which was used: the picture stays whole and only loses its smallest items. The tree's sums,
// when given, replace the subtree walks behind the dominant categories.
[[nodiscard]] IpcResult<TreemapDetailResponse> treemap_detail(const fl_core::Tree& tree, std::uint32_t node_id,
                                                              std::uint32_t width, std::uint32_t height,
                                                              std::uint32_t min_side, Platform platform,
                                                              std::size_t cap_bytes = TREEMAP_DETAIL_CAP_BYTES,
                                                              const TreeSums* sums = nullptr);

// Keeps the reply's JSON within 1,048,576 bytes by dropping the last eighth of the rectangles (at
// least one) until it fits, adding each dropped count to `truncated`. Parents keep their culled
// counts. ResponseTooLarge when even no rectangles do not fit, or when serialisation fails.
[[nodiscard]] tl::expected<void, IpcError> ensure_treemap_response_size(TreemapResponse& response);

}  // namespace fl_ipc
