#include "fl_core/scanner.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture_tree.hpp"

using fl_core::NO_NODE;
using fl_core::NodeId;
using fl_core::NodeKind;
using fl_core::ProgressEvent;
using fl_core::ScanResult;
#ifdef FL_SCANNER_TEST_THREADS
// This build runs every scanner test with a fixed number of threads (the other with the default).
struct Scanner : fl_core::Scanner {
  Scanner() { threads = FL_SCANNER_TEST_THREADS; }
};
#else
using fl_core::Scanner;
#endif
using ferrolune_test::FixtureTree;
using ferrolune_test::TempDir;
using fl_core::Tree;

namespace {

NodeId child_named(const Tree& tree, NodeId parent, std::string_view name) {
  for (const NodeId id : tree.children(parent)) {
    if (tree.name(id) == name) return id;
  }
  return NO_NODE;
}

std::set<std::string> child_names(const Tree& tree, NodeId parent) {
  std::set<std::string> names;
  for (const NodeId id : tree.children(parent)) names.emplace(tree.name(id));
  return names;
}

// The size the scanner must report for a non-directory in a temporary folder, whose file system
// keeps block counts: what it occupies.
std::uint64_t measured_size(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

ScanResult scan_ok(const Scanner& scanner, const std::string& root) {
  auto result = scanner.scan(root);
  if (!result) {
    ADD_FAILURE() << "scan of " << root << " failed: " << result.error().message;
    return ScanResult{};
  }
  EXPECT_EQ(fl_core::check_structure(result->tree), std::nullopt);
  return std::move(*result);
}

}  // namespace

TEST(Scanner, FixtureTreeKindsSizesAndCounters) {
  const FixtureTree f = ferrolune_test::make_fixture_tree();
  const ScanResult r = scan_ok(Scanner{}, f.dir.path());
  const Tree& t = r.tree;
  const auto& d = f.dir;

  struct Expect {
    std::string relative;
    NodeKind kind;
    std::uint64_t size;
  };
  const std::vector<Expect> expected = {
      {"empty.txt", NodeKind::File, 0},
      {"hello.txt", NodeKind::File, measured_size(d / "hello.txt")},
      {"sparse.bin", NodeKind::File, 0},  // a hole throughout occupies nothing
      {"dir_link", NodeKind::Symlink, measured_size(d / "dir_link")},
      {"dangling", NodeKind::Symlink, measured_size(d / "dangling")},
      {"pipe", NodeKind::Other, 0},
      {"odd", NodeKind::Dir, 0},
      {"links", NodeKind::Dir, 0},
      {"locked", NodeKind::Dir, 0},
  };
  EXPECT_EQ(t.kind(0), NodeKind::Dir);
  EXPECT_EQ(t.name(0), f.dir.path());
  EXPECT_EQ(t.children(0).size(), expected.size());
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.relative);
    const NodeId id = child_named(t, 0, e.relative);
    ASSERT_NE(id, NO_NODE);
    EXPECT_EQ(t.kind(id), e.kind);
    EXPECT_EQ(t.logical_size(id), e.size);
    EXPECT_TRUE(t.mtime_unix_secs(id).has_value());
    EXPECT_EQ(t.path_of(id), d / e.relative);
  }

  // A link to a folder is never followed; raw names survive byte for byte.
  EXPECT_TRUE(t.children(child_named(t, 0, "dir_link")).empty());
  const NodeId odd = child_named(t, 0, "odd");
  EXPECT_EQ(child_names(t, odd),
            (std::set<std::string>{"caf\xC3\xA9.txt", "bad\xFF\xFEname", "line\nbreak", FixtureTree::LONG_NAME}));
  // Root reads every folder, whatever its mode.
  EXPECT_EQ(child_names(t, child_named(t, 0, "locked")), std::set<std::string>{"secret.txt"});

  // Hard links: the first name met carries the size, the other is a file of size 0.
  const NodeId links = child_named(t, 0, "links");
  const std::uint64_t link_size = measured_size(d / "links/first");
  std::multiset<std::uint64_t> link_sizes;
  for (const NodeId id : t.children(links)) {
    EXPECT_EQ(t.kind(id), NodeKind::File);
    link_sizes.insert(t.logical_size(id));
  }
  EXPECT_EQ(link_sizes, (std::multiset<std::uint64_t>{0, link_size}));
  EXPECT_EQ(t.subtree_bytes(links), link_size);

  // A directory's added entries take consecutive ids.
  for (const NodeId dir : {NodeId{0}, odd, links}) {
    const auto kids = t.children(dir);
    for (std::size_t i = 1; i < kids.size(); ++i) EXPECT_EQ(kids[i], kids[i - 1] + 1);
  }

  EXPECT_EQ(r.stats.files, 10u);  // 3 at the top, 2 links, 4 odd names, the secret
  EXPECT_EQ(r.stats.dirs, 4u);
  EXPECT_EQ(r.stats.symlinks_skipped, 2u);
  EXPECT_EQ(r.stats.mounts_skipped, 0u);
  EXPECT_EQ(r.stats.errors, 0u);
  EXPECT_TRUE(r.error_list.empty());
  EXPECT_FALSE(r.canceled);
  EXPECT_FALSE(r.limit_reached);
  EXPECT_EQ(t.subtree_bytes(0), r.stats.bytes);
  EXPECT_EQ(t.node_count(), 1 + 9 + 2 + 4 + 1u);
}

