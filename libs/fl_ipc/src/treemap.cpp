/*
 * Turns the children of a node into rectangles whose areas follow their byte sizes. Both replies
 * start from treemap_children, which sorts by size, and squarify, which places the sizes; they
 * then recurse into folders while passing down the category context. treemap_layout works in
 * floating point with names, padding and an optional aggregate for the tail, and its full reply is
 * trimmed until its JSON fits the size cap. treemap_detail works in whole pixels with compact
 * records, and starts again with a larger minimum side until the records fit. A build object
 * carries the limits, counters and rectangles through each recursion.
 */
#include "fl_ipc/treemap.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <string>
#include <utility>

#include "fl_core/numeric.hpp"
#include "fl_ipc/queries.hpp"

namespace fl_ipc {
namespace {

using fl_core::NO_NODE;
using fl_core::NodeId;
using fl_core::NodeKind;
using fl_core::Tree;

// __extension__ keeps GCC and Clang from warning about the non-standard 128-bit type in pedantic
// mode.
__extension__ typedef unsigned __int128 u128;

constexpr double INF = std::numeric_limits<double>::infinity();

std::uint32_t sat_add_u32(std::uint32_t a, std::uint64_t b) noexcept {
  // `b` is capped first so the 64-bit sum cannot wrap. Adding 2^40 to 5 caps `b` at 4294967295,
  // and the sum of 4294967300 is then returned as 4294967295.
  const std::uint64_t sum = std::uint64_t{a} + std::min<std::uint64_t>(b, 0xFFFFFFFFu);
  return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(sum);
}

// The worst aspect ratio of a row of areas summing to `sum` laid along a side whose square is `q`.
// max(q·r / sum², sum² / (q·r)) over the row grows with r in its first term and shrinks with r in
// its second, and correctly rounded products and quotients keep that order, so the row's smallest
// and largest areas alone give exactly the maximum over all of them.
double worst_ratio(double q, double sum, double smallest, double largest) noexcept {
  // Avoids dividing by zero, and makes a row holding a zero area the worst possible.
  if (sum <= 0 || smallest <= 0) return INF;
  const double sum2 = sum * sum;
  // On a side of 6 (q = 36), one area of 6 gives max(6, 1/6) = 6. Two of them sum to 12 and give
  // max(216/144, 144/216) = 1.5, so the second one improves the row.
  return std::max(q * largest / sum2, sum2 / (q * smallest));
}

// Equal sizes keep their incoming order, so the same tree gives the same layout each time.
void stable_sort_by_bytes_desc(std::vector<LayoutItem>& items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const LayoutItem& a, const LayoutItem& b) { return a.bytes > b.bytes; });
}

bool is_folder(const Tree& tree, NodeId id) { return tree.kind(id) == NodeKind::Dir; }

// ---- detailed treemap ----

// Above every frame the writer can give: the keys, the encoding's name and numbers of at most
// twenty digits.
constexpr std::size_t DETAIL_FRAME_BOUND = 256;

// State shared by all levels of one place_detail recursion. After an overflow the rectangles are
// incomplete and must be dropped; treemap_detail makes a new object for each attempt.
struct DetailBuild {
  const Tree& tree;
  Platform platform;
  std::uint32_t min_side;
  std::size_t max_rects;
  CategoryWeightsCache weights;
  std::vector<TreemapDetailRect> rects;
  std::uint32_t culled = 0;
  bool overflow = false;
};

// `v` rounded to the nearest pixel and kept within lo..hi. Squarify's positions are sums of f32
// lengths, so a row's far edge may pass the free space by a rounding step; the clamp keeps it in.
std::uint32_t snap(float v, std::uint32_t lo, std::uint32_t hi) noexcept {
  // The limits are compared as signed values, because a position slightly below zero must clamp to
  // `lo` instead of wrapping when cast.
  const long rounded = std::lround(v);
  if (rounded <= static_cast<long>(lo)) return lo;
  if (rounded >= static_cast<long>(hi)) return hi;
  return static_cast<std::uint32_t>(rounded);
}

