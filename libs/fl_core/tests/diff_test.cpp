/*
 * Compares pairs of hand-built trees and checks the report: totals, counts, and the lists of
 * removed, shrunk and unchanged entries. Nodes are matched by their names below the root, each
 * list is ranked by bytes and then by path, and a removed or shrunk folder stands for what went
 * with it. diff keeps up to twenty rows a list, while diff_with takes the limit. Trees with sized
 * files in folders need recompute_subtree_bytes before the comparison, since folder rows use
 * totals. The later tests hold the ranking against a full sort and against chains too deep to
 * spell out every path.
 */
#include "fl_core/diff.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using fl_core::DiffReport;
using fl_core::NodeId;
using fl_core::NodeKind;
using fl_core::Tree;

namespace {

constexpr auto F = NodeKind::File;
constexpr auto D = NodeKind::Dir;

// A small tree in code: root "/r" with dirs a and a/b, and files spread over them.
Tree sample(const std::string& root = "/r") {
  // Totals come to 200 for b, 300 for a, and 300 + 300 + 7 = 607 for the root. Other tests rely on
  // these numbers.
  Tree t = Tree::with_root(root, D);
  const NodeId a = t.push_child(0, "a", D, 0, 1);
  const NodeId b = t.push_child(a, "b", D, 0, 1);
  t.push_child(a, "one", F, 100, 1);
  t.push_child(b, "two", F, 200, 1);
  t.push_child(0, "three", F, 300, 1);
  t.push_child(0, "link", NodeKind::Symlink, 7, 1);
  t.recompute_subtree_bytes();
  return t;
}

// Keeps the order of the list, so comparing the result checks the ranking as well as the members.
std::vector<std::string> paths(const std::vector<fl_core::PathEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.path);
  return out;
}

}  // namespace

TEST(Diff, IndexCoversEveryNodeButTheRoot) {
  const Tree t = sample();
  const fl_core::PathIndex index = fl_core::index_tree(t);
  EXPECT_EQ(index.size(), t.node_count() - 1);
  // A key is the chain of names below the root, without the root's own name.
  const std::string_view key[] = {"a", "b", "two"};
  const auto k = index.find(key);
  ASSERT_NE(k, fl_core::NO_KEY);
  EXPECT_EQ(t.path_of(index.entry(k).id), "/r/a/b/two");
  EXPECT_EQ(index.entry(k).kind, F);
  // The file two lies in a/b, so leaving out the middle folder must find nothing.
  const std::string_view missing[] = {"a", "two"};
  EXPECT_EQ(index.find(missing), fl_core::NO_KEY);
  // A tree without even a root gives an empty index; the "all but the root" count does not apply
  // to it.
  EXPECT_EQ(fl_core::index_tree(Tree()).size(), 0u);
}

TEST(Diff, IdenticalTreesListOnlyTheLargestUnchanged) {
  Tree t = Tree::with_root("/r", D);
  // Sizes run from 1000 to 1029, so the twenty largest are f29 down to f10.
  for (int i = 0; i < 30; ++i) t.push_child(0, "f" + std::to_string(i), F, 1000 + i, 1);
  t.recompute_subtree_bytes();
  const DiffReport r = fl_core::diff(t, t);
  EXPECT_TRUE(r.top_removed.empty());
  EXPECT_TRUE(r.top_shrunk.empty());
  ASSERT_EQ(r.top_unchanged.size(), 20u);
  EXPECT_EQ(r.top_unchanged.front().path, "/r/f29");
  EXPECT_EQ(r.top_unchanged.front().bytes, 1029u);
  EXPECT_EQ(r.top_unchanged.back().path, "/r/f10");
  // One sum stands for six checks: these unsigned counters add up to 0 here when each of them is
  // 0.
  EXPECT_EQ(r.reclaimed_bytes + r.added_bytes + r.files_removed + r.files_added + r.dirs_removed + r.dirs_added, 0u);
  EXPECT_EQ(r.files_before, 30u);
  // The root counts as a folder in the totals, although it has no key in the index.
  EXPECT_EQ(r.dirs_before, 1u);
}

