#include "fl_ipc/cleanup.hpp"

#include <cstdlib>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "fl_core/numeric.hpp"

namespace fl_ipc {
namespace {

using fl_core::NodeId;
using fl_core::NodeKind;
using fl_core::Tree;
using G = CleanupGroupKind;

constexpr std::int64_t NOW = 1'800'000'000;
constexpr std::int64_t DAY = 86'400;
constexpr std::uint64_t MIB = 1'048'576;
constexpr std::uint64_t GIB = 1'073'741'824;

// A tree built in code; folders get their sizes from the files put in them.
struct Builder {
  Tree tree;
  explicit Builder(std::string_view root = "/data") : tree(Tree::with_root(root, NodeKind::Dir)) {}
  NodeId dir(NodeId parent, std::string_view name) { return tree.push_child(parent, name, NodeKind::Dir, 0, NOW); }
  NodeId file(NodeId parent, std::string_view name, std::uint64_t size, std::optional<std::int64_t> mtime = NOW) {
    return tree.push_child(parent, name, NodeKind::File, size, mtime);
  }
  Tree done() {
    tree.recompute_subtree_bytes();
    return std::move(tree);
  }
};

// The guard reads HOME on every call; these tests pin it away from the trees they build.
class Cleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* home = std::getenv("HOME")) old_home_ = home;
    setenv("HOME", "/home/me", 1);
  }
  void TearDown() override {
    if (old_home_) setenv("HOME", old_home_->c_str(), 1);
    else unsetenv("HOME");
  }

 private:
  std::optional<std::string> old_home_;
};

// Every reported item as path -> group.
std::map<std::string, G> items_by_path(const CleanupReport& report) {
  std::map<std::string, G> out;
  for (const CleanupGroup& g : report.groups) {
    for (const CleanupItem& item : g.items) out.emplace(item.path, g.kind);
  }
  return out;
}

TEST_F(Cleanup, WalkFindsEachKindAtItsThresholds) {
  Builder b;
  const NodeId root = 0;
  // Developer folders: exactly 10 MiB counts; one byte less is opened (its Trash folder shows it).
  b.file(b.dir(b.dir(root, "a"), "node_modules"), "blob", 10 * MIB);
  const NodeId small = b.dir(b.dir(root, "b"), " Node_Modules ");
  b.file(small, "blob", 10 * MIB - 6);
  b.file(b.dir(small, ".Trash"), "x", 5);
  // A Rust target folder needs a Cargo.toml beside it; without one it is opened.
  const NodeId rust = b.dir(root, "rust");
  b.file(rust, "CARGO.TOML", 10);
  b.file(b.dir(rust, "target"), "lib.rlib", 12 * MIB);
  const NodeId not_rust = b.dir(root, "notrust");
  b.file(b.dir(b.dir(not_rust, "target"), "cache"), "c", 11 * MIB);
  // A cache inside a system area still counts.
  b.file(b.dir(b.dir(root, "Library"), "Caches"), "c", 12 * MIB);
  // Large old files: 1 GiB and 180 days at least, outside system areas, with a known time.
  const NodeId docs = b.dir(root, "Documents");
  b.file(docs, "old.mov", 2 * GIB, NOW - 181 * DAY);
  b.file(docs, "edge.mov", GIB, NOW - 180 * DAY);
  b.file(docs, "recent.mov", 2 * GIB, NOW - 179 * DAY);
  b.file(docs, "small.mov", GIB - 1, NOW - 400 * DAY);
  b.file(docs, "no_time.mov", 2 * GIB, std::nullopt);
  b.file(docs, "ancient.mov", 2 * GIB, std::numeric_limits<std::int64_t>::min());
  b.file(b.dir(b.dir(root, "Library"), "Movies"), "old.mov", 2 * GIB, NOW - 181 * DAY);
  // Installers: below a Downloads folder only, judged as installers and nothing else.
  const NodeId downloads = b.dir(root, "Downloads");
  b.file(downloads, "app.dmg", 30 * MIB);
  b.file(b.dir(downloads, "sub"), "os.IPSW", 30 * MIB);
  b.file(downloads, "huge.iso", 2 * GIB, NOW - 400 * DAY);
  b.file(downloads, "tiny.pkg", 25 * MIB - 1);
  b.file(downloads, ".dmg", 30 * MIB);
  b.file(downloads, "old.mov", 2 * GIB, NOW - 400 * DAY);
  b.file(b.dir(root, "elsewhere"), "app.dmg", 30 * MIB);
  // Device backups: a Backup folder directly inside MobileSync only.
  const NodeId mobilesync = b.dir(root, "MobileSync");
  b.file(b.dir(mobilesync, "Backup"), "db", 20 * MIB);
  b.file(b.dir(b.dir(mobilesync, "deeper"), "Backup"), "db", 20 * MIB);
  // Trash folders: only with bytes, and nothing inside them is reported on its own.
  b.dir(root, ".Trash");
  const NodeId trash = b.dir(b.dir(root, "u"), ".Trashes");
  b.file(b.dir(trash, "node_modules"), "blob", 20 * MIB);
  b.file(trash, "old.mov", 2 * GIB, NOW - 400 * DAY);
  const Tree tree = b.done();

  const IpcResult<CleanupReport> report = cleanup_report(tree, NOW);

  ASSERT_TRUE(report.has_value());
  const std::map<std::string, G> expected = {
      {"/data/a/node_modules", G::DevArtifacts},
      {"/data/b/ Node_Modules /.Trash", G::Trash},
      {"/data/rust/target", G::DevArtifacts},
      {"/data/notrust/target/cache", G::Caches},
      {"/data/Library/Caches", G::Caches},
      {"/data/Documents/old.mov", G::LargeOldFiles},
      {"/data/Documents/edge.mov", G::LargeOldFiles},
      {"/data/Documents/ancient.mov", G::LargeOldFiles},
      {"/data/Downloads/app.dmg", G::Installers},
      {"/data/Downloads/sub/os.IPSW", G::Installers},
      {"/data/Downloads/huge.iso", G::Installers},
      {"/data/Downloads/old.mov", G::LargeOldFiles},
      {"/data/MobileSync/Backup", G::IosBackups},
      {"/data/u/.Trashes", G::Trash},
  };
  EXPECT_EQ(items_by_path(*report), expected);
}