// Sizes are what files occupy on a file system that keeps block counts, as du shows them: a file
// with holes counts only its data, however long it is, and a preallocated one its blocks.
TEST(Scanner, SparseAndAllocatedFilesOnOneDeviceCountWhatTheyOccupy) {
  const TempDir d;
  constexpr std::uint64_t MIB = 1 << 20;
  ferrolune_test::make_sparse_file(d / "image.raw", 64 * MIB);
  ferrolune_test::make_allocated_file(d / "reserved.bin", 4 * MIB);
  // 8 MiB long, with one written 4 KiB block at its start and a hole after it.
  ferrolune_test::write_file(d / "mostly-hole.bin", std::string(4096, 'x'));
  ASSERT_EQ(::truncate((d / "mostly-hole.bin").c_str(), 8 * MIB), 0);

  const ScanResult r = scan_ok(Scanner{}, d.path());
  const Tree& t = r.tree;
  EXPECT_EQ(t.logical_size(child_named(t, 0, "image.raw")), 0u);
  EXPECT_GE(t.logical_size(child_named(t, 0, "reserved.bin")), 4 * MIB);
  const std::uint64_t partly = t.logical_size(child_named(t, 0, "mostly-hole.bin"));
  EXPECT_GE(partly, 4096u);
  EXPECT_LT(partly, MIB);
  for (const char* name : {"image.raw", "reserved.bin", "mostly-hole.bin"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(t.logical_size(child_named(t, 0, name)), measured_size(d / name));
  }
  EXPECT_EQ(r.stats.bytes, t.subtree_bytes(0));
  EXPECT_LT(r.stats.bytes, 64 * MIB);  // never the sparse file's length

  // The root alone, when it is such a file, is measured the same way.
  const ScanResult lone = scan_ok(Scanner{}, d / "image.raw");
  EXPECT_EQ(lone.stats.bytes, 0u);
}

// Asked for, the scan records each entry's length besides what it occupies: a file of holes is
// long but takes nothing, a hard link met again counts nothing (as in the tree), a folder nothing.
TEST(Scanner, ApparentSizesAreLengthsBesideTheTree) {
  const TempDir d;
  constexpr std::uint64_t MIB = 1 << 20;
  ferrolune_test::make_sparse_file(d / "image.raw", 64 * MIB);
  ferrolune_test::write_file(d / "note.txt", std::string(10, 'x'));
  ferrolune_test::make_dir(d / "sub");
  ferrolune_test::write_file(d / "sub/a", std::string(3000, 'y'));
  ASSERT_EQ(::link((d / "sub/a").c_str(), (d / "sub/b").c_str()), 0);
  ferrolune_test::make_symlink("note.txt", d / "link");
  Scanner scanner;
  scanner.keep_apparent_sizes = true;
  const ScanResult r = scan_ok(scanner, d.path());
  const Tree& t = r.tree;
  ASSERT_EQ(r.apparent_sizes.size(), t.node_count());
  const auto apparent = [&](NodeId id) { return r.apparent_sizes.at(id); };
  EXPECT_EQ(apparent(child_named(t, 0, "image.raw")), 64 * MIB);
  EXPECT_EQ(apparent(child_named(t, 0, "note.txt")), 10u);
  EXPECT_EQ(apparent(child_named(t, 0, "link")), 8u);  // the length of "note.txt"
  const NodeId sub = child_named(t, 0, "sub");
  EXPECT_EQ(apparent(sub), 0u);
  EXPECT_EQ(apparent(child_named(t, sub, "a")) + apparent(child_named(t, sub, "b")), 3000u);
  EXPECT_EQ(apparent(0), 0u);
  EXPECT_TRUE(scan_ok(Scanner{}, d.path()).apparent_sizes.empty());
}

// A file system that keeps no block counts at all (sysfs: every file reports 0 blocks) counts
// lengths instead, decided for its device as a whole.
TEST(Scanner, FilesOnAFileSystemWithoutBlockCountsCountTheirLength) {
  const std::string folder = "/sys/kernel/mm";
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) GTEST_SKIP() << folder << " is not mounted here";
  const ScanResult r = scan_ok(Scanner{}, folder);
  std::uint64_t files_with_length = 0;
  for (NodeId id = 1; id < r.tree.node_count(); ++id) {
    if (r.tree.kind(id) != NodeKind::File) continue;
    const std::string path = r.tree.path_of(id);
    if (::lstat(path.c_str(), &st) != 0 || st.st_size == 0) continue;
    ++files_with_length;
    EXPECT_EQ(st.st_blocks, 0) << path;
    EXPECT_EQ(r.tree.logical_size(id), static_cast<std::uint64_t>(st.st_size)) << path;
  }
  EXPECT_GT(files_with_length, 0u);
}