TEST(Diff, RemovedShrunkGrownAndTotals) {
  const Tree before = sample();
  Tree after = Tree::with_root("/r", D);
  const NodeId a = after.push_child(0, "a", D, 0, 1);
  after.push_child(a, "one", F, 40, 1);     // shrunk by 60; a/b removed with its file
  after.push_child(0, "three", F, 500, 1);  // grew: in no list
  after.push_child(0, "link", NodeKind::Symlink, 7, 1);
  after.push_child(0, "new", F, 5, 1);     // added
  after.push_child(0, "newdir", D, 0, 1);  // added
  after.recompute_subtree_bytes();

  const DiffReport r = fl_core::diff(before, after);
  EXPECT_EQ(r.total_bytes_before, 607u);
  EXPECT_EQ(r.total_bytes_after, 552u);
  // The net change, 607 - 552. Removed and shrunk entries give back 260 bytes, while three grew by
  // 200 and new added 5. As the total fell, added_bytes stays 0.
  EXPECT_EQ(r.reclaimed_bytes, 55u);
  EXPECT_EQ(r.added_bytes, 0u);
  // The removed folder is listed, not its file again.
  EXPECT_EQ(paths(r.top_removed), std::vector<std::string>{"/r/a/b"});
  EXPECT_EQ(r.top_removed[0].kind, D);
  EXPECT_EQ(r.top_removed[0].bytes, 200u);
  EXPECT_EQ(r.files_removed, 1u);
  EXPECT_EQ(r.dirs_removed, 1u);
  EXPECT_EQ(r.files_added, 1u);
  EXPECT_EQ(r.dirs_added, 1u);
  // a: 300 -> 40; a/one (100 -> 40) shrank inside it and is not listed again.
  ASSERT_EQ(r.top_shrunk.size(), 1u);
  EXPECT_EQ(r.top_shrunk[0].path, "/r/a");
  EXPECT_EQ(r.top_shrunk[0].before_bytes, 300u);
  EXPECT_EQ(r.top_shrunk[0].after_bytes, 40u);
  EXPECT_EQ(r.top_shrunk[0].delta_bytes, 260u);
  EXPECT_EQ(paths(r.top_unchanged), (std::vector<std::string>{"/r/link"}));
  EXPECT_EQ(r.top_unchanged[0].kind, NodeKind::Symlink);
  // one, two and three; the symlink is not counted as a file. The folders are the root, a and b
  // before, and the root, a and newdir after.
  EXPECT_EQ(r.files_before, 3u);
  EXPECT_EQ(r.files_after, 3u);
  EXPECT_EQ(r.dirs_before, 3u);
  EXPECT_EQ(r.dirs_after, 3u);
}

TEST(Diff, DeletedFolderWithThousandFilesIsOneRow) {
  Tree before = Tree::with_root("/r", D);
  const NodeId big = before.push_child(0, "cache", D, 0, 1);
  for (int i = 0; i < 1000; ++i) before.push_child(big, "f" + std::to_string(i), F, 10, 1);
  before.push_child(0, "keep", F, 1, 1);
  before.recompute_subtree_bytes();
  Tree after = Tree::with_root("/r", D);
  after.push_child(0, "keep", F, 1, 1);
  after.recompute_subtree_bytes();

  const DiffReport r = fl_core::diff(before, after);
  ASSERT_EQ(r.top_removed.size(), 1u);
  EXPECT_EQ(r.top_removed[0].path, "/r/cache");
  EXPECT_EQ(r.top_removed[0].bytes, 10000u);
  // The counts still cover each node inside the folder, although the list gives it a single row.
  EXPECT_EQ(r.files_removed, 1000u);
  EXPECT_EQ(r.dirs_removed, 1u);

  // An after tree of only a root removes every non-root node.
  const DiffReport all = fl_core::diff(before, Tree::with_root("/r", D));
  // The thousand cached files and keep.
  EXPECT_EQ(all.files_removed, 1001u);
  EXPECT_EQ(all.dirs_removed, 1u);
}

TEST(Diff, EqualSizesSortByPathBytesThenKind) {
  // Expected order written once; every cut of it must be a prefix.
  Tree before = Tree::with_root("/r", D);
  // Bytes compare as unsigned: "B" comes before "a", and "a\xFF" after "ab". With signed
  // characters \xFF would be negative and sort before 'b'.
  for (const char* name : {"b", "ab", "a\xFF", "B", "a"}) before.push_child(0, name, F, 10, 1);
  // Two keys that give the same path text: a name holding a separator, and a real folder.
  before.push_child(0, "x/y", F, 10, 1);
  // The file "x/y" and the link y inside x are different keys, one name against two, though both
  // print as "/r/x/y". The kind then decides, file before symlink.
  const NodeId x = before.push_child(0, "x", D, 0, 1);
  before.push_child(x, "y", NodeKind::Symlink, 10, 1);
  before.recompute_subtree_bytes();
  const std::vector<std::string> expected = {"/r/B", "/r/a", "/r/ab", "/r/a\xFF", "/r/b", "/r/x/y", "/r/x/y"};
  // The folder x stays (emptied), so what it held is listed.
  Tree after = Tree::with_root("/r", D);
  after.push_child(0, "x", D, 0, 1);
  // The limits run from 0, which must give an empty list, to one more than there are entries.
  for (std::size_t limit = 0; limit <= expected.size() + 1; ++limit) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    const DiffReport r = fl_core::diff_with(before, after, limit);
    const std::size_t n = std::min(limit, expected.size());
    EXPECT_EQ(paths(r.top_removed), std::vector<std::string>(expected.begin(), expected.begin() + n));
    if (n == expected.size()) {
      EXPECT_EQ(r.top_removed[5].kind, F);
      EXPECT_EQ(r.top_removed[6].kind, NodeKind::Symlink);
    }
  }
}

