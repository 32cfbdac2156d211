/*
 * Pins down how a folder's bytes become rectangles and how those become size-limited JSON replies.
 * The tests start with squarify alone on bare sizes, then run small handmade trees and large mock
 * ones through the slice calls, and end with the detailed, whole-pixel layout. For a slice,
 * treemap_layout gives the rectangles and treemap_response_full the same ones after trimming to 1
 * MiB; the detailed layout meets its cap by raising the minimum side instead. Handmade trees need
 * recompute_subtree_bytes after their last push_child and before a layout, since their folders are
 * pushed with 0 bytes. The million-file tree is built once and shared read-only.
 */
#include "fl_ipc/treemap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fl_base/base64.hpp"
#include "fl_ipc/mock_tree.hpp"

namespace fl_ipc {
namespace {

using fl_core::NO_NODE;
using fl_core::NodeId;
using fl_core::NodeKind;
using fl_core::Tree;

// The cap on a serialised slice reply, in bytes. The detailed treemap has its own limit,
// TREEMAP_DETAIL_CAP_BYTES, which is larger.
constexpr std::uint32_t MIB = 1048576;

// With the default tolerance of 0 the four values must match exactly. Callers pass a tolerance
// only where the expected numbers are rounded decimals.
void expect_rect(const LayoutRect& r, float x, float y, float w, float h, float tolerance = 0.0f) {
  EXPECT_NEAR(r.x, x, tolerance);
  EXPECT_NEAR(r.y, y, tolerance);
  EXPECT_NEAR(r.w, w, tolerance);
  EXPECT_NEAR(r.h, h, tolerance);
}

// Drops everything but the geometry, so that node rectangles can go through expect_rect too.
LayoutRect of(const TreemapRect& r) { return {r.x, r.y, r.w, r.h}; }

// A root "/r" with one child folder "d" holding the given file sizes; returns d's id.
NodeId folder_of_files(Tree& tree, const std::vector<std::uint64_t>& sizes) {
  // Parent 0 is the root. In a fresh tree d becomes node 1 and the files 2, 3 and so on, which the
  // argument tests rely on when they pick ids by number.
  const NodeId d = tree.push_child(0, "d", NodeKind::Dir, 0, std::nullopt);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    tree.push_child(d, "f" + std::to_string(i) + ".bin", NodeKind::File, sizes[i], std::nullopt);
  }
  // Must follow the pushes: d was added with 0 bytes and gets its total from the files here.
  tree.recompute_subtree_bytes();
  return d;
}

// The sizes add up to 24 over 240,000 px², so one unit is 10,000 px². The two sixes take 120,000
// px² of the 400 px high edge and so are 300 px wide. 4 and 3 then share a strip 70,000 / 300 =
// 233.33 px high, where the 4 is 40,000 / 233.33 = 171.43 px wide. The last three get the
// remaining 166.67 px of height, with widths of 120, 120 and 60.
TEST(Squarify, LaysSevenSizesInThreeRows) {
  const std::vector<std::uint64_t> sizes = {6, 6, 4, 3, 2, 2, 1};
  const auto rects = squarify({0, 0, 600, 400}, sizes);
  ASSERT_EQ(rects.size(), 7u);
  // Down the left edge, then along the top of what is left, twice.
  expect_rect(rects[0], 0, 0, 300, 200);
  expect_rect(rects[1], 0, 200, 300, 200);
  // From here on the sides are repeating fractions written to two decimals, so half a hundredth of
  // a pixel is allowed.
  expect_rect(rects[2], 300, 0, 171.43f, 233.33f, 0.005f);
  expect_rect(rects[3], 471.43f, 0, 128.57f, 233.33f, 0.005f);
  expect_rect(rects[4], 300, 233.33f, 120, 166.67f, 0.005f);
  expect_rect(rects[5], 420, 233.33f, 120, 166.67f, 0.005f);
  expect_rect(rects[6], 540, 233.33f, 60, 166.67f, 0.005f);
}

// Four units share 40,000 px², so the size 3 gets 30,000 px²: 300 x 100 when the rectangle is
// wide, 100 x 300 when it is tall.
TEST(Squarify, KeepsItemOrderAndStartsRowsOnTheShorterSide) {
  const std::vector<std::uint64_t> wide = {3, 1};
  const auto a = squarify({0, 0, 400, 100}, wide);
  ASSERT_EQ(a.size(), 2u);
  expect_rect(a[0], 0, 0, 300, 100);
  expect_rect(a[1], 300, 0, 100, 100);

  // The same in a tall rectangle runs along the top, and an offset origin carries through.
  const auto b = squarify({10, 20, 100, 400}, wide);
  ASSERT_EQ(b.size(), 2u);
  expect_rect(b[0], 10, 20, 100, 300);
  expect_rect(b[1], 10, 320, 100, 100);

  // Sizes out of order still come back one per size, in the order given.
  const std::vector<std::uint64_t> unsorted = {1, 3};
  const auto c = squarify({0, 0, 400, 100}, unsorted);
  ASSERT_EQ(c.size(), 2u);
  // Only the areas are checked for unsorted input, a quarter and three quarters of 40,000 px².
  // Where the two rectangles lie is left open.
  EXPECT_FLOAT_EQ(c[0].w * c[0].h, 10000.0f);
  EXPECT_FLOAT_EQ(c[1].w * c[1].h, 30000.0f);
}

// Each of these inputs gives an empty result rather than an error or rectangles without area. A
// byte sum of zero has to be caught before any share is computed, because every share is a
// division by that sum.
TEST(Squarify, GivesNothingForNoSizesNoBytesOrNoArea) {
  const std::vector<std::uint64_t> some = {5, 1};
  const std::vector<std::uint64_t> zeros = {0, 0};
  EXPECT_TRUE(squarify({0, 0, 100, 100}, {}).empty());
  EXPECT_TRUE(squarify({0, 0, 100, 100}, zeros).empty());
  EXPECT_TRUE(squarify({0, 0, 0, 100}, some).empty());
  EXPECT_TRUE(squarify({0, 0, 100, -1}, some).empty());
  // NaN compares false with everything, so a test of the form "side <= 0" alone would let it
  // through to the arithmetic.
  EXPECT_TRUE(squarify({0, 0, std::nanf(""), 100}, some).empty());
}

TEST(Squarify, SumsInWideArithmeticAndPlacesTrailingEmptySizesAsAPrefix) {
  // Three sizes near 2^64 overflow a 64-bit sum; the shares must still be a third each.
  const std::uint64_t big = std::numeric_limits<std::uint64_t>::max() - 7;
  const std::vector<std::uint64_t> huge = {big, big, big};
  const auto rects = squarify({0, 0, 300, 100}, huge);
  ASSERT_EQ(rects.size(), 3u);
  // A third of 300 x 100 is 10,000 px². The areas are compared, so the test does not depend on how
  // the three are arranged.
  for (const LayoutRect& r : rects) EXPECT_NEAR(r.w * r.h, 10000.0f, 0.1f);

  // Zero sizes after the real ones share a row without area: only the prefix is placed.
  const std::vector<std::uint64_t> tail = {4, 0, 0};
  const auto placed = squarify({0, 0, 100, 100}, tail);
  // How many of the zero sizes come back is left open. Callers must therefore match results to
  // sizes by index and not expect the two counts to be equal.
  ASSERT_GE(placed.size(), 1u);
  expect_rect(placed[0], 0, 0, 100, 100);
  for (std::size_t i = 1; i < placed.size(); ++i) EXPECT_EQ(placed[i].w * placed[i].h, 0.0f);
}

// The mock tree of 1,000,000 files, shared by the slice tests (it takes a quarter second to build).
const Tree& million_file_tree() {
  // A function-local static is built on the first call and lives until the program ends, so the
  // returned reference stays valid. It is const because the tests sharing it depend on its exact
  // contents.
  static const Tree tree = build_mock_tree(1000000);
  return tree;
}

// The id holds only for the tree that build_mock_tree(1000000) makes. A change to that generator
// can move it, together with the byte counts and pixel values pinned below.
constexpr NodeId DIR_02 = 438088;

// A depth limit of 0 lays out the folder's direct children only. Each child ends up in exactly one
// of three places: 4,800 drawn + 70,673 too small + 16,969 over budget = 92,442.
TEST(TreemapSlice, LaysOutTheLargestMockFolderToKnownPixels) {
  const auto slice = treemap_layout(million_file_tree(), DIR_02, 4800, 0, std::nullopt, 1600, 1200, Platform::MacOs);
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(slice) << slice.error().message;
  EXPECT_EQ(slice->node_id, DIR_02);
  EXPECT_EQ(slice->total_bytes, 10482043789ull);
  EXPECT_EQ(slice->rects.size(), 4800u);
  EXPECT_EQ(slice->culled_below_min_px, 70673u);
  EXPECT_EQ(slice->truncated, 16969u);

  struct Expected {
    std::size_t index;
    NodeId id;
    float x, y, w, h;
    std::uint64_t bytes;
  };
  const Expected expected[] = {
      {0, 614351, 0, 0, 364.64044f, 401.99506f, 800258474},
      {3, 629969, 364.64044f, 0, 117.282135f, 1200, 768347783},
      {4, 438120, 481.92258f, 0, 9.807697f, 9.7917f, 524288},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.index);
    const TreemapRect& r = slice->rects[e.index];
    EXPECT_EQ(r.id, e.id);
    // Compared with EXPECT_EQ and no tolerance: even a reordering of the float arithmetic that
    // shifts the last digit shows up here.
    EXPECT_EQ(r.x, e.x);
    EXPECT_EQ(r.y, e.y);
    EXPECT_EQ(r.w, e.w);
    EXPECT_EQ(r.h, e.h);
    EXPECT_EQ(r.bytes, e.bytes);
    EXPECT_EQ(r.depth, 0);
  }
  // The JSON carries the short decimal form of the float, the same digits as in the table above,
  // and not the longer tail the value would show when widened to double.
  EXPECT_NE(to_json(slice->rects[0]).find("\"w\":364.64044,\"h\":401.99506"), std::string::npos);