TEST_F(Cleanup, ReportHasSixGroupsWithBadgesAndTotals) {
  Builder b;
  b.file(b.dir(0, "node_modules"), "x", 11 * MIB);
  const NodeId downloads = b.dir(0, "downloads");
  b.file(downloads, "a.dmg", 30 * MIB, std::nullopt);
  b.file(downloads, "b.xip", 40 * MIB, std::nullopt);
  const Tree tree = b.done();

  const IpcResult<CleanupReport> report = cleanup_report(tree, NOW);

  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->groups.size(), CLEANUP_GROUP_COUNT);
  const CleanupBadge badges[] = {CleanupBadge::Redownloadable, CleanupBadge::Safe, CleanupBadge::CheckFirst,
                                 CleanupBadge::CheckFirst,     CleanupBadge::Safe, CleanupBadge::Trash};
  for (std::size_t i = 0; i < CLEANUP_GROUP_COUNT; ++i) {
    EXPECT_EQ(report->groups[i].kind, static_cast<G>(i));
    EXPECT_EQ(report->groups[i].badge, badges[i]);
  }
  EXPECT_EQ(report->total_bytes, 81 * MIB);
  const CleanupGroup& installers = report->groups[4];
  EXPECT_EQ(installers.total_bytes, 70 * MIB);
  EXPECT_EQ(installers.item_count, 2u);
  ASSERT_EQ(installers.items.size(), 2u);
  const CleanupItem& first = installers.items[0];
  EXPECT_EQ(first.name, "b.xip");
  EXPECT_EQ(first.path, "/data/downloads/b.xip");
  EXPECT_EQ(first.bytes, 40 * MIB);
  EXPECT_EQ(first.mtime_unix_secs, std::nullopt);
  EXPECT_FALSE(first.kind_is_dir);
  EXPECT_TRUE(report->groups[0].items.at(0).kind_is_dir);
  EXPECT_EQ(report->groups[0].items.at(0).mtime_unix_secs, NOW);
}

TEST_F(Cleanup, ScanRootedAtDownloadsOrSystemFolderSetsNoFlag) {
  Builder downloads("/home/me/Downloads");
  downloads.file(0, "app.dmg", 30 * MIB);
  EXPECT_TRUE(items_by_path(*cleanup_report(downloads.done(), NOW)).empty());

  Builder library("/data/Library");
  library.file(0, "old.mov", 2 * GIB, NOW - 400 * DAY);
  const std::map<std::string, G> expected = {{"/data/Library/old.mov", G::LargeOldFiles}};
  EXPECT_EQ(items_by_path(*cleanup_report(library.done(), NOW)), expected);
}

TEST_F(Cleanup, ProtectedPathsAreLeftOutAndNotOpened) {
  Builder b("/");
  const NodeId modules = b.dir(b.dir(b.dir(0, "usr"), "lib"), "node_modules");
  b.file(b.dir(modules, ".Trash"), "x", 20 * MIB);
  const NodeId home_library = b.dir(b.dir(b.dir(0, "home"), "me"), "Library");
  b.file(b.dir(home_library, "Caches"), "x", 20 * MIB);
  b.file(b.dir(0, "tmp"), "old.mov", 2 * GIB, NOW - 400 * DAY);
  const Tree tree = b.done();

  const std::map<std::string, G> expected = {{"/tmp/old.mov", G::LargeOldFiles}};
  EXPECT_EQ(items_by_path(*cleanup_report(tree, NOW)), expected);
  EXPECT_FALSE(deletable(tree, modules));
  EXPECT_FALSE(deletable(tree, fl_core::NO_NODE));
}

