/*
 * Builds small trees by hand and reads them back to check the tree store. There are two ways in:
 * push_child links a node to its parent as it adds it, while append_unlinked takes only the parent
 * link and leaves the child list to a later set_children, so that broken trees can be made too.
 * Expected folder sums are compared only after recompute_subtree_bytes. check_structure returns an
 * empty optional for a tree whose links agree, so EXPECT_FALSE on its has_value() means the tree
 * is sound.
 */
#include "fl_core/arena.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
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
  // The root is its own parent, so code that climbs parent links has to stop at id 0 itself.
  EXPECT_EQ(root.parent, 0u);
  EXPECT_TRUE(root.children.empty());
  EXPECT_EQ(root.logical_size, 0u);
  EXPECT_FALSE(root.mtime_unix_secs.has_value());
  EXPECT_EQ(tree.path_of(0), "/data");
  tree.set_logical_size(0, 77);
  // A node's own size is part of its total: with no children, the root's 77 bytes are the whole
  // sum.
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
  // c went below a, so id 3 is missing from the root's list.
  EXPECT_EQ(std::vector<NodeId>(root_children.begin(), root_children.end()), (std::vector<NodeId>{1, 2, 4}));
  // A new file has its total at once, before any recomputation.
  EXPECT_EQ(tree.node(b).subtree_bytes, 10u);
  EXPECT_EQ(tree.mtime_unix_secs(b), -5);
  EXPECT_EQ(tree.kind(d), NodeKind::Symlink);
  tree.recompute_subtree_bytes();
  // 10 for b, 20 for c by way of a, and 1 for the symlink make 31.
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
  // Round 0 hands out id 3 below a, 4 below b and 5 below the root, round 1 gives 6 to a and 7 to
  // b, so no two children of a or of b have neighbouring ids. The root gains 29 children, in
  // rounds 0, 7 and so on up to 196.
  for (int i = 0; i < 200; ++i) {
    expect_a.push_back(tree.push_child(a, "x", NodeKind::File, 1, std::nullopt));
    expect_b.push_back(tree.push_child(b, "y", NodeKind::File, 2, std::nullopt));
    if (i % 7 == 0) expect_root.push_back(tree.push_child(0, "z", NodeKind::File, 3, std::nullopt));
  }
  auto as_vec = [](fl_core::ChildIds s) { return std::vector<NodeId>(s.begin(), s.end()); };
  EXPECT_EQ(as_vec(tree.children(a)), expect_a);
  EXPECT_EQ(as_vec(tree.children(b)), expect_b);
  EXPECT_EQ(as_vec(tree.children(0)), expect_root);
  // A slice counts positions within a's own list, not ids.
  EXPECT_EQ(as_vec(tree.children(a).subspan(20, 3)), (std::vector<NodeId>{expect_a[20], expect_a[21], expect_a[22]}));
  EXPECT_FALSE(fl_core::check_structure(tree).has_value());
  const Tree copy = tree;
  EXPECT_EQ(as_vec(copy.children(b)), expect_b);
  // The copy has to carry names and parent links as well as child lists. The root "r" has no slash
  // in front, so the path has none either.
  EXPECT_EQ(copy.path_of(expect_b[5]), "r/b/y");
}