  // A 2 px minimum side keeps more small rectangles, so more of them meet the budget instead.
  const auto fine =
      treemap_layout(million_file_tree(), DIR_02, 4800, 0, std::nullopt, 1600, 1200, Platform::MacOs, 2.0f);
  // The same 92,442 children are split differently: 14,306 leave the too-small count (70,673 to
  // 56,367) and appear in truncated (16,969 to 31,275), because the budget of 4,800 was already
  // used up.
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->rects.size(), 4800u);
  EXPECT_EQ(fine->culled_below_min_px, 56367u);
  EXPECT_EQ(fine->truncated, 31275u);
}

TEST(TreemapSlice, ReplyOfTheLargestMockFolderIsTrimmedToTheCapInEighths) {
  // The 4800 rectangles above serialise to about 1.06 MiB, so the reply drops the last 600.
  const auto layout = treemap_layout(million_file_tree(), DIR_02, 4800, 0, std::nullopt, 1600, 1200, Platform::MacOs);
  // Takes the same arguments as the layout above, so any difference between the two results comes
  // from the size guard.
  const auto reply =
      treemap_response_full(million_file_tree(), DIR_02, 4800, 0, std::nullopt, 1600, 1200, Platform::MacOs);
  ASSERT_TRUE(layout && reply);
  EXPECT_GT(to_json(*layout).size(), MIB);
  EXPECT_LE(to_json(*reply).size(), MIB);
  EXPECT_EQ(reply->rects.size(), 4200u);
  // Rectangles dropped for size are added to those already over budget: one cut of 4,800 / 8 = 600
  // was enough. The too-small count and the byte total stay as laid out.
  EXPECT_EQ(reply->truncated, 16969u + 600u);
  EXPECT_EQ(reply->culled_below_min_px, 70673u);
  EXPECT_EQ(reply->total_bytes, layout->total_bytes);
  // Samples about forty rectangles. Comparing their JSON covers every serialised field at once and
  // shows that trimming neither reorders nor changes what it keeps.
  for (std::size_t i = 0; i < reply->rects.size(); i += 97) {
    EXPECT_EQ(to_json(reply->rects[i]), to_json(layout->rects[i]));
  }
}

// The order is finite viewport, at least 1 px, at most 16384 px, max_rects, max_children, then the
// node id. Rows with several bad arguments at once show which check answers first, so reordering
// the checks changes a message here.
TEST(TreemapSlice, ChecksArgumentsInOrder) {
  Tree tree = Tree::with_root("/r", NodeKind::Dir);
  folder_of_files(tree, {10, 20});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Ids run from 0, so the node count (root, d and two files, 4 in all) is the first id that does
  // not exist.
  const auto count = static_cast<std::uint32_t>(tree.node_count());
  struct Case {
    const char* name;
    std::uint32_t node;
    std::uint32_t max_rects;
    std::optional<std::uint32_t> max_children;
    float width, height;
    std::string message;  // empty: passes
  };
  const Case cases[] = {
      {"NaN width before every other check", NO_NODE, 0, 0, nan, 0, "viewport width/height must be finite"},
      {"infinite height", 0, 10, std::nullopt, 100, inf, "viewport width/height must be finite"},
      {"negative infinity", 0, 10, std::nullopt, -inf, 100, "viewport width/height must be finite"},
      {"zero width", 0, 10, std::nullopt, 0, 100, "viewport width/height must be >= 1 px"},
      {"below one before too large", 0, 10, std::nullopt, 0.5f, 16385, "viewport width/height must be >= 1 px"},
      {"too high", 0, 10, std::nullopt, 100, 16385, "viewport width/height must be <= 16384 px"},
      {"max_rects 0", NO_NODE, 0, 0, 100, 100, "max_rects must be in 1..=10000 (was 0)"},
      {"max_rects past maximum", 0, 10001, std::nullopt, 100, 100, "max_rects must be in 1..=10000 (was 10001)"},
      {"max_children 0 before the id", NO_NODE, 10, 0, 100, 100, "max_children must be at least 1"},
      {"no node", NO_NODE, 10, std::nullopt, 100, 100, "id 4294967295"},
      {"one past the last node", count, 10, std::nullopt, 100, 100, "id " + std::to_string(count)},
      {"largest viewport and budget", 0, 10000, std::nullopt, 16384, 16384, ""},
      {"smallest viewport and budget", 0, 1, 1, 1, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r =
        treemap_response_full(tree, c.node, c.max_rects, 2, c.max_children, c.width, c.height, Platform::MacOs);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << r.error().message;
      continue;
    }
    // Fatal, because the lines after it read error(), which needs a failed result.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
    // rfind with position 0 is a "starts with" test. Only the unknown-node messages begin with "id
    // ", so the message also decides which error kind is expected.
    const bool unknown = c.message.rfind("id ", 0) == 0;
    EXPECT_EQ(r.error().kind, unknown ? IpcErrorKind::UnknownNode : IpcErrorKind::InvalidArgument);
  }
}

