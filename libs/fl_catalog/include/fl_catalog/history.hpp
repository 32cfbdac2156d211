// The operations the command line and the app share on top of a catalogue: record a finished scan
// (its rows, then its snapshot file under the retention rule), answer what grew between two
// recorded scans, and find a recorded scan from a reference such as "@latest", "@7d" or "@12".
//
//   fl_catalog::RecordOutcome done = fl_catalog::record_history(location, result.tree, facts, {});
//   if (!done.recorded) fprintf(stderr, "history not recorded: %s\n", done.error->message.c_str());
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fl_catalog/catalog.hpp"
#include "fl_catalog/growth.hpp"

namespace fl_catalog {

struct RecordOutcome {
  std::optional<ScanId> recorded;     // unset: nothing was recorded (see error)
  std::optional<CatalogError> error;  // why nothing was recorded
  std::string snapshot_path;          // the kept snapshot file; empty when none was kept
  std::string snapshot_problem;       // why the snapshot was not kept (the scan is recorded all the same)
  std::vector<std::string> pruned;    // snapshot files the retention rule let go
};

// Records the scan into the catalogue at `location`, then keeps its snapshot file in the
// catalogue's snapshot folder (not for a canceled scan, whose tree is partial) and prunes that
// root's older files by `rule`. Only files the catalogue names and that carry its own names
// ("scan-<id>.fls") in that folder are ever removed.
[[nodiscard]] RecordOutcome record_history(const std::string& location, const fl_core::Tree& tree,
                                           const fl_core::Provenance& facts, const RetentionRule& rule);

struct GrowthAnswer {
  ScanPair pair;
  ChangeReport report;  // path texts filled
};

// What grew in `filter`'s root between the newest complete scan and the one nearest `since`
// (the previous one when unset). A message when fewer than two complete scans are recorded.
[[nodiscard]] tl::expected<GrowthAnswer, CatalogError> growth(Catalog& catalog, const ScanFilter& filter,
                                                              std::optional<std::int64_t> since, std::size_t top);

// The scan numbered `id` among `scans`, as listed; nullopt when none is.
[[nodiscard]] std::optional<ScanSummary> scan_numbered(const std::vector<ScanSummary>& scans, ScanId id);

// The recorded scan a reference names, among `filter`'s scans: "@latest", "@N" (scan number N as
// listed), "@7d"/"@30d"/… (the complete scan nearest that long ago) or "@YYYY-MM-DD".
[[nodiscard]] tl::expected<ScanSummary, CatalogError> resolve_scan_ref(Catalog& catalog, const ScanFilter& filter,
                                                                       std::string_view reference,
                                                                       std::int64_t now_unix_ms);

// One host of a shared catalogue: its newest scan and how its root changed since `since`.
struct HostLine {
  ScanSummary latest;
  std::optional<ScanSummary> then;     // the complete scan of that root nearest `since`; unset: none before
  std::optional<std::int64_t> change;  // latest.bytes - then.bytes
};

// Every host with a recorded scan, by name, for `--hosts`.
[[nodiscard]] tl::expected<std::vector<HostLine>, CatalogError> host_lines(Catalog& catalog, std::int64_t since);

struct FleetLine {
  std::string host;
  ChangeLine line;
};

// The folders that grew most across every host (each host's newest root against its scan nearest
// `since`), largest first, at most `top`, for `--fleet`.
[[nodiscard]] tl::expected<std::vector<FleetLine>, CatalogError> fleet_growth(Catalog& catalog, std::int64_t since,
                                                                              std::size_t top);

// The tree of a recorded scan as far as the catalogue holds it: its folders with their sizes and
// newest times, and its files of 50 MB or more; the smaller files are counted in their folders'
// sizes but not there as nodes. For browsing a scan whose snapshot is not at hand (another host's).
[[nodiscard]] tl::expected<fl_core::Tree, CatalogError> recorded_tree(Catalog& catalog, ScanId scan);

// The full path of a recorded scan's kept snapshot file; empty when none is kept.
[[nodiscard]] std::string kept_snapshot_path(const std::string& location, const ScanSummary& scan);

}  // namespace fl_catalog
