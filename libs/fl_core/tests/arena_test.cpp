#include "fl_core/arena.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fl_core/numeric.hpp"

using fl_core::NO_NODE;
using fl_core::NodeId;
using fl_core::NodeKind;
using fl_core::Tree;

TEST(Arena, RootOnlyTree) {
  Tree tree = Tree::with_root("/data", NodeKind::Dir);
  ASSERT_EQ(tree.node_count(), 1u);
  const auto root = tree.node(0);
  EXPECT_EQ(root.name, "/data");
  EXPECT_EQ(root.parent, 0u);
  EXPECT_TRUE(root.children.empty());
  EXPECT_EQ(root.logical_size, 0u);
  EXPECT_FALSE(root.mtime_unix_secs.has_value());
  EXPECT_EQ(tree.path_of(0), "/data");
  tree.set_logical_size(0, 77);
  tree.recompute_subtree_bytes();
  EXPECT_EQ(tree.subtree_bytes(0), 77u);
}

TEST(Arena, PushChildGivesConsecutiveIdsInCallOrder) {
  Tree tree = Tree::with_root("r", NodeKind::Dir);
  const NodeId a = tree.push_child(0, "a", NodeKind::Dir, 0, std::nullopt);
  const NodeId b = tree.push_child(0, "b", NodeKind::File, 10, -5);
  const NodeId c = tree.push_child(a, "c", NodeKind::File, 20, 1700000000);
  const NodeId d = tree.push_child(0, "d", NodeKind::Symlink, 1, std::nullopt);
  EXPECT_EQ((std::vector<NodeId>{a, b, c, d}), (std::vector<NodeId>{1, 2, 3, 4}));
  const auto root_children = tree.children(0);
  EXPECT_EQ(std::vector<NodeId>(root_children.begin(), root_children.end()), (std::vector<NodeId>{1, 2, 4}));
  EXPECT_EQ(tree.node(b).subtree_bytes, 10u);
  EXPECT_EQ(tree.mtime_unix_secs(b), -5);
  EXPECT_EQ(tree.kind(d), NodeKind::Symlink);
  tree.recompute_subtree_bytes();
  EXPECT_EQ(tree.subtree_bytes(0), 31u);
  EXPECT_EQ(tree.subtree_bytes(a), 20u);
  EXPECT_FALSE(fl_core::check_structure(tree).has_value());
}

// Builders that add to older parents out of order must still see every run intact.
TEST(Arena, InterleavedParentsKeepTheirChildRuns) {
  Tree tree = Tree::with_root("r", NodeKind::Dir);
  const NodeId a = tree.push_child(0, "a", NodeKind::Dir, 0, std::nullopt);
  const NodeId b = tree.push_child(0, "b", NodeKind::Dir, 0, std::nullopt);
  std::vector<NodeId> expect_a, expect_b, expect_root{a, b};
  for (int i = 0; i < 200; ++i) {
    expect_a.push_back(tree.push_child(a, "x", NodeKind::File, 1, std::nullopt));
    expect_b.push_back(tree.push_child(b, "y", NodeKind::File, 2, std::nullopt));
    if (i % 7 == 0) expect_root.push_back(tree.push_child(0, "z", NodeKind::File, 3, std::nullopt));
  }
  auto as_vec = [](fl_core::ChildIds s) { return std::vector<NodeId>(s.begin(), s.end()); };
  EXPECT_EQ(as_vec(tree.children(a)), expect_a);
  EXPECT_EQ(as_vec(tree.children(b)), expect_b);
  EXPECT_EQ(as_vec(tree.children(0)), expect_root);
  EXPECT_EQ(as_vec(tree.children(a).subspan(20, 3)), (std::vector<NodeId>{expect_a[20], expect_a[21], expect_a[22]}));
  EXPECT_FALSE(fl_core::check_structure(tree).has_value());
  const Tree copy = tree;
  EXPECT_EQ(as_vec(copy.children(b)), expect_b);
  EXPECT_EQ(copy.path_of(expect_b[5]), "r/b/y");
}

