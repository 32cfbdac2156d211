/*
 * Chooses the storage backend from the shape of the location, and answers how one folder's size
 * went over time. For that, the textual path is first resolved against the scans the filter lists,
 * giving the recorded root and the folder's interned id. The catalogue's series is then asked for
 * that id with the filter narrowed to that root. A failure at any step is handed back unchanged as
 * a CatalogError.
 */
#include "fl_catalog/catalog.hpp"

#include <algorithm>
#include <utility>

namespace fl_catalog {

namespace {

// The recorded root that holds `path` (the longest one) among the scans of `filter`, and the
// interned folder at `path`: the filter comes back with that root set.
tl::expected<std::pair<ScanFilter, PathId>, CatalogError> resolve_path(Catalog& catalog, const ScanFilter& filter,
                                                                       std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto listed = catalog.scans(filter);
  if (!listed) return tl::unexpected(listed.error());
  std::string best;
  std::size_t best_length = 0;  // without trailing slashes
  bool found_root = false;
  for (const ScanSummary& scan : *listed) {
    std::string_view root = scan.root;
    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    // Since equality is tested first, a path that starts with the root is longer here, so the
    // index stays in range. The slash test keeps "/home" from claiming "/homework"; "/" is exempt
    // because its own slash is already matched.
    const bool holds = path == root || (path.starts_with(root) && (root == "/" || path[root.size()] == '/'));
    if (holds && (!found_root || root.size() > best_length)) {
      // The root is kept exactly as recorded, trailing slashes included, because find_path and the
      // filter look it up by that name; best_length counts it without them.
      best = scan.root;
      best_length = root.size();
      found_root = true;
    }
  }
  const CatalogError not_recorded{CatalogErrorKind::Failed, "no recorded scan holds " + std::string(path)};
  if (!found_root) return tl::unexpected(not_recorded);
  auto id = catalog.find_path(0, best);
  if (!id) return tl::unexpected(id.error());
  if (!*id) return tl::unexpected(not_recorded);
  // Under root "/home", "/home/ann" leaves "/ann", while under "/" it leaves "home/ann". The loop
  // skips leading slashes, so both forms work, as do doubled slashes.
  std::string_view rest = path.substr(std::min(path.size(), best_length));
  PathId current = **id;
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of('/');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find('/'), rest.size());
    auto next = catalog.find_path(current, rest.substr(0, end));
    if (!next) return tl::unexpected(next.error());
    if (!*next) return tl::unexpected(not_recorded);
    current = **next;
    rest.remove_prefix(end);
  }
  ScanFilter narrowed = filter;
  narrowed.root = best;
  return std::pair{narrowed, current};
}

}  // namespace

tl::expected<std::unique_ptr<Catalog>, CatalogError> open_sqlite_catalog(const std::string& path, OpenMode mode);
tl::expected<std::unique_ptr<Catalog>, CatalogError> open_postgres_catalog(const std::string& location, OpenMode mode);

tl::expected<std::unique_ptr<Catalog>, CatalogError> open_catalog(const std::string& location, OpenMode mode) {
  if (location.empty()) {
    return tl::unexpected(CatalogError{CatalogErrorKind::Unreachable,
                                       "no place for the catalogue: HOME is not set (use --catalog FILE)"});
  }
  if (is_postgres_location(location)) return open_postgres_catalog(location, mode);
  return open_sqlite_catalog(location, mode);
}

tl::expected<std::vector<TimelinePoint>, CatalogError> timeline(Catalog& catalog, const ScanFilter& filter,
                                                                std::string_view path) {
  auto resolved = resolve_path(catalog, filter, path);
  if (!resolved) return tl::unexpected(resolved.error());
  auto points = catalog.series(resolved->first, {resolved->second});
  if (!points) return tl::unexpected(points.error());
  // One id was asked for, so the first series is the whole answer.
  return std::move(points->front());
}

}  // namespace fl_catalog