// Having nothing to lay out is a success with an empty slice, not an error. The three nodes are a
// file, a folder without children and a folder whose files are all empty.
TEST(TreemapSlice, NodesWithoutBytesBelowGiveAnEmptySlice) {
  Tree tree = Tree::with_root("/r", NodeKind::Dir);
  const NodeId file = tree.push_child(0, "a.txt", NodeKind::File, 100, std::nullopt);
  const NodeId empty = tree.push_child(0, "empty", NodeKind::Dir, 0, std::nullopt);
  const NodeId zeros = tree.push_child(0, "zeros", NodeKind::Dir, 0, std::nullopt);
  tree.push_child(zeros, "z1", NodeKind::File, 0, std::nullopt);
  tree.push_child(zeros, "z2", NodeKind::File, 0, std::nullopt);
  tree.recompute_subtree_bytes();
  for (const NodeId id : {file, empty, zeros}) {
    SCOPED_TRACE(id);
    const auto r = treemap_response(tree, id, 100, 640, 480, Platform::MacOs);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->node_id, id);
    EXPECT_EQ(r->viewport.width, 640);
    EXPECT_EQ(r->viewport.height, 480);
    // Zero even for the 100-byte file: the total covers what lies below the node, not the node's
    // own size.
    EXPECT_EQ(r->total_bytes, 0u);
    // The two empty files under "zeros" are counted neither as too small nor as truncated.
    EXPECT_EQ(r->culled_below_min_px, 0u);
    EXPECT_EQ(r->truncated, 0u);
    EXPECT_TRUE(r->rects.empty());
  }
}

TEST(TreemapSlice, DrawsChildrenAsNodeRectanglesInTheViewport) {
  Tree tree = Tree::with_root("/r", NodeKind::Dir);
  const NodeId d = folder_of_files(tree, {3, 1});
  const NodeId one = tree.push_child(0, "solo", NodeKind::Dir, 0, std::nullopt);
  // The extension is in capitals and the file must still be classed as video further down.
  const NodeId movie = tree.push_child(one, "clip.MP4", NodeKind::File, 7, 1600000000);
  tree.recompute_subtree_bytes();

  // Sizes 3 and 1 split the 400 px width into 300 and 100, the same numbers as in the squarify
  // test. The viewed folder itself gets no rectangle and no padding, so its children start at the
  // viewport's corner with depth 0.
  const auto two = treemap_response(tree, d, 100, 400, 100, Platform::MacOs);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->total_bytes, 4u);
  ASSERT_EQ(two->rects.size(), 2u);
  expect_rect(of(two->rects[0]), 0, 0, 300, 100);
  expect_rect(of(two->rects[1]), 300, 0, 100, 100);
  EXPECT_EQ(two->rects[0].name, "f0.bin");
  EXPECT_EQ(two->rects[0].kind, NodeKind::File);
  EXPECT_EQ(two->rects[0].bytes, 3u);

  const auto single = treemap_response(tree, one, 100, 640, 480, Platform::MacOs);
  ASSERT_TRUE(single);
  ASSERT_EQ(single->rects.size(), 1u);
  const TreemapRect& r = single->rects[0];
  expect_rect(of(r), 0, 0, 640, 480);
  EXPECT_EQ(r.id, movie);
  EXPECT_EQ(r.depth, 0);
  EXPECT_EQ(r.category, TreemapCategoryDto::Video);
  EXPECT_EQ(r.dominant_category, TreemapCategoryDto::Video);
}

TEST(TreemapSlice, GroupsChildrenPastMaxChildrenIntoEverythingElse) {
  Tree tree = Tree::with_root("/r", NodeKind::Dir);
  // Ten children of 100, 90, ..., 10 bytes, stored smallest first.
  const NodeId d = tree.push_child(0, "d", NodeKind::Dir, 0, std::nullopt);
  // Pushing in ascending order means the largest children are the last ones stored, so keeping the
  // first stored ones instead of the largest would fail the name checks below.
  for (int i = 1; i <= 10; ++i) {
    tree.push_child(d, "f" + std::to_string(i), NodeKind::File, static_cast<std::uint64_t>(i) * 10, std::nullopt);
  }
  tree.recompute_subtree_bytes();

  // The limit of 3 includes the aggregate: two children are kept (100 + 90 bytes) and the other
  // eight are merged into one item of 550 - 190 = 360 bytes.
  const auto r = treemap_response_full(tree, d, 100, 2, 3, 800, 600, Platform::MacOs);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->total_bytes, 550u);
  ASSERT_EQ(r->rects.size(), 3u);
  // The aggregate (8 children, 360 bytes) is larger than both kept children, so it sorts first.
  const TreemapRect& rest = r->rects[0];
  // The aggregate stands for no single node, so its id is NO_NODE. It is marked as a folder but is
  // not opened, although the depth limit is 2; code that looks up rectangles by id has to skip it.
  EXPECT_EQ(rest.id, NO_NODE);
  EXPECT_EQ(rest.name, "everything else");
  EXPECT_EQ(rest.kind, NodeKind::Dir);
  EXPECT_EQ(rest.bytes, 360u);
  EXPECT_EQ(rest.child_count, 8u);
  EXPECT_EQ(rest.culled_children, 8u);
  EXPECT_EQ(rest.culled_bytes, 360u);
  EXPECT_EQ(rest.category, TreemapCategoryDto::Other);
  EXPECT_EQ(r->rects[1].name, "f10");
  EXPECT_EQ(r->rects[2].name, "f9");

  // Limits of 1 and 2 give the same picture, one kept child and an aggregate of nine. At least one
  // real child is kept, so with a limit of 1 the result has one item more than asked for.
  for (const std::uint32_t k : {1u, 2u}) {
    SCOPED_TRACE(k);
    const auto s = treemap_response_full(tree, d, 100, 2, k, 800, 600, Platform::MacOs);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->rects.size(), 2u);
    EXPECT_EQ(s->rects[0].id, NO_NODE);
    EXPECT_EQ(s->rects[0].culled_children, 9u);
    EXPECT_EQ(s->rects[1].name, "f10");
  }
  // As many children as allowed, or no limit: no aggregate.
  for (const std::optional<std::uint32_t> k : {std::optional<std::uint32_t>(10), std::optional<std::uint32_t>()}) {
    const auto s = treemap_response_full(tree, d, 100, 2, k, 800, 600, Platform::MacOs);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->rects.size(), 10u);
    for (const TreemapRect& rect : s->rects) EXPECT_NE(rect.id, NO_NODE);
  }
}