// Lays `items` out inside `area` and appends their records, each folder followed by its own
// children. Sets build.overflow and stops when max_rects would be passed.
void place_detail(DetailBuild& build, std::span<const LayoutItem> items, const TreemapDetailRect& area,
                  std::uint8_t depth, CategoryRule context) {
  std::vector<std::uint64_t> sizes(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) sizes[i] = items[i].bytes;
  const LayoutRect free{static_cast<float>(area.x), static_cast<float>(area.y), static_cast<float>(area.w),
                        static_cast<float>(area.h)};
  const std::vector<LayoutRect> placed = squarify(free, sizes);
  // squarify may return fewer rectangles than there are sizes, but they match the first items in
  // order, so one index serves both lists.
  const std::size_t count = std::min(items.size(), placed.size());
  const std::uint32_t right = std::uint32_t{area.x} + area.w;
  const std::uint32_t bottom = std::uint32_t{area.y} + area.h;
  const Tree& tree = build.tree;

  for (std::size_t i = 0; i < count; ++i) {
    const LayoutRect& r = placed[i];
    // Edges are snapped, not widths, so neighbours sharing an edge get the same pixel and leave no
    // gap. With x = 10.4 and w = 5.3 the edges become 10 and 16, and the next rectangle starts at
    // 15.7, also 16. Using x0 and y0 as lower limits keeps the unsigned differences below from
    // wrapping.
    const std::uint32_t x0 = snap(r.x, area.x, right);
    const std::uint32_t y0 = snap(r.y, area.y, bottom);
    const std::uint32_t x1 = snap(r.x + r.w, x0, right);
    const std::uint32_t y1 = snap(r.y + r.h, y0, bottom);
    // A culled folder counts once; its content is not visited or counted.
    if (x1 - x0 < build.min_side || y1 - y0 < build.min_side) {
      build.culled = sat_add_u32(build.culled, 1);
      continue;
    }
    // Checked before appending, so the list does not grow past max_rects.
    if (build.rects.size() == build.max_rects) {
      build.overflow = true;
      return;
    }
    const NodeId id = items[i].id;
    const bool folder = is_folder(tree, id);
    const TreemapCategoryDto category =
        folder ? dominant_category_for_node(build.weights, tree, id, context, build.platform)
               : node_category(tree, id, context, build.platform);
    // Every side is at most 16384, so each edge fits 16 bits.
    const TreemapDetailRect box{static_cast<std::uint16_t>(x0),
                                static_cast<std::uint16_t>(y0),
                                static_cast<std::uint16_t>(x1 - x0),
                                static_cast<std::uint16_t>(y1 - y0),
                                id,
                                depth,
                                category};
    // The folder's record goes in before those of its children, so drawing in list order puts the
    // children on top. `box` is a separate copy and stays valid while the recursion grows the
    // vector.
    build.rects.push_back(box);
    // The depth limit also bounds the recursion.
    if (!folder || depth == TREEMAP_DETAIL_MAX_DEPTH) continue;
    const std::vector<LayoutItem> children = treemap_children(tree, id);
    if (children.empty()) continue;
    const CategoryRule rule = folder_rule(tree, id, build.platform);
    // The folder's own rule replaces the inherited context for everything inside it. The children
    // share the whole box, with no padding or label band.
    place_detail(build, children, box, static_cast<std::uint8_t>(depth + 1), rule ? rule : context);
    // Passes the stop up through every level, so no sibling is laid out after an overflow.
    if (build.overflow) return;
  }
}

}  // namespace

