#include "fl_core/reconcile.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fl_core/byte_format.hpp"
#include "fl_core/report.hpp"

using fl_core::BasketCommitRecord;
using fl_core::NodeKind;
using fl_core::Provenance;
using fl_core::ProvenanceRead;
using fl_core::Tree;

namespace {

// Start times of the two scans, in milliseconds. Commits at 1'500'000 fall between them and count;
// the tests step one millisecond outside for those that must not.
constexpr std::int64_t BEFORE_START = 1'000'000;
constexpr std::int64_t AFTER_START = 2'000'000;

// /data with a/old.iso 5000, a/keep 300, grow 100 before; after: old.iso gone, grow 400, new 50.
Tree data_tree(bool after) {
  Tree tree = Tree::with_root("/data", NodeKind::Dir);
  const auto a = tree.push_child(0, "a", NodeKind::Dir, 0, std::nullopt);
  if (!after) tree.push_child(a, "old.iso", NodeKind::File, 5000, std::nullopt);
  tree.push_child(a, "keep", NodeKind::File, 300, std::nullopt);
  tree.push_child(0, "grow", NodeKind::File, after ? 400 : 100, std::nullopt);
  if (after) tree.push_child(a, "new", NodeKind::File, 50, std::nullopt);
  // The root totals are 5400 before (5000 + 300 + 100) and 750 after (300 + 400 + 50), so the tree
  // shrinks by 4650. Later expectations build on these numbers.
  tree.recompute_subtree_bytes();
  return tree;
}

// Free and available get the same figure, so results do not depend on which of them is read. The
// commit list is present but empty, meaning "recorded, none"; tests that add commits push straight
// into it and need it to be there.
Provenance facts(std::int64_t started, std::uint64_t free_at_start, std::uint64_t free_at_end) {
  Provenance f;
  f.root_path = "/data";
  f.device = 2049;
  f.host = "h";
  f.file_system = "ext4";
  f.started_unix_ms = started;
  f.space_at_start = fl_core::VolumeSpace{100'000, 0, free_at_start, free_at_start};
  f.space_at_end = fl_core::VolumeSpace{100'000, 0, free_at_end, free_at_end};
  f.commits = std::vector<BasketCommitRecord>{};
  return f;
}

// One item moved and none failed. Passing no value for still means the Trash was not measured for
// this commit.
BasketCommitRecord commit(std::int64_t time, std::uint64_t bytes, std::optional<std::uint64_t> still,
                          std::uint64_t shared = 0) {
  return {time, 1, 0, bytes, shared, {"/home/u/.local/share/Trash"}, still};
}

std::string shown(const fl_core::Reconciliation& r, std::string_view key) {
  for (const auto& line : fl_core::reconciliation_lines(r)) {
    if (line.key == key) return line.shown;
  }
  // A missing key gives a text that no expectation uses, so the comparison fails and shows why.
  return "(no line)";
}

}  // namespace

TEST(Reconcile, TreeFlowSplitsTheNetChangeIntoWhatLeftAndWhatCame) {
  const Tree before = data_tree(false), after = data_tree(true);
  const auto flow = fl_core::tree_flow({before}, {after});
  EXPECT_EQ(flow.bytes_left, 5000u);
  EXPECT_EQ(flow.bytes_grown, 350u);  // grow +300, new 50
  EXPECT_EQ(flow.bytes_left - flow.bytes_grown, before.subtree_bytes(0) - after.subtree_bytes(0));
  const auto same = fl_core::tree_flow({before}, {before});
  EXPECT_EQ(same.bytes_left + same.bytes_grown, 0u);
}

TEST(Reconcile, EveryLineFromRecordedFigures) {
  const Tree before = data_tree(false), after = data_tree(true);
  const auto report = fl_core::diff(before, after);
  const auto flow = fl_core::tree_flow({before}, {after});
  Provenance b = facts(BEFORE_START, 50'000, 49'000);
  Provenance a = facts(AFTER_START, 49'500, 49'500);
  // One commit in both files (counted once, the after file's measurement kept), one before the
  // before scan, one after the after scan began: only the first counts.
  b.commits->push_back(commit(1'500'000, 5000, 5000, 1000));
  a.commits->push_back(commit(1'500'000, 5000, 4000, 1000));
  a.commits->push_back(commit(BEFORE_START - 1, 777, 0));
  a.commits->push_back(commit(AFTER_START + 1, 888, 0));
  const auto r = fl_core::reconcile(report, flow, b, a);
  EXPECT_EQ(r.left_tree, 5000u);
  EXPECT_EQ(r.moved_to_trash, 5000u);
  EXPECT_EQ(r.commits_counted, 1u);
  EXPECT_EQ(r.free_space_change, 500);  // 49'500 - 49'000
  EXPECT_EQ(r.still_in_trash, 4000u);
  EXPECT_EQ(r.new_or_grown, 350u);
  EXPECT_EQ(r.outside_root_change, 500 - 4650);  // tree shrank by 4650
  EXPECT_EQ(r.shared_links, 1000u);
  EXPECT_EQ(shown(r, "moved_to_trash"), "5.00 KB (1 commit)");
  EXPECT_EQ(shown(r, "outside_root_change"), "-4.15 KB");
}

TEST(Reconcile, MissingRecordsSayNotRecordedAndGuessNothing) {
  const Tree before = data_tree(false), after = data_tree(true);
  const auto report = fl_core::diff(before, after);
  const auto flow = fl_core::tree_flow({before}, {after});
  const auto with_commit = [](Provenance f) {
    f.commits->push_back(commit(1'500'000, 5000, std::nullopt));
    return f;
  };
  Provenance other_device = facts(AFTER_START, 1, 1);
  other_device.device = 2050;
  Provenance other_root = facts(AFTER_START, 1, 1);
  other_root.root_path = "/data/a";
  Provenance command_line = facts(AFTER_START, 1, 1);
  command_line.commits.reset();
  struct Case {
    const char* name;
    std::optional<Provenance> before, after;
    std::vector<std::string_view> not_recorded;
  };
  const std::vector<std::string_view> needs_both_files = {"moved_to_trash", "free_space_change", "still_in_trash",
                                                          "outside_root_change", "shared_links"};
  const Case cases[] = {
      {"old snapshots", std::nullopt, std::nullopt, needs_both_files},
      {"only the after file", std::nullopt, facts(AFTER_START, 1, 1), needs_both_files},
      {"another device", facts(BEFORE_START, 1, 1), other_device, {"free_space_change", "outside_root_change"}},
      {"another root", facts(BEFORE_START, 1, 1), other_root, {"outside_root_change"}},
      {"command-line scans", command_line, command_line, {"moved_to_trash", "still_in_trash", "shared_links"}},
      {"Trash not measured", facts(BEFORE_START, 1, 1), with_commit(facts(AFTER_START, 1, 1)), {"still_in_trash"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = fl_core::reconcile(report, flow, c.before, c.after);
    for (const auto& line : fl_core::reconciliation_lines(r)) {
      const bool expected = std::find(c.not_recorded.begin(), c.not_recorded.end(), line.key) != c.not_recorded.end();
      EXPECT_EQ(line.shown == fl_core::NOT_RECORDED, expected) << line.key << ": " << line.shown;
    }
  }
}

TEST(Reconcile, WarningsNameWhatDiffers) {
  const auto read = [](std::optional<Provenance> f) { return ProvenanceRead{std::move(f), {}}; };
  Provenance b = facts(BEFORE_START, 1, 1);
  Provenance a = facts(AFTER_START, 1, 1);
  EXPECT_TRUE(fl_core::comparison_warnings(read(b), read(a)).empty());

  a.root_path = "/data/a";
  a.host = "elsewhere";
  a.canceled = true;
  b.limited = true;
  const auto warnings = fl_core::comparison_warnings(read(b), read(a));
  const std::vector<std::string> expected = {
      "The snapshots cover different roots: \"/data\" before, \"/data/a\" after.",
      "The snapshots come from different hosts: \"h\" before, \"elsewhere\" after.",
      "The before scan reached its node limit: its tree is partial.",
      "The after scan was stopped early: its tree is partial.",
  };
  EXPECT_EQ(warnings, expected);

  // A file without provenance, and one whose frame could not be read, say so.
  const auto missing = fl_core::comparison_warnings(
      ProvenanceRead{std::nullopt, {"provenance frame is cut short; ignored"}}, read(facts(AFTER_START, 1, 1)));
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(missing[0], "The before snapshot's provenance frame is cut short; ignored.");
  EXPECT_NE(missing[1].find("The before snapshot records no provenance"), std::string::npos);
}

// Any volume field both files record and that differs makes two volumes: a warning naming it, and
// no free-space figure. A file that records only the device number (an older one) is taken at its
// word, and the line says so.
TEST(Reconcile, DifferentVolumesAreNotReconciled) {
  const Tree before = data_tree(false), after = data_tree(true);
  const auto report = fl_core::diff(before, after);
  const auto flow = fl_core::tree_flow({before}, {after});
  const auto identified = [](Provenance f) {
    f.volume_uuid = "u-1";
    f.fsid = 7;
    f.mount_source = "/dev/sdb1";
    return f;
  };
  const Provenance b = identified(facts(BEFORE_START, 1000, 1000));
  struct Case {
    const char* name;
    void (*change)(Provenance&);
    const char* named;  // in the warning; nullptr: one volume
  };
  const Case cases[] = {
      {"same volume", [](Provenance&) {}, nullptr},
      {"another UUID", [](Provenance& f) { f.volume_uuid = "u-2"; }, "UUID \"u-1\" before, \"u-2\" after"},
      {"another fsid (a tmpfs mounted again)", [](Provenance& f) { f.fsid = 8; }, "file-system id"},
      {"another type", [](Provenance& f) { f.file_system = "vfat"; }, "type \"ext4\" before, \"vfat\" after"},
      {"another size", [](Provenance& f) { f.space_at_start->total = 50'000; }, "size 100.00 KB (100000 bytes) before"},
      {"another source", [](Provenance& f) { f.mount_source = "/dev/sdc1"; }, "mount source"},
      {"another device", [](Provenance& f) { f.device = 2050; }, "device 8:1 before, 8:2 after"},
      {"UUID recorded on one side only", [](Provenance& f) { f.volume_uuid.clear(); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Provenance a = identified(facts(AFTER_START, 1500, 1500));
    c.change(a);
    const auto warnings = fl_core::comparison_warnings(ProvenanceRead{b, {}}, ProvenanceRead{a, {}});
    const auto r = fl_core::reconcile(report, flow, b, a);
    if (c.named == nullptr) {
      EXPECT_TRUE(warnings.empty()) << warnings.front();
      EXPECT_EQ(r.free_space_change, 500);
      EXPECT_EQ(shown(r, "free_space_change"), "+500 B");
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_TRUE(warnings[0].starts_with("The snapshots come from different volumes (")) << warnings[0];
      EXPECT_NE(warnings[0].find(c.named), std::string::npos) << warnings[0];
      EXPECT_FALSE(r.free_space_change);
      EXPECT_FALSE(r.outside_root_change);
    }
  }
  // Older files: only the device number, which still reconciles, with a note.
  const auto r = fl_core::reconcile(report, flow, facts(BEFORE_START, 1000, 1000), facts(AFTER_START, 1500, 1500));
  EXPECT_EQ(shown(r, "free_space_change"), "+500 B (volume identity not recorded: same device number)");
}

// Options that change what a scan sees are compared; the thread count is not.
TEST(Reconcile, ScanOptionsThatChangeWhatIsSeenAreCompared) {
  Provenance b = facts(BEFORE_START, 1, 1);
  Provenance a = facts(AFTER_START, 1, 1);
  b.options = {8, true, {"*.o", "e"}};
  a.options = {1, true, {"e", "*.o"}};
  EXPECT_TRUE(fl_core::comparison_warnings(ProvenanceRead{b, {}}, ProvenanceRead{a, {}}).empty());
  a.options = {8, false, {}};
  const std::vector<std::string> expected = {
      "The scans left out different patterns (\"*.o\", \"e\" before, none after): what either left out is left "
      "out of both sides here.",
      "The before scan stayed on its file system and the after scan crossed file systems: folders of other file "
      "systems mounted below the root count on one side only.",
  };
  EXPECT_EQ(fl_core::comparison_warnings(ProvenanceRead{b, {}}, ProvenanceRead{a, {}}), expected);
}

// A scan without a pattern compared with one that had it: the entries only the first left out are
// dropped from the second too, so nothing is new or grown and the free space is not explained away.
TEST(Reconcile, PatternsOfEitherSideLeaveOutTheSameEntriesOfBoth) {
  Tree with = Tree::with_root("/d", NodeKind::Dir);
  with.push_child(0, "k", NodeKind::File, 4096, std::nullopt);
  with.recompute_subtree_bytes();
  Tree without = Tree::with_root("/d", NodeKind::Dir);
  const auto e = without.push_child(0, "e", NodeKind::Dir, 0, std::nullopt);
  without.push_child(e, "blob", NodeKind::File, 1'048'576, std::nullopt);
  without.push_child(0, "k", NodeKind::File, 4096, std::nullopt);
  without.recompute_subtree_bytes();
  Provenance b = facts(BEFORE_START, 1000, 1000);
  Provenance a = facts(AFTER_START, 1000, 1000);
  b.options.excludes = {"e"};
  const ProvenanceRead before_read{b, {}}, after_read{a, {}};

  const auto same = fl_core::like_for_like(with, without, before_read, after_read);
  EXPECT_FALSE(same.before);
  ASSERT_TRUE(same.after);
  EXPECT_EQ(same.left_out_after, 2u);
  const auto report = fl_core::diff(with, *same.after);
  const auto r = fl_core::reconcile(report, fl_core::tree_flow({with}, {*same.after}), b, a);
  EXPECT_EQ(report.files_added + report.dirs_added, 0u);
  EXPECT_EQ(r.new_or_grown, 0u);
  EXPECT_EQ(r.outside_root_change, 0);
  // No patterns at all: nothing is copied.
  EXPECT_FALSE(fl_core::like_for_like(with, without, after_read, after_read).after);
}

namespace {

// ~ with its home Trash: docs/big (5000) and docs/keep (300) before; `trash` holds what the Trash
// holds at that scan.
Tree home_tree(bool big_in_docs, std::vector<std::pair<std::string, std::uint64_t>> trash) {
  Tree tree = Tree::with_root("/home/u", NodeKind::Dir);
  const auto docs = tree.push_child(0, "docs", NodeKind::Dir, 0, std::nullopt);
  if (big_in_docs) tree.push_child(docs, "big", NodeKind::File, 5000, std::nullopt);
  tree.push_child(docs, "keep", NodeKind::File, 300, std::nullopt);
  const auto local = tree.push_child(0, ".local", NodeKind::Dir, 0, std::nullopt);
  const auto share = tree.push_child(local, "share", NodeKind::Dir, 0, std::nullopt);
  const auto trash_dir = tree.push_child(share, "Trash", NodeKind::Dir, 0, std::nullopt);
  const auto files = tree.push_child(trash_dir, "files", NodeKind::Dir, 0, std::nullopt);
  for (const auto& [name, bytes] : trash) tree.push_child(files, name, NodeKind::File, bytes, std::nullopt);
  tree.recompute_subtree_bytes();
  return tree;
}

ProvenanceRead home_read(std::int64_t started) {
  Provenance f = facts(started, 1000, 1000);
  f.root_path = "/home/u";
  f.trash_folders = std::vector<std::string>{"/home/u/.local/share/Trash", "/home/u/.Trash", "/.Trash-1000"};
  f.commits.reset();
  return ProvenanceRead{f, {}};
}

}  // namespace

// A Trash inside the root: what moved there is neither left nor grown, and leads the headline
// until a later scan shows the Trash emptied; what came into the Trash from outside the root grew
// the tree. Every case keeps left - grown equal to the tree's net shrinkage.
TEST(Reconcile, TheTrashInsideTheRootHoldsWhatMovedThere) {
  struct Case {
    const char* name;
    Tree before, after;
    std::uint64_t left, grown, into, emptied;
    std::vector<std::string> headlines;
  };
  const Case cases[] = {
      {"moved to the Trash",
       home_tree(true, {}),
       home_tree(false, {{"big", 5000}}),
       0,
       0,
       5000,
       0,
       {"5.00 KB moved to the Trash \xE2\x80\x94 empty the Trash to free it"}},
      {"Trash emptied since", home_tree(true, {}), home_tree(false, {}), 5000, 0, 0, 0, {"5.00 KB reclaimed"}},
      {"emptied what was there",
       home_tree(false, {{"big", 5000}}),
       home_tree(false, {}),
       5000,
       0,
       0,
       5000,
       {"5.00 KB reclaimed"}},
      {"came into the Trash from elsewhere",
       home_tree(false, {}),
       home_tree(false, {{"other", 700}}),
       0,
       700,
       0,
       0,
       {"0 B reclaimed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto compared = fl_core::compare_scans(c.before, c.after, home_read(BEFORE_START), home_read(AFTER_START));
    const fl_core::Reconciliation& r = compared.reconciliation;
    EXPECT_EQ(r.left_tree, c.left);
    EXPECT_EQ(r.new_or_grown, c.grown);
    EXPECT_EQ(r.into_trash_in_root, c.into);
    EXPECT_EQ(r.emptied_trash_in_root, c.emptied);
    EXPECT_EQ(static_cast<std::int64_t>(r.left_tree - r.new_or_grown),
              static_cast<std::int64_t>(c.before.subtree_bytes(0) - c.after.subtree_bytes(0)));
    std::vector<std::string> texts;
    for (const auto& h : fl_core::headlines(compared.report.reclaimed_bytes, r)) {
      texts.push_back(fl_core::format_bytes(h.bytes) + " " + std::string(h.label));
    }
    EXPECT_EQ(texts, c.headlines);
  }
  // Without a Trash inside the root there is no Trash line at all.
  const auto elsewhere =
      fl_core::compare_scans(data_tree(false), data_tree(true), ProvenanceRead{facts(BEFORE_START, 1, 1), {}},
                             ProvenanceRead{facts(AFTER_START, 1, 1), {}});
  EXPECT_FALSE(elsewhere.reconciliation.into_trash_in_root);
  EXPECT_EQ(shown(elsewhere.reconciliation, "into_trash_in_root"), "(no line)");
}

// The links of one file count once, whichever link the tree counted: moving the counted link, the
// other link, or a folder holding a link into the Trash inside the root leaves nothing left or
// grown, and shows the file as shared; a file whose every link is in the Trash is the Trash's.
TEST(Reconcile, HardLinksOfOneFileCountOnce) {
  constexpr std::uint64_t SIZE = 2'097'152;
  // Links named in `out` lie in ~/p or ~/q, those in `in` in the Trash; the first listed is counted.
  const auto linked_tree = [](std::vector<std::string> out, std::vector<std::string> in,
                              std::vector<fl_core::LinkedFile>& links) {
    Tree tree = Tree::with_root("/home/u", NodeKind::Dir);
    const auto p = tree.push_child(0, "p", NodeKind::Dir, 0, std::nullopt);
    const auto q = tree.push_child(0, "q", NodeKind::Dir, 0, std::nullopt);
    const auto local = tree.push_child(0, ".local", NodeKind::Dir, 0, std::nullopt);
    const auto share = tree.push_child(local, "share", NodeKind::Dir, 0, std::nullopt);
    const auto trash = tree.push_child(share, "Trash", NodeKind::Dir, 0, std::nullopt);
    const auto files = tree.push_child(trash, "files", NodeKind::Dir, 0, std::nullopt);
    bool counted = false;
    const auto add = [&](fl_core::NodeId folder, const std::string& name) {
      const auto id = tree.push_child(folder, name, NodeKind::File, counted ? 0 : SIZE, std::nullopt);
      counted = true;
      links.push_back({id, 2049, 77});
    };
    for (const std::string& name : out) add(name == "a" ? p : q, name);
    for (const std::string& name : in) add(files, name);
    tree.recompute_subtree_bytes();
    return tree;
  };
  struct Case {
    const char* name;
    std::vector<std::string> out_after, in_after;
    std::uint64_t into, shared;
  };
  // Before: link "a" in ~/p (counted) and link "b" in ~/q.
  const Case cases[] = {
      {"the counted link moved", {"b"}, {"a"}, 0, SIZE},
      {"the other link moved", {"a"}, {"b"}, 0, SIZE},
      {"both links moved", {}, {"a", "b"}, SIZE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<fl_core::LinkedFile> before_links, after_links;
    const Tree before = linked_tree({"a", "b"}, {}, before_links);
    const Tree after = linked_tree(c.out_after, c.in_after, after_links);
    ProvenanceRead b = home_read(BEFORE_START), a = home_read(AFTER_START);
    b.provenance->linked_files = before_links;
    a.provenance->linked_files = after_links;
    const auto r = fl_core::compare_scans(before, after, b, a).reconciliation;
    EXPECT_EQ(r.left_tree, 0u);
    EXPECT_EQ(r.new_or_grown, 0u);
    EXPECT_EQ(r.into_trash_in_root, c.into);
    EXPECT_EQ(r.shared_links, c.shared);
  }
  // Older files record no links: the counted link's bytes read as gone and come back as grown.
  std::vector<fl_core::LinkedFile> ignored;
  const auto r = fl_core::compare_scans(linked_tree({"a", "b"}, {}, ignored), linked_tree({"b"}, {"a"}, ignored),
                                        home_read(BEFORE_START), home_read(AFTER_START))
                     .reconciliation;
  EXPECT_EQ(r.new_or_grown, SIZE);
  EXPECT_FALSE(r.shared_links);
}

// The whole document of a comparison made as `ferrolune diff` makes it, byte for byte: ~ with its
// home Trash (moved there, then emptied), and a hard-linked file whose counted link went to the
// Trash. FL_UPDATE_GOLDEN=1 rewrites the files.
TEST(Reconcile, GoldenReportsOfTheHomeTrashAndOfHardLinks) {
  std::vector<fl_core::LinkedFile> before_links, after_links;
  Tree linked_before = Tree::with_root("/home/u", NodeKind::Dir);
  Tree linked_after = Tree::with_root("/home/u", NodeKind::Dir);
  for (Tree* tree : {&linked_before, &linked_after}) {
    const bool after = tree == &linked_after;
    auto& links = after ? after_links : before_links;
    const auto p = tree->push_child(0, "p", NodeKind::Dir, 0, std::nullopt);
    const auto q = tree->push_child(0, "q", NodeKind::Dir, 0, std::nullopt);
    tree->push_child(q, "notes", NodeKind::File, 4096, std::nullopt);
    const auto local = tree->push_child(0, ".local", NodeKind::Dir, 0, std::nullopt);
    const auto share = tree->push_child(local, "share", NodeKind::Dir, 0, std::nullopt);
    const auto trash = tree->push_child(share, "Trash", NodeKind::Dir, 0, std::nullopt);
    const auto files = tree->push_child(trash, "files", NodeKind::Dir, 0, std::nullopt);
    // Before, p/video is the counted link; after it is in the Trash and q/video carries the bytes.
    links.push_back({tree->push_child(q, "video", NodeKind::File, after ? 2'097'152 : 0, std::nullopt), 2049, 77});
    links.push_back(
        {tree->push_child(after ? files : p, "video", NodeKind::File, after ? 0 : 2'097'152, std::nullopt), 2049, 77});
    tree->recompute_subtree_bytes();
  }
  struct Case {
    const char* file;
    Tree before, after;
    std::optional<std::vector<fl_core::LinkedFile>> before_links, after_links;
  };
  const Case cases[] = {
      {"report_home_trash_moved.html", home_tree(true, {}), home_tree(false, {{"big", 5000}}), {}, {}},
      {"report_home_trash_emptied.html", home_tree(true, {}), home_tree(false, {}), {}, {}},
      {"report_hard_links.html", linked_before, linked_after, before_links, after_links},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ProvenanceRead b = home_read(BEFORE_START), a = home_read(AFTER_START);
    b.provenance->linked_files = c.before_links;
    a.provenance->linked_files = c.after_links;
    const auto compared = fl_core::compare_scans(c.before, c.after, b, a);
    fl_core::ReportInput input = fl_core::report_input(compared.report, {.client_name = "Ana", .company_name = ""});
    input.warnings = compared.warnings;
    input.reconciliation = compared.reconciliation;
    const std::string html = fl_core::render_html(input);
    const std::string path = std::string(FL_CORE_GOLDEN_DIR) + "/" + c.file;
    if (std::getenv("FL_UPDATE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << html;
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    EXPECT_EQ(html, std::string(std::istreambuf_iterator<char>(in), {}));
  }
}