// /r / a (folder) / b (folder, its only child) / files; sizes chosen by the caller.
struct Nested {
  Tree tree = Tree::with_root("/r", NodeKind::Dir);
  // Both ids are plain indexes into the tree above and stay valid when the struct is returned by
  // value. They are 0, the root, until nested() fills them in.
  NodeId a = 0;
  NodeId b = 0;
};

Nested nested(std::uint64_t a_own_file, const std::vector<std::uint64_t>& b_files) {
  Nested n;
  n.a = n.tree.push_child(0, "a", NodeKind::Dir, 0, std::nullopt);
  n.b = n.tree.push_child(n.a, "b", NodeKind::Dir, 0, std::nullopt);
  for (std::size_t i = 0; i < b_files.size(); ++i) {
    n.tree.push_child(n.b, "file" + std::to_string(i) + ".pdf", NodeKind::File, b_files[i], std::nullopt);
  }
  // With 0 no file is added and b stays the only child of a.
  if (a_own_file > 0) n.tree.push_child(n.a, "side.txt", NodeKind::File, a_own_file, std::nullopt);
  n.tree.recompute_subtree_bytes();
  return n;
}

// The two halves bracket the rule: 97 of 100 bytes in one sub-folder collapses the pair into a
// single rectangle, 96 of 100 does not.
TEST(TreemapSlice, CollapsesAFolderHoldingNearlyAllItsBytesInOneSubFolder) {
  const Nested n = nested(3, {60, 37});  // b holds 97 of a's 100 bytes
  const auto r = treemap_response(n.tree, 0, 100, 400, 300, Platform::MacOs);
  ASSERT_TRUE(r);
  ASSERT_GE(r->rects.size(), 3u);
  const TreemapRect& chain = r->rects[0];
  // The chain takes its id from the deepest folder but its size from the outermost one, so a
  // lookup by this id gives fewer bytes than the rectangle shows.
  EXPECT_EQ(chain.id, n.b);
  // The escapes are the UTF-8 bytes of the › sign. The space after \xBA also ends the escape;
  // without it the b would be read as another hex digit.
  EXPECT_EQ(chain.name, "a \xE2\x80\xBA b");
  EXPECT_EQ(chain.bytes, 100u);  // a's bytes, not b's
  EXPECT_EQ(chain.child_count, 2u);
  EXPECT_EQ(chain.dominant_category, TreemapCategoryDto::Documents);
  // b's files fill the inside of the chain's rectangle.
  EXPECT_EQ(r->rects[1].depth, 1);
  EXPECT_EQ(r->rects[1].name, "file0.pdf");
  EXPECT_EQ(r->rects[2].name, "file1.pdf");

  const Nested apart = nested(4, {60, 36});  // 96%: no chain
  const auto s = treemap_response(apart.tree, 0, 100, 400, 300, Platform::MacOs);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->rects[0].id, apart.a);
  EXPECT_EQ(s->rects[0].name, "a");
}

// A folder is opened only if the depth limit allows it and its area is large enough, with a higher
// threshold at depth 1 than at depth 0. One file fills the whole inside, so its rectangle reveals
// the padding directly.
TEST(TreemapSlice, OpensFoldersByAreaAndPadsThemWithALabelBandWhenItFits) {
  Tree tree = Tree::with_root("/r", NodeKind::Dir);
  const NodeId d = folder_of_files(tree, {1});
  struct Case {
    const char* name;
    float width, height;
    std::uint8_t max_depth;
    bool opened;
    LayoutRect inner;  // the one file inside, when opened
  };
  // The padding is 5 px on each side, so 91 x 200 leaves 81 x 190. The label band adds 22 px at
  // the top: at 92 x 58 the inside starts at y = 27 and is 58 - 27 - 5 = 26 px high. The rows on
  // either side of 92 and 58 fail if one of those limits moves by a pixel.
  const Case cases[] = {
      {"no band under 92 px wide", 91, 200, 2, true, {5, 5, 81, 190}},
      {"band at 92 x 58", 92, 58, 2, true, {5, 27, 82, 26}},
      {"no band under 58 px high", 200, 57, 2, true, {5, 5, 190, 47}},
      {"2,400 px² stays closed", 40, 60, 2, false, {}},
      {"2,500 px² opens", 50, 50, 2, true, {5, 5, 40, 40}},
      {"max_depth 0 never opens", 400, 400, 0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = treemap_response_full(tree, 0, 100, c.max_depth, std::nullopt, c.width, c.height, Platform::MacOs);
    ASSERT_TRUE(r);
    // The folder itself is always the first rectangle; the second appears only when it was opened.
    ASSERT_EQ(r->rects.size(), c.opened ? 2u : 1u);
    EXPECT_EQ(r->rects[0].id, d);
    if (!c.opened) continue;
    EXPECT_EQ(r->rects[1].depth, 1);
    expect_rect(of(r->rects[1]), c.inner.x, c.inner.y, c.inner.w, c.inner.h);
  }

  // At depth 1 a folder needs 22,000 px². "top" fills a 210 px wide viewport and opens; its
  // padded inside, 200 × (height − 32), is split between keep.txt and "mid", which gets the lower
  // half: 200 × 110 = 22,000 px² at height 252, 200 × 109.5 at height 251.
  Tree deep = Tree::with_root("/r", NodeKind::Dir);
  const NodeId top = deep.push_child(0, "top", NodeKind::Dir, 0, std::nullopt);
  // These 50 bytes keep mid at half of top's total, far from the share at which the two folders
  // would collapse into one chain.
  deep.push_child(top, "keep.txt", NodeKind::File, 50, std::nullopt);
  const NodeId mid = deep.push_child(top, "mid", NodeKind::Dir, 0, std::nullopt);
  deep.push_child(mid, "x.txt", NodeKind::File, 25, std::nullopt);
  deep.push_child(mid, "y.txt", NodeKind::File, 25, std::nullopt);
  deep.recompute_subtree_bytes();
  for (const auto& [height, opened] : {std::pair{252.0f, true}, std::pair{251.0f, false}}) {
    SCOPED_TRACE(height);
    const auto r = treemap_response_full(deep, 0, 100, 2, std::nullopt, 210, height, Platform::MacOs);
    ASSERT_TRUE(r);
    // Starts at the size as "not found", which the assertion after the loop turns into a failure
    // before the index is used.
    std::size_t mid_index = r->rects.size();
    for (std::size_t i = 0; i < r->rects.size(); ++i) {
      if (r->rects[i].id == mid) mid_index = i;
    }
    ASSERT_LT(mid_index, r->rects.size());
    const TreemapRect& m = r->rects[mid_index];
    EXPECT_EQ(m.depth, 1);
    // Multiplied in double, since a float product could round across the threshold that the two
    // heights sit so close to: 22,000 against 21,900 px².
    EXPECT_EQ(static_cast<double>(m.w) * m.h >= 22000.0, opened) << m.w << " x " << m.h;
    // Children follow directly after their parent, so a depth-2 rectangle right behind mid can
    // only be one of mid's.
    const bool has_children = mid_index + 1 < r->rects.size() && r->rects[mid_index + 1].depth == 2;
    EXPECT_EQ(has_children, opened);
  }
}

// "big" holds 500 of 650 bytes and takes the only slot. Everything else that was laid out, its
// five files and its three siblings, must still be accounted for.
TEST(TreemapSlice, MaxRectsOfOneCountsEveryOtherItemOnce) {
  Tree tree = Tree::with_root("/r", NodeKind::Dir);
  const NodeId big = tree.push_child(0, "big", NodeKind::Dir, 0, std::nullopt);
  for (int i = 0; i < 5; ++i) tree.push_child(big, "in" + std::to_string(i), NodeKind::File, 100, std::nullopt);
  for (int i = 0; i < 3; ++i) tree.push_child(0, "s" + std::to_string(i), NodeKind::File, 50, std::nullopt);
  tree.recompute_subtree_bytes();

  const auto r = treemap_response(tree, 0, 1, 800, 600, Platform::MacOs);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->rects.size(), 1u);
  EXPECT_EQ(r->rects[0].id, big);
  // The five files inside were laid out but not drawn; the three siblings likewise.
  EXPECT_EQ(r->rects[0].culled_children, 5u);
  EXPECT_EQ(r->rects[0].culled_bytes, 500u);
  // Only the sum is checked, because which of the two counters an item falls into is not the point
  // here; counting one twice or not at all would break it.
  EXPECT_EQ(r->truncated + r->culled_below_min_px, 8u);
}