// Returns rectangles for a leading part of `sizes`, in the same order: all of them in the usual
// case, fewer once the free space has collapsed or only zero sizes are left. Largest first is the
// expected order, as rows are filled greedily.
std::vector<LayoutRect> squarify(const LayoutRect& area, std::span<const std::uint64_t> sizes) {
  std::vector<LayoutRect> out;
  // Written as !(x > 0) so that a NaN side is refused along with zero and negative ones.
  if (sizes.empty() || !(area.w > 0) || !(area.h > 0)) return out;
  // 128 bits hold the sum of any 64-bit sizes a span can carry, so the total cannot wrap.
  u128 total = 0;
  for (const std::uint64_t s : sizes) total += s;
  // A zero total would make the scaling below divide by zero.
  if (total == 0) return out;

  const auto total_f = static_cast<double>(total);
  const double full = static_cast<double>(area.w) * static_cast<double>(area.h);
  std::vector<double> areas(sizes.size());
  // Scales the sizes to fill the area. Sizes 6 and 2 in an 8 by 4 area, 32 in all, become areas 24
  // and 8.
  for (std::size_t i = 0; i < sizes.size(); ++i) areas[i] = static_cast<double>(sizes[i]) / total_f * full;
  out.reserve(sizes.size());

  float fx = area.x;
  float fy = area.y;
  float fw = area.w;
  float fh = area.h;
  const std::size_t n = areas.size();
  std::size_t start = 0;
  while (start < n) {
    // Rows are laid along the shorter side of the free space, which keeps the rectangles closer to
    // square.
    const auto side = static_cast<double>(std::min(fw, fh));
    const double q = side * side;
    double sum = areas[start];
    double smallest = sum;
    double largest = sum;
    double worst = (sum <= 0 || side <= 0) ? INF : worst_ratio(q, sum, smallest, largest);
    std::size_t end = start + 1;
    if (side <= 0) {
      end = n;  // the free space has collapsed: the rest get no rectangle
    } else {
      for (; end < n; ++end) {
        const double a = areas[end];
        const double extended = sum + a;
        const double lo = std::min(smallest, a);
        const double hi = std::max(largest, a);
        const double extended_worst = worst_ratio(q, extended, lo, hi);
        // The row closes when one more area would worsen its worst ratio; an equal ratio still
        // joins. On a side of 6, areas 6 and 6 give 1.5, and adding 4 gives 256/144, about 1.78,
        // so the 4 starts a new row. A row that starts with a zero area is already at infinity and
        // takes in all that follows.
        if (extended_worst > worst) break;
        sum = extended;
        worst = extended_worst;
        smallest = lo;
        largest = hi;
      }
    }
    if (side > 0 && sum > 0) {
      // The row's area divided by its side gives its depth into the free space. For areas 24 and 8
      // in an 8 by 4 space, the first row holds 24 alone: 24 / 4 = 6, a 6 by 4 rectangle at the
      // left. The remaining 2 by 4 strip goes to the 8.
      const auto thickness = static_cast<float>(sum / side);
      // With the width as the shorter side the row runs across the top and the free space moves
      // down; otherwise it is a column at the left and the space moves right.
      if (fw <= fh) {
        float px = fx;
        for (std::size_t j = start; j < end; ++j) {
          const auto length = static_cast<float>(areas[j] / sum * static_cast<double>(fw));
          out.push_back({px, fy, length, thickness});
          px += length;
        }
        fy += thickness;
        fh -= thickness;
      } else {
        float py = fy;
        for (std::size_t j = start; j < end; ++j) {
          const auto length = static_cast<float>(areas[j] / sum * static_cast<double>(fh));
          out.push_back({fx, py, thickness, length});
          py += length;
        }
        fx += thickness;
        fw -= thickness;
      }
    }
    // `end` is at least start + 1, so each pass uses up one area or more and the loop ends.
    start = end;
  }
  return out;
}

TreemapBuild TreemapBuild::create(std::uint32_t max_rects, Platform platform, float min_side_px, const TreeSums* sums) {
  TreemapBuild build;
  build.weights = CategoryWeightsCache(sums);
  build.sums = sums;
  build.platform = platform;
  // The reservation is capped, so a large limit does not allocate memory for rectangles that may
  // not come.
  build.rects.reserve(std::min(max_rects, TREEMAP_PRESIZE_RECTS));
  build.max_rects = max_rects;
  build.min_side_px = min_side_px;
  return build;
}

