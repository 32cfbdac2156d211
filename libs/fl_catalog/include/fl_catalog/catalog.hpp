// The history of scans: a catalogue that records, for each finished scan, its provenance and every
// folder's size, file count and newest modification time (plus the files of 50 MB or more), so
// that later runs can say what grew and since when.
//
//   auto catalog = fl_catalog::open_catalog("/home/me/.local/share/ferrolune/history.sqlite",
//                                           fl_catalog::OpenMode::ReadWrite);
//   if (!catalog) puts(catalog.error().message.c_str());  // damaged, busy, newer schema, …
//   auto id = (*catalog)->record(fl_catalog::scan_rows(tree, facts));   // one transaction
//   auto scans = (*catalog)->scans({.host = "desk", .root = "/home/me"});
//
// Paths are interned once across scans: a table of (id, parent, name bytes), where a scan's root
// is one row whose name is its whole path and everything below it hangs from that row. The schema
// and its migrations are plain SQL shared by every backend (schema.hpp); each backend only binds,
// executes and reports errors in this module's words.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "fl_core/arena.hpp"
#include "fl_core/provenance.hpp"

namespace fl_catalog {

using ScanId = std::int64_t;
using PathId = std::int64_t;

// Files of at least this size are recorded one by one; smaller ones only count in their folders.
inline constexpr std::uint64_t LARGE_FILE_BYTES = 50'000'000;

enum class CatalogErrorKind : std::uint8_t {
  Busy,         // another writer held the catalogue longer than the wait
  Damaged,      // the file is not a database, or its pages are corrupt
  NewerSchema,  // written by a newer program: readable or not, never written by this one
  Full,         // the disk (or quota) ran out while writing; the transaction was rolled back
  Unreachable,  // the catalogue could not be opened or reached (missing folder, server down)
  Failed,       // anything else the database reported
};

struct CatalogError {
  CatalogErrorKind kind;
  std::string message;  // for the user, never holding a password
};

// What one scan adds: its provenance and one row per folder and per large file, in tree order.
struct FolderRow {
  fl_core::NodeId node;  // the folder in the tree the rows were taken from
  fl_core::NodeId parent;
  std::uint64_t bytes;                       // subtree bytes
  std::uint64_t files;                       // files in the whole subtree
  std::optional<std::int64_t> newest_mtime;  // newest modification time in the subtree
};

struct LargeFileRow {
  fl_core::NodeId node;
  fl_core::NodeId parent;  // a folder listed in the folder rows
  std::uint64_t bytes;
  std::optional<std::int64_t> mtime;
};

struct ScanRows {
  const fl_core::Tree* tree = nullptr;  // names are read from it while recording
  fl_core::Provenance provenance;
  std::string root;                // the root path as recorded (provenance's, else the tree's)
  std::vector<FolderRow> folders;  // the root first; every parent before its children
  std::vector<LargeFileRow> large_files;
};

// The rows of `tree` (rolled up), with `facts` as the scan's provenance.
[[nodiscard]] ScanRows scan_rows(const fl_core::Tree& tree, const fl_core::Provenance& facts);

// One recorded scan as listed.
struct ScanSummary {
  ScanId id = 0;
  std::string host;
  std::string root;         // raw bytes
  std::string device;       // "major:minor", empty when not recorded
  std::string file_system;  // empty when not recorded
  std::int64_t started_unix_ms = 0;
  std::uint64_t bytes = 0;  // the root's subtree bytes
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
  std::optional<std::uint64_t> volume_free;  // at the end of the scan
  std::optional<std::uint64_t> volume_total;
  bool canceled = false;
  bool limited = false;
  std::string snapshot;    // the kept snapshot file's name in the snapshot folder; empty: none kept
  std::string provenance;  // the scan's provenance as recorded (provenance_json)
};

struct ScanFilter {
  std::optional<std::string> host = std::nullopt;
  std::optional<std::string> root = std::nullopt;
};

// One folder in two scans of the same root. A folder missing from one side has 0 bytes there.
struct FolderChange {
  PathId path = 0;
  PathId parent = 0;      // 0 for the root
  std::string path_text;  // filled only for the folders chosen for display
  std::uint64_t bytes_then = 0;
  std::uint64_t bytes_now = 0;
  bool present_then = false;
  bool present_now = false;
};

struct TimelinePoint {
  ScanId scan = 0;
  std::int64_t started_unix_ms = 0;
  std::optional<std::uint64_t> bytes;  // unset: the folder was not there in that scan
};

// One recorded entry of a scan, for rebuilding its tree: a folder, or a file of 50 MB or more.
struct RecordedEntry {
  PathId path = 0;
  PathId parent = 0;  // 0 for the root
  std::string name;   // raw bytes; the root's is its whole path
  std::uint64_t bytes = 0;
  std::optional<std::int64_t> mtime;
  bool is_file = false;
};

struct CatalogStatus {
  int schema_version = 0;        // of the database
  bool writable = false;         // false for a newer schema or a read-only open
  std::string read_only_reason;  // why, when not writable
};

class Catalog {
 public:
  virtual ~Catalog() = default;
  // Where it lives, as shown to the user (without a password).
  [[nodiscard]] virtual std::string location() const = 0;
  [[nodiscard]] virtual CatalogStatus status() const = 0;

