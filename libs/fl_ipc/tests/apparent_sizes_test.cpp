#include "fl_ipc/apparent_sizes.hpp"

#include <gtest/gtest.h>

#include "fl_ipc/queries.hpp"

namespace {

using fl_core::NodeId;
using fl_core::NodeKind;
using fl_core::Tree;
using fl_ipc::ApparentSizes;
using fl_ipc::ChildOrder;
using fl_ipc::SizeBasis;

// /home with a VM image of holes (48 GiB long, 4 KiB on disk), videos that take what they are long
// and a preallocated file (blocks beyond its length):
//   0 /home  1 vm/  2 videos/  3 prealloc.bin  4 vm/disk.img  5 videos/a.mp4  6 videos/b.mp4
struct Home {
  Tree tree = Tree::with_root("/home", NodeKind::Dir);
  ApparentSizes sizes;

  Home() {
    const NodeId vm = tree.push_child(0, "vm", NodeKind::Dir, 0, 1);
    const NodeId videos = tree.push_child(0, "videos", NodeKind::Dir, 0, 1);
    tree.push_child(0, "prealloc.bin", NodeKind::File, 64ull << 20, 1);
    tree.push_child(vm, "disk.img", NodeKind::File, 4096, 1);
    tree.push_child(videos, "a.mp4", NodeKind::File, 3ull << 30, 1);
    tree.push_child(videos, "b.mp4", NodeKind::File, 1ull << 30, 1);
    tree.recompute_subtree_bytes();
    sizes = fl_ipc::roll_up_apparent_sizes(tree, {0, 0, 0, 1000, 48ull << 30, (3ull << 30) - 7, 1ull << 30});
  }
};

std::vector<std::string> names_of(const fl_ipc::ChildrenResponse& page) {
  std::vector<std::string> names;
  for (const auto& child : page.children) names.push_back(child.name);
  return names;
}

TEST(ApparentSizes, FoldersHoldTheTotalOfTheirSubtree) {
  const Home h;
  const auto at = [&](NodeId id) { return fl_ipc::apparent_size(&h.sizes, h.tree, id); };
  EXPECT_EQ(at(1), 48ull << 30);
  EXPECT_EQ(at(2), (4ull << 30) - 7);
  EXPECT_EQ(at(0), (48ull << 30) + (4ull << 30) - 7 + 1000);
  EXPECT_EQ(at(3), 1000u);
  EXPECT_EQ(at(7), std::nullopt);  // not a node
}

TEST(ApparentSizes, NoneWhenTheyDoNotDescribeTheTree) {
  const Home h;
  // A scan that kept no lengths, or a list of another tree.
  EXPECT_TRUE(fl_ipc::roll_up_apparent_sizes(h.tree, {}).own.empty());
  EXPECT_TRUE(fl_ipc::roll_up_apparent_sizes(h.tree, {1, 2, 3}).own.empty());
  Tree other = h.tree;
  other.push_child(0, "late", NodeKind::File, 1, 1);
  EXPECT_FALSE(fl_ipc::has_apparent_sizes(&h.sizes, other));
  EXPECT_EQ(fl_ipc::apparent_size(&h.sizes, other, 0), std::nullopt);
  EXPECT_EQ(fl_ipc::apparent_size(nullptr, h.tree, 0), std::nullopt);
}

// The sparse image leads by apparent size and trails by size on disk; the preallocated file the
// other way round. Either direction, and every row carries its apparent size.
TEST(ApparentSizes, TheListOrdersBySizesOfTheChosenBasis) {
  const Home h;
  struct Case {
    SizeBasis basis;
    bool reversed;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {SizeBasis::Disk, false, {"videos", "prealloc.bin", "vm"}},
      {SizeBasis::Disk, true, {"vm", "prealloc.bin", "videos"}},
      {SizeBasis::Apparent, false, {"vm", "videos", "prealloc.bin"}},
      {SizeBasis::Apparent, true, {"prealloc.bin", "videos", "vm"}},
  };
  for (const Case& c : cases) {
    const auto page = fl_ipc::children_response(h.tree, 0, 0, 10, fl_ipc::Platform::Linux,
                                                {ChildOrder::Size, c.reversed, c.basis}, {}, nullptr, &h.sizes);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(names_of(*page), c.names) << static_cast<int>(c.basis) << c.reversed;
    for (const auto& child : page->children) {
      EXPECT_EQ(child.apparent_bytes, fl_ipc::apparent_size(&h.sizes, h.tree, child.id)) << child.name;
    }
  }
  // The second page goes on in the same order.
  const auto second = fl_ipc::children_response(h.tree, 0, 1, 2, fl_ipc::Platform::Linux,
                                                {ChildOrder::Size, false, SizeBasis::Apparent}, {}, nullptr, &h.sizes);
  ASSERT_TRUE(second);
  EXPECT_EQ(names_of(*second), (std::vector<std::string>{"videos", "prealloc.bin"}));
}

TEST(ApparentSizes, DetailsCarryTheApparentSize) {
  const Home h;
  const auto with = fl_ipc::details_response(h.tree, 1, fl_ipc::Platform::Linux, nullptr, &h.sizes);
  ASSERT_TRUE(with);
  EXPECT_EQ(with->apparent_bytes, 48ull << 30);
  EXPECT_EQ(with->subtree_bytes, 4096u);
  const auto without = fl_ipc::details_response(h.tree, 1, fl_ipc::Platform::Linux);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->apparent_bytes, std::nullopt);
}

// Asking for apparent sizes that are not there, or filtered by them, is refused rather than
// answered with sizes on disk; rows of a page on disk still carry what is known.
TEST(ApparentSizes, TheApparentBasisIsRefusedWhereItCannotBeAnswered) {
  const Home h;
  const fl_ipc::ChildSort by_apparent{ChildOrder::Size, false, SizeBasis::Apparent};
  const auto none = fl_ipc::children_response(h.tree, 0, 0, 10, fl_ipc::Platform::Linux, by_apparent);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "this tree has no apparent sizes");
  Tree grown = h.tree;
  grown.push_child(0, "late", NodeKind::File, 1, 1);
  EXPECT_FALSE(fl_ipc::children_response(grown, 0, 0, 10, fl_ipc::Platform::Linux, by_apparent, {}, nullptr, &h.sizes));

  fl_ipc::FileFilter videos;
  videos.category = fl_ipc::TreemapCategoryDto::Video;
  const auto filtered_apparent =
      fl_ipc::children_response(h.tree, 0, 0, 10, fl_ipc::Platform::Linux, by_apparent, videos, nullptr, &h.sizes);
  ASSERT_FALSE(filtered_apparent);
  EXPECT_EQ(filtered_apparent.error().kind, fl_ipc::IpcErrorKind::InvalidArgument);
  const auto filtered = fl_ipc::children_response(h.tree, 0, 0, 10, fl_ipc::Platform::Linux, {ChildOrder::Size}, videos,
                                                  nullptr, &h.sizes);
  ASSERT_TRUE(filtered);
  ASSERT_EQ(filtered->children.size(), 1u);
  EXPECT_EQ(filtered->children[0].apparent_bytes, std::nullopt);  // filtered figures are on disk

  EXPECT_EQ(fl_ipc::parse_size_basis(std::nullopt), SizeBasis::Disk);
  EXPECT_EQ(fl_ipc::parse_size_basis("apparent"), SizeBasis::Apparent);
  EXPECT_FALSE(fl_ipc::parse_size_basis("logical"));
}

}  // namespace