// The folder fills the 300 x 300 viewport and its inside is 290 x 268 = 77,720 px². One byte of
// 1,000,003 is worth less than a tenth of a pixel there, so the three small files cannot be drawn.
TEST(TreemapSlice, CountsChildrenTooSmallToDraw) {
  Tree tree = Tree::with_root("/r", NodeKind::Dir);
  const NodeId d = folder_of_files(tree, {1000000, 1, 1, 1});
  const auto r = treemap_response_full(tree, 0, 100, 1, std::nullopt, 300, 300, Platform::MacOs);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->rects.size(), 2u);
  EXPECT_EQ(r->rects[0].id, d);
  // The loss is reported twice, on the folder that holds the files and in the reply's overall
  // count. Nothing is truncated, since two rectangles are far below the budget of 100.
  EXPECT_EQ(r->rects[0].culled_children, 3u);
  EXPECT_EQ(r->rects[0].culled_bytes, 3u);
  EXPECT_EQ(r->culled_below_min_px, 3u);
  EXPECT_EQ(r->truncated, 0u);
}

// True when `ancestor` lies on the parent chain of `id` (a chain rectangle may be several levels
// below the rectangle it is drawn in).
bool is_below(const Tree& tree, NodeId id, NodeId ancestor) {
  // Climbs until it reaches the root, which has id 0. A node does not count as below itself, and
  // the root as ancestor is found on the last step. The id has to be a real node, so the
  // aggregate's NO_NODE must not be passed in.
  while (id != 0) {
    id = tree.parent(id);
    if (id == ancestor) return true;
  }
  return false;
}

// Replays the list with a stack. For depths 0, 1, 2, 1 the stack is cut back to one entry before
// the last rectangle, whose parent is then the first one again.
TEST(TreemapSlice, NestsInDepthFirstPreOrderInsideEachParent) {
  const Tree tree = build_mock_tree(10000);
  const auto r = treemap_response(tree, 0, 3000, 1920, 1080, Platform::MacOs);
  ASSERT_TRUE(r);
  // Together with the nested_count check at the end, this keeps the loop from passing on a list
  // that is empty or has no nesting at all.
  ASSERT_GT(r->rects.size(), 100u);
  EXPECT_LE(r->rects.size(), 3000u);
  std::vector<const TreemapRect*> open;  // the chain of parents of the current rectangle
  std::size_t nested_count = 0;
  for (const TreemapRect& rect : r->rects) {
    ASSERT_LE(rect.depth, 2);
    while (open.size() > rect.depth) open.pop_back();
    // A rectangle deeper than the stack means that its parent was not listed before it.
    ASSERT_EQ(open.size(), rect.depth) << "a rectangle must follow its parent";
    if (!open.empty()) {
      const TreemapRect& parent = *open.back();
      EXPECT_TRUE(is_below(tree, rect.id, parent.id)) << rect.id << " in " << parent.id;
      // 5 px is the padding of an opened folder; the hundredth allows for float rounding.
      EXPECT_GE(rect.x, parent.x + 5 - 0.01f);
      EXPECT_GE(rect.y, parent.y + 5 - 0.01f);
      EXPECT_LE(rect.x + rect.w, parent.x + parent.w - 5 + 0.01f);
      EXPECT_LE(rect.y + rect.h, parent.y + parent.h - 5 + 0.01f);
      ++nested_count;
    }
    // No minimum side is passed in this call, so 4 px is the default being checked.
    EXPECT_GE(rect.w, 4.0f);
    EXPECT_GE(rect.h, 4.0f);
    // Stores a pointer into r->rects, which stays valid because the reply is not modified during
    // the loop.
    open.push_back(&rect);
  }
  EXPECT_GT(nested_count, 0u);
}

// The bytes FF and FE cannot occur in UTF-8. Each one is written as its own U+FFFD (EF BF BD), so
// two bad bytes give two replacement characters, and the extension behind them still decides the
// category.
TEST(TreemapSlice, WritesNamesThatAreNotTextAsReplacementCharacters) {
  Tree tree = Tree::with_root("/r", NodeKind::Dir);
  tree.push_child(0, "bad\xFF\xFEname.png", NodeKind::File, 20, std::nullopt);
  tree.push_child(0, "   ", NodeKind::File, 10, std::nullopt);
  tree.recompute_subtree_bytes();
  const auto r = treemap_response(tree, 0, 10, 300, 200, Platform::MacOs);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->rects.size(), 2u);
  EXPECT_EQ(r->rects[0].category, TreemapCategoryDto::Images);
  const std::string json = to_json(*r);
  EXPECT_NE(json.find("\"name\":\"bad\xEF\xBF\xBD\xEF\xBF\xBDname.png\""), std::string::npos) << json;
  // A name made only of spaces is passed on as it is, neither trimmed nor replaced.
  EXPECT_NE(json.find("\"name\":\"   \""), std::string::npos);
  EXPECT_EQ(r->rects[1].category, TreemapCategoryDto::Other);
}