  // Records one scan in one transaction: nothing of it is visible until all of it is.
  [[nodiscard]] virtual tl::expected<ScanId, CatalogError> record(const ScanRows& rows) = 0;
  // Scans, newest first.
  [[nodiscard]] virtual tl::expected<std::vector<ScanSummary>, CatalogError> scans(const ScanFilter& filter) = 0;
  // Every folder of either scan (both of one root), with its sizes in each.
  [[nodiscard]] virtual tl::expected<std::vector<FolderChange>, CatalogError> folder_changes(ScanId then,
                                                                                             ScanId now) = 0;
  // The full paths of `paths` (any order).
  [[nodiscard]] virtual tl::expected<std::vector<std::string>, CatalogError> path_texts(
      const std::vector<PathId>& paths) = 0;
  // The interned path named `name` below `parent` (0: a recorded root, named by its whole path);
  // nothing when none is.
  [[nodiscard]] virtual tl::expected<std::optional<PathId>, CatalogError> find_path(PathId parent,
                                                                                    std::string_view name) = 0;
  // The sizes of interned folders of one root in every scan of `filter`, oldest first, per path.
  [[nodiscard]] virtual tl::expected<std::vector<std::vector<TimelinePoint>>, CatalogError> series(
      const ScanFilter& filter, const std::vector<PathId>& paths) = 0;
  // Every folder and large file one scan recorded, in no particular order.
  [[nodiscard]] virtual tl::expected<std::vector<RecordedEntry>, CatalogError> recorded_entries(ScanId scan) = 0;
  // Sets or clears (empty) the name of a scan's kept snapshot file.
  [[nodiscard]] virtual tl::expected<void, CatalogError> set_snapshot(ScanId scan, std::string_view file) = 0;
};

// The sizes of one folder (a full path at or below a recorded root) in every scan of `filter` of
// the longest recorded root that holds it, oldest first. A path no recorded scan holds is Failed.
[[nodiscard]] tl::expected<std::vector<TimelinePoint>, CatalogError> timeline(Catalog& catalog,
                                                                              const ScanFilter& filter,
                                                                              std::string_view path);

enum class OpenMode : std::uint8_t { ReadWrite, ReadOnly };

// Opens (creating and migrating when writing) the catalogue at `location`: a file path for SQLite,
// or a libpq connection string ("postgresql://…", or keywords such as "host=… dbname=…") for
// PostgreSQL. A missing file opened read-only is Unreachable, not created.
[[nodiscard]] tl::expected<std::unique_ptr<Catalog>, CatalogError> open_catalog(const std::string& location,
                                                                                OpenMode mode);

// True when `location` is a PostgreSQL connection string rather than a file.
[[nodiscard]] bool is_postgres_location(std::string_view location);

// `location` as it may be shown or logged: a file path as it is; a connection string rebuilt
// without its password ("postgresql (user=rec dbname=fleet host=db port=5432 sslmode=require)").
[[nodiscard]] std::string redact_location(const std::string& location);

// Where the catalogue lives: `option` (--catalog) when given, else FERROLUNE_CATALOG, else
// $XDG_DATA_HOME/ferrolune/history.sqlite ($HOME/.local/share when XDG_DATA_HOME is unset or relative).
// Empty when none can be worked out (no HOME).
[[nodiscard]] std::string catalog_location(const std::optional<std::string>& option);

// The folder the catalogue keeps snapshot files in, beside it: "<folder>/<name without extension>-snapshots".
[[nodiscard]] std::string snapshot_folder(const std::string& location);

// Moves a damaged catalogue (and its -wal and -shm files) aside to "<file>.damaged-<YYYYMMDD-HHMMSS>"
// so that the next open starts a new one; nothing is deleted. Returns the new name.
[[nodiscard]] tl::expected<std::string, std::string> set_damaged_catalog_aside(const std::string& location);

}  // namespace fl_catalog
