/*
 * Turns a time reference into a moment, picks two scans around it, reduces their folder changes to
 * the few that explain the difference, and decides which snapshots to let go. The functions keep
 * no state and take the current time as an argument, so the same input gives the same result.
 * Scans are sorted newest first, with the higher id ahead on equal start times, and both the
 * choice of scans and the pruning depend on that order.
 */
#include "fl_catalog/growth.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace fl_catalog {
namespace {

constexpr std::int64_t MS_PER_DAY = 86'400'000;

bool complete(const ScanSummary& s) { return !s.canceled && !s.limited; }

// Subtracts the smaller from the larger, so the unsigned difference cannot wrap. The result is
// clamped to plus or minus INT64_MAX; as INT64_MIN is never returned, callers can negate it
// without overflow.
std::int64_t change_of(std::uint64_t then, std::uint64_t now) {
  if (now >= then) {
    const std::uint64_t d = now - then;
    return d > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(d);
  }
  const std::uint64_t d = then - now;
  return d > static_cast<std::uint64_t>(INT64_MAX) ? -INT64_MAX : -static_cast<std::int64_t>(d);
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts the leap day last.
  // 1970-01-01 becomes year 1969, era 4, year of era 369, day of year 306 and day of era 135080; 4
  // * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

tl::expected<std::int64_t, std::string> parse_since(std::string_view text, std::int64_t now_unix_ms) {
  const std::string accepted = "--since takes a span such as 7d, 30d, 12h or 2w, or a date YYYY-MM-DD";
  if (text.size() >= 2) {
    const char unit = text.back();
    std::int64_t per = 0;
    if (unit == 'h') per = MS_PER_DAY / 24;
    if (unit == 'd') per = MS_PER_DAY;
    if (unit == 'w') per = 7 * MS_PER_DAY;
    if (per != 0) {
      std::int64_t count = 0;
      const std::string_view digits = text.substr(0, text.size() - 1);
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
      // The whole text before the unit must be a number, so "7xd" is refused. The cap of 100000
      // also keeps count * per far from overflow, even for weeks. A bad span fails here without
      // being tried as a date.
      if (error != std::errc() || end != digits.data() + digits.size() || count < 0 || count > 100000) {
        return tl::unexpected(accepted);
      }
      return now_unix_ms - count * per;
    }
  }
  unsigned y = 0, m = 0, d = 0;
  if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
    const auto number = [&](std::size_t at, std::size_t length, unsigned& out) {
      const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + length, out);
      // Each field must be digits through to its last character; a number that stops early is
      // refused.
      return error == std::errc() && end == text.data() + at + length;
    };
    if (number(0, 4, y) && number(5, 2, m) && number(8, 2, d) && m >= 1 && m <= 12 && d >= 1 && d <= 31) {
      return days_from_civil(y, m, d) * MS_PER_DAY;
    }
  }
  return tl::unexpected(accepted);
}

std::optional<ScanPair> pick_scans(const std::vector<ScanSummary>& scans, std::optional<std::int64_t> since) {
  std::vector<ScanSummary> usable;
  std::copy_if(scans.begin(), scans.end(), std::back_inserter(usable), complete);
  std::sort(usable.begin(), usable.end(), [](const ScanSummary& a, const ScanSummary& b) {
    return a.started_unix_ms != b.started_unix_ms ? a.started_unix_ms > b.started_unix_ms : a.id > b.id;
  });
  if (usable.size() < 2) return std::nullopt;
  const ScanSummary& now = usable.front();
  if (!since) return ScanPair{usable[1], now};
  // The search starts at index 1, so the newest scan is not compared with itself.
  const ScanSummary* best = &usable[1];
  for (std::size_t i = 1; i < usable.size(); ++i) {
    const auto distance = [&](const ScanSummary& s) {
      return s.started_unix_ms > *since ? s.started_unix_ms - *since : *since - s.started_unix_ms;
    };
    // The strict comparison leaves a tie with the newer scan: for a moment of 100 and earlier
    // scans at 120 and 80, both are 20 away and 120 stays.
    if (distance(usable[i]) < distance(*best)) best = &usable[i];
  }
  return ScanPair{*best, now};
}

