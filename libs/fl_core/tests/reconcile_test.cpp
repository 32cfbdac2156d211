#include "fl_core/reconcile.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using fl_core::BasketCommitRecord;
using fl_core::NodeKind;
using fl_core::Provenance;
using fl_core::ProvenanceRead;
using fl_core::Tree;

namespace {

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
  tree.recompute_subtree_bytes();
  return tree;
}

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

BasketCommitRecord commit(std::int64_t time, std::uint64_t bytes, std::optional<std::uint64_t> still,
                          std::uint64_t shared = 0) {
  return {time, 1, 0, bytes, shared, {"/home/u/.local/share/Trash"}, still};
}

std::string shown(const fl_core::Reconciliation& r, std::string_view key) {
  for (const auto& line : fl_core::reconciliation_lines(r)) {
    if (line.key == key) return line.shown;
  }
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