std::vector<LayoutItem> treemap_children(const Tree& tree, NodeId node) {
  std::vector<LayoutItem> items;
  if (!tree.contains(node)) return items;
  const auto children = tree.children(node);
  items.reserve(children.size());
  for (const NodeId child : children) {
    if (!tree.contains(child)) continue;
    const std::uint64_t bytes = tree.subtree_bytes(child);
    // An entry of zero bytes would get no area, so it is left out here and appears in no count
    // made from this list.
    if (bytes > 0) items.push_back({child, bytes});
  }
  stable_sort_by_bytes_desc(items);
  return items;
}

// Lays out one level and recurses into the folders that open. It returns what this level left out;
// what deeper levels left out is recorded on the rectangle of the folder they belong to.
CulledItems append_treemap_children(const Tree& tree, std::span<const LayoutItem> items, const LayoutRect& area,
                                    std::uint8_t depth, std::uint8_t max_depth, CategoryRule context,
                                    TreemapBuild& build) {
  CulledItems culled;
  const float min_side = build.min_side_px;
  // Too small an area drops the whole level at once. These items are reported through the return
  // value, while build.culled_below_min_px counts rectangles that were placed but came out too
  // small.
  if (items.empty() || area.w < min_side || area.h < min_side) {
    culled.count = saturate_u32(items.size());
    for (const LayoutItem& item : items) culled.bytes = fl_core::sat_add(culled.bytes, item.bytes);
    return culled;
  }

  std::vector<std::uint64_t> sizes(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) sizes[i] = items[i].bytes;
  const std::vector<LayoutRect> placed = squarify(area, sizes);
  const std::size_t count = std::min(items.size(), placed.size());

  for (std::size_t i = 0; i < count; ++i) {
    const LayoutItem& item = items[i];
    const LayoutRect& r = placed[i];
    if (r.w < min_side || r.h < min_side) {
      build.culled_below_min_px = sat_add_u32(build.culled_below_min_px, 1);
      culled.count = sat_add_u32(culled.count, 1);
      culled.bytes = fl_core::sat_add(culled.bytes, item.bytes);
      continue;
    }
    // The loop goes on after the limit is reached, so that each remaining item is still counted
    // and its bytes added.
    if (build.rects.size() >= build.max_rects) {
      build.truncated = sat_add_u32(build.truncated, 1);
      culled.count = sat_add_u32(culled.count, 1);
      culled.bytes = fl_core::sat_add(culled.bytes, item.bytes);
      continue;
    }
    // NO_NODE marks the tail that treemap_layout merged. It must be handled before the tree
    // lookups, as it names no node. It occurs only at depth 0, since treemap_children yields real
    // ids.
    if (item.id == NO_NODE) {
      TreemapRect& aggregate = build.rects.emplace_back();
      aggregate.id = NO_NODE;
      aggregate.name = TREEMAP_AGGREGATE_NAME;
      aggregate.kind = NodeKind::Dir;
      aggregate.depth = depth;
      aggregate.x = r.x;
      aggregate.y = r.y;
      aggregate.w = r.w;
      aggregate.h = r.h;
      aggregate.bytes = item.bytes;
      aggregate.category = TreemapCategoryDto::Other;
      aggregate.dominant_category = TreemapCategoryDto::Other;
      continue;
    }
    if (!tree.contains(item.id)) continue;

    NodeId shown = item.id;
    CategoryRule shown_context = context;
    std::string name;
    if (is_folder(tree, item.id)) {
      // The rectangle shows the folder at the end of the chain under the chain's label. From here
      // on the id, children and context come from that end, while the bytes stay those of the item
      // the area was computed from.
      ChainCollapse chain = collapse_chain(tree, item.id, context, build.platform, build.sums);
      if (chain.end == NO_NODE || !tree.contains(chain.end)) continue;
      shown = chain.end;
      shown_context = chain.category;
      name = std::move(chain.label);
    } else {
      name.assign(tree.name(item.id));
    }

    // An index is kept because the recursion below may grow the vector and move its elements; a
    // reference held across it would dangle.
    const std::size_t index = build.rects.size();
    {
      TreemapRect& rect = build.rects.emplace_back();
      rect.id = shown;
      rect.name = std::move(name);
      rect.kind = tree.kind(shown);
      rect.depth = depth;
      rect.x = r.x;
      rect.y = r.y;
      rect.w = r.w;
      rect.h = r.h;
      rect.bytes = item.bytes;
      rect.child_count = saturate_u32(tree.children(shown).size());
      rect.category = node_category(tree, shown, shown_context, build.platform);
      rect.dominant_category = dominant_category_for_node(build.weights, tree, shown, shown_context, build.platform);
    }

    const double open_area = depth == 0 ? TREEMAP_OPEN_AREA_TOP : TREEMAP_OPEN_AREA_NESTED;
    // A folder opens only above the depth limit and with enough area; the threshold differs
    // between the top level and nested ones.
    const bool opens = depth < max_depth && is_folder(tree, shown) && !tree.children(shown).empty() &&
                       static_cast<double>(r.w) * static_cast<double>(r.h) >= open_area;
    if (!opens) continue;
    const float band =
        (r.h >= TREEMAP_LABEL_MIN_HEIGHT_PX && r.w >= TREEMAP_LABEL_MIN_WIDTH_PX) ? TREEMAP_LABEL_BAND_PX : 0.0f;
    // The label band is taken from the top and the padding from all four sides. With a band of 16
    // and padding of 2, a 100 by 60 rectangle at the origin leaves {2, 18, 96, 40}. Clamping at
    // zero keeps small rectangles from getting negative sides.
    const LayoutRect inner{r.x + TREEMAP_PADDING_PX, r.y + band + TREEMAP_PADDING_PX,
                           std::max(r.w - 2 * TREEMAP_PADDING_PX, 0.0f),
                           std::max(r.h - band - 2 * TREEMAP_PADDING_PX, 0.0f)};
    const std::vector<LayoutItem> children = treemap_children(tree, shown);
    const CulledItems inside = append_treemap_children(tree, children, inner, static_cast<std::uint8_t>(depth + 1),
                                                       max_depth, shown_context, build);
    build.rects[index].culled_children = inside.count;
    build.rects[index].culled_bytes = inside.bytes;
  }
  return culled;
}