// Exclusion is by name at any depth: a matching file is not counted, a matching folder is not
// read; a pattern's "*" also matches a leading dot, and a name that only contains a match stays.
TEST(Scanner, ExcludedNamesAreLeftOutAtEveryDepth) {
  const ferrolune_test::TempDir d;
  ferrolune_test::make_dir(d / "src");
  ferrolune_test::write_file(d / "src/main.o", "object");
  ferrolune_test::write_file(d / "src/main.c", "int main;");
  ferrolune_test::write_file(d / "src/.hidden.o", "object");
  ferrolune_test::make_dir(d / "src/node_modules");
  ferrolune_test::write_file(d / "src/node_modules/big", std::string(10000, 'x'));
  ferrolune_test::make_dir(d / "node_modules_notes");
  ferrolune_test::write_file(d / "top.o", "object");
  Scanner scanner;
  scanner.exclude_names = {"*.o", "node_modules"};
  const ScanResult r = scan_ok(scanner, d.path());
  const Tree& t = r.tree;
  EXPECT_EQ(child_names(t, 0), (std::set<std::string>{"src", "node_modules_notes"}));
  EXPECT_EQ(child_names(t, child_named(t, 0, "src")), std::set<std::string>{"main.c"});
  EXPECT_EQ(r.stats.files, 1u);
  EXPECT_EQ(r.stats.dirs, 3u);
  EXPECT_EQ(r.stats.bytes, t.subtree_bytes(0));
}

// A pattern with '/' matches the path below the root or any tail of it (as ncdu matches), never
// the root's own path; bracket expressions are shell brackets.
TEST(Scanner, PathPatternsMatchBelowTheRootAtAnyDepth) {
  const ferrolune_test::TempDir d;
  for (const char* dir : {"a", "a/cache", "b", "b/deep", "b/deep/cache", "x", "y", "z"})
    ferrolune_test::make_dir(d / dir);
  for (const char* file : {"a/cache/f.tmp", "a/cache/keep.txt", "b/deep/cache/g.tmp", "b/f.tmp", "z/[xy]"}) {
    ferrolune_test::write_file(d / file, "data");
  }
  Scanner scanner;
  scanner.exclude_names = {"cache/*.tmp", "[xy]", "b/deep/cache"};
  const ScanResult r = scan_ok(scanner, d.path());
  const Tree& t = r.tree;
  EXPECT_EQ(child_names(t, 0), (std::set<std::string>{"a", "b", "z"}));
  EXPECT_EQ(child_names(t, child_named(t, child_named(t, 0, "a"), "cache")), std::set<std::string>{"keep.txt"});
  // "b/f.tmp" is not below a folder named cache; "b/deep/cache" is left out whole.
  EXPECT_EQ(child_names(t, child_named(t, 0, "b")), (std::set<std::string>{"deep", "f.tmp"}));
  EXPECT_TRUE(child_names(t, child_named(t, child_named(t, 0, "b"), "deep")).empty());
  // The file named "[xy]" is not matched by the bracket expression "[xy]".
  EXPECT_EQ(child_names(t, child_named(t, 0, "z")), std::set<std::string>{"[xy]"});
}

