// libFuzzer target for the treemap reply. The input picks a tree (one of three mock trees, or a
// small tree grown from the input bytes, with zero, huge and saturating sizes), then the node,
// max_rects, max_depth, max_children and the raw bits of the viewport's two floats. Whatever the
// arguments, the answer is a slice or an IpcError; a slice stays within its limits, inside the
// viewport, nested in depth-first pre-order, and within the reply cap once written as JSON.
// The same input then asks for the detailed treemap of the node, with a minimum side and a reply
// cap of its own: its whole-pixel rectangles lie inside their parents, apart from their siblings,
// no smaller than the minimum side that was used, and the JSON stays within the cap.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fl_core/arena.hpp"
#include "fl_core/numeric.hpp"
#include "fl_ipc/error.hpp"
#include "fl_ipc/mock_tree.hpp"
#include "fl_ipc/treemap.hpp"

namespace {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  template <typename T>
  T take() {
    T value{};
    const std::size_t n = std::min(sizeof(T), size_ - pos_);
    std::memcpy(&value, data_ + pos_, n);
    pos_ += n;
    return value;
  }
  [[nodiscard]] bool empty() const { return pos_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

const fl_core::Tree& mock_tree(unsigned which) {
  static const fl_core::Tree small = fl_ipc::build_mock_tree(fl_ipc::MOCK_MIN_FILES);
  static const fl_core::Tree medium = fl_ipc::build_mock_tree(2000);
  static const fl_core::Tree large = fl_ipc::build_mock_tree(30000);
  return which == 0 ? small : which == 1 ? medium : large;
}

// Up to 200 nodes: each step adds a child of an earlier folder, with a size from the input.
fl_core::Tree grown_tree(Input& in) {
  fl_core::Tree tree = fl_core::Tree::with_root("/fuzz", fl_core::NodeKind::Dir);
  std::vector<fl_core::NodeId> folders{0};
  const unsigned count = in.take<std::uint8_t>() % 200;
  for (unsigned i = 0; i < count && !in.empty(); ++i) {
    const auto parent = folders[in.take<std::uint8_t>() % folders.size()];
    const auto shape = in.take<std::uint8_t>();
    std::uint64_t size = 0;
    switch (shape & 3) {
      case 0: size = 0; break;
      case 1: size = in.take<std::uint16_t>(); break;
      case 2: size = in.take<std::uint64_t>(); break;
      default: size = fl_core::U64_MAX; break;
    }
    const bool folder = (shape & 4) != 0;
    const std::string name = (shape & 8) != 0 ? std::string(300, 'n') : "n" + std::to_string(i) + ".mp4";
    const auto id = tree.push_child(parent, name, folder ? fl_core::NodeKind::Dir : fl_core::NodeKind::File,
                                    folder ? 0 : size, std::nullopt);
    if (folder) folders.push_back(id);
  }
  tree.recompute_subtree_bytes();
  return tree;
}

void check_slice(const fl_core::Tree& tree, const fl_ipc::TreemapResponse& r, std::uint32_t max_rects,
                 std::uint8_t max_depth, float width, float height) {
  if (r.rects.size() > max_rects) std::abort();
  const std::string json = fl_ipc::to_json(r);
  if (json.size() > fl_ipc::RESPONSE_CAP_BYTES) std::abort();
  // Positions advance by f32 additions, each off by up to half an ulp of the side, and the lengths
  // added are rounded to f32 as well; no edge can take more such steps than the tree has nodes. On
  // top of that, half a pixel for the rounding of the inset and label band.
  const double steps = static_cast<double>(tree.node_count());
  const auto slack = static_cast<float>(0.5 + steps * std::ldexp(static_cast<double>(std::max(width, height)), -23));
  std::vector<const fl_ipc::TreemapRect*> open;
  for (const fl_ipc::TreemapRect& rect : r.rects) {
    if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.w) || !std::isfinite(rect.h)) {
      std::abort();
    }
    if (rect.w < 0 || rect.h < 0) std::abort();
    if (rect.x < -slack || rect.y < -slack || rect.x + rect.w > width + slack || rect.y + rect.h > height + slack) {
      std::abort();
    }
    if (rect.depth > max_depth) std::abort();
    if (rect.id != fl_core::NO_NODE && !tree.contains(rect.id)) std::abort();
    while (open.size() > rect.depth) open.pop_back();
    if (open.size() != rect.depth) std::abort();  // a rectangle follows its parent
    if (!open.empty()) {
      const fl_ipc::TreemapRect& parent = *open.back();
      if (rect.x < parent.x - slack || rect.y < parent.y - slack || rect.x + rect.w > parent.x + parent.w + slack ||
          rect.y + rect.h > parent.y + parent.h + slack) {
        std::abort();
      }
    }
    open.push_back(&rect);
  }
}