IpcResult<TreemapResponse> treemap_layout(const Tree& tree, std::uint32_t node_id, std::uint32_t max_rects,
                                          std::uint8_t max_depth, std::optional<std::uint32_t> max_children,
                                          float width, float height, Platform platform, float min_side_px,
                                          const TreeSums* sums) {
  // Must come before the range checks: comparisons with NaN are false, so a NaN size would pass
  // both of them.
  if (!std::isfinite(width) || !std::isfinite(height)) return tl::unexpected(viewport_not_finite());
  if (width < VIEWPORT_MIN_PX || height < VIEWPORT_MIN_PX) return tl::unexpected(viewport_too_small());
  if (width > VIEWPORT_MAX_PX || height > VIEWPORT_MAX_PX) return tl::unexpected(viewport_too_large());
  if (max_rects == 0 || max_rects > MAX_RECTS_MAX) return tl::unexpected(max_rects_error(max_rects));
  // Zero is refused here because the subtraction of 1 further down would wrap.
  if (max_children && *max_children == 0) return tl::unexpected(max_children_zero());
  if (node_id == NO_NODE || !tree.contains(node_id)) return tl::unexpected(unknown_node(node_id));

  std::vector<LayoutItem> items = treemap_children(tree, node_id);
  bool has_aggregate = false;
  std::uint32_t tail_count = 0;
  std::uint64_t tail_bytes = 0;
  if (max_children && *max_children < items.size()) {
    // One place is set aside for the aggregate: a limit of 5 on 12 items keeps the 4 largest and
    // merges the other 8. At least one real item stays, even with a limit of 1.
    const std::size_t keep = std::max<std::size_t>(*max_children - 1, 1);
    tail_count = saturate_u32(items.size() - keep);
    for (std::size_t i = keep; i < items.size(); ++i) tail_bytes = fl_core::sat_add(tail_bytes, items[i].bytes);
    items.resize(keep);
    if (tail_bytes > 0) {
      items.push_back({NO_NODE, tail_bytes});
      // The merged tail can outweigh kept items, so the order is restored: 50 and 30 with a tail
      // of 40 become 50, 40, 30.
      stable_sort_by_bytes_desc(items);
      has_aggregate = true;
    }
  }

  TreemapResponse response;
  response.node_id = node_id;
  response.viewport = Viewport{width, height};
  std::uint64_t sum = 0;
  for (const LayoutItem& item : items) sum = fl_core::sat_add(sum, item.bytes);
  // With nothing to draw the reply is still a success, with its node and viewport set and no
  // rectangles.
  if (sum == 0) return response;

  // Sums that do not describe this tree and platform are replaced by null before the build sees
  // them.
  TreemapBuild build = TreemapBuild::create(max_rects, platform, min_side_px, usable_sums(sums, tree, platform));
  const CategoryRule context = ancestor_context(tree, node_id, platform);
  (void)append_treemap_children(tree, items, LayoutRect{0, 0, width, height}, 0, max_depth, context, build);
  if (has_aggregate) {
    // The aggregate is searched for because its place depends on the sort, and it may have been
    // culled, in which case nothing is filled in.
    for (TreemapRect& rect : build.rects) {
      if (rect.id != NO_NODE || rect.depth != 0) continue;
      rect.child_count = tail_count;
      rect.culled_children = tail_count;
      rect.culled_bytes = tail_bytes;
      break;
    }
  }

  response.total_bytes = sum;
  response.culled_below_min_px = build.culled_below_min_px;
  response.truncated = build.truncated;
  response.rects = std::move(build.rects);
  return response;
}