TEST_F(Cleanup, GroupOf250KeepsTheLargest100AndCountsAll) {
  Builder b;
  const NodeId docs = b.dir(0, "docs");
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < 250; ++i) {
    const std::uint64_t size = GIB + (i % 50) * MIB;  // five files share each size
    b.file(docs, "f" + std::to_string(i), size, NOW - 400 * DAY);
    total += size;
  }
  const Tree tree = b.done();

  const IpcResult<CleanupReport> report = cleanup_report(tree, NOW);

  ASSERT_TRUE(report.has_value());
  const CleanupGroup& group = report->groups[2];
  EXPECT_EQ(group.item_count, 250u);
  EXPECT_EQ(group.total_bytes, total);
  ASSERT_EQ(group.items.size(), 100u);
  // Largest first; equal sizes in walk order: f49, f99, f149, f199, f249, then f48, ...
  EXPECT_EQ(group.items[0].name, "f49");
  EXPECT_EQ(group.items[4].name, "f249");
  EXPECT_EQ(group.items[5].name, "f48");
  EXPECT_EQ(group.items[99].name, "f230");
  for (std::size_t i = 1; i < group.items.size(); ++i) EXPECT_GE(group.items[i - 1].bytes, group.items[i].bytes);
}

TEST_F(Cleanup, FinishGroupSaturatesTotals) {
  std::vector<CleanupItem> items(2);
  items[0].bytes = fl_core::U64_MAX - 1;
  items[1].bytes = 5;
  const CleanupGroup group = finish_group(items, G::Trash, CleanupBadge::Trash);
  EXPECT_EQ(group.total_bytes, fl_core::U64_MAX);
  EXPECT_EQ(group.items[0].bytes, fl_core::U64_MAX - 1);
  EXPECT_EQ(finish_group({}, G::Caches, CleanupBadge::Safe).item_count, 0u);
}

TEST_F(Cleanup, OversizedReportHalvesTheFullestGroupLaterOnTies) {
  // 100 caches of about 4 KB of JSON each and 100 large old files of about 7 KB each: 1.1 MB in all.
  // Halving the later group (large old files) is enough; halving caches instead would be too.
  Builder b;
  const NodeId caches = b.dir(0, std::string(3'900, 'c'));
  const NodeId files = b.dir(0, "files");
  for (int i = 0; i < 100; ++i) {
    b.file(b.dir(b.dir(caches, "d" + std::to_string(i)), "Caches"), "x", 11 * MIB);
    b.file(files, std::string(3'400, 'f') + std::to_string(i), 2 * GIB, NOW - 400 * DAY);
  }
  const Tree tree = b.done();

  const IpcResult<CleanupReport> report = cleanup_report(tree, NOW);

  ASSERT_TRUE(report.has_value());
  EXPECT_LE(to_json(*report).size(), RESPONSE_CAP_BYTES);
  EXPECT_EQ(report->groups[1].items.size(), 100u);
  EXPECT_EQ(report->groups[2].items.size(), 50u);
  EXPECT_EQ(report->groups[2].item_count, 100u);
  EXPECT_EQ(report->groups[2].total_bytes, 200 * GIB);
  EXPECT_EQ(report->total_bytes, 200 * GIB + 1100 * MIB);
  EXPECT_EQ(report->groups[2].items[0].name, std::string(3'400, 'f') + "0");
}

TEST_F(Cleanup, NameAndTreeHelpers) {
  struct Case {
    const char* name;
    bool installer;
  };
  const Case cases[] = {
      {"a.dmg", true}, {" A.PKG\t", true}, {"x.tar.iso", true}, {"Xcode.xip", true}, {"os.ipsw", true},
      {".dmg", false}, {"a.", false},      {"dmg", false},      {"a.dmgx", false},  {"a.dm g", false},
      {"", false},     {"a.exe", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(installer_ext(c.name), c.installer);
  }

  Builder b;
  const NodeId project = b.dir(0, "p");
  b.dir(project, " Cargo.toml ");
  const NodeId target = b.dir(project, "TARGET");
  const NodeId lone_target = b.dir(b.dir(0, "q"), "target");
  const Tree tree = b.done();
  EXPECT_TRUE(is_rust_target_dir(tree, target));
  EXPECT_FALSE(is_rust_target_dir(tree, lone_target));
  EXPECT_FALSE(is_rust_target_dir(tree, 0));
  EXPECT_FALSE(is_rust_target_dir(tree, 999));

  const std::optional<CleanupItem> item = item_from(tree, target, 7);
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->path, "/data/p/TARGET");
  EXPECT_EQ(item->bytes, 7u);
  EXPECT_FALSE(item_from(tree, 999, 7).has_value());
}

TEST_F(Cleanup, ChildListLoopingBackEndsTheWalk) {
  Tree tree;
  tree.append_unlinked("/data", 0, NodeKind::Dir, 0, 30 * MIB, NOW);
  tree.append_unlinked("Caches", 0, NodeKind::Dir, 0, 1, NOW);
  const NodeId root_children[] = {1};
  const NodeId loop_children[] = {0, 1};
  tree.set_children(0, root_children);
  tree.set_children(1, loop_children);

  CleanupLists lists;
  walk(tree, 0, WalkFlags{}, lists, NOW);
  for (const auto& list : lists) EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace fl_ipc