// Trims like the guard should, by serialising the whole reply after every cut.
std::size_t reference_kept(TreemapResponse response) {
  // The response is taken by value, so the caller's layout keeps all its rectangles for the later
  // comparison.
  while (to_json(response).size() > MIB && !response.rects.empty()) {
    // Below eight rectangles the division gives 0, and the loop would not end without the minimum
    // of one.
    const std::size_t cut = std::max<std::size_t>(1, response.rects.size() / 8);
    response.rects.resize(response.rects.size() - cut);
    // Has to be updated on every cut, because the number's own digits are part of the length being
    // measured.
    response.truncated += static_cast<std::uint32_t>(cut);
  }
  return response.rects.size();
}

TEST(TreemapSizeGuard, DropsTheLastEighthUntilTheReplyFits) {
  // 3,000 files with 600-byte names serialise to about 2.3 MiB.
  Tree tree = Tree::with_root("/r", NodeKind::Dir);
  for (int i = 0; i < 3000; ++i) {
    // The leading number keeps the names distinct; the long tail makes the reply large without
    // needing more files.
    std::string name = std::to_string(i) + "-" + std::string(600, 'n');
    tree.push_child(0, name, NodeKind::File, 1000 + static_cast<std::uint64_t>(i), std::nullopt);
  }
  tree.recompute_subtree_bytes();
  // The largest viewport and budget allowed, so that all 3,000 files are drawn and only the size
  // guard can remove any.
  const auto layout = treemap_layout(tree, 0, 10000, 0, std::nullopt, 16384, 16384, Platform::MacOs);
  ASSERT_TRUE(layout);
  ASSERT_EQ(layout->rects.size(), 3000u);
  ASSERT_GT(to_json(*layout).size(), 2 * MIB);

  const auto reply = treemap_response_full(tree, 0, 10000, 0, std::nullopt, 16384, 16384, Platform::MacOs);
  ASSERT_TRUE(reply);
  // An eighth is taken of what is left each time, so the cuts shrink: 3,000 loses 375, then 2,625
  // loses 328, and so on. The guard has to stop at the same count as this step-by-step version.
  const std::size_t kept = reference_kept(*layout);
  EXPECT_EQ(reply->rects.size(), kept);
  EXPECT_EQ(reply->truncated, layout->truncated + (3000 - kept));
  EXPECT_LE(to_json(*reply).size(), MIB);
  // The kept rectangles are the first ones of the layout, unchanged.
  EXPECT_EQ(to_json(reply->rects.back()), to_json(layout->rects[kept - 1]));
}

TEST(TreemapSizeGuard, PassesAReplyOfExactlyTheCapAndEmptiesOneThatCannotFit) {
  TreemapResponse response;
  response.rects.resize(1);
  response.rects[0].name = "x";
  // This length already includes the one "x" of the name, hence the + 1 below: base - 1 bytes of
  // frame plus MIB - base + 1 characters is exactly MIB. An "x" takes one byte in JSON, with no
  // escaping.
  const std::size_t base = to_json(response).size();
  // Grow the one name until the reply is exactly 1 MiB, then by one byte more.
  response.rects[0].name.assign(MIB - base + 1, 'x');
  ASSERT_EQ(to_json(response).size(), MIB);
  // The guard trims its argument in place, so it works on a copy and the original can be grown by
  // one more byte.
  TreemapResponse exact = response;
  ASSERT_TRUE(ensure_treemap_response_size(exact));
  EXPECT_EQ(exact.rects.size(), 1u);
  EXPECT_EQ(exact.truncated, 0u);

  response.rects[0].name.push_back('x');
  // The counter is already at its maximum, so adding the dropped rectangle would wrap it to 0 if
  // the guard did a plain addition. A reply that ends up empty still counts as a success.
  response.truncated = 0xFFFFFFFFu;
  ASSERT_TRUE(ensure_treemap_response_size(response));
  EXPECT_TRUE(response.rects.empty());
  EXPECT_EQ(response.truncated, 0xFFFFFFFFu);  // saturates
}

// ---- The detailed treemap ----

// Checks what every detailed layout promises: whole rectangles of at least min_side inside the
// viewport, each inside its parent (depth-first pre-order), siblings apart, and each child's area
// its share of its parent's by bytes, within a pixel of rounding along each edge.
void expect_detail_geometry(const Tree& tree, const TreemapDetailResponse& r) {
  // One level of the current parent chain: the rectangle, the bytes its children share between
  // them, and the children met so far.
  struct Open {
    const TreemapDetailRect* rect;
    std::uint64_t children_bytes;
    std::vector<const TreemapDetailRect*> placed;
  };
  // Sums what treemap_children returns, so that the shares are checked against the same items the
  // layout divides up.
  const auto children_bytes = [&](NodeId id) {
    std::uint64_t sum = 0;
    for (const LayoutItem& item : treemap_children(tree, id)) sum += item.bytes;
    return sum;
  };
  const TreemapDetailRect viewport{0, 0, static_cast<std::uint16_t>(r.width), static_cast<std::uint16_t>(r.height)};
  // The viewport acts as the parent of the depth-0 rectangles, so the checks below need no special
  // case for the top level.
  std::vector<Open> open{{&viewport, r.total_bytes, {}}};
  std::size_t failures = 0;
  for (const TreemapDetailRect& rect : r.rects) {
    if (failures > 5) return;  // one broken rule tends to break thousands of rectangles
    SCOPED_TRACE(testing::Message() << "rect of node " << rect.id << " at depth " << int{rect.depth});
    // A failed ASSERT returns from this helper only, and the calling test carries on after it.
    ASSERT_TRUE(tree.contains(rect.id));
    // A rectangle may be at most one level deeper than the one before it.
    ASSERT_LT(rect.depth, open.size()) << "a rectangle comes right after its parent or a sibling";
    // Cuts the chain back to this rectangle's parent, dropping the earlier sibling and everything
    // under it.
    open.resize(rect.depth + 1u);
    Open& parent = open.back();
    const TreemapDetailRect& p = *parent.rect;
    // The 16-bit fields are promoted to int before they are added, so x + w cannot wrap.
    const bool inside = rect.x >= p.x && rect.y >= p.y && rect.x + rect.w <= p.x + p.w && rect.y + rect.h <= p.y + p.h;
    const bool big_enough = rect.w >= r.min_side && rect.h >= r.min_side;
    // The comparisons are strict, so rectangles that merely share an edge do not count as
    // overlapping.
    const bool apart = std::none_of(parent.placed.begin(), parent.placed.end(), [&](const TreemapDetailRect* s) {
      return rect.x < s->x + s->w && s->x < rect.x + rect.w && rect.y < s->y + s->h && s->y < rect.y + rect.h;
    });
    const double share = static_cast<double>(tree.subtree_bytes(rect.id)) / static_cast<double>(parent.children_bytes);
    const double expected_area = share * p.w * p.h;
    const double area = static_cast<double>(rect.w) * rect.h;
    // If rounding changes each side by up to one pixel, the area changes by at most (w + 1)(h + 1)
    // - w * h = w + h + 1.
    const bool proportional = std::abs(area - expected_area) <= rect.w + rect.h + 1.0;
    EXPECT_TRUE(inside);
    EXPECT_TRUE(big_enough);
    EXPECT_TRUE(apart);
    EXPECT_TRUE(proportional) << "area " << area << ", share of the parent " << expected_area;
    failures += !inside + !big_enough + !apart + !proportional;
    // Has to come before the push_back on open, which may reallocate the vector and leave the
    // parent reference dangling.
    parent.placed.push_back(&rect);
    open.push_back({&rect, children_bytes(rect.id), {}});
  }
}