TEST(Diff, FolderThatBecameAFileOfTheSameSizeIsUnchanged) {
  // The folder's total of 64 bytes is set against the file's size of 64, so a change of kind alone
  // does not make the entry removed or shrunk.
  Tree before = Tree::with_root("/r", D);
  const NodeId d = before.push_child(0, "thing", D, 0, 1);
  before.push_child(d, "inner", F, 64, 1);
  before.recompute_subtree_bytes();
  Tree after = Tree::with_root("/r", D);
  after.push_child(0, "thing", F, 64, 1);
  after.recompute_subtree_bytes();
  const DiffReport r = fl_core::diff(before, after);
  ASSERT_EQ(r.top_unchanged.size(), 1u);
  EXPECT_EQ(r.top_unchanged[0].path, "/r/thing");
  // The kind comes from the after tree.
  EXPECT_EQ(r.top_unchanged[0].kind, F);
  // Its old parent still has a match under the same key, so inner is listed as a removal of its
  // own.
  EXPECT_EQ(paths(r.top_removed), std::vector<std::string>{"/r/thing/inner"});
}

TEST(Diff, DifferentRootsMatchByRelativePath) {
  const Tree before = sample("/Volumes/Disk/Data");
  Tree after = Tree::with_root("/Users/me/Data", D);
  const NodeId a = after.push_child(0, "a", D, 0, 1);
  after.push_child(a, "one", F, 100, 1);
  after.push_child(0, "three", F, 1, 1);
  after.recompute_subtree_bytes();
  const DiffReport r = fl_core::diff(before, after);
  // Removed rows show paths of the before tree, the only one that has them; shrunk and unchanged
  // rows show those of the after tree. The order is by size, 200 and then 7.
  EXPECT_EQ(paths(r.top_removed), (std::vector<std::string>{"/Volumes/Disk/Data/a/b", "/Volumes/Disk/Data/link"}));
  // three lost 299 bytes and comes first; a went from 300 to 100 and follows with 200.
  ASSERT_EQ(r.top_shrunk.size(), 2u);
  EXPECT_EQ(r.top_shrunk[0].path, "/Users/me/Data/three");
  EXPECT_EQ(paths(r.top_unchanged), std::vector<std::string>{"/Users/me/Data/a/one"});
  EXPECT_EQ(r.files_added + r.dirs_added, 0u);
}

TEST(Diff, TreeWithoutNodesAndStoredOddities) {
  const Tree after = sample();
  const DiffReport r = fl_core::diff(Tree(), after);
  EXPECT_EQ(r.total_bytes_before, 0u);
  // With nothing before, all 607 bytes are growth.
  EXPECT_EQ(r.added_bytes, after.subtree_bytes(0));
  EXPECT_TRUE(r.top_removed.empty() && r.top_shrunk.empty() && r.top_unchanged.empty());
  EXPECT_EQ(r.files_added, 3u);
  // Only a and a/b: the root is not reported as added, even against a tree that has none.
  EXPECT_EQ(r.dirs_added, 2u);
  EXPECT_EQ(fl_core::diff(after, Tree()).files_removed, 3u);

  // Two children with one name: the later one stands for the key.
  Tree dup = Tree::with_root("/r", D);
  dup.push_child(0, "a", F, 1, 1);
  dup.push_child(0, "a", F, 2, 1);
  Tree one = Tree::with_root("/r", D);
  one.push_child(0, "a", F, 2, 1);
  const DiffReport d = fl_core::diff(dup, one);
  // The later a has 2 bytes on both sides. Had the first one been kept, 1 byte would have become 2
  // and the list would be empty.
  EXPECT_EQ(d.top_unchanged.size(), 1u);
  EXPECT_TRUE(d.top_shrunk.empty());

  // A parent link pointing forward (never loaded from a file, but built by hand) does not crash.
  Tree broken;
  broken.append_unlinked("/r", 0, D, 0, 0, std::nullopt);
  // Nodes 1 and 2 name each other as parent, so neither leads to the root.
  broken.append_unlinked("a", 2, F, 5, 5, std::nullopt);
  broken.append_unlinked("b", 1, F, 5, 5, std::nullopt);
  const DiffReport b = fl_core::diff(broken, one);
  EXPECT_EQ(b.files_before, 2u);
  // Both files count in the tree's total, but neither is matched or reported as removed. The a of
  // the other tree therefore counts as added.
  EXPECT_EQ(b.files_removed, 0u);
  EXPECT_EQ(b.files_added, 1u);
}