ChangeReport explain_changes(const std::vector<FolderChange>& changes, std::size_t top) {
  ChangeReport report;
  std::unordered_map<PathId, std::size_t> index;
  std::unordered_map<PathId, std::vector<std::size_t>> children;
  index.reserve(changes.size());
  PathId root = 0;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    index.emplace(changes[i].path, i);
    // Parent 0 marks the root, whose sizes are the totals of the report. If no entry has it, both
    // totals stay 0 and the lines get no share.
    if (changes[i].parent == 0) {
      root = changes[i].path;
      report.total_then = changes[i].bytes_then;
      report.total_now = changes[i].bytes_now;
    }
  }
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (changes[i].parent != 0) children[changes[i].parent].push_back(i);
  }
  const std::int64_t total = change_of(report.total_then, report.total_now);

  // Runs once for growth and once for loss, each with its own listed and passed sets, so a folder
  // listed as grown does not hide one that shrank inside it.
  const auto pick = [&](bool growth, std::vector<ChangeLine>& out) {
    // Largest change of this sign first; the id breaks ties so the order is reproducible.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < changes.size(); ++i) {
      const std::int64_t c = change_of(changes[i].bytes_then, changes[i].bytes_now);
      if (changes[i].path != root && (growth ? c > 0 : c < 0)) order.push_back(i);
    }
    const auto magnitude = [&](std::size_t i) {
      const std::int64_t c = change_of(changes[i].bytes_then, changes[i].bytes_now);
      return c < 0 ? -c : c;
    };
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return magnitude(a) != magnitude(b) ? magnitude(a) > magnitude(b) : changes[a].path < changes[b].path;
    });
    std::unordered_set<PathId> listed, passed;  // listed folders, and the folders above them
    const auto parent_of = [&](PathId id) -> PathId {
      const auto found = index.find(id);
      return found == index.end() ? 0 : changes[found->second].parent;
    };
    // A folder is covered when it lies above a listed one (passed), or when it or a folder above
    // it is listed.
    const auto covered = [&](PathId id) {
      if (passed.contains(id)) return true;
      for (PathId p = id; p != 0; p = parent_of(p)) {
        if (listed.contains(p)) return true;
      }
      return false;
    };
    for (const std::size_t start : order) {
      if (out.size() >= top) break;
      if (covered(changes[start].path)) continue;
      // Down while one child carries nearly all of the change.
      std::size_t at = start;
      for (;;) {
        // Measured again at each level, so a child is compared with its direct parent and not with
        // the start. With /home +100, /home/ann +95 and /home/ann/video +60, the walk goes to ann
        // (95 is at least 90) and stops there (60 is below 85.5).
        const std::int64_t here = magnitude(at);
        const auto kids = children.find(changes[at].path);
        if (kids == children.end()) break;
        std::optional<std::size_t> carrier;
        for (const std::size_t k : kids->second) {
          const std::int64_t c = change_of(changes[k].bytes_then, changes[k].bytes_now);
          if ((growth ? c > 0 : c < 0) &&
              static_cast<double>(magnitude(k)) >= EXPLAINS_SHARE * static_cast<double>(here)) {
            carrier = k;
          }
        }
        if (!carrier) break;
        at = *carrier;
      }
      // Marking every folder above the listed one means a later start that is not covered has
      // nothing listed beneath it, so its walk down cannot reach a listed folder again.
      for (PathId p = changes[at].parent; p != 0; p = parent_of(p)) passed.insert(p);
      listed.insert(changes[at].path);
      const FolderChange& c = changes[at];
      ChangeLine line{c.path, {}, c.bytes_then, c.bytes_now, change_of(c.bytes_then, c.bytes_now), std::nullopt};
      // Dividing by the absolute total keeps the sign of the line: +50 in a root that lost 200
      // gives 0.25. A share can exceed 1 when growth and loss partly cancel out.
      if (total != 0) line.share = static_cast<double>(line.change) / std::abs(static_cast<double>(total));
      out.push_back(std::move(line));
    }
  };
  pick(true, report.grew);
  pick(false, report.shrank);
  return report;
}

std::vector<ScanId> snapshots_to_prune(const std::vector<ScanSummary>& scans, const RetentionRule& rule,
                                       std::int64_t now_unix_ms) {
  std::vector<const ScanSummary*> kept;
  for (const ScanSummary& s : scans) {
    // Scans without a snapshot file are left out first, so they take up no place in keep_last or
    // in a week.
    if (!s.snapshot.empty()) kept.push_back(&s);
  }
  std::sort(kept.begin(), kept.end(), [](const ScanSummary* a, const ScanSummary* b) {
    return a->started_unix_ms != b->started_unix_ms ? a->started_unix_ms > b->started_unix_ms : a->id > b->id;
  });
  std::set<ScanId> stay;
  for (std::size_t i = 0; i < kept.size() && i < rule.keep_last; ++i) stay.insert(kept[i]->id);
  std::set<std::int64_t> weeks_seen;
  for (const ScanSummary* s : kept) {
    const std::int64_t age = now_unix_ms - s->started_unix_ms;
    // Weeks are seven-day spans of age, not calendar weeks, and a start later than now counts as
    // week 0. Ages of 9 and 12 days both fall in week 1.
    const std::int64_t week = age < 0 ? 0 : age / (7 * MS_PER_DAY);
    // Going newest first, the first scan to claim a week is its newest. With weekly_weeks at 8, a
    // scan 56 days old is in week 8 and can stay only through keep_last. The two rules overlap: a
    // week's newest may already be among the last ones kept.
    if (week < static_cast<std::int64_t>(rule.weekly_weeks) && weeks_seen.insert(week).second) stay.insert(s->id);
  }
  std::vector<ScanId> prune;
  for (const ScanSummary* s : kept) {
    if (!stay.contains(s->id)) prune.push_back(s->id);
  }
  return prune;
}

}  // namespace fl_catalog
