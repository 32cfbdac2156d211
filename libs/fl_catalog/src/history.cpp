/*
 * Turns catalogue rows back into a tree, stores a finished scan together with its snapshot file,
 * and answers questions about growth for one root or many hosts. Writing goes through
 * record_history, which opens the catalogue itself, adds the rows first and then saves, names and
 * prunes snapshots. The reading functions work on a Catalog the caller has opened: they list
 * scans, pick two to compare and let the catalogue supply the folder differences. fleet_growth
 * builds on host_lines and growth, so it covers the latest root of each host. The list of scans is
 * expected newest first.
 */
#include "fl_catalog/history.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "fl_core/snapshot.hpp"

namespace fl_catalog {
namespace {

// Accepts only names of the form record_history writes, so pruning leaves a file with another name
// alone. As only digits may stand in the middle, an accepted name holds no slash and stays inside
// the snapshot folder.
bool own_snapshot_name(std::string_view name) {
  if (!name.starts_with("scan-") || !name.ends_with(".fls")) return false;
  // Nine is the prefix's five characters plus the suffix's four: scan-12.fls has 11, which leaves
  // the 2 digits "12". scan-.fls leaves none and is refused.
  const std::string_view digits = name.substr(5, name.size() - 9);
  return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Rebuilds a tree in three steps: find the root row, group the other rows by parent, then walk
// down from the root. Rows that cannot be reached from the root are left out.
tl::expected<fl_core::Tree, CatalogError> recorded_tree(Catalog& catalog, ScanId scan) {
  auto entries = catalog.recorded_entries(scan);
  if (!entries) return tl::unexpected(entries.error());
  // Parent 0 marks the root. A scan number without rows has no such entry, so it ends in the error
  // below.
  const auto root =
      std::find_if(entries->begin(), entries->end(), [](const RecordedEntry& e) { return e.parent == 0; });
  if (root == entries->end())
    return tl::unexpected(CatalogError{CatalogErrorKind::Failed, "no recorded scan #" + std::to_string(scan)});
  // A name no tree can hold comes only from a damaged table: refused, never a crash.
  const bool too_long = std::any_of(entries->begin(), entries->end(), [](const RecordedEntry& e) {
    return e.name.size() > fl_core::TREE_MAX_NAME_BYTES;
  });
  if (too_long) return tl::unexpected(CatalogError{CatalogErrorKind::Damaged, "a recorded name is too long"});
  // Holds pointers into entries, which must therefore not grow or shrink until the walk is over.
  std::unordered_map<PathId, std::vector<const RecordedEntry*>> children;
  for (const RecordedEntry& e : *entries) {
    if (e.parent != 0) children[e.parent].push_back(&e);
  }
  // Largest first within a folder, as a scan's own order would not be known anyway.
  for (auto& [parent, list] : children) {
    std::sort(list.begin(), list.end(), [](const RecordedEntry* a, const RecordedEntry* b) {
      return a->bytes != b->bytes ? a->bytes > b->bytes : a->name < b->name;
    });
  }
  // The root becomes node 0, the id that the next lines and the first pending pair rely on.
  fl_core::Tree tree = fl_core::Tree::with_root(root->name, fl_core::NodeKind::Dir);
  tree.set_subtree_bytes(0, root->bytes);
  tree.set_mtime(0, root->mtime);
  // Parents before children: a walk from the root in the order nodes are added.
  std::vector<std::pair<PathId, fl_core::NodeId>> pending{{root->path, 0}};
  for (std::size_t next = 0; next < pending.size(); ++next) {
    // Copied, not referenced: the emplace_back below may move the vector's storage.
    const auto [path, node] = pending[next];
    const auto kids = children.find(path);
    if (kids == children.end()) continue;
    for (const RecordedEntry* e : kids->second) {
      const fl_core::NodeKind kind = e->is_file ? fl_core::NodeKind::File : fl_core::NodeKind::Dir;
      // A folder starts with 0 bytes of its own; its recorded total is set separately just after.
      const fl_core::NodeId child = tree.push_child(node, e->name, kind, e->is_file ? e->bytes : 0, e->mtime);
      // A folder's recorded size holds its small files too, which are not nodes here.
      tree.set_subtree_bytes(child, e->bytes);
      if (!e->is_file) pending.emplace_back(e->path, child);
    }
  }
  return tree;
}

// An empty answer means that the scan has no snapshot file, not that the file is missing from
// disk.
std::string kept_snapshot_path(const std::string& location, const ScanSummary& scan) {
  if (scan.snapshot.empty()) return {};
  return snapshot_folder(location) + "/" + scan.snapshot;
}

// Adding the rows is the step that must succeed. Once outcome.recorded is set, a problem with the
// snapshot is only reported in snapshot_problem and the rows stay.
RecordOutcome record_history(const std::string& location, const fl_core::Tree& tree, const fl_core::Provenance& facts,
                             const RetentionRule& rule) {
  RecordOutcome outcome;
  auto catalog = open_catalog(location, OpenMode::ReadWrite);
  if (!catalog) {
    outcome.error = catalog.error();
    return outcome;
  }
  const ScanRows rows = scan_rows(tree, facts);
  auto id = (*catalog)->record(rows);
  if (!id) {
    outcome.error = id.error();
    return outcome;
  }
  outcome.recorded = *id;
  if (facts.canceled.value_or(false)) {
    outcome.snapshot_problem = "the scan was stopped early";
    return outcome;
  }
  // A shared database holds rows only: snapshot files stay with a catalogue file on this computer.
  if (is_postgres_location(location)) return outcome;
  const std::string folder = snapshot_folder(location);
  (void)::mkdir(folder.c_str(), 0700);
  // The file is named after the scan's id, which is why the rows have to be recorded first.
  const std::string name = "scan-" + std::to_string(*id) + ".fls";
  const std::string path = folder + "/" + name;
  if (auto saved = fl_core::save_snapshot(tree, path, &facts); !saved) {
    outcome.snapshot_problem = fl_core::snapshot_error_message(saved.error());
    return outcome;
  }
  if (auto named = (*catalog)->set_snapshot(*id, name); !named) {
    // A file the catalogue does not name would never be pruned: take it back.
    (void)::unlink(path.c_str());
    outcome.snapshot_problem = named.error().message;
    return outcome;
  }
  outcome.snapshot_path = path;
  // Pruning looks only at scans of this host and root. From here on a failure no longer changes
  // the result for the new scan.
  auto same_root = (*catalog)->scans({.host = facts.host, .root = rows.root});
  if (!same_root) return outcome;
  for (const ScanId gone : snapshots_to_prune(*same_root, rule, facts.started_unix_ms.value_or(0))) {
    const auto scan =
        std::find_if(same_root->begin(), same_root->end(), [&](const ScanSummary& s) { return s.id == gone; });
    if (!own_snapshot_name(scan->snapshot)) continue;
    // The name is cleared before the file is deleted. If clearing fails the file is kept, so the
    // catalogue does not go on naming a file that was removed here.
    if (!(*catalog)->set_snapshot(gone, "")) continue;
    const std::string file = folder + "/" + scan->snapshot;
    if (::unlink(file.c_str()) == 0) outcome.pruned.push_back(file);
  }
  return outcome;
}

tl::expected<GrowthAnswer, CatalogError> growth(Catalog& catalog, const ScanFilter& filter,
                                                std::optional<std::int64_t> since, std::size_t top) {
  auto listed = catalog.scans(filter);
  if (!listed) return tl::unexpected(listed.error());
  const auto pair = pick_scans(*listed, since);
  if (!pair) {
    return tl::unexpected(
        CatalogError{CatalogErrorKind::Failed, "fewer than two complete scans of this folder are recorded"});
  }
  auto changes = catalog.folder_changes(pair->then.id, pair->now.id);
  if (!changes) return tl::unexpected(changes.error());
  // The report's lines carry path ids only; their texts are fetched below, for the reported lines
  // alone.
  GrowthAnswer answer{*pair, explain_changes(*changes, top)};
  std::vector<PathId> ids;
  for (const auto* lines : {&answer.report.grew, &answer.report.shrank}) {
    for (const ChangeLine& line : *lines) ids.push_back(line.path);
  }
  auto texts = catalog.path_texts(ids);
  if (!texts) return tl::unexpected(texts.error());
  // One counter runs through both lists in the order the ids were gathered. With 3 grown and 2
  // shrunk folders, the shrunk ones take texts 3 and 4.
  std::size_t k = 0;
  for (auto* lines : {&answer.report.grew, &answer.report.shrank}) {
    for (ChangeLine& line : *lines) line.path_text = (*texts)[k++];
  }
  return answer;
}

std::optional<ScanSummary> scan_numbered(const std::vector<ScanSummary>& scans, ScanId id) {
  const auto found = std::find_if(scans.begin(), scans.end(), [&](const ScanSummary& s) { return s.id == id; });
  if (found == scans.end()) return std::nullopt;
  return *found;
}

// Tries @latest, then a whole number, then a moment in time. The filter applies to all three, so a
// number outside it counts as not recorded.
tl::expected<ScanSummary, CatalogError> resolve_scan_ref(Catalog& catalog, const ScanFilter& filter,
                                                         std::string_view reference, std::int64_t now_unix_ms) {
  const std::string ref(reference);
  const CatalogError unknown{CatalogErrorKind::Failed,
                             "unknown scan reference " + ref + ": use @latest, @N (a scan number), @7d or @YYYY-MM-DD"};
  if (!reference.starts_with('@')) return tl::unexpected(unknown);
  const std::string_view rest = reference.substr(1);
  auto listed = catalog.scans(filter);
  if (!listed) return tl::unexpected(listed.error());
  if (listed->empty()) return tl::unexpected(CatalogError{CatalogErrorKind::Failed, "no scans are recorded"});
  if (rest == "latest") return listed->front();
  ScanId number = 0;
  // The number must use up the whole text. For @7d parsing stops at the d and for @2024-05-01 at
  // the first dash, so both go on to parse_since.
  if (const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
      error == std::errc() && end == rest.data() + rest.size()) {
    if (auto found = scan_numbered(*listed, number)) return std::move(*found);
    return tl::unexpected(CatalogError{CatalogErrorKind::Failed, "no recorded scan " + ref});
  }
  const auto moment = parse_since(rest, now_unix_ms);
  if (!moment) return tl::unexpected(unknown);
  const ScanSummary* best = nullptr;
  for (const ScanSummary& s : *listed) {
    // Stopped or limited scans are passed over only when searching by time; @latest and @N can
    // still return one.
    if (s.canceled || s.limited) continue;
    const auto distance = [&](const ScanSummary& x) {
      return x.started_unix_ms > *moment ? x.started_unix_ms - *moment : *moment - x.started_unix_ms;
    };
    // The nearest scan wins, before or after the moment. At equal distance, say 900 and 1100
    // around 1000, the one listed first stays.
    if (best == nullptr || distance(s) < distance(*best)) best = &s;
  }
  if (best == nullptr) return tl::unexpected(CatalogError{CatalogErrorKind::Failed, "no complete scan is recorded"});
  return *best;
}

tl::expected<std::vector<HostLine>, CatalogError> host_lines(Catalog& catalog, std::int64_t since) {
  auto all = catalog.scans({});
  if (!all) return tl::unexpected(all.error());
  std::vector<HostLine> out;
  // Newest first: the first scan met of a host is its latest.
  for (const ScanSummary& s : *all) {
    if (std::any_of(out.begin(), out.end(), [&](const HostLine& h) { return h.latest.host == s.host; })) continue;
    HostLine line{s, std::nullopt, std::nullopt};
    std::vector<ScanSummary> same;
    std::copy_if(all->begin(), all->end(), std::back_inserter(same),
                 [&](const ScanSummary& x) { return x.host == s.host && x.root == s.root; });
    // The comparison is kept only if its later scan is this host's latest; otherwise then and
    // change stay empty.
    if (const auto pair = pick_scans(same, since); pair && pair->now.id == s.id) {
      line.then = pair->then;
      // Both sizes become signed before subtracting, so 300 now against 500 then gives -200 and
      // does not wrap.
      line.change = static_cast<std::int64_t>(s.bytes) - static_cast<std::int64_t>(pair->then.bytes);
    }
    out.push_back(std::move(line));
  }
  std::sort(out.begin(), out.end(), [](const HostLine& a, const HostLine& b) { return a.latest.host < b.latest.host; });
  return out;
}

// Merges the grown folders of all hosts into one list, largest growth first. Hosts without an
// earlier scan to compare with are skipped.
tl::expected<std::vector<FleetLine>, CatalogError> fleet_growth(Catalog& catalog, std::int64_t since, std::size_t top) {
  auto hosts = host_lines(catalog, since);
  if (!hosts) return tl::unexpected(hosts.error());
  std::vector<FleetLine> out;
  for (const HostLine& h : *hosts) {
    if (!h.then) continue;
    auto answer = growth(catalog, {.host = h.latest.host, .root = h.latest.root}, since, top);
    if (!answer) continue;  // fewer than two complete scans of that root
    for (ChangeLine& line : answer->report.grew) out.push_back({h.latest.host, std::move(line)});
  }
  // The stable sort keeps lines with equal growth in host order, as host_lines returns hosts
  // sorted by name.
  std::stable_sort(out.begin(), out.end(),
                   [](const FleetLine& a, const FleetLine& b) { return a.line.change > b.line.change; });
  if (out.size() > top) out.resize(top);
  return out;
}

}  // namespace fl_catalog