TEST(TreemapDetail, KeepsEveryRectangleInsideItsParentApartFromItsSiblingsAndSizedByBytes) {
  Tree handmade = Tree::with_root("/h", NodeKind::Dir);
  // Equal sizes (stored order decides), a folder holding only one folder, a zero-byte file, and a
  // file far too small to draw.
  const NodeId a = handmade.push_child(0, "a", NodeKind::Dir, 0, std::nullopt);
  const NodeId only = handmade.push_child(a, "only", NodeKind::Dir, 0, std::nullopt);
  for (int i = 0; i < 9; ++i) handmade.push_child(only, "f" + std::to_string(i) + ".png", NodeKind::File, 1000, {});
  handmade.push_child(0, "same1.txt", NodeKind::File, 4000, std::nullopt);
  handmade.push_child(0, "same2.txt", NodeKind::File, 4000, std::nullopt);
  handmade.push_child(0, "empty", NodeKind::File, 0, std::nullopt);
  handmade.push_child(0, "tiny", NodeKind::File, 1, std::nullopt);
  handmade.recompute_subtree_bytes();
  const Tree mock = build_mock_tree(30000);

  const struct {
    const char* name;
    // A reference, so that the table does not copy the mock tree for each row that uses it.
    const Tree& tree;
    std::uint32_t width, height, min_side;
  } cases[] = {
      {"handmade tree", handmade, 400, 300, 2},
      {"handmade tree in a sliver", handmade, 7, 3, 1},
      {"mock tree", mock, 1200, 800, 2},
      {"mock tree to single pixels", mock, 1600, 1000, 1},
      {"mock tree with large sides only", mock, 1200, 800, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The minimum side is only raised when a reply is over its cap, so seeing the requested value
    // come back below shows that none of these cases reached it.
    const auto r = treemap_detail(c.tree, 0, c.width, c.height, c.min_side, Platform::Linux);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->min_side, c.min_side);
    EXPECT_FALSE(r->rects.empty());
    expect_detail_geometry(c.tree, *r);
    // The same tree and viewport give the same rectangles in the same order.
    const auto again = treemap_detail(c.tree, 0, c.width, c.height, c.min_side, Platform::Linux);
    ASSERT_TRUE(again);
    EXPECT_TRUE(r->rects == again->rects);
  }
}

// Edges are rounded, not sides. The lower strip starts at 233.33, which becomes 233, and ends at
// 400, so it is 167 px high. Neighbours round their common edge to the same pixel, which leaves
// neither gap nor overlap.
TEST(TreemapDetail, LaysOutLikeTheSliceSnappedToWholePixels) {
  Tree tree = Tree::with_root("/r", NodeKind::Dir);
  const NodeId d = folder_of_files(tree, {6, 6, 4, 3, 2, 2, 1});
  const auto r = treemap_detail(tree, d, 600, 400, 1, Platform::MacOs);
  ASSERT_TRUE(r) << r.error().message;
  // The slice's 171.43 and 128.57 px share the edge at 471.43, which both round to 471.
  const std::uint16_t expected[][4] = {{0, 0, 300, 200},   {0, 200, 300, 200},   {300, 0, 171, 233},
                                       {471, 0, 129, 233}, {300, 233, 120, 167}, {420, 233, 120, 167},
                                       {540, 233, 60, 167}};
  ASSERT_EQ(r->rects.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    const TreemapDetailRect& rect = r->rects[i];
    // The sizes were given in descending order, so the layout order equals the stored order.
    EXPECT_EQ(rect.id, tree.children(d)[i]);
    EXPECT_EQ((std::vector<int>{rect.x, rect.y, rect.w, rect.h}),
              (std::vector<int>{expected[i][0], expected[i][1], expected[i][2], expected[i][3]}));
    EXPECT_EQ(rect.depth, 0);
  }
  EXPECT_EQ(r->total_bytes, 24u);
  EXPECT_EQ(r->culled, 0u);
}

// Unlike the slice, this layout has no chains and no padding: a gets 400 of 500 bytes and thus 400
// x 100 px, and b covers the same area one level deeper. Folders a and b are video because
// film.mkv holds 300 of their 400 bytes.
TEST(TreemapDetail, NestsEveryFolderWithoutCollapsingAndColoursFoldersByWhatTheyHold) {
  Tree tree = Tree::with_root("/r", NodeKind::Dir);
  const NodeId a = tree.push_child(0, "a", NodeKind::Dir, 0, std::nullopt);
  const NodeId b = tree.push_child(a, "b", NodeKind::Dir, 0, std::nullopt);
  const NodeId movie = tree.push_child(b, "film.mkv", NodeKind::File, 300, std::nullopt);
  const NodeId notes = tree.push_child(b, "notes.bin", NodeKind::File, 100, std::nullopt);
  const NodeId mods = tree.push_child(0, "node_modules", NodeKind::Dir, 0, std::nullopt);
  // Has the same extension as notes.bin, which is classed as Other. Being inside node_modules
  // makes this one Dev.
  const NodeId blob = tree.push_child(mods, "blob.bin", NodeKind::File, 100, std::nullopt);
  tree.recompute_subtree_bytes();
  const auto r = treemap_detail(tree, 0, 500, 100, 2, Platform::Linux);
  ASSERT_TRUE(r) << r.error().message;
  using C = TreemapCategoryDto;
  const struct {
    NodeId id;
    std::uint8_t depth;
    C category;
  } expected[] = {{a, 0, C::Video},     {b, 1, C::Video},  {movie, 2, C::Video},
                  {notes, 2, C::Other}, {mods, 0, C::Dev}, {blob, 1, C::Dev}};
  ASSERT_EQ(r->rects.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r->rects[i].id, expected[i].id);
    EXPECT_EQ(r->rects[i].depth, expected[i].depth);
    EXPECT_EQ(r->rects[i].category, expected[i].category);
  }
  // The folder holding one folder and the folder inside it cover the same pixels.
  EXPECT_EQ((std::vector<int>{r->rects[0].x, r->rects[0].y, r->rects[0].w, r->rects[0].h}),
            (std::vector<int>{r->rects[1].x, r->rects[1].y, r->rects[1].w, r->rects[1].h}));
  expect_detail_geometry(tree, *r);
}

