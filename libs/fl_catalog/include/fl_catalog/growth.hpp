// What grew: the choice of the two scans to compare, the folders that explain a change, and the
// rule that decides which kept snapshot files stay. Pure functions of what the catalogue answered.
//
//   auto since = fl_catalog::parse_since("7d", now_ms);            // or "30d", "2026-12-12"
//   auto pair = fl_catalog::pick_scans(scans, since);               // newest complete scan and the one nearest the
//   date auto report = fl_catalog::explain_changes(changes, 10);         // grew and shrank most, each folder once
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "fl_catalog/catalog.hpp"

namespace fl_catalog {

// A child whose change is at least this share of its parent's explains the parent's change.
inline constexpr double EXPLAINS_SHARE = 0.9;

// "7d", "30d", "12h", "2w" (a span back from now) or a calendar date "YYYY-MM-DD" (midnight UTC)
// → the moment in milliseconds since 1970, or a message saying what is accepted.
[[nodiscard]] tl::expected<std::int64_t, std::string> parse_since(std::string_view text, std::int64_t now_unix_ms);

struct ScanPair {
  ScanSummary then;
  ScanSummary now;
};

// From scans of one root (any order): "now" is the newest complete one (neither canceled nor
// limited); "then" is the complete one before it whose start is nearest `since`, or the one just
// before it when `since` is unset. Nothing when fewer than two complete scans are recorded.
[[nodiscard]] std::optional<ScanPair> pick_scans(const std::vector<ScanSummary>& scans,
                                                 std::optional<std::int64_t> since);

struct ChangeLine {
  PathId path = 0;
  std::string path_text;
  std::uint64_t bytes_then = 0;
  std::uint64_t bytes_now = 0;
  std::int64_t change = 0;  // bytes_now - bytes_then, saturating
  // change / |total change| of the root; unset when the root did not change
  std::optional<double> share;
};

struct ChangeReport {
  std::uint64_t total_then = 0;
  std::uint64_t total_now = 0;
  std::vector<ChangeLine> grew;    // largest growth first
  std::vector<ChangeLine> shrank;  // largest loss first
};

// The folders that grew and shrank most, at most `top` of each. A folder is listed at the
// outermost level that explains its change: starting from the folder with the largest change, the
// walk goes down while one child carries at least EXPLAINS_SHARE of it, and the folder reached is
// listed; nothing inside it and none of the folders above it are listed again. The root itself is
// never listed. path_text is left empty (the caller fills the few chosen lines).
[[nodiscard]] ChangeReport explain_changes(const std::vector<FolderChange>& changes, std::size_t top);

// Which kept snapshots stay: the newest `keep_last`, and the newest of each of the last
// `weekly_weeks` weeks (weeks counted back from `now`).
struct RetentionRule {
  unsigned keep_last = 10;
  unsigned weekly_weeks = 8;
};

// The scans (of `scans`, any order) whose snapshot file the rule lets go.
[[nodiscard]] std::vector<ScanId> snapshots_to_prune(const std::vector<ScanSummary>& scans, const RetentionRule& rule,
                                                     std::int64_t now_unix_ms);

}  // namespace fl_catalog