// Every link of a file with several hard links is listed with the file's inode; the tree counts
// the file's size on one of them only.
TEST(Scanner, LinkedFilesAreListedWithTheirInode) {
  const FixtureTree f = ferrolune_test::make_fixture_tree();
  const ScanResult r = scan_ok(Scanner{}, f.dir.path());
  const Tree& t = r.tree;
  const NodeId links = child_named(t, 0, "links");
  const NodeId first = child_named(t, links, "first");
  const NodeId second = child_named(t, links, "second");
  ASSERT_EQ(r.linked_files.size(), 2u);
  std::set<NodeId> nodes;
  for (const fl_core::LinkedFile& l : r.linked_files) nodes.insert(l.node);
  EXPECT_EQ(nodes, (std::set<NodeId>{first, second}));
  EXPECT_EQ(r.linked_files[0].inode, r.linked_files[1].inode);
  EXPECT_EQ(r.linked_files[0].device, r.linked_files[1].device);
  EXPECT_EQ(t.logical_size(first) + t.logical_size(second), std::max(t.logical_size(first), t.logical_size(second)));
}

// The folder ids follow a last-in-first-out walk: the folder listed last is read first, so its
// entries get ids right after the root's.
TEST(Scanner, LastListedFolderIsReadFirst) {
  const TempDir d;
  for (const char* name : {"a", "b", "c"}) {
    ferrolune_test::make_dir(d / name);
    ferrolune_test::write_file(d / name + "/f", "x");
  }
  const ScanResult r = scan_ok(Scanner{}, d.path());
  const auto top = r.tree.children(0);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(r.tree.children(top[2])[0], 4u);
  EXPECT_EQ(r.tree.children(top[1])[0], 5u);
  EXPECT_EQ(r.tree.children(top[0])[0], 6u);
}

TEST(Scanner, RootThatIsNotAFolder) {
  const TempDir d;
  ferrolune_test::write_file(d / "file", std::string(5000, 'x'));
  ferrolune_test::make_dir(d / "target");
  ferrolune_test::write_file(d / "target/inside", "x");
  ferrolune_test::make_symlink("target", d / "link");
  ferrolune_test::make_fifo(d / "fifo");

  struct Case {
    const char* name;
    NodeKind kind;
    std::uint64_t files, symlinks, bytes;
  };
  const Case cases[] = {
      {"file", NodeKind::File, 1, 0, measured_size(d / "file")},
      {"link", NodeKind::Symlink, 0, 1, 0},
      {"fifo", NodeKind::Other, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ProgressEvent> events;
    Scanner scanner;
    scanner.on_progress = [&](const ProgressEvent& e) { events.push_back(e); };
    const ScanResult r = scan_ok(scanner, d / c.name);
    EXPECT_EQ(r.tree.node_count(), 1u);
    EXPECT_EQ(r.tree.kind(0), c.kind);
    EXPECT_EQ(r.stats.dirs, 0u);
    EXPECT_EQ(r.stats.files, c.files);
    EXPECT_EQ(r.stats.symlinks_skipped, c.symlinks);
    EXPECT_EQ(r.stats.bytes, c.bytes);
    EXPECT_EQ(r.stats.errors, 0u);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].current_path, d / c.name);
    EXPECT_EQ(events[0].files, c.files);
    EXPECT_EQ(events[0].bytes, c.bytes);
    EXPECT_TRUE(events[0].largest_so_far.empty());
  }

  const auto missing = Scanner{}.scan(d / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  const auto nul = Scanner{}.scan(std::string_view("a\0b", 3));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().code, EINVAL);
  EXPECT_EQ(nul.error().message, "path must not contain a NUL byte");
}

// Permission errors only happen to an ordinary user, so these scans run as one.
TEST(Scanner, UnreadableFoldersAsUnprivilegedUser) {
  const std::string report = ferrolune_test::run_unprivileged([] {
    const FixtureTree f = ferrolune_test::make_fixture_tree();
    std::ostringstream out;
    const auto whole = Scanner{}.scan(f.dir.path());
    const auto locked = Scanner{}.scan(f.dir / "locked");
    if (!whole || !locked) return std::string("scan failed");
    const NodeId node = child_named(whole->tree, 0, "locked");
    out << "whole errors=" << whole->stats.errors << " dirs=" << whole->stats.dirs
        << " locked_children=" << whole->tree.children(node).size() << '\n';
    for (const auto& e : whole->error_list) out << (e.path == f.dir / "locked") << ' ' << e.message << '\n';
    out << "root errors=" << locked->stats.errors << " dirs=" << locked->stats.dirs
        << " nodes=" << locked->tree.node_count() << '\n';
    for (const auto& e : locked->error_list) out << (e.path == f.dir / "locked") << ' ' << e.message << '\n';
    return out.str();
  });
  EXPECT_EQ(report,
            "whole errors=1 dirs=4 locked_children=0\n"
            "1 Permission denied (os error 13)\n"
            "root errors=1 dirs=1 nodes=1\n"
            "1 Permission denied (os error 13)\n");
}