TEST(Diff, ListsAgreeWithAFullSortOfEveryCandidate) {
  // Many candidates with many ties, in an order that keeps raising the running threshold.
  Tree before = Tree::with_root("/r", D);
  std::vector<std::pair<std::uint64_t, std::string>> all;
  for (int i = 0; i < 5000; ++i) {
    // 7919 shares no factor with 1000, so over 5000 steps each size from 0 to 99 comes up exactly
    // 50 times.
    const std::uint64_t size = static_cast<std::uint64_t>(i * 7919 % 1000) / 10;
    const std::string name = "f" + std::to_string(i);
    before.push_child(0, name, F, size, 1);
    all.emplace_back(size, "/r/" + name);
  }
  before.recompute_subtree_bytes();
  std::sort(all.begin(), all.end(),
            [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  // Limits 1 and 20 cut within the fifty entries of size 99, where only the path decides; 150
  // takes sizes 99, 98 and 97 whole.
  for (std::size_t limit : {1u, 20u, 150u}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    const DiffReport r = fl_core::diff_with(before, Tree::with_root("/r", D), limit);
    ASSERT_EQ(r.top_removed.size(), limit);
    for (std::size_t i = 0; i < limit; ++i) {
      EXPECT_EQ(r.top_removed[i].bytes, all[i].first);
      EXPECT_EQ(r.top_removed[i].path, all[i].second);
    }
  }
}

TEST(Diff, NestedTiesFollowPathOrderWhateverTheNames) {
  // Names that are prefixes of each other, with bytes below and above '/', so that a folder's
  // contents sort between its siblings; the second set adds names only hand-made snapshot files
  // hold (empty, with a '/', starting with one). Sizes are mostly 0, so the cut falls among ties.
  const std::vector<std::vector<std::string>> alphabets = {
      {"a", "b", "a-", "a.b", "a0", "ab", "b~", "aa", "a-b"},
      {"a", "b", "a-", "ab", "", "a/b", "/a", "b/", "a-/"},
  };
  for (std::size_t set = 0; set < alphabets.size(); ++set) {
    const auto& names = alphabets[set];
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
      SCOPED_TRACE("names " + std::to_string(set) + ", seed " + std::to_string(seed));
      std::uint64_t state = seed * 0x9E3779B97F4A7C15ull;
      // A small generator with a fixed start, so that a failing seed can be run again with the
      // same tree. Unsigned overflow wraps by definition, and the upper bits are taken because the
      // low bits of such a sequence repeat after few steps.
      const auto next = [&state](std::uint64_t n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % n;
      };
      Tree before = Tree::with_root("/r", D);
      std::vector<NodeId> dirs{0};
      for (int i = 0; i < 400; ++i) {
        const NodeId parent = dirs[next(dirs.size())];
        const std::string& name = names[next(names.size())];
        bool taken = false;
        // Siblings with the same name are skipped: the later one would stand for both in the
        // report, while the expected list would hold the two of them.
        for (NodeId c : before.children(parent)) taken = taken || before.name(c) == name;
        if (taken) continue;
        const bool dir = next(3) == 0;
        const NodeId id = before.push_child(parent, name, dir ? D : F, next(5) == 0 ? next(3) : 0, 1);
        if (dir) dirs.push_back(id);
      }
      before.recompute_subtree_bytes();

      struct Expected {
        std::uint64_t bytes;
        std::string path;
        int kind;
        NodeId id;
      };
      // Every path is unchanged against the same tree; removed, only the root's children are listed.
      std::vector<Expected> all, outermost;
      for (NodeId id = 1; id < before.node_count(); ++id) {
        // Folders are ranked by their total, other nodes by their own size, as in the report.
        const std::uint64_t bytes = before.kind(id) == D ? before.subtree_bytes(id) : before.logical_size(id);
        all.push_back({bytes, before.path_of(id), before.kind(id) == D ? 0 : 1, id});
        // Against a bare root each removed subtree shows only its top, which is a child of the
        // root.
        if (before.parent(id) == 0) outermost.push_back(all.back());
      }
      // The reference order: more bytes first, then path, then folders before files. The id
      // settles what is left, as the second set of names can give one path to two nodes, "a/b" and
      // b inside a.
      const auto report_order = [](const Expected& a, const Expected& b) {
        if (a.bytes != b.bytes) return a.bytes > b.bytes;
        if (a.path != b.path) return a.path < b.path;
        if (a.kind != b.kind) return a.kind < b.kind;
        return a.id < b.id;
      };
      std::sort(all.begin(), all.end(), report_order);
      std::sort(outermost.begin(), outermost.end(), report_order);
      for (std::size_t limit : {1u, 7u, 40u}) {
        const DiffReport removed = fl_core::diff_with(before, Tree::with_root("/r", D), limit);
        const DiffReport unchanged = fl_core::diff_with(before, before, limit);
        // The list may be shorter than the limit, as the root may have fewer children than 40.
        ASSERT_EQ(removed.top_removed.size(), std::min(limit, outermost.size()));
        ASSERT_EQ(unchanged.top_unchanged.size(), std::min(limit, all.size()));
        for (std::size_t i = 0; i < removed.top_removed.size(); ++i) {
          EXPECT_EQ(removed.top_removed[i].path, outermost[i].path) << "limit " << limit << ", entry " << i;
          EXPECT_EQ(removed.top_removed[i].bytes, outermost[i].bytes);
        }
        for (std::size_t i = 0; i < unchanged.top_unchanged.size(); ++i) {
          EXPECT_EQ(unchanged.top_unchanged[i].path, all[i].path) << "limit " << limit << ", entry " << i;
        }
      }
    }
  }
}

TEST(Diff, DeepChainOfEqualSizesListsItsTopWithoutEveryPath) {
  // 100,000 nested empty folders: their paths together would take about 10 GB.
  constexpr int DEPTH = 100000;
  Tree before = Tree::with_root("/r", D);
  NodeId parent = 0;
  // Each folder goes into the one before it, so the path at depth k has 2 + 2k bytes.
  for (int i = 0; i < DEPTH; ++i) parent = before.push_child(parent, "d", D, 0, 1);
  before.recompute_subtree_bytes();
  const DiffReport removed = fl_core::diff(before, Tree::with_root("/r", D));
  EXPECT_EQ(removed.dirs_removed, static_cast<std::uint64_t>(DEPTH));
  // The whole chain is a single removal, so only its top is listed.
  EXPECT_EQ(paths(removed.top_removed), std::vector<std::string>{"/r/d"});
  // Unchanged against itself, every folder of the chain is a candidate.
  const DiffReport r = fl_core::diff(before, before);
  ASSERT_EQ(r.top_unchanged.size(), 20u);
  std::string expected = "/r";
  for (const auto& entry : r.top_unchanged) {
    // All folders tie at 0 bytes, and a path sorts before any longer path that starts with it. The
    // twenty rows are thus the top of the chain, each one "/d" longer than the last.
    expected += "/d";
    EXPECT_EQ(entry.path, expected);
  }
}

TEST(Diff, DeepChainWithHandMadeNamesListsItsTopWithoutEveryPath) {
  // An empty name beside 80,000 nested empty folders: only a hand-made snapshot file holds one, and
  // it sends the ranking of the ties to the walk that builds paths as it goes down.
  constexpr int DEPTH = 80000;
  Tree before = Tree::with_root("/r", D);
  before.push_child(0, "", D, 0, 1);
  NodeId parent = 0;
  for (int i = 0; i < DEPTH; ++i) parent = before.push_child(parent, "d", D, 0, 1);
  before.recompute_subtree_bytes();
  // The chain and the folder with the empty name.
  EXPECT_EQ(fl_core::diff(before, Tree::with_root("/r", D)).dirs_removed, static_cast<std::uint64_t>(DEPTH + 1));
  const DiffReport r = fl_core::diff(before, before);
  ASSERT_EQ(r.top_unchanged.size(), 20u);
  // The empty name is joined as "/r/", which is a prefix of "/r/d" and so sorts first. That leaves
  // nineteen rows for the chain, and the loop below starts at 1.
  EXPECT_EQ(r.top_unchanged[0].path, "/r/");
  std::string expected = "/r";
  for (std::size_t i = 1; i < r.top_unchanged.size(); ++i) {
    expected += "/d";
    EXPECT_EQ(r.top_unchanged[i].path, expected);
  }
}