// Values beyond what a node's record holds (sizes of 2^40 bytes and more, times far from the
// present, names of 255 bytes and more) sit in side tables: each must come back exactly, and must
// not shift the names of the nodes after them in the same block.
TEST(Arena, ValuesPastTheRecordWidthsRoundTrip) {
  struct Case {
    std::size_t name_length;
    std::uint64_t size;
    std::optional<std::int64_t> mtime;
  };
  constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
  // Values sit on both sides of each limit: names of 254 and 255 bytes, sizes of 2^40 - 1 and
  // 2^40, and times at and just past the ends of a signed 32-bit offset from 1,600,000,000. Wide
  // and narrow values are mixed in one node, so that each kind is stored apart from the others.
  const Case cases[] = {
      {1, 0, 0},
      {254, (1ull << 40) - 1, 1'600'000'000 + 2'147'483'647ll},
      {255, 1ull << 40, 1'600'000'000 + 2'147'483'648ll},
      {0, fl_core::U64_MAX, 1'600'000'000 - 2'147'483'648ll},
      {256, 4096, 1'600'000'000 - 2'147'483'649ll},
      {fl_core::TREE_MAX_NAME_BYTES, 1, I64_MIN},
      {3, 12345, I64_MAX},
      {70, 1ull << 41, -1},
      {2, 7, std::nullopt},
  };
  Tree tree = Tree::with_root("/r", NodeKind::Dir);
  std::vector<NodeId> ids;
  // Several rounds, so that the long names fall at every place of a block of names.
  for (int round = 0; round < 40; ++round) {
    for (const Case& c : cases) {
      // ids.size() is the index this node will get in ids, so the reading loop can rebuild the
      // letter from i alone. Neighbouring names differ in their letter, which makes a shifted name
      // show up.
      const std::string name(c.name_length, static_cast<char>('a' + ids.size() % 26));
      ids.push_back(tree.push_child(0, name, NodeKind::File, c.size, c.mtime));
    }
  }
  const Tree copy = tree;
  // The cast gives both list elements the type const Tree*; without it the braced list would mix
  // Tree* and const Tree*, and its type could not be deduced.
  for (const Tree* t : {static_cast<const Tree*>(&tree), &copy}) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // Nodes were added case by case in each round, so with nine cases index 12 is case 3 of
      // round 1.
      const Case& c = cases[i % std::size(cases)];
      SCOPED_TRACE(i);
      ASSERT_EQ(t->name(ids[i]), std::string(c.name_length, static_cast<char>('a' + i % 26)));
      EXPECT_EQ(t->logical_size(ids[i]), c.size);
      EXPECT_EQ(t->subtree_bytes(ids[i]), c.size);
      EXPECT_EQ(t->mtime_unix_secs(ids[i]), c.mtime);
    }
  }
  EXPECT_EQ(tree.name(0), "/r");
  // Changed back to narrow values, and the time cleared.
  tree.set_logical_size(ids[3], 5);
  // ids[3] came in with U64_MAX, ids[5] with I64_MIN and ids[6] with I64_MAX. The total needs its
  // own call, since setting the size does not bring it along.
  tree.set_subtree_bytes(ids[3], 5);
  tree.set_mtime(ids[5], 9);
  tree.set_mtime(ids[6], std::nullopt);
  EXPECT_EQ(tree.logical_size(ids[3]), 5u);
  EXPECT_EQ(tree.mtime_unix_secs(ids[5]), 9);
  EXPECT_EQ(tree.mtime_unix_secs(ids[6]), std::nullopt);
}

// A node that is not a folder keeps its total equal to its size until one is set apart: stored
// trees may give it another total, or children.
TEST(Arena, SizeAndTotalOfANodeAreSetApart) {
  Tree tree;
  // Size and total are separate arguments here, 0 and 30 for the root. Only the parent link is
  // recorded, so the child lists follow once the nodes exist.
  tree.append_unlinked("/", 0, NodeKind::Dir, 0, 30, std::nullopt);
  const NodeId odd = tree.append_unlinked("f", 0, NodeKind::File, 10, 25, std::nullopt);
  const NodeId plain = tree.append_unlinked("g", 0, NodeKind::File, 5, 5, std::nullopt);
  const NodeId below = tree.append_unlinked("h", odd, NodeKind::File, 15, 15, std::nullopt);
  tree.set_children(0, std::vector<NodeId>{odd, plain});
  tree.set_children(odd, std::vector<NodeId>{below});
  EXPECT_EQ(tree.subtree_bytes(odd), 25u);
  EXPECT_EQ(tree.children(odd).size(), 1u);
  tree.set_logical_size(plain, 6);  // the total stays what it was
  EXPECT_EQ(tree.logical_size(plain), 6u);
  EXPECT_EQ(tree.subtree_bytes(plain), 5u);
  EXPECT_FALSE(fl_core::check_structure(tree).has_value());
  tree.recompute_subtree_bytes();
  EXPECT_EQ(tree.subtree_bytes(odd), 25u);  // 10 + 15
  EXPECT_EQ(tree.subtree_bytes(plain), 6u);
  // 25 from odd and 6 from plain; the stored 30 is replaced.
  EXPECT_EQ(tree.subtree_bytes(0), 31u);
}

// Children given as a list keep their order whether or not the ids are consecutive; a page of
// either is the same slice.
TEST(Arena, StoredChildListsKeepTheirOrder) {
  // The first list is one consecutive run. The third has the ends of such a run but a swapped
  // middle, and the fourth breaks only at its last id, so looking at the ends or the start alone
  // would not tell them apart.
  const std::vector<std::vector<NodeId>> lists = {{1, 2, 3, 4}, {4, 2, 3, 1}, {1, 3, 2, 4}, {2, 3, 4, 1}};
  for (const std::vector<NodeId>& list : lists) {
    Tree tree;
    tree.append_unlinked("/", 0, NodeKind::Dir, 0, 0, std::nullopt);
    for (int i = 0; i < 4; ++i) tree.append_unlinked("n", 0, NodeKind::File, 1, 1, std::nullopt);
    tree.set_children(0, list);
    const fl_core::ChildIds children = tree.children(0);
    EXPECT_EQ(std::vector<NodeId>(children.begin(), children.end()), list);
    const fl_core::ChildIds page = children.subspan(1, 2);
    EXPECT_EQ(std::vector<NodeId>(page.begin(), page.end()), (std::vector<NodeId>{list[1], list[2]}));
    EXPECT_EQ(children[3], list[3]);
    // Any order is sound, as all four nodes name the root as parent and each is listed once.
    EXPECT_FALSE(fl_core::check_structure(tree).has_value());
  }
}