TEST(Scanner, FolderThatVanishesOrTurnsIntoAFileDuringTheWalk) {
  struct Case {
    const char* name;
    bool replace_with_file;
    const char* message;
  };
  for (const Case& c : {Case{"vanished", false, "No such file or directory (os error 2)"},
                        Case{"replaced", true, "Not a directory (os error 20)"}}) {
    SCOPED_TRACE(c.name);
    const TempDir d;
    ferrolune_test::make_dir(d / "victim");
    ferrolune_test::write_file(d / "victim/inside", "x");
    Scanner scanner;
    scanner.progress_every = 1;
    bool done = false;
    // The only entry of the root has been added: change it before the walk opens it.
    scanner.on_progress = [&](const ProgressEvent&) {
      if (done) return;
      done = true;
      ferrolune_test::remove_tree(d / "victim");
      if (c.replace_with_file) ferrolune_test::write_file(d / "victim", "now a file");
    };
    const ScanResult r = scan_ok(scanner, d.path());
    const NodeId victim = child_named(r.tree, 0, "victim");
    ASSERT_NE(victim, NO_NODE);
    EXPECT_EQ(r.tree.kind(victim), NodeKind::Dir);
    EXPECT_TRUE(r.tree.children(victim).empty());
    ASSERT_EQ(r.error_list.size(), 1u);
    EXPECT_EQ(r.error_list[0].path, d / "victim");
    EXPECT_EQ(r.error_list[0].message, c.message);
    EXPECT_EQ(r.stats.errors, 1u);
  }
}

TEST(Scanner, CancelBeforeAndDuringTheScan) {
  const TempDir d;
  ferrolune_test::make_dir(d / "sub");
  for (int i = 0; i < 50; ++i) ferrolune_test::write_file(d / ("f" + std::to_string(i)), "x");

  Scanner before;
  before.cancel_flag = std::make_shared<std::atomic<bool>>(true);
  const ScanResult r1 = scan_ok(before, d.path());
  EXPECT_TRUE(r1.canceled);
  EXPECT_EQ(r1.tree.node_count(), 1u);
  EXPECT_EQ(r1.stats.dirs, 1u);
  EXPECT_EQ(r1.stats.errors, 0u);

  // Set from the progress callback after the first added entry: the very next entry stops the walk.
  Scanner during;
  during.cancel_flag = std::make_shared<std::atomic<bool>>(false);
  during.progress_every = 1;
  std::vector<ProgressEvent> events;
  during.on_progress = [&](const ProgressEvent& e) {
    events.push_back(e);
    during.cancel_flag->store(true);
  };
  const ScanResult r2 = scan_ok(during, d.path());
  EXPECT_TRUE(r2.canceled);
  EXPECT_FALSE(r2.limit_reached);
  EXPECT_EQ(r2.tree.node_count(), 2u);
  ASSERT_EQ(events.size(), 2u);  // one after the first entry, one at the end
  EXPECT_EQ(events[1].current_path, d.path());
  EXPECT_EQ(events[1].files + events[1].dirs, 2u);
}

TEST(Scanner, NodeLimitStopsWithExactlyThatManyNodes) {
  const TempDir d;
  for (int i = 0; i < 5; ++i) ferrolune_test::write_file(d / ("f" + std::to_string(i)), "x");
  Scanner scanner;
  scanner.max_nodes = 3;
  const ScanResult r = scan_ok(scanner, d.path());
  EXPECT_TRUE(r.limit_reached);
  EXPECT_FALSE(r.canceled);
  EXPECT_EQ(r.tree.node_count(), 3u);
  EXPECT_EQ(r.stats.files, 2u);
}

