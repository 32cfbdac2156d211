/*
 * Holds the engine-independent half of a backend: building the scan query, deriving a scan's
 * summary, judging schema versions, pairing two scans' folders and rebuilding paths. Database
 * access comes in as callbacks that fetch one value or row, and their errors are passed straight
 * on. The folder pairing relies on both inputs being sorted by path id, and rebuilding a path
 * climbs parent ids until it meets 0.
 */
#include "catalog_sql.hpp"

#include <algorithm>

#include "fl_core/provenance.hpp"
#include "schema.hpp"

namespace fl_catalog::sql {

std::string select_scans(const ScanFilter& filter, Placeholders style) {
  std::string q =
      "SELECT s.id, s.host, p.name, s.device, s.file_system, s.started_ms, s.bytes, s.files, s.folders, s.canceled, "
      "s.limited, s.volume_total, s.volume_free, s.snapshot, s.provenance FROM scans s JOIN paths p ON p.id = "
      "s.root_path";
  // The first condition present opens with WHERE and a later one with AND. With both set and
  // numbered style, the host becomes $1 and the root name $2.
  const char* joiner = " WHERE ";
  if (filter.host) {
    q += joiner;
    q += "s.host = ?";
    joiner = " AND ";
  }
  if (filter.root) {
    q += joiner;
    q += "p.parent = 0 AND p.name = ?";
  }
  // The id settles the order of scans that started in the same millisecond, so the listing is
  // stable.
  q += " ORDER BY s.started_ms DESC, s.id DESC";
  return style == Placeholders::Numbered ? numbered(q) : q;
}

std::string numbered(std::string_view statement) {
  std::string out;
  int n = 0;
  for (const char c : statement) {
    if (c == '?') {
      out += '$';
      out += std::to_string(++n);
    } else {
      out += c;
    }
  }
  return out;
}

ScanSummary summary_of(const ScanRows& rows) {
  const fl_core::Provenance& p = rows.provenance;
  ScanSummary s;
  s.host = p.host;
  s.root = rows.root;
  s.device = p.device ? fl_core::device_text(*p.device) : std::string();
  s.file_system = p.file_system;
  s.started_unix_ms = p.started_unix_ms.value_or(0);
  // The first folder row supplies the totals of the whole scan, so the root must come first in
  // rows.folders. With no folders the totals are 0.
  s.bytes = rows.folders.empty() ? 0 : rows.folders.front().bytes;
  s.files = rows.folders.empty() ? 0 : rows.folders.front().files;
  s.folders = rows.folders.size();
  s.canceled = p.canceled.value_or(false);
  s.limited = p.limited.value_or(false);
  // The free space measured at the end is preferred, with the start as fallback; with neither, the
  // volume fields are not set.
  const std::optional<fl_core::VolumeSpace>& space = p.space_at_end ? p.space_at_end : p.space_at_start;
  if (space) {
    s.volume_total = space->total;
    s.volume_free = space->available;
  }
  return s;
}

tl::expected<SchemaVersion, CatalogError> read_version(const MetaReader& read) {
  auto version = read(META_VERSION);
  if (!version) return tl::unexpected(version.error());
  if (!*version) return SchemaVersion{};
  auto readable = read(META_READABLE_FROM);
  if (!readable) return tl::unexpected(readable.error());
  // Without a readable_from entry the schema version itself is the limit, so a catalogue at
  // version 3 would then count as readable from 3.
  return SchemaVersion{**version, readable->value_or(**version)};
}

std::string newer_schema_reason(const SchemaVersion& version) {
  return "the catalogue was written by a newer Ferrolune (schema version " + std::to_string(version.schema_version) +
         "; this one knows " + std::to_string(schema::CURRENT_VERSION) +
         "): recording needs a Ferrolune that knows schema version " + std::to_string(version.schema_version);
}

CatalogError too_new_error(const std::string& location, const SchemaVersion& version) {
  return {CatalogErrorKind::NewerSchema, "the catalogue " + location + " needs a newer Ferrolune: its schema version " +
                                             std::to_string(version.schema_version) +
                                             " can be read only by one that knows version " +
                                             std::to_string(version.readable_from) + " or later (this one knows " +
                                             std::to_string(schema::CURRENT_VERSION) + ")"};
}

// Walks both lists once in step, so they must be in ascending id order. Then (1,100),(2,40)
// against now (1,130),(3,50) gives 1: 100 to 130, 2: 40 to 0 and 3: 0 to 50, with the present
// flags telling a missing folder from an empty one.
std::vector<FolderChange> merge_sides(const std::vector<std::pair<PathId, std::uint64_t>>& then,
                                      const std::vector<std::pair<PathId, std::uint64_t>>& now, PathId root,
                                      const std::unordered_map<PathId, PathId>& parents) {
  std::vector<FolderChange> out;
  out.reserve(std::max(then.size(), now.size()));
  const auto parent_of = [&](PathId id) -> PathId {
    // The root is given parent 0 whatever the map says, because explain_changes recognises the
    // root by it.
    if (id == root) return 0;
    const auto found = parents.find(id);
    return found == parents.end() ? 0 : found->second;
  };
  std::size_t i = 0, j = 0;
  while (i < then.size() || j < now.size()) {
    FolderChange c;
    // The end-of-list tests come before the id comparisons, so neither list is read past its end.
    if (j == now.size() || (i < then.size() && then[i].first < now[j].first)) {
      c.path = then[i].first;
      c.bytes_then = then[i++].second;
      c.present_then = true;
    } else if (i == then.size() || now[j].first < then[i].first) {
      c.path = now[j].first;
      c.bytes_now = now[j++].second;
      c.present_now = true;
    } else {
      c.path = now[j].first;
      c.bytes_then = then[i++].second;
      c.bytes_now = now[j++].second;
      c.present_then = c.present_now = true;
    }
    c.parent = parent_of(c.path);
    out.push_back(c);
  }
  return out;
}

namespace {

// Collects names from the folder up to the root, then joins them in reverse. An id of 0 gives an
// empty path.
tl::expected<std::string, CatalogError> rebuild_path(PathId id, const PathRow& row) {
  std::vector<std::string> names;
  // A sound table has no cycles; the bound keeps a damaged one from looping.
  for (int steps = 0; id != 0 && steps < 100000; ++steps) {
    auto found = row(id);
    if (!found) return tl::unexpected(found.error());
    names.push_back(std::move(found->second));
    id = found->first;
  }
  std::string path;
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    // A root named "/" already ends in a slash, so "/" and "usr" join to "/usr" and not "//usr".
    if (!path.empty() && path.back() != '/') path += '/';
    path += *name;
  }
  return path;
}

}  // namespace

tl::expected<std::vector<std::string>, CatalogError> rebuild_paths(const std::vector<PathId>& ids, const PathRow& row) {
  std::unordered_map<PathId, std::pair<PathId, std::string>> cache;
  const PathRow cached = [&](PathId id) -> tl::expected<std::pair<PathId, std::string>, CatalogError> {
    if (const auto found = cache.find(id); found != cache.end()) return found->second;
    auto fetched = row(id);
    if (!fetched) return tl::unexpected(fetched.error());
    // The caller receives a copy, which matters because rebuild_path moves the name out of what it
    // gets; the cached row stays whole for the next path.
    return cache[id] = std::move(*fetched);
  };
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (const PathId id : ids) {
    auto text = rebuild_path(id, cached);
    // One failed row drops the whole answer, so a returned list always matches ids in length and
    // order.
    if (!text) return tl::unexpected(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

}  // namespace fl_catalog::sql
