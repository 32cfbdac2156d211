// The sums must never change an answer: every query is asked with and without them, for every node
// of trees that exercise the folder rules, contexts, Trash places and saturation, and the JSON
// compared.
#include "fl_ipc/tree_sums.hpp"

#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fl_ipc/cleanup.hpp"
#include "fl_ipc/mock_tree.hpp"
#include "fl_ipc/queries.hpp"
#include "fl_ipc/search.hpp"
#include "fl_ipc/treemap.hpp"

namespace fl_ipc {
namespace {

using fl_core::NodeId;
using fl_core::NodeKind;
using fl_core::Tree;

constexpr std::int64_t NOW = 1'700'000'000;
constexpr std::int64_t YEARS_AGO = NOW - 3 * 365 * 86'400;
constexpr std::uint64_t GIB = 1ull << 30;
constexpr std::uint64_t MIB = 1ull << 20;

template <typename T>
std::string json_of(const IpcResult<T>& r) {
  return r ? to_json(*r) : "error " + to_json(r.error());
}

// HOME pinned to the tree's home folder; the variables that move the Trash and cleanup places unset.
class TreeSumsTest : public ::testing::Test {
 protected:
  static constexpr const char* PINNED[] = {"HOME",          "USERPROFILE", "XDG_CACHE_HOME",
                                           "XDG_DATA_HOME", "CARGO_HOME",  "GRADLE_USER_HOME"};
  void SetUp() override {
    for (const char* name : PINNED) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
    setenv("HOME", "/home/me", 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name, value->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

struct Builder {
  Tree tree = Tree::with_root("/", NodeKind::Dir);
  NodeId dir(NodeId parent, std::string_view name, std::optional<std::int64_t> mtime = NOW) {
    return tree.push_child(parent, name, NodeKind::Dir, 0, mtime);
  }
  NodeId file(NodeId parent, std::string_view name, std::uint64_t size, std::optional<std::int64_t> mtime = NOW) {
    return tree.push_child(parent, name, NodeKind::File, size, mtime);
  }
};

// A root "/" with system places, a home folder with its Trash, developer and user folders that
// carry rules (nested, and files without an extension that take them), links and other entries
// that weigh but are not files, large old files and installers, volume Trash folders in both
// namings, an empty folder, files without a time, and sizes that saturate.
Tree mixed_tree() {
  Builder b;
  const NodeId usr = b.dir(0, "usr");
  const NodeId share = b.dir(usr, "share");
  b.file(share, "a.txt", 10);
  b.file(share, "noext", 5);
  const NodeId home = b.dir(b.dir(0, "home"), "me");
  const NodeId trash = b.dir(b.dir(b.dir(home, ".local"), "share"), "Trash");
  const NodeId trash_files = b.dir(trash, "files");
  b.file(trash_files, "old.pdf", 100);
  b.file(trash_files, "x", 7);
  const NodeId trashed_pictures = b.dir(trash_files, "Pictures");
  b.file(trashed_pictures, "raw", 11);
  b.file(trashed_pictures, "song.mp3", 17);
  b.tree.push_child(trash_files, "link", NodeKind::Symlink, 19, NOW);
  const NodeId downloads = b.dir(home, "Downloads");
  b.file(downloads, "setup.deb", 30 * MIB);
  b.file(downloads, "movie.mkv", 3 * GIB, YEARS_AGO);
  b.file(downloads, "tool.dmg", 40 * MIB, std::nullopt);
  const NodeId project = b.dir(home, "project");
  b.file(project, "Cargo.toml", 1);
  const NodeId target = b.dir(project, "target");
  b.file(target, "app", 20 * MIB);
  const NodeId modules = b.dir(project, "node_modules");
  b.file(modules, "lib.js", 300);
  b.file(modules, "README", 40);
  const NodeId pictures = b.dir(modules, "Pictures");  // a rule inside a rule
  b.file(pictures, "icon", 12);
  b.file(b.dir(b.dir(modules, "plain"), "deeper"), "blob", 13 * MIB);
  const NodeId mine = b.dir(home, "Pictures");
  b.file(mine, "a.png", 2'000);
  b.file(mine, "raw", 3'000);
  b.file(b.dir(b.dir(mine, "deep"), "nested"), "c", 4'000);
  b.file(home, "big.iso", 2 * GIB, YEARS_AGO);
  b.file(home, "huge.bin", 5 * GIB, YEARS_AGO);
  b.file(home, "fresh.bin", 5 * GIB, NOW);
  b.file(home, "untimed.bin", 5 * GIB, std::nullopt);
  b.tree.push_child(home, "link", NodeKind::Symlink, 3, NOW);
  b.tree.push_child(home, "link.mp4", NodeKind::Symlink, 4, NOW);
  b.tree.push_child(home, "fifo", NodeKind::Other, 0, NOW);
  b.dir(home, "empty");
  const NodeId caches = b.dir(home, "Caches");
  b.file(caches, "blob", 12 * MIB);
  const NodeId volume = b.dir(b.dir(0, "mnt"), "disk");
  const NodeId volume_trash = b.dir(volume, ".Trash-1000");
  b.file(volume_trash, "f.jpg", 9);
  b.file(volume_trash, "g", 4);
  const NodeId mac_trash = b.dir(b.dir(volume, ".Trash"), "1000");
  b.file(mac_trash, "h.txt", 6);
  b.file(b.dir(mac_trash, "src"), "m", 8);
  const NodeId data = b.dir(0, "data");
  constexpr std::uint64_t HALF = 1ull << 63;
  b.file(data, "one.mp4", HALF);
  b.file(data, "two.mp4", HALF);
  b.file(data, "three", HALF);
  b.tree.recompute_subtree_bytes();
  return std::move(b.tree);
}

// Every query on `id`, as JSON, in a fixed order.
std::vector<std::string> answers(const Tree& tree, NodeId id, Platform platform, const TreeSums* sums) {
  std::vector<std::string> out;
  const std::vector<FileFilter> filters = [] {
    std::vector<FileFilter> f{{}, {std::nullopt, YEARS_AGO + 1}, {TreemapCategoryDto::Video, NOW}};
    for (const TreemapCategoryDto c : ALL_CATEGORIES) f.push_back({c, std::nullopt});
    return f;
  }();
  for (const ChildOrder order :
       {ChildOrder::Stored, ChildOrder::Size, ChildOrder::Name, ChildOrder::Mtime, ChildOrder::Files}) {
    for (const bool reversed : {false, true}) {
      for (const FileFilter& filter : filters) {
        out.push_back(json_of(children_response(tree, id, 0, 500, platform, {order, reversed}, filter, sums)));
      }
      out.push_back(json_of(children_response(tree, id, 1, 2, platform, {order, reversed}, {}, sums)));
    }
  }
  out.push_back(json_of(details_response(tree, id, platform, sums)));
  for (const FileFilter& filter : filters) {
    out.push_back(json_of(category_totals_response(tree, id, platform, filter, sums)));
  }
  out.push_back(
      json_of(treemap_layout(tree, id, 10'000, 255, std::nullopt, 1600, 1200, platform, TREEMAP_MIN_SIDE_PX, sums)));
  out.push_back(json_of(treemap_response_full(tree, id, 10'000, 2, 2, 800, 600, platform, sums)));
  out.push_back(json_of(treemap_detail(tree, id, 1200, 800, 1, platform, TREEMAP_DETAIL_CAP_BYTES, sums)));
  out.push_back(json_of(largest_items_response(tree, id, 200, platform, sums)));
  out.push_back(json_of(largest_items_response(tree, id, 2, platform, sums)));
  for (const char* query : {"a", "T", ".", "no such name"}) {
    out.push_back(json_of(search_nodes(tree, query, 500, id, platform, sums)));
    out.push_back(json_of(search_nodes(tree, query, 1, id, platform, sums)));
  }
  return out;
}

std::vector<std::string> cleanup_answers(const Tree& tree, Platform platform, const TreeSums* sums) {
  std::vector<std::string> out;
  for (const std::int64_t now : {std::int64_t{0}, NOW, std::numeric_limits<std::int64_t>::max()}) {
    out.push_back(json_of(cleanup_report(tree, now, platform, sums)));
  }
  return out;
}

// Every folder kept, a few, and as many as the app keeps: sums read and folders walked answer alike.
void expect_same_answers(const Tree& tree, const std::vector<NodeId>& ids) {
  for (const std::uint64_t min_nodes_below : {std::uint64_t{0}, std::uint64_t{4}, SUMS_MIN_NODES_BELOW})
    for (const Platform platform : {Platform::Linux, Platform::MacOs}) {
      const std::optional<TreeSums> sums = TreeSums::build(tree, platform, min_nodes_below);
      ASSERT_TRUE(sums);
      for (const NodeId id : ids) {
        SCOPED_TRACE("node " + std::to_string(id) + " " + tree.path_of(id) + " on " +
                     std::string(platform_name(platform)) + ", sums kept from " + std::to_string(min_nodes_below));
        const std::vector<std::string> plain = answers(tree, id, platform, nullptr);
        const std::vector<std::string> summed = answers(tree, id, platform, &*sums);
        ASSERT_EQ(plain.size(), summed.size());
        for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(plain[i], summed[i]) << "answer " << i;
      }
      EXPECT_EQ(cleanup_answers(tree, platform, nullptr), cleanup_answers(tree, platform, &*sums));
    }
}

TEST_F(TreeSumsTest, EveryQueryAnswersAsTheWalkOnEveryNode) {
  const Tree tree = mixed_tree();
  std::vector<NodeId> all;
  for (std::size_t i = 0; i < tree.node_count(); ++i) all.push_back(static_cast<NodeId>(i));
  expect_same_answers(tree, all);

  Tree one_file = Tree::with_root("/srv/disk.img", NodeKind::File);  // a scan of a file
  one_file.set_logical_size(0, 4096);
  one_file.recompute_subtree_bytes();
  expect_same_answers(one_file, {0});
}

TEST_F(TreeSumsTest, EveryQueryAnswersAsTheWalkOnTheMockTreeFolders) {
  const Tree tree = build_mock_tree(6'000);
  std::vector<NodeId> folders;
  for (std::size_t i = 0; i < tree.node_count(); i += 1) {
    if (tree.kind(static_cast<NodeId>(i)) == NodeKind::Dir) folders.push_back(static_cast<NodeId>(i));
  }
  folders.push_back(static_cast<NodeId>(tree.node_count() - 1));
  expect_same_answers(tree, folders);
}

// The files of `tree` given times around each age the List filters by, as seen at NOW: just
// before and after each bound, across the span the sums keep after it, past it, and none.
Tree timed_around_the_ages(Tree tree) {
  constexpr std::int64_t OFFSETS[] = {
      -86'400, -1, 0, 1, 3'600, AGE_SUMS_SPAN_SECS / 2, AGE_SUMS_SPAN_SECS, AGE_SUMS_SPAN_SECS + 1, 30 * 86'400};
  std::size_t next = 0;
  for (std::size_t i = 0; i < tree.node_count(); ++i) {
    const auto id = static_cast<NodeId>(i);
    if (tree.kind(id) != NodeKind::File) continue;
    const std::size_t pick = next++ % (std::size(AGE_FILTER_DAYS) * std::size(OFFSETS) + 1);
    if (pick == std::size(AGE_FILTER_DAYS) * std::size(OFFSETS)) {
      tree.set_mtime(id, std::nullopt);
      continue;
    }
    const std::int64_t bound = NOW - std::int64_t{AGE_FILTER_DAYS[pick / std::size(OFFSETS)]} * 86'400;
    tree.set_mtime(id, bound + OFFSETS[pick % std::size(OFFSETS)]);
  }
  return tree;
}

// The List's age filter read from the sums kept at NOW answers as the walk, for bounds just around
// each age, through the span after it (files that have become old enough since) and beyond it
// (where the query walks), with and without a category: the children in the orders that tally
// them, and the category totals with their Trash bytes.
TEST_F(TreeSumsTest, TheListsAgeFilterAnswersAsTheWalk) {
  for (const Tree& tree : {timed_around_the_ages(mixed_tree()), timed_around_the_ages(build_mock_tree(6'000))}) {
    std::vector<NodeId> folders;
    for (std::size_t i = 0; i < tree.node_count(); ++i) {
      if (tree.kind(static_cast<NodeId>(i)) == NodeKind::Dir) folders.push_back(static_cast<NodeId>(i));
    }
    std::vector<std::int64_t> bounds{NOW};
    for (const std::uint32_t days : AGE_FILTER_DAYS) {
      const std::int64_t bound = NOW - std::int64_t{days} * 86'400;
      for (const std::int64_t later : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{1}, std::int64_t{3'600},
                                       AGE_SUMS_SPAN_SECS - 1, AGE_SUMS_SPAN_SECS, AGE_SUMS_SPAN_SECS + 1}) {
        bounds.push_back(bound + later);
      }
    }
    for (const std::uint64_t min_nodes_below : {std::uint64_t{0}, SUMS_MIN_NODES_BELOW}) {
      for (const Platform platform : {Platform::Linux, Platform::MacOs}) {
        const std::optional<TreeSums> sums = TreeSums::build(tree, platform, min_nodes_below, NOW);
        ASSERT_TRUE(sums);
        for (const NodeId id : folders) {
          for (const std::int64_t bound : bounds) {
            std::vector<std::optional<TreemapCategoryDto>> categories{std::nullopt};
            categories.insert(categories.end(), ALL_CATEGORIES.begin(), ALL_CATEGORIES.end());
            for (const std::optional<TreemapCategoryDto> category : categories) {
              const FileFilter filter{category, bound};
              for (const ChildOrder order : {ChildOrder::Size, ChildOrder::Files}) {
                SCOPED_TRACE(tree.path_of(id) + " at " + std::to_string(bound - NOW) + " s, " +
                             std::string(platform_name(platform)) + ", kept from " + std::to_string(min_nodes_below));
                EXPECT_EQ(json_of(children_response(tree, id, 0, 500, platform, {order}, filter)),
                          json_of(children_response(tree, id, 0, 500, platform, {order}, filter, &*sums)));
              }
              EXPECT_EQ(json_of(category_totals_response(tree, id, platform, filter)),
                        json_of(category_totals_response(tree, id, platform, filter, &*sums)));
            }
          }
        }
      }
    }
  }
}

// A tree large enough that search and largest items read it on several threads.
TEST_F(TreeSumsTest, SearchAndLargestItemsOnSeveralThreadsRankAsTheWalk) {
  const Tree tree = build_mock_tree(700'000);
  const std::optional<TreeSums> sums = TreeSums::build(tree, Platform::Linux);
  ASSERT_TRUE(sums);
  // The whole tree, and a top folder, whose child folders and runs of files are shared out.
  std::vector<NodeId> scopes{0};
  for (const NodeId child : tree.children(0)) {
    if (tree.name(child) == "dir_02") scopes.push_back(child);
  }
  ASSERT_EQ(scopes.size(), 2u);
  for (const NodeId scope : scopes) {
    for (const std::uint32_t limit : {1u, 200u}) {
      EXPECT_EQ(json_of(largest_items_response(tree, scope, limit, Platform::Linux)),
                json_of(largest_items_response(tree, scope, limit, Platform::Linux, &*sums)));
    }
    for (const char* query : {"1.DAT", "Dir_02", "sub_3_0", "no such name"}) {
      EXPECT_EQ(json_of(search_nodes(tree, query, 500, scope, Platform::Linux)),
                json_of(search_nodes(tree, query, 500, scope, Platform::Linux, &*sums)))
          << query << " in " << scope;
    }
  }
}

// Sums are read only while they describe the tree queried: another tree, another platform or a
// moved home folder (which moves the Trash) make the queries walk.
TEST_F(TreeSumsTest, SumsThatNoLongerDescribeTheTreeAreIgnored) {
  const Tree tree = mixed_tree();
  const std::optional<TreeSums> sums = TreeSums::build(tree, Platform::Linux);
  ASSERT_TRUE(sums);
  EXPECT_TRUE(sums->describes(tree, Platform::Linux));
  EXPECT_FALSE(sums->describes(tree, Platform::MacOs));

  const Tree copy = tree;  // equal content, other arrays
  EXPECT_FALSE(sums->describes(copy, Platform::Linux));

  Builder other;
  other.file(other.dir(0, "home"), "z.mp4", 1);
  other.tree.recompute_subtree_bytes();
  EXPECT_EQ(json_of(category_totals_response(other.tree, 0, Platform::Linux)),
            json_of(category_totals_response(other.tree, 0, Platform::Linux, {}, &*sums)));

  const std::string before = json_of(category_totals_response(tree, 0, Platform::Linux, {}, &*sums));
  setenv("HOME", "/home/other", 1);
  EXPECT_FALSE(sums->describes(tree, Platform::Linux));
  const std::string moved = json_of(category_totals_response(tree, 0, Platform::Linux));
  EXPECT_NE(before, moved);  // the home Trash no longer counts
  EXPECT_EQ(moved, json_of(category_totals_response(tree, 0, Platform::Linux, {}, &*sums)));
  EXPECT_EQ(json_of(cleanup_report(tree, NOW, Platform::Linux)),
            json_of(cleanup_report(tree, NOW, Platform::Linux, &*sums)));
}

TEST_F(TreeSumsTest, TreesTheWalksReadDifferentlyGetNone) {
  Builder with_file_parent;
  const NodeId f = with_file_parent.file(0, "a.txt", 1);
  with_file_parent.file(f, "inside", 2);
  with_file_parent.tree.recompute_subtree_bytes();
  EXPECT_FALSE(TreeSums::build(with_file_parent.tree, Platform::Linux));

  Tree unlinked;
  unlinked.append_unlinked("/", 0, NodeKind::Dir, 0, 0, std::nullopt);
  unlinked.append_unlinked("lost", 0, NodeKind::File, 1, 1, std::nullopt);  // not in the root's children
  EXPECT_FALSE(TreeSums::build(unlinked, Platform::Linux));
  EXPECT_FALSE(TreeSums::build(Tree(), Platform::Linux));
}

}  // namespace
}  // namespace fl_ipc