bool overlaps(const fl_ipc::TreemapDetailRect& a, const fl_ipc::TreemapDetailRect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

void check_detail(const fl_core::Tree& tree, std::uint32_t node, std::uint32_t width, std::uint32_t height,
                  std::uint32_t min_side, std::size_t cap) {
  const auto r = fl_ipc::treemap_detail(tree, node, width, height, min_side, fl_ipc::native_platform(), cap);
  if (!r) {
    if (fl_ipc::to_json(r.error()).empty()) std::abort();
    return;
  }
  if (width < 1 || width > 16384 || height < 1 || height > 16384 || min_side < 1 || min_side > 64) std::abort();
  if (r->min_side < min_side || fl_ipc::to_json(*r).size() > cap) std::abort();
  struct Open {
    fl_ipc::TreemapDetailRect rect;
    std::vector<fl_ipc::TreemapDetailRect> children;
  };
  std::vector<Open> open{{{0, 0, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)}, {}}};
  // Sibling overlaps are checked pairwise, so only while the lists stay short.
  const bool pairwise = r->rects.size() <= 3000;
  for (const fl_ipc::TreemapDetailRect& rect : r->rects) {
    if (!tree.contains(rect.id) || rect.w < r->min_side || rect.h < r->min_side) std::abort();
    if (rect.depth >= open.size()) std::abort();  // a rectangle follows its parent
    open.resize(rect.depth + 1u);
    Open& parent = open.back();
    const fl_ipc::TreemapDetailRect& p = parent.rect;
    if (rect.x < p.x || rect.y < p.y || rect.x + rect.w > p.x + p.w || rect.y + rect.h > p.y + p.h) std::abort();
    if (pairwise) {
      for (const auto& sibling : parent.children) {
        if (overlaps(rect, sibling)) std::abort();
      }
      parent.children.push_back(rect);
    }
    open.push_back({rect, {}});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const unsigned which = in.take<std::uint8_t>() % 4;
  fl_core::Tree grown;
  if (which == 3) grown = grown_tree(in);
  const fl_core::Tree& tree = which == 3 ? grown : mock_tree(which);

  const auto raw_node = in.take<std::uint32_t>();
  // Mostly a node of the tree, sometimes any id at all.
  const std::uint32_t node = (raw_node & 0x80000000u) != 0 ? raw_node : raw_node % tree.node_count();
  const auto max_rects = in.take<std::uint32_t>() % 12000;
  const auto max_depth = in.take<std::uint8_t>();
  const auto children_raw = in.take<std::uint32_t>();
  const std::optional<std::uint32_t> max_children =
      (children_raw & 1) != 0 ? std::optional<std::uint32_t>(children_raw >> 20) : std::nullopt;
  float width = in.take<float>();
  float height = in.take<float>();
  // Half the time a viewport of sensible pixels, so the layout itself gets exercised.
  if ((in.take<std::uint8_t>() & 1) != 0) {
    width = static_cast<float>(in.take<std::uint16_t>() % 17000);
    height = static_cast<float>(in.take<std::uint16_t>() % 17000);
  }

  // The detailed treemap: sides and minimum side from the input (out of range now and then), and
  // a cap that is sometimes small enough to make the layout coarsen.
  {
    const auto detail_width = in.take<std::uint16_t>() % 17000u;
    const auto detail_height = in.take<std::uint16_t>() % 17000u;
    const auto min_side = in.take<std::uint8_t>() % 70u;
    const auto cap_raw = in.take<std::uint32_t>();
    const std::size_t cap = (cap_raw & 1) != 0 ? 200 + (cap_raw >> 1) % 200000 : fl_ipc::TREEMAP_DETAIL_CAP_BYTES;
    check_detail(tree, node, detail_width, detail_height, min_side, cap);
  }

  const auto r = fl_ipc::treemap_response_full(tree, node, max_rects, max_depth, max_children, width, height,
                                               fl_ipc::native_platform());
  if (!r) {
    if (fl_ipc::to_json(r.error()).empty()) std::abort();
    return 0;
  }
  // A slice exists only for a finite viewport within the accepted sides.
  if (!(width >= 1 && width <= 16384 && height >= 1 && height <= 16384)) std::abort();
  // The total is what was laid out: the children's bytes for a folder, nothing for anything else.
  std::uint64_t laid_out = 0;
  if (tree.kind(node) == fl_core::NodeKind::Dir) {
    for (fl_core::NodeId child : tree.children(node)) laid_out = fl_core::sat_add(laid_out, tree.subtree_bytes(child));
  }
  if (r->node_id != node || r->total_bytes != laid_out) std::abort();
  check_slice(tree, *r, max_rects, max_depth, width, height);
  return 0;
}