// The viewport is checked first, then the minimum side, then the node. The two rows that combine a
// bad value with an unknown node fix that order. The tree has three nodes, so id 3 is the first
// one past the end.
TEST(TreemapDetail, ChecksArgumentsInOrder) {
  Tree tree = Tree::with_root("/r", NodeKind::Dir);
  folder_of_files(tree, {5});
  const struct {
    const char* name;
    std::uint32_t node, width, height, min_side;
    const char* message;  // empty: accepted
  } cases[] = {
      {"no width, unknown node", NO_NODE, 0, 10, 2, "viewport width/height must be >= 1 px"},
      {"too high", 0, 10, 16385, 2, "viewport width/height must be <= 16384 px"},
      {"largest viewport", 0, 16384, 16384, 2, ""},
      {"min side 0", 0, 10, 10, 0, "min_side must be in 1..=64 (was 0)"},
      {"min side 65, unknown node", 99, 10, 10, 65, "min_side must be in 1..=64 (was 65)"},
      {"min side 64", 0, 10, 10, 64, ""},
      {"no node", NO_NODE, 10, 10, 2, "id 4294967295"},
      {"past the last node", 3, 10, 10, 2, "id 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = treemap_detail(tree, c.node, c.width, c.height, c.min_side, Platform::Linux);
    // Wrapped in a string_view to look at the text; comparing the bare pointer with "" would
    // compare addresses.
    if (std::string_view(c.message).empty()) {
      EXPECT_TRUE(r) << r.error().message;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.message);
    }
  }
  // A file, or a folder without bytes, has nothing inside to draw.
  const auto file = treemap_detail(tree, 2, 10, 10, 2, Platform::Linux);
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->rects.empty());
  EXPECT_EQ(file->total_bytes, 0u);
}

// This reply is not cut off at the end like a slice, which would leave parts of the picture blank.
// It is laid out again with a larger minimum side, so the whole area stays covered by its larger
// items.
TEST(TreemapDetail, RaisesTheMinimumSideUntilTheReplyFitsItsCap) {
  const Tree& mock = million_file_tree();
  const auto full = treemap_detail(mock, 0, 1600, 1000, 1, Platform::Linux);
  ASSERT_TRUE(full);
  const std::size_t full_length = to_json(*full).size();
  // Confirms that the uncapped picture fits the default limit but would not fit the slice's 1 MiB.
  EXPECT_GT(full_length, MIB) << full->rects.size();  // past the cap of the other replies
  EXPECT_LE(full_length, TREEMAP_DETAIL_CAP_BYTES);

  // A fifth of the full length, so that the single-pixel layout cannot fit and the minimum side
  // has to rise.
  const std::size_t cap = full_length / 5;
  const auto capped = treemap_detail(mock, 0, 1600, 1000, 1, Platform::Linux, cap);
  ASSERT_TRUE(capped);
  EXPECT_GT(capped->min_side, 1u);
  EXPECT_LE(to_json(*capped).size(), cap);
  // The same picture as asking for that minimum side in the first place: whole, only coarser.
  const auto coarse = treemap_detail(mock, 0, 1600, 1000, capped->min_side, Platform::Linux);
  ASSERT_TRUE(coarse);
  EXPECT_TRUE(capped->rects == coarse->rects);
  expect_detail_geometry(mock, *capped);
}

// A record is 14 bytes: x, y, w and h at two bytes each, the id at four, then one byte each for
// depth and category. The width 300 is 0x012C and is written 2C 01; the id 0x01020304 becomes 04
// 03 02 01.
TEST(TreemapDetail, WritesPackedLittleEndianRecordsAsBase64) {
  TreemapDetailResponse r;
  r.node_id = 7;
  r.width = 300;
  r.height = 200;
  r.min_side = 2;
  r.total_bytes = 123;
  r.culled = 4;
  r.rects = {{1, 2, 300, 4, 0x01020304, 5, TreemapCategoryDto::Dev}, {0, 0, 1, 1, 0, 0, TreemapCategoryDto::Other}};
  const std::string json = to_json(r);
  const std::string frame =
      R"({"node_id":7,"width":300,"height":200,"min_side":2,"total_bytes":123,"culled":4,"count":2,)"
      R"("encoding":"rect14le","record_bytes":14,"data":")";
  // Fatal, as is the check of the ending, because the base64 text is cut out between these two
  // parts. The comparison also fixes the order of the keys.
  ASSERT_EQ(json.substr(0, frame.size()), frame);
  ASSERT_EQ(json.substr(json.size() - 2), "\"}");
  const auto packed = fl_base::base64_decode(json.substr(frame.size(), json.size() - frame.size() - 2));
  ASSERT_TRUE(packed);
  // The length is passed explicitly because the data contains zero bytes; without it the string
  // would end at the first one, after a single byte.
  const std::string expected(
      "\x01\x00\x02\x00\x2C\x01\x04\x00\x04\x03\x02\x01\x05\x02"
      "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x00\x00\x00\x00\x06",
      28);
  EXPECT_EQ(*packed, expected);
}

// Each folder holds just one child, which covers its parent completely, so the rectangles do not
// shrink and the minimum side cannot be what ends the nesting. Depth is stored in one byte, which
// allows depths 0 to 255 and thus 256 rectangles out of the 301 nodes below the root.
TEST(TreemapDetail, StopsNestingAtTheDeepestDepthItCanWrite) {
  Tree tree = Tree::with_root("/r", NodeKind::Dir);
  NodeId parent = 0;
  for (int level = 0; level < 300; ++level) parent = tree.push_child(parent, "d", NodeKind::Dir, 0, std::nullopt);
  tree.push_child(parent, "deep.bin", NodeKind::File, 4096, std::nullopt);
  tree.recompute_subtree_bytes();
  const auto r = treemap_detail(tree, 0, 64, 64, 2, Platform::Linux);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->rects.size(), 256u);
  EXPECT_EQ(r->rects.back().depth, TREEMAP_DETAIL_MAX_DEPTH);
  // The last rectangle is a folder that is drawn but not opened; the file at depth 300 is not
  // reached.
  EXPECT_EQ(tree.kind(r->rects.back().id), NodeKind::Dir);
}

}  // namespace
}  // namespace fl_ipc