TEST(Arena, PathOf) {
  struct Case {
    const char* name;
    const char* root;
    std::vector<std::string> names;  // a chain below the root
    std::string expected;
  };
  const Case cases[] = {
      {"slash root", "/", {"a", "b"}, "/a/b"},
      {"trailing separator", "/tmp/x/", {"y"}, "/tmp/x/y"},
      {"plain root", "/data", {"x"}, "/data/x"},
      {"absolute name replaces", "/data", {"x", "/abs", "q"}, "/abs/q"},
      {"empty root", "", {"a"}, "a"},
      {"root only", "/Users/me", {}, "/Users/me"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree = Tree::with_root(c.root, NodeKind::Dir);
    NodeId last = 0;
    for (const auto& n : c.names) last = tree.push_child(last, n, NodeKind::Dir, 0, std::nullopt);
    EXPECT_EQ(tree.path_of(last), c.expected);
  }
  Tree tree = Tree::with_root("/", NodeKind::Dir);
  tree.push_child(0, "a", NodeKind::File, 0, std::nullopt);
  EXPECT_EQ(tree.path_of(NO_NODE), "");
  EXPECT_EQ(tree.path_of(2), "");
  EXPECT_EQ(tree.path_of(1000), "");
}

TEST(Arena, PathOfSurvivesCyclesInStoredTrees) {
  Tree tree;
  tree.append_unlinked("/", 0, NodeKind::Dir, 0, 0, std::nullopt);
  tree.append_unlinked("a", 2, NodeKind::Dir, 0, 0, std::nullopt);
  tree.append_unlinked("b", 1, NodeKind::Dir, 0, 0, std::nullopt);
  tree.append_unlinked("c", NO_NODE, NodeKind::Dir, 0, 0, std::nullopt);
  (void)tree.path_of(1);  // must return, whatever it says
  EXPECT_EQ(tree.path_of(3), "c");
  EXPECT_TRUE(fl_core::check_structure(tree).has_value());
}

TEST(Arena, RollUpSaturates) {
  Tree tree = Tree::with_root("/", NodeKind::Dir);
  const NodeId d = tree.push_child(0, "d", NodeKind::Dir, 0, std::nullopt);
  tree.push_child(d, "big1", NodeKind::File, 1ull << 63, std::nullopt);
  tree.push_child(d, "big2", NodeKind::File, 1ull << 63, std::nullopt);
  const NodeId empty = tree.push_child(0, "e", NodeKind::Dir, 0, std::nullopt);
  tree.recompute_subtree_bytes();
  EXPECT_EQ(tree.subtree_bytes(d), fl_core::U64_MAX);
  EXPECT_EQ(tree.subtree_bytes(0), fl_core::U64_MAX);
  EXPECT_EQ(tree.subtree_bytes(empty), 0u);
  EXPECT_TRUE(tree.children(empty).empty());
}

TEST(Arena, CheckStructureFindsBrokenLinks) {
  struct Case {
    const char* name;
    std::vector<NodeId> parents;                // of nodes 1..n
    std::vector<std::vector<NodeId>> children;  // of nodes 0..n
    bool sound;
  };
  const Case cases[] = {
      {"sound", {0, 0, 1}, {{1, 2}, {3}, {}, {}}, true},
      {"parent after child", {0, 3, 0}, {{1, 3}, {}, {}, {2}}, false},
      {"child out of range", {0}, {{1, 9}, {}}, false},
      {"listed twice", {0}, {{1, 1}, {}}, false},
      {"missing from parent", {0, 0}, {{1}, {}, {}}, false},
      {"listed under the wrong parent", {0, 0}, {{1}, {2}, {}}, false},
      {"root listed as child", {0}, {{1, 0}, {}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    tree.append_unlinked("/", 0, NodeKind::Dir, 0, 0, std::nullopt);
    for (NodeId p : c.parents) tree.append_unlinked("n", p, NodeKind::Dir, 0, 0, std::nullopt);
    for (std::size_t i = 0; i < c.children.size(); ++i) {
      tree.set_children(static_cast<NodeId>(i), c.children[i]);
    }
    EXPECT_EQ(!fl_core::check_structure(tree).has_value(), c.sound);
  }
}

TEST(ArenaDeathTest, PushChildFatalOnBadParent) {
  Tree tree = Tree::with_root("/", NodeKind::Dir);
  EXPECT_DEATH(tree.push_child(5, "x", NodeKind::File, 0, std::nullopt), "push_child: parent index out of range");
}

TEST(ArenaDeathTest, PushChildFatalOnNameLongerThanTheLimit) {
  Tree tree = Tree::with_root("/", NodeKind::Dir);
  const NodeId longest = tree.push_child(0, std::string(fl_core::TREE_MAX_NAME_BYTES, 'n'), NodeKind::File, 0, 7);
  EXPECT_EQ(tree.name(longest).size(), fl_core::TREE_MAX_NAME_BYTES);
  EXPECT_EQ(tree.mtime_unix_secs(longest), 7);
  EXPECT_EQ(tree.kind(longest), NodeKind::File);
  EXPECT_DEATH(tree.push_child(0, std::string(fl_core::TREE_MAX_NAME_BYTES + 1, 'n'), NodeKind::File, 0, std::nullopt),
               "name too long");
}

TEST(Arena, MemoryPerNode) {
  Tree tree = Tree::with_root("/", NodeKind::Dir);
  constexpr std::size_t count = 1 << 20;
  tree.reserve(count, 0);
  for (std::size_t i = 1; i < count; ++i) tree.push_child(0, "", NodeKind::File, 0, std::nullopt);
  const double per_node = static_cast<double>(tree.memory_bytes()) / count;
  EXPECT_LE(per_node, 56.0);
  RecordProperty("bytes_per_node", std::to_string(per_node));
}