TEST(Scanner, SkipDirsMatchWholeComponentsUpToAsciiCase) {
  const TempDir d;
  for (const char* name : {"Volumes", "Volumes2", "\xC3\x84pfel", "keep"}) {
    ferrolune_test::make_dir(d / name);
    ferrolune_test::write_file(d / name + "/x", "x");
  }
  ferrolune_test::write_file(d / "volumes.txt", "a file is never skipped");
  const std::string r = d.path();
  struct Case {
    const char* name;
    std::vector<std::string> skip;
    std::set<std::string> left_out;
  };
  const Case cases[] = {
      {"exact", {r + "/Volumes"}, {"Volumes"}},
      {"other ASCII case", {r + "/volumes"}, {"Volumes"}},
      {"repeated separators, inner dot, trailing slash", {r + "//./VOLUMES/"}, {"Volumes"}},
      {"a longer name is another name", {r + "/Volumes2"}, {"Volumes2"}},
      {"a prefix of a name does not match", {r + "/Volume"}, {}},
      {"descendants of a folder are not the folder", {r + "/Volumes/x"}, {}},
      {"parent components are not resolved", {r + "/keep/../Volumes"}, {}},
      {"no case folding beyond ASCII", {r + "/\xC3\xA4pfel"}, {}},
      {"several", {r + "/keep", r + "/volumes2"}, {"keep", "Volumes2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scanner scanner;
    scanner.skip_dirs = c.skip;
    const ScanResult res = scan_ok(scanner, r);
    std::set<std::string> expected = {"Volumes", "Volumes2", "\xC3\x84pfel", "keep", "volumes.txt"};
    for (const std::string& gone : c.left_out) expected.erase(gone);
    EXPECT_EQ(child_names(res.tree, 0), expected);
    EXPECT_EQ(res.stats.dirs, 1 + 4 - c.left_out.size());
    EXPECT_EQ(res.stats.mounts_skipped, 0u);
    EXPECT_EQ(res.stats.errors, 0u);
  }
}

TEST(Scanner, SkipDirsDeepInAChain) {
  // Twenty thousand nested folders "d", each with an empty sibling "s". Skip paths are matched
  // level by level as the walk goes down, at the top, a few levels down and at the very bottom.
  constexpr std::size_t DEPTH = 20'000;
  const TempDir d = TempDir::in_memory();
  ferrolune_test::make_deep_chain(d.path(), DEPTH, "d", "s");
  std::string deepest_sibling = d.path();
  for (std::size_t level = 1; level < DEPTH; ++level) deepest_sibling += "/d";
  deepest_sibling += "/s";
  Scanner scanner;
  scanner.skip_dirs = {d / "s", d / "D/d/S", deepest_sibling, deepest_sibling + "/below", d / "d/x", "/proc"};
  const ScanResult r = scan_ok(scanner, d.path());
  EXPECT_EQ(r.stats.errors, 0u);
  EXPECT_EQ(r.stats.dirs, 1 + 2 * DEPTH - 3);
  EXPECT_EQ(child_names(r.tree, 0), (std::set<std::string>{"d"}));
  const NodeId second = child_named(r.tree, child_named(r.tree, 0, "d"), "d");
  EXPECT_EQ(child_names(r.tree, second), (std::set<std::string>{"d"}));
  NodeId bottom = 0;
  for (std::size_t level = 1; level < DEPTH; ++level) bottom = child_named(r.tree, bottom, "d");
  ASSERT_NE(bottom, NO_NODE);
  EXPECT_EQ(child_names(r.tree, bottom), (std::set<std::string>{"d"}));
}

// /dev/shm is its own tmpfs on most Linux machines, below the /dev file system.
TEST(Scanner, FolderOnAnotherDeviceIsLeftOutUnlessItsDeviceCounts) {
  const auto dev = fl_core::device_of("/dev");
  const auto shm = fl_core::device_of("/dev/shm");
  if (!dev || !shm || *dev == *shm) GTEST_SKIP() << "no separate /dev/shm file system here";
  EXPECT_EQ(fl_core::device_of("/no/such/path"), std::nullopt);

  Scanner scanner;
  scanner.one_file_system = true;
  const ScanResult confined = scan_ok(scanner, "/dev");
  EXPECT_EQ(child_named(confined.tree, 0, "shm"), NO_NODE);
  EXPECT_GE(confined.stats.mounts_skipped, 1u);

  // Other tests keep their trees in /dev/shm: stop once the walk gets there.
  scanner.same_device_ids = {*shm};
  scanner.cancel_flag = std::make_shared<std::atomic<bool>>(false);
  scanner.progress_every = 1;
  scanner.on_progress = [&](const ProgressEvent& e) {
    if (e.current_path.starts_with("/dev/shm")) scanner.cancel_flag->store(true);
  };
  const ScanResult widened = scan_ok(scanner, "/dev");
  const NodeId node = child_named(widened.tree, 0, "shm");
  ASSERT_NE(node, NO_NODE);
  EXPECT_EQ(widened.tree.kind(node), NodeKind::Dir);
}

TEST(Scanner, TopListKeepsTheTwelveLargestInFoundOrder) {
  const TempDir d;
  // Files count what they occupy, so each one gets that many blocks of its own: s1 < s2 < ... < s13.
  constexpr std::uint64_t STEP = 64 * 1024;
  for (int size = 1; size <= 13; ++size) {
    ferrolune_test::make_allocated_file(d / ("s" + std::to_string(size)), static_cast<std::uint64_t>(size) * STEP);
  }
  ferrolune_test::make_allocated_file(d / "second-two", 2 * STEP);
  ferrolune_test::make_dir(d / "folder");  // folders are never offered

  Scanner scanner;
  scanner.progress_every = 1;
  std::vector<ProgressEvent> events;
  scanner.on_progress = [&](const ProgressEvent& e) { events.push_back(e); };
  const ScanResult r = scan_ok(scanner, d.path());
  ASSERT_EQ(events.size(), r.tree.node_count());  // one per added entry, one at the end
  EXPECT_TRUE(events.back().largest_so_far.empty());
  const auto& top = events[events.size() - 2].largest_so_far;
  ASSERT_EQ(top.size(), 12u);
  for (std::size_t i = 0; i < top.size(); ++i) {
    EXPECT_EQ(top[i].bytes, measured_size(d / ("s" + std::to_string(13 - i))));
    if (i > 0) {
      EXPECT_LT(top[i].bytes, top[i - 1].bytes);
    }
  }

  // Of the two files of size 2, the one listed first holds the last place.
  std::string first_two;
  for (const NodeId id : r.tree.children(0)) {
    if (r.tree.logical_size(id) == measured_size(d / "s2")) {
      first_two = r.tree.name(id);
      break;
    }
  }
  EXPECT_EQ(top[11].name, first_two);
  EXPECT_EQ(top[11].path, d / first_two);
  EXPECT_EQ(top[11].kind, NodeKind::File);
  for (const ProgressEvent& e : events) EXPECT_EQ(e.current_path, d.path());
}

TEST(Scanner, ProgressAndLiveTreeCallbacks) {
  const TempDir d;
  ferrolune_test::make_dir(d / "sub");
  for (int i = 0; i < 20; ++i) ferrolune_test::write_file(d / ("sub/f" + std::to_string(i)), "x");

  // Events follow every `progress_every` added entries; the last one is the root with final counters.
  Scanner scanner;
  scanner.progress_every = 5;
  std::vector<ProgressEvent> events;
  scanner.on_progress = [&](const ProgressEvent& e) { events.push_back(e); };
  std::vector<std::pair<std::size_t, std::uint64_t>> live_calls;  // node count, root total
  scanner.live_interval = std::chrono::nanoseconds(0);
  scanner.on_live_tree = [&](const Tree& tree, const fl_core::ScanStats& stats) {
    live_calls.emplace_back(tree.node_count(), tree.subtree_bytes(0));
    EXPECT_EQ(stats.elapsed_ms, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  const ScanResult r = scan_ok(scanner, d.path());
  ASSERT_GE(events.size(), 2u);
  EXPECT_LE(events.size(), 1 + 21u);
  const ProgressEvent& last = events.back();
  EXPECT_EQ(last.current_path, d.path());
  EXPECT_EQ(last.files, r.stats.files);
  EXPECT_EQ(last.dirs, r.stats.dirs);
  EXPECT_EQ(last.bytes, r.stats.bytes);
  EXPECT_EQ(events[events.size() - 2].current_path, d / "sub");

  // The first added entry gets a live call with the tree not rolled up; a 50 ms consumer then
  // pushes the next call at least 400 ms away, past the end of this small scan.
  ASSERT_EQ(live_calls.size(), 1u);
  EXPECT_EQ(live_calls[0], (std::pair<std::size_t, std::uint64_t>{2, 0}));
}

// The first live call waits for `first_live_after` when it is set, else for the interval.
TEST(Scanner, FirstLiveCallComesAfterItsOwnWait) {
  const TempDir d;
  for (int i = 0; i < 20; ++i) ferrolune_test::write_file(d / ("f" + std::to_string(i)), "x");
  for (const bool early : {false, true}) {
    SCOPED_TRACE(early);
    Scanner scanner;
    scanner.live_interval = std::chrono::hours(1);
    if (early) scanner.first_live_after = std::chrono::nanoseconds(0);
    int calls = 0;
    scanner.on_live_tree = [&](const Tree&, const fl_core::ScanStats&) { ++calls; };
    (void)scan_ok(scanner, d.path());
    EXPECT_EQ(calls, early ? 1 : 0);
  }
}

// The walk keeps few descriptors open and never builds a path to open a folder, so a chain of
// 100,000 folders (each beside an empty one that may wait on the stack) scans like any tree.
TEST(Scanner, DepthOfOneHundredThousand) {
  constexpr std::size_t DEPTH = 100'000;
  const TempDir d = TempDir::in_memory();
  ferrolune_test::make_deep_chain(d.path(), DEPTH, "d", "s");
  const ScanResult r = scan_ok(Scanner{}, d.path());
  EXPECT_EQ(r.stats.errors, 0u) << (r.error_list.empty() ? "" : r.error_list[0].message);
  EXPECT_EQ(r.stats.dirs, 1 + 2 * DEPTH);
  EXPECT_EQ(r.tree.node_count(), 1 + 2 * DEPTH);
  NodeId deepest = 0;
  for (std::size_t level = 0; level < DEPTH; ++level) deepest = child_named(r.tree, deepest, "d");
  ASSERT_NE(deepest, NO_NODE);
  EXPECT_EQ(r.tree.path_of(deepest).size(), d.path().size() + 2 * DEPTH);
}

// By default a scan uses the processors this thread may run on, and at most two on a disk that
// reports itself rotational: a loop device, whose flag root may set. The loop part needs root and a
// free loop device (CI runs as root).
TEST(Scanner, DefaultThreadsFollowTheAffinityAndRotationalDisks) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof(saved), &saved), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) cpus.push_back(cpu);
  }
  for (const std::size_t count : {std::size_t{1}, std::size_t{3}}) {
    if (cpus.size() < count) continue;
    cpu_set_t some;
    CPU_ZERO(&some);
    for (std::size_t i = 0; i < count; ++i) CPU_SET(cpus[i], &some);
    ASSERT_EQ(::sched_setaffinity(0, sizeof(some), &some), 0);
    EXPECT_EQ(fl_core::default_scan_threads(), count);
    ASSERT_EQ(::sched_setaffinity(0, sizeof(saved), &saved), 0);
  }

  const TempDir d;
  const std::string image = d / "disk.img";
  const std::string mount_point = d / "mnt";
  ferrolune_test::make_dir(mount_point);
  if (std::system(("truncate -s 16M " + image + " && mkfs.ext4 -q " + image + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "cannot make an ext4 image";
  }
  FILE* found = ::popen(("losetup --find --show " + image + " 2>/dev/null").c_str(), "r");
  char line[64] = {};
  const bool attached = found != nullptr && std::fgets(line, sizeof line, found) != nullptr;
  if (found != nullptr) ::pclose(found);
  if (!attached) GTEST_SKIP() << "no loop device";
  const std::string loop = std::string(line).substr(0, std::string(line).find('\n'));
  struct Detach {
    std::string loop, mount_point;
    ~Detach() {
      // A destructor cannot fail the test; a device left attached shows in `losetup -a`.
      const int status = std::system(("umount " + mount_point + " 2>/dev/null; losetup -d " + loop).c_str());
      (void)status;
    }
  } const detach{loop, mount_point};
  ASSERT_EQ(std::system(("mount " + loop + " " + mount_point).c_str()), 0);
  const std::string flag = "/sys/block/" + loop.substr(loop.rfind('/') + 1) + "/queue/rotational";
  for (const bool rotational : {true, false}) {
    SCOPED_TRACE(rotational);
    if (std::system(("echo " + std::string(rotational ? "1" : "0") + " > " + flag).c_str()) != 0) {
      GTEST_SKIP() << "cannot set " << flag;
    }
    const unsigned expected =
        rotational ? std::min(fl_core::default_scan_threads(), 2u) : fl_core::default_scan_threads();
    EXPECT_EQ(fl_core::default_scan_threads(mount_point), expected);
    // Waiting for a spinning disk, more readers would only make it seek.
    if (rotational) {
      EXPECT_EQ(fl_core::default_disk_bound_threads(mount_point), expected);
    } else {
      EXPECT_GT(fl_core::default_disk_bound_threads(mount_point), expected);
    }
  }
}
