#include "fl_catalog/growth.hpp"

#include <gtest/gtest.h>

namespace fl_catalog {
namespace {

constexpr std::int64_t DAY = 86'400'000;
constexpr std::uint64_t GB = 1'000'000'000;

TEST(ParseSince, SpansCountBackFromNowAndDatesAreMidnightUtc) {
  const std::int64_t now = 1'800'000'000'000;
  struct Case {
    const char* text;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"7d", now - 7 * DAY},
      {"30d", now - 30 * DAY},
      {"12h", now - DAY / 2},
      {"2w", now - 14 * DAY},
      {"2026-12-12", 1'797'033'600'000},
      {"1970-01-01", 0},
      {"7", std::nullopt},
      {"d", std::nullopt},
      {"-3d", std::nullopt},
      {"7days", std::nullopt},
      {"2026-13-01", std::nullopt},
      {"2026-1-01", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = parse_since(c.text, now);
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(got.has_value()) << c.text;
    }
  }
}

ScanSummary scan(ScanId id, std::int64_t started, bool canceled = false, bool limited = false) {
  ScanSummary s;
  s.id = id;
  s.started_unix_ms = started;
  s.canceled = canceled;
  s.limited = limited;
  return s;
}

TEST(PickScans, NewestCompleteScanAgainstTheCompleteOneNearestTheDate) {
  const std::vector<ScanSummary> scans = {scan(1, 0),        scan(2, 10 * DAY),
                                          scan(3, 20 * DAY), scan(4, 29 * DAY, /*canceled=*/true),
                                          scan(5, 28 * DAY), scan(6, 30 * DAY, false, /*limited=*/true)};
  const auto previous = pick_scans(scans, std::nullopt);
  ASSERT_TRUE(previous);
  EXPECT_EQ(previous->now.id, 5);  // 4 and 6 are partial
  EXPECT_EQ(previous->then.id, 3);
  const auto week = pick_scans(scans, 21 * DAY);
  ASSERT_TRUE(week);
  EXPECT_EQ(week->then.id, 3);
  const auto long_ago = pick_scans(scans, -100 * DAY);
  ASSERT_TRUE(long_ago);
  EXPECT_EQ(long_ago->then.id, 1);
  EXPECT_FALSE(pick_scans({scan(1, 0), scan(2, DAY, true)}, std::nullopt));
}

// A root with: a growth carried down one chain (/r/a → /r/a/b → /r/a/b/c, which splits in two),
// a growth spread over two children (/r/d), and a loss (/r/e).
std::vector<FolderChange> fixture() {
  const auto f = [](PathId id, PathId parent, std::uint64_t then, std::uint64_t now) {
    return FolderChange{id, parent, {}, then, now, true, true};
  };
  return {
      f(1, 0, 100 * GB, 111 * GB),  // root: +11 GB in all
      f(2, 1, 10 * GB, 20 * GB),    // a +10
      f(3, 2, 5 * GB, 14.9 * GB),   // a/b +9.9
      f(4, 3, 1 * GB, 10.5 * GB),   // a/b/c +9.5 (96% of a/b)
      f(5, 4, 0, 5 * GB),           // a/b/c/x +5
      f(6, 4, 1 * GB, 5.5 * GB),    // a/b/c/y +4.5
      f(7, 1, 10 * GB, 13 * GB),    // d +3
      f(8, 7, 1 * GB, 2.5 * GB),    // d/p +1.5
      f(9, 7, 1 * GB, 2.5 * GB),    // d/q +1.5
      f(10, 1, 5 * GB, 3 * GB),     // e -2
      f(11, 10, 4 * GB, 2 * GB),    // e/old -2
      f(12, 1, 1 * GB, 1 * GB),     // unchanged
  };
}

TEST(ExplainChanges, EachChangeIsListedOnceAtTheFolderThatExplainsIt) {
  const ChangeReport report = explain_changes(fixture(), 10);
  EXPECT_EQ(report.total_then, 100 * GB);
  EXPECT_EQ(report.total_now, 111 * GB);
  ASSERT_EQ(report.grew.size(), 2u);
  // /r/a and /r/a/b only hold /r/a/b/c's growth; x and y are parts of it.
  EXPECT_EQ(report.grew[0].path, 4);
  EXPECT_EQ(report.grew[0].change, static_cast<std::int64_t>(9.5 * GB));
  ASSERT_TRUE(report.grew[0].share);
  EXPECT_NEAR(*report.grew[0].share, 9.5 / 11, 1e-9);
  // Neither half of /r/d explains it: /r/d itself is listed.
  EXPECT_EQ(report.grew[1].path, 7);
  ASSERT_EQ(report.shrank.size(), 1u);
  EXPECT_EQ(report.shrank[0].path, 11);  // e/old carries all of e's loss
  EXPECT_EQ(report.shrank[0].change, -static_cast<std::int64_t>(2 * GB));
  EXPECT_NEAR(*report.shrank[0].share, -2.0 / 11, 1e-9);
}

TEST(ExplainChanges, TopCutsTheListAndAnUnchangedRootHasNoShare) {
  std::vector<FolderChange> changes = fixture();
  changes[0].bytes_now = changes[0].bytes_then;
  const ChangeReport report = explain_changes(changes, 1);
  ASSERT_EQ(report.grew.size(), 1u);
  EXPECT_EQ(report.grew[0].path, 4);
  EXPECT_FALSE(report.grew[0].share);
  // A folder that appeared counts from 0, one that went away down to 0.
  const ChangeReport appeared =
      explain_changes({{1, 0, {}, 0, 5, true, true}, {2, 1, {}, 0, 5, false, true}, {3, 1, {}, 7, 0, true, false}}, 10);
  ASSERT_EQ(appeared.grew.size(), 1u);
  EXPECT_EQ(appeared.grew[0].path, 2);
  ASSERT_EQ(appeared.shrank.size(), 1u);
  EXPECT_EQ(appeared.shrank[0].bytes_now, 0u);
}

TEST(SnapshotsToPrune, KeepsTheLastTenAndOnePerWeekForEightWeeks) {
  const std::int64_t now = 100 * 7 * DAY;
  std::vector<ScanSummary> scans;
  // One scan a day for 70 days, each with its snapshot kept so far; one without a snapshot.
  for (int day = 0; day < 70; ++day) {
    ScanSummary s = scan(day + 1, now - day * DAY - 1000);
    s.snapshot = "scan-" + std::to_string(day + 1) + ".fls";
    scans.push_back(s);
  }
  scans.push_back(scan(500, now - 3 * DAY));
  const std::vector<ScanId> prune = snapshots_to_prune(scans, {}, now);
  std::vector<ScanId> kept;
  for (const ScanSummary& s : scans) {
    if (!s.snapshot.empty() && std::find(prune.begin(), prune.end(), s.id) == prune.end()) kept.push_back(s.id);
  }
  // Days 0-9, then the newest of weeks 2 to 7 (days 14, 21, …, 49): week 0 and 1 are already held.
  EXPECT_EQ(kept, (std::vector<ScanId>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 22, 29, 36, 43, 50}));
  EXPECT_TRUE(std::find(prune.begin(), prune.end(), 500) == prune.end());
  // A rule of nothing kept lets every file go.
  EXPECT_EQ(snapshots_to_prune(scans, {0, 0}, now).size(), 70u);
}

}  // namespace
}  // namespace fl_catalog