IpcResult<TreemapResponse> treemap_response_full(const Tree& tree, std::uint32_t node_id, std::uint32_t max_rects,
                                                 std::uint8_t max_depth, std::optional<std::uint32_t> max_children,
                                                 float width, float height, Platform platform, const TreeSums* sums) {
  IpcResult<TreemapResponse> response = treemap_layout(tree, node_id, max_rects, max_depth, max_children, width, height,
                                                       platform, TREEMAP_MIN_SIDE_PX, sums);
  // With no rectangles this is the plain reply size check.
  if (response) {
    // Trims the reply in place; a failed check replaces the whole reply with its error.
    if (auto fits = ensure_treemap_response_size(*response); !fits) return tl::unexpected(fits.error());
  }
  return response;
}

IpcResult<TreemapResponse> treemap_response(const Tree& tree, std::uint32_t node_id, std::uint32_t max_rects,
                                            float width, float height, Platform platform, const TreeSums* sums) {
  return treemap_response_full(tree, node_id, max_rects, TREEMAP_DEFAULT_MAX_DEPTH, std::nullopt, width, height,
                               platform, sums);
}

IpcResult<TreemapDetailResponse> treemap_detail(const Tree& tree, std::uint32_t node_id, std::uint32_t width,
                                                std::uint32_t height, std::uint32_t min_side, Platform platform,
                                                std::size_t cap_bytes, const TreeSums* sums) {
  const auto max_px = static_cast<std::uint32_t>(VIEWPORT_MAX_PX);
  if (width < 1 || height < 1) return tl::unexpected(viewport_too_small());
  if (width > max_px || height > max_px) return tl::unexpected(viewport_too_large());
  if (min_side < 1 || min_side > MIN_SIDE_MAX) return tl::unexpected(min_side_error(min_side));
  if (node_id == NO_NODE || !tree.contains(node_id)) return tl::unexpected(unknown_node(node_id));

  TreemapDetailResponse response;
  response.node_id = node_id;
  response.width = width;
  response.height = height;
  const std::vector<LayoutItem> items = treemap_children(tree, node_id);
  for (const LayoutItem& item : items) response.total_bytes = fl_core::sat_add(response.total_bytes, item.bytes);

  // base64 takes 4 characters for every 3 bytes.
  const std::size_t room = cap_bytes > DETAIL_FRAME_BOUND ? (cap_bytes - DETAIL_FRAME_BOUND) / 4 * 3 : 0;
  // Integer steps round down, so the encoded records stay within the cap. A cap of 1256 leaves
  // 1000 characters, or 750 bytes; were a record 15 bytes, 50 would fit. A cap at or below the
  // frame bound leaves no room for records.
  const std::size_t max_rects = room / TREEMAP_DETAIL_RECORD_BYTES;
  const CategoryRule context = ancestor_context(tree, node_id, platform);
  // Each retry raises the minimum side by about half, and by at least 1, as half of 1 rounds to 0.
  // Starting from 1 the sides are 1, 2, 3, 4, 6, 9, 13.
  for (std::uint32_t side = min_side;; side = std::max(side + 1, side + side / 2)) {
    // A new build per attempt, so no rectangles or counts from an overflowed one carry over.
    DetailBuild build{tree, platform, side, max_rects, CategoryWeightsCache(usable_sums(sums, tree, platform)),
                      {},   0,        false};
    const TreemapDetailRect viewport{0, 0, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
    if (!items.empty()) place_detail(build, items, viewport, 0, context);
    // A side past the viewport leaves nothing to draw, so the loop always ends.
    if (build.overflow) continue;
    response.min_side = side;
    response.culled = build.culled;
    response.rects = std::move(build.rects);
    return response;
  }
}

// Cuts rectangles from the end of the list until the reply's JSON fits RESPONSE_CAP_BYTES, adding
// the number cut to `truncated`. Once the rectangles have been moved out, an error return leaves
// the reply without them, so the caller must not send it.
tl::expected<void, IpcError> ensure_treemap_response_size(TreemapResponse& response) {
  // Each rectangle's JSON is measured once; the reply's length for any prefix of the list is then
  // the frame (every other field, which changes only with `truncated`) plus the prefix's
  // rectangles and the commas between them. This gives the same lengths as serialising the whole
  // reply after every cut, without doing so.
  std::vector<std::size_t> lengths;
  std::size_t rect_bytes = 0;
  try {
    lengths.reserve(response.rects.size());
    std::string scratch;
    for (const TreemapRect& rect : response.rects) {
      scratch.clear();
      JsonWriter w(scratch);
      write_json(w, rect);
      lengths.push_back(scratch.size());
      rect_bytes += scratch.size();
    }
  } catch (const std::exception& e) {
    return tl::unexpected(serialisation_failed(e.what()));
  }

  // With the list moved out, serialising the reply measures the frame alone.
  std::vector<TreemapRect> rects = std::move(response.rects);
  std::size_t kept = rects.size();
  for (;;) {
    response.rects.clear();
    std::size_t frame = 0;
    try {
      // Measured again after each cut, because a larger `truncated` can take more digits.
      frame = to_json(response).size();
    } catch (const std::exception& e) {
      return tl::unexpected(serialisation_failed(e.what()));
    }
    // A frame of 200 with rectangles of 100, 120 and 80 characters gives 200 + 300 + 2 commas =
    // 502.
    const std::size_t length = frame + rect_bytes + (kept > 0 ? kept - 1 : 0);
    if (length <= RESPONSE_CAP_BYTES) break;
    // Nothing is left to cut, so the frame alone is over the cap and the reply fails.
    if (kept == 0) {
      return tl::unexpected(response_too_large(length));
    }
    // Cutting an eighth at a time keeps the number of rounds small: 100 rectangles go to 88, then
    // 77. The minimum of 1 ensures progress when fewer than 8 are left.
    const std::size_t cut = std::max<std::size_t>(1, kept / 8);
    for (std::size_t i = kept - cut; i < kept; ++i) rect_bytes -= lengths[i];
    kept -= cut;
    response.truncated = sat_add_u32(response.truncated, cut);
  }
  rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(kept), rects.end());
  response.rects = std::move(rects);
  return {};
}

}  // namespace fl_ipc
