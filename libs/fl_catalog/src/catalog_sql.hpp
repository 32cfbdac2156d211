// What every backend shares beyond the schema: the statements (written with "?" placeholders,
// numbered for engines that want "$1"), the scan row taken from a provenance, and the steps that
// do not depend on the engine (pairing two scans' folders, rebuilding a path).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "fl_catalog/catalog.hpp"

namespace fl_catalog::sql {

inline const std::string FIND_PATH = "SELECT id FROM paths WHERE parent = ? AND name = ?";
inline const std::string INSERT_ROOT_PATH =
    "INSERT INTO paths (parent, top, name) VALUES (0, 0, ?) ON CONFLICT (parent, name) DO NOTHING";
inline const std::string PATHS_BELOW_ROOT = "SELECT id, parent, name FROM paths WHERE top = ?";
inline const std::string INSERT_PATH = "INSERT INTO paths (parent, top, name) VALUES (?, ?, ?)";
inline const std::string INSERT_SCAN =
    "INSERT INTO scans (host, root_path, device, file_system, started_ms, ended_ms, bytes, files, folders, errors, "
    "canceled, limited, volume_total, volume_free, provenance) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
inline const std::string INSERT_FOLDER =
    "INSERT INTO folders (scan, path, bytes, files, newest_mtime) VALUES (?, ?, ?, ?, ?)";
inline const std::string INSERT_LARGE_FILE = "INSERT INTO large_files (scan, path, bytes, mtime) VALUES (?, ?, ?, ?)";
inline const std::string ROOT_OF_SCAN = "SELECT root_path FROM scans WHERE id = ?";
inline const std::string PARENTS_BELOW_ROOT = "SELECT id, parent FROM paths WHERE top = ?";
inline const std::string FOLDERS_OF_SCAN = "SELECT path, bytes FROM folders WHERE scan = ? ORDER BY path";
inline const std::string PATH_ROW = "SELECT parent, name FROM paths WHERE id = ?";
inline const std::string FOLDER_SIZE = "SELECT bytes FROM folders WHERE scan = ? AND path = ?";
inline const std::string SET_SNAPSHOT = "UPDATE scans SET snapshot = ? WHERE id = ?";
inline const std::string RECORDED_FOLDERS =
    "SELECT f.path, p.parent, p.name, f.bytes, f.newest_mtime FROM folders f JOIN paths p ON p.id = f.path WHERE "
    "f.scan = ?";
inline const std::string RECORDED_FILES =
    "SELECT l.path, p.parent, p.name, l.bytes, l.mtime FROM large_files l JOIN paths p ON p.id = l.path WHERE l.scan = "
    "?";
inline const std::string META_VERSION = "SELECT value FROM meta WHERE name = 'schema_version'";
inline const std::string META_READABLE_FROM = "SELECT value FROM meta WHERE name = 'readable_from'";

enum class Placeholders : std::uint8_t { Question, Numbered };

// The scan listing; the host and root conditions are there only when the filter sets them, and
// their values are bound in that order.
[[nodiscard]] std::string select_scans(const ScanFilter& filter, Placeholders style);

// `statement` with each "?" replaced by "$1", "$2", … (the statements hold no "?" in literals).
[[nodiscard]] std::string numbered(std::string_view statement);

// The listed fields of the scan `rows` describe.
[[nodiscard]] ScanSummary summary_of(const ScanRows& rows);

struct SchemaVersion {
  std::int64_t schema_version = 0;  // 0: no catalogue yet
  std::int64_t readable_from = 0;
};

using MetaReader = std::function<tl::expected<std::optional<std::int64_t>, CatalogError>(const std::string&)>;
[[nodiscard]] tl::expected<SchemaVersion, CatalogError> read_version(const MetaReader& read);
[[nodiscard]] std::string newer_schema_reason(const SchemaVersion& version);
[[nodiscard]] CatalogError too_new_error(const std::string& location, const SchemaVersion& version);

// Pairs two scans' folders (each ordered by path id) into changes, with each folder's parent.
[[nodiscard]] std::vector<FolderChange> merge_sides(const std::vector<std::pair<PathId, std::uint64_t>>& then,
                                                    const std::vector<std::pair<PathId, std::uint64_t>>& now,
                                                    PathId root, const std::unordered_map<PathId, PathId>& parents);

// The full path of each of `ids`, from (parent, name) rows up to the root row; each row is asked
// for once, however many of the paths share it.
using PathRow = std::function<tl::expected<std::pair<PathId, std::string>, CatalogError>(PathId)>;
[[nodiscard]] tl::expected<std::vector<std::string>, CatalogError> rebuild_paths(const std::vector<PathId>& ids,
                                                                                 const PathRow& row);

}  // namespace fl_catalog::sql