TEST(Arena, PathOf) {
  struct Case {
    const char* name;
    const char* root;
    std::vector<std::string> names;  // a chain below the root
    std::string expected;
  };
  // A '/' is put between two parts only when the path so far is not empty and does not already end
  // in one. A name that starts with '/' drops everything before it: "/data", "x", "/abs", "q"
  // gives "/abs/q".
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
    // With no names, last stays 0 and the root's own path is asked for.
    for (const auto& n : c.names) last = tree.push_child(last, n, NodeKind::Dir, 0, std::nullopt);
    EXPECT_EQ(tree.path_of(last), c.expected);
  }
  Tree tree = Tree::with_root("/", NodeKind::Dir);
  tree.push_child(0, "a", NodeKind::File, 0, std::nullopt);
  EXPECT_EQ(tree.path_of(NO_NODE), "");
  // The tree holds ids 0 and 1, so 2 is the first id past the end; such ids give an empty path.
  EXPECT_EQ(tree.path_of(2), "");
  EXPECT_EQ(tree.path_of(1000), "");
}

TEST(Arena, PathOfSurvivesCyclesInStoredTrees) {
  Tree tree;
  tree.append_unlinked("/", 0, NodeKind::Dir, 0, 0, std::nullopt);
  // Node 1 names 2 as its parent and node 2 names 1, so climbing from either never reaches the
  // root.
  tree.append_unlinked("a", 2, NodeKind::Dir, 0, 0, std::nullopt);
  tree.append_unlinked("b", 1, NodeKind::Dir, 0, 0, std::nullopt);
  tree.append_unlinked("c", NO_NODE, NodeKind::Dir, 0, 0, std::nullopt);
  (void)tree.path_of(1);  // must return, whatever it says
  // A parent of NO_NODE ends the climb, leaving the name alone without the root's "/".
  EXPECT_EQ(tree.path_of(3), "c");
  EXPECT_TRUE(fl_core::check_structure(tree).has_value());
}

TEST(Arena, RollUpSaturates) {
  Tree tree = Tree::with_root("/", NodeKind::Dir);
  const NodeId d = tree.push_child(0, "d", NodeKind::Dir, 0, std::nullopt);
  // Twice 2^63 is 2^64, one past U64_MAX, and a plain sum would wrap to 0. The capped total of d
  // must then stay capped in the root's sum.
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
  // The first parent belongs to node 1, but the first child list to node 0. In "parent after
  // child" both directions agree, yet node 2 lies below node 3: a parent must have a lower id than
  // its child.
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
      // Broken lists have to be accepted here, such as child 9 in a tree of two nodes, or the
      // check below would never see them.
      tree.set_children(static_cast<NodeId>(i), c.children[i]);
    }
    EXPECT_EQ(!fl_core::check_structure(tree).has_value(), c.sound);
  }
}

TEST(ArenaDeathTest, PushChildFatalOnBadParent) {
  Tree tree = Tree::with_root("/", NodeKind::Dir);
  // The only valid parent is 0. The text is matched against what the dying process writes to
  // standard error.
  EXPECT_DEATH(tree.push_child(5, "x", NodeKind::File, 0, std::nullopt), "push_child: parent index out of range");
}

TEST(ArenaDeathTest, PushChildFatalOnNameLongerThanTheLimit) {
  Tree tree = Tree::with_root("/", NodeKind::Dir);
  // A name of exactly the limit is still taken, and the node's other values come back with it; one
  // byte more ends the process.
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
  // Starting at 1 counts the root in, so the tree ends with exactly the reserved number of nodes.
  // Empty names keep name bytes out of the figure.
  for (std::size_t i = 1; i < count; ++i) tree.push_child(0, "", NodeKind::File, 0, std::nullopt);
  const double per_node = static_cast<double>(tree.memory_bytes()) / count;
  // For 1,048,576 nodes this allows 18 MiB in all.
  EXPECT_LE(per_node, 18.0);
  RecordProperty("bytes_per_node", std::to_string(per_node));
}
