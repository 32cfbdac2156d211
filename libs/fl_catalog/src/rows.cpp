// The rows one scan adds, and where the catalogue lives.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "fl_base/os_error.hpp"
#include "fl_catalog/catalog.hpp"

namespace fl_catalog {

ScanRows scan_rows(const fl_core::Tree& tree, const fl_core::Provenance& facts) {
  ScanRows rows;
  rows.tree = &tree;
  rows.provenance = facts;
  rows.root = facts.root_path.value_or(tree.node_count() > 0 ? std::string(tree.name(0)) : std::string());
  const std::size_t n = tree.node_count();
  if (n == 0) return rows;
  // Parents have smaller ids than their children: one pass from the highest id down rolls the
  // file counts and newest times up.
  std::vector<std::uint64_t> files(n, 0);
  std::vector<std::int64_t> newest(n, 0);
  std::vector<bool> has_time(n, false);
  for (fl_core::NodeId id = static_cast<fl_core::NodeId>(n - 1);; --id) {
    if (tree.kind(id) == fl_core::NodeKind::File) files[id] += 1;
    if (const auto mtime = tree.mtime_unix_secs(id); mtime && (!has_time[id] || *mtime > newest[id])) {
      newest[id] = *mtime;
      has_time[id] = true;
    }
    if (id == 0) break;
    const fl_core::NodeId parent = tree.parent(id);
    files[parent] += files[id];
    if (has_time[id] && (!has_time[parent] || newest[id] > newest[parent])) {
      newest[parent] = newest[id];
      has_time[parent] = true;
    }
  }
  for (fl_core::NodeId id = 0; id < n; ++id) {
    const fl_core::NodeKind kind = tree.kind(id);
    const std::optional<std::int64_t> time = has_time[id] ? std::optional(newest[id]) : std::nullopt;
    if (id == 0 || kind == fl_core::NodeKind::Dir) {
      rows.folders.push_back({id, tree.parent(id), tree.subtree_bytes(id), files[id], time});
    } else if (kind == fl_core::NodeKind::File && tree.logical_size(id) >= LARGE_FILE_BYTES) {
      rows.large_files.push_back({id, tree.parent(id), tree.logical_size(id), tree.mtime_unix_secs(id)});
    }
  }
  return rows;
}

std::string catalog_location(const std::optional<std::string>& option) {
  if (option && !option->empty()) return *option;
  if (const char* env = std::getenv("FERROLUNE_CATALOG"); env != nullptr && *env != '\0') return env;
  // A relative XDG_DATA_HOME is invalid by the base-directory rules and is ignored.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return std::string(data) + "/ferrolune/history.sqlite";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::string(home) + "/.local/share/ferrolune/history.sqlite";
  }
  return {};
}

std::string snapshot_folder(const std::string& location) {
  const std::size_t slash = location.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : location.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? location : location.substr(slash + 1);
  if (const std::size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  return (folder == "/" ? "" : folder) + "/" + name + "-snapshots";
}

tl::expected<std::string, std::string> set_damaged_catalog_aside(const std::string& location) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string aside = location + ".damaged-" + stamp;
  // Never over an earlier one set aside in the same second.
  for (int n = 2; ::access(aside.c_str(), F_OK) == 0; ++n)
    aside = location + ".damaged-" + stamp + "-" + std::to_string(n);
  if (std::rename(location.c_str(), aside.c_str()) != 0) return tl::unexpected(fl_base::os_error_text(errno));
  // The journal files belong to the damaged file: they go with it, so the new catalogue starts clean.
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string from = location + suffix;
    if (::access(from.c_str(), F_OK) == 0) (void)std::rename(from.c_str(), (aside + suffix).c_str());
  }
  return aside;
}

}  // namespace fl_catalog
