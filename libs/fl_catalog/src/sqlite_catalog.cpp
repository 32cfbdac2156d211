// The catalogue in an SQLite file: WAL journal, a 5 s wait for another writer, one IMMEDIATE
// transaction per recorded scan (so the write lock is taken before anything is read, and a second
// recorder waits instead of failing half-way), and the shared schema's migrations.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

#include "catalog_sql.hpp"
#include "fl_catalog/catalog.hpp"
#include "schema.hpp"

namespace fl_catalog {
namespace {

// Milliseconds SQLite keeps retrying a locked file before the call gives up with SQLITE_BUSY,
// which sqlite_error reports as Busy.
constexpr int BUSY_WAIT_MS = 5000;

// SQLite integers are signed 64-bit, so a larger count is capped instead of wrapping to a negative
// number: 2^63 is stored as 2^63 - 1.
std::int64_t stored(std::uint64_t value) {
  return value > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(value);
}
// The way back from stored(): a negative number in the file reads as 0, where a plain cast would
// turn -1 into 2^64 - 1.
std::uint64_t loaded(std::int64_t value) { return value < 0 ? 0 : static_cast<std::uint64_t>(value); }

// Owns one prepared statement and finalizes it on destruction. The constructor cannot return an
// error, so it keeps the result code, and prepare_code() has to be checked before anything is
// bound. Parameters count from 1, result columns from 0. A statement that is run again needs
// reset() between step() and the next bind, because SQLite refuses to bind to one that is still
// running.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, const std::string& sql) { code_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  // The source is left with a null handle, which sqlite3_finalize accepts as a no-op, so the
  // statement is finalized once.
  Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)), code_(other.code_) {}
  Statement& operator=(Statement&& other) noexcept {
    // After the swap the other object holds the old handle and finalizes it in its own destructor.
    std::swap(stmt_, other.stmt_);
    code_ = other.code_;
    return *this;
  }
  [[nodiscard]] int prepare_code() const { return code_; }
  Statement& bind(int i, std::int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Statement& bind(int i, std::optional<std::int64_t> v) {
    if (v) {
      sqlite3_bind_int64(stmt_, i, *v);
    } else {
      sqlite3_bind_null(stmt_, i);
    }
    return *this;
  }
  Statement& bind_text(int i, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so a temporary may be bound:
    // write_scan passes the result of provenance_json, which is gone before the statement is
    // stepped.
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind_blob(int i, std::string_view v) {
    // A zero-length blob is still a value, never NULL.
    sqlite3_bind_blob(stmt_, i, v.empty() ? "" : v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  int step() { return sqlite3_step(stmt_); }
  // The bindings are cleared too, so a value left unbound in the next round becomes NULL instead
  // of repeating the last row's.
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  // A NULL column reads as 0 here; maybe() keeps the two apart for columns that may be NULL.
  [[nodiscard]] std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
  [[nodiscard]] std::optional<std::int64_t> maybe(int col) const {
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(stmt_, col);
  }
  // Copies the value out, since SQLite's pointer dies with the next step or reset. It serves text
  // columns as well as blobs, and the length comes from SQLite, so a zero byte does not cut the
  // value short. A zero-length blob comes back as a null pointer and becomes an empty string.
  [[nodiscard]] std::string bytes(int col) const {
    const void* data = sqlite3_column_blob(stmt_, col);
    const int size = sqlite3_column_bytes(stmt_, col);
    return data == nullptr ? std::string()
                           : std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int code_ = SQLITE_OK;
};

class SqliteCatalog final : public Catalog {
 public:
  SqliteCatalog(sqlite3* db, std::string path, CatalogStatus status)
      : db_(db), path_(std::move(path)), status_(std::move(status)) {}
  ~SqliteCatalog() override { sqlite3_close_v2(db_); }
  SqliteCatalog(const SqliteCatalog&) = delete;
  SqliteCatalog& operator=(const SqliteCatalog&) = delete;

  [[nodiscard]] std::string location() const override { return path_; }
  [[nodiscard]] CatalogStatus status() const override { return status_; }

  tl::expected<ScanId, CatalogError> record(const ScanRows& rows) override;
  tl::expected<std::vector<ScanSummary>, CatalogError> scans(const ScanFilter& filter) override;
  tl::expected<std::vector<FolderChange>, CatalogError> folder_changes(ScanId then, ScanId now) override;
  tl::expected<std::vector<std::string>, CatalogError> path_texts(const std::vector<PathId>& paths) override;
  tl::expected<std::optional<PathId>, CatalogError> find_path(PathId parent, std::string_view name) override;
  tl::expected<std::vector<std::vector<TimelinePoint>>, CatalogError> series(const ScanFilter& filter,
                                                                             const std::vector<PathId>& paths) override;
  tl::expected<std::vector<RecordedEntry>, CatalogError> recorded_entries(ScanId scan) override;
  tl::expected<void, CatalogError> set_snapshot(ScanId scan, std::string_view file) override;

 private:
  [[nodiscard]] CatalogError error(int code) const;
  [[nodiscard]] tl::expected<void, CatalogError> exec(const std::string& sql) const;
  [[nodiscard]] tl::expected<Statement, CatalogError> prepare(const std::string& sql) const;
  [[nodiscard]] tl::expected<void, CatalogError> write_scan(const ScanRows& rows, ScanId& id);

  sqlite3* db_;
  std::string path_;
  CatalogStatus status_;
};

// Sorts an SQLite result code into the kinds callers tell apart. The message is copied at once,
// because the next call on the connection may replace it. Without a handle, as when SQLite could
// not allocate one, the text comes from the code alone.
CatalogError sqlite_error(sqlite3* db, int code, const std::string& path) {
  const std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  // The low byte is the primary code, so extended codes land in the same case:
  // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF is 5, SQLITE_BUSY.
  switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return {CatalogErrorKind::Busy, "the catalogue is busy"};
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: return {CatalogErrorKind::Damaged, "the catalogue " + path + " is damaged (" + text + ")"};
    case SQLITE_FULL: return {CatalogErrorKind::Full, "the disk holding " + path + " is full (" + text + ")"};
    case SQLITE_CANTOPEN:
      return {CatalogErrorKind::Unreachable, "cannot open the catalogue " + path + " (" + text + ")"};
    default: return {CatalogErrorKind::Failed, "the catalogue " + path + " failed: " + text};
  }
}

CatalogError SqliteCatalog::error(int code) const { return sqlite_error(db_, code, path_); }

tl::expected<void, CatalogError> SqliteCatalog::exec(const std::string& sql) const {
  const int code = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return tl::unexpected(error(code));
  return {};
}

tl::expected<Statement, CatalogError> SqliteCatalog::prepare(const std::string& sql) const {
  Statement statement(db_, sql);
  if (statement.prepare_code() != SQLITE_OK) return tl::unexpected(error(statement.prepare_code()));
  return statement;
}

// Looks up one name directly below `parent`; a root is found with parent 0 and its whole path as
// the name. The paths table is unique on (parent, name), so one step is enough. The name is bound
// as a blob because SQLite does not treat text and a blob with the same bytes as equal. An unknown
// name is an empty result, not an error.
tl::expected<std::optional<PathId>, CatalogError> SqliteCatalog::find_path(PathId parent, std::string_view name) {
  auto find = prepare(sql::FIND_PATH);
  if (!find) return tl::unexpected(find.error());
  find->bind(1, parent).bind_blob(2, name);
  const int code = find->step();
  if (code == SQLITE_ROW) return find->integer(0);
  if (code != SQLITE_DONE) return tl::unexpected(error(code));
  return std::nullopt;
}

// Interning keys: the parent's id in 8 bytes, then the name.
std::string path_key(PathId parent, std::string_view name) {
  // The fixed width of the id keeps keys apart without a separator: parent 1 with name "23" cannot
  // collide with parent 12 with name "3". The bytes are in the machine's own order, which is fine
  // for keys that stay in memory.
  std::string key(sizeof parent, '\0');
  std::memcpy(key.data(), &parent, sizeof parent);
  key += name;
  return key;
}

// Writes the root path, the scan row, the folders and then the large files. It opens no
// transaction itself: record() must have begun one, and undoes everything when this returns an
// error. `id` is set once the scan row is in, but means nothing to others until the commit.
tl::expected<void, CatalogError> SqliteCatalog::write_scan(const ScanRows& rows, ScanId& id) {
  const fl_core::Tree& tree = *rows.tree;
  auto root_insert = prepare(sql::INSERT_ROOT_PATH);
  if (!root_insert) return tl::unexpected(root_insert.error());
  root_insert->bind_blob(1, rows.root);
  if (const int code = root_insert->step(); code != SQLITE_DONE) return tl::unexpected(error(code));
  // The id is looked up because sqlite3_last_insert_rowid would be right only if the insert had
  // really added a row, and a root scanned before already has one.
  auto root = find_path(0, rows.root);
  if (!root) return tl::unexpected(root.error());
  if (!*root) return tl::unexpected(CatalogError{CatalogErrorKind::Failed, "the root path was not stored"});
  const PathId root_id = **root;

  // Every path already stored below this root is loaded once, so interning a folder seen in an
  // earlier scan costs a hash lookup instead of a query.
  std::unordered_map<std::string, PathId> known;
  auto existing = prepare(sql::PATHS_BELOW_ROOT);
  if (!existing) return tl::unexpected(existing.error());
  existing->bind(1, root_id);
  int code = 0;
  while ((code = existing->step()) == SQLITE_ROW)
    known.emplace(path_key(existing->integer(1), existing->bytes(2)), existing->integer(0));
  if (code != SQLITE_DONE) return tl::unexpected(error(code));

  auto insert_path = prepare(sql::INSERT_PATH);
  if (!insert_path) return tl::unexpected(insert_path.error());
  // Path ids by node id, for the nodes recorded (folders and large files).
  std::unordered_map<fl_core::NodeId, PathId> path_of_node;
  path_of_node.reserve(rows.folders.size() + rows.large_files.size());
  // Node 0 is the scan's root; seeding it lets its direct children find their parent.
  path_of_node.emplace(0, root_id);
  // Gives the path id of a node, inserting the path if it is new. The parent must have been
  // interned before, or at() throws. scan_rows keeps to this: it lists folders by rising node id,
  // and parents have smaller ids than their children, so folder 3 is in the map before folder 5
  // inside it.
  const auto intern = [&](fl_core::NodeId node, fl_core::NodeId parent) -> tl::expected<PathId, CatalogError> {
    const PathId parent_id = path_of_node.at(parent);
    const std::string_view name = tree.name(node);
    std::string key = path_key(parent_id, name);
    if (const auto found = known.find(key); found != known.end()) return path_of_node[node] = found->second;
    insert_path->bind(1, parent_id).bind(2, root_id).bind_blob(3, name);
    const int step = insert_path->step();
    // Reset before the result is checked, so the shared statement is ready for the next new path.
    insert_path->reset();
    if (step != SQLITE_DONE) return tl::unexpected(error(step));
    const PathId fresh = sqlite3_last_insert_rowid(db_);
    // Remembered for the rest of this scan, so the same parent and name are not inserted twice
    // against the UNIQUE rule.
    known.emplace(std::move(key), fresh);
    return path_of_node[node] = fresh;
  };

  const fl_core::Provenance& p = rows.provenance;
  const ScanSummary summary = sql::summary_of(rows);
  auto insert_scan = prepare(sql::INSERT_SCAN);
  if (!insert_scan) return tl::unexpected(insert_scan.error());
  // The fifteen values follow the column order of the scans table, without id and snapshot. A
  // volume size that is not known is stored as NULL, while missing counters are stored as 0
  // errors.
  insert_scan->bind_text(1, summary.host)
      .bind(2, root_id)
      .bind_text(3, summary.device)
      .bind_text(4, summary.file_system)
      .bind(5, summary.started_unix_ms)
      .bind(6, p.ended_unix_ms)
      .bind(7, stored(summary.bytes))
      .bind(8, stored(summary.files))
      .bind(9, stored(summary.folders))
      .bind(10, stored(p.counters ? p.counters->errors : 0))
      .bind(11, std::int64_t{summary.canceled})
      .bind(12, std::int64_t{summary.limited})
      .bind(13, summary.volume_total ? std::optional(stored(*summary.volume_total)) : std::nullopt)
      .bind(14, summary.volume_free ? std::optional(stored(*summary.volume_free)) : std::nullopt)
      .bind_text(15, fl_core::provenance_json(p));
  if (code = insert_scan->step(); code != SQLITE_DONE) return tl::unexpected(error(code));
  // Read before the loops below, where each newly inserted path replaces the last row id.
  id = sqlite3_last_insert_rowid(db_);

  auto insert_folder = prepare(sql::INSERT_FOLDER);
  if (!insert_folder) return tl::unexpected(insert_folder.error());
  for (const FolderRow& folder : rows.folders) {
    PathId path = root_id;
    // The root already has its path row, so only the folders below it go through intern.
    if (folder.node != 0) {
      auto interned = intern(folder.node, folder.parent);
      if (!interned) return tl::unexpected(interned.error());
      path = *interned;
    }
    insert_folder->bind(1, id)
        .bind(2, path)
        .bind(3, stored(folder.bytes))
        .bind(4, stored(folder.files))
        .bind(5, folder.newest_mtime);
    code = insert_folder->step();
    insert_folder->reset();
    if (code != SQLITE_DONE) return tl::unexpected(error(code));
  }
  auto insert_file = prepare(sql::INSERT_LARGE_FILE);
  if (!insert_file) return tl::unexpected(insert_file.error());
  // Has to follow the folder loop: a file's parent is a folder, and its path id is in the map only
  // after that loop.
  for (const LargeFileRow& file : rows.large_files) {
    auto path = intern(file.node, file.parent);
    if (!path) return tl::unexpected(path.error());
    insert_file->bind(1, id).bind(2, *path).bind(3, stored(file.bytes)).bind(4, file.mtime);
    code = insert_file->step();
    insert_file->reset();
    if (code != SQLITE_DONE) return tl::unexpected(error(code));
  }
  return {};
}

// Records a scan completely or not at all. A catalogue that is not writable and a scan without
// folders are refused before the lock is taken. The new id is returned only after COMMIT has
// succeeded; a failed commit takes the same way out as a failed insert.
tl::expected<ScanId, CatalogError> SqliteCatalog::record(const ScanRows& rows) {
  if (!status_.writable) return tl::unexpected(CatalogError{CatalogErrorKind::NewerSchema, status_.read_only_reason});
  if (rows.tree == nullptr || rows.folders.empty()) {
    return tl::unexpected(CatalogError{CatalogErrorKind::Failed, "nothing to record: the scan has no folders"});
  }
  if (auto begun = exec("BEGIN IMMEDIATE"); !begun) return tl::unexpected(begun.error());
  ScanId id = 0;
  auto written = write_scan(rows, id);
  if (written) {
    if (auto committed = exec("COMMIT"); !committed) written = tl::unexpected(committed.error());
  }
  // SQLite ends the transaction by itself on some errors. Autocommit is then on again and a
  // ROLLBACK would itself fail, hence the test. The error returned was built before the rollback,
  // so it describes the first failure.
  if (!written) {
    // Whatever failed (a full disk included), nothing of this scan stays.
    if (sqlite3_get_autocommit(db_) == 0) (void)exec("ROLLBACK");
    return tl::unexpected(written.error());
  }
  return id;
}

tl::expected<std::vector<ScanSummary>, CatalogError> SqliteCatalog::scans(const ScanFilter& filter) {
  auto query = prepare(sql::select_scans(filter, sql::Placeholders::Question));
  if (!query) return tl::unexpected(query.error());
  // The index moves only for filters that are set, with host before root, and must match the
  // placeholders select_scans writes: with a root filter alone, the root is parameter 1.
  int i = 1;
  if (filter.host) query->bind_text(i++, *filter.host);
  if (filter.root) query->bind_blob(i++, *filter.root);
  std::vector<ScanSummary> out;
  int code = 0;
  while ((code = query->step()) == SQLITE_ROW) {
    ScanSummary s;
    s.id = query->integer(0);
    s.host = query->bytes(1);
    s.root = query->bytes(2);
    s.device = query->bytes(3);
    s.file_system = query->bytes(4);
    s.started_unix_ms = query->integer(5);
    s.bytes = loaded(query->integer(6));
    s.files = loaded(query->integer(7));
    s.folders = loaded(query->integer(8));
    s.canceled = query->integer(9) != 0;
    s.limited = query->integer(10) != 0;
    if (const auto total = query->maybe(11)) s.volume_total = loaded(*total);
    if (const auto free = query->maybe(12)) s.volume_free = loaded(*free);
    s.snapshot = query->bytes(13);
    s.provenance = query->bytes(14);
    out.push_back(std::move(s));
  }
  if (code != SQLITE_DONE) return tl::unexpected(error(code));
  return out;
}

// Compares the folder sizes of two scans. The root comes from the `now` scan, and the parent of
// each path below it is loaded so that merge_sides can relate the folders to each other.
tl::expected<std::vector<FolderChange>, CatalogError> SqliteCatalog::folder_changes(ScanId then, ScanId now) {
  auto root_of = prepare(sql::ROOT_OF_SCAN);
  if (!root_of) return tl::unexpected(root_of.error());
  root_of->bind(1, now);
  if (const int code = root_of->step(); code != SQLITE_ROW) {
    // SQLITE_DONE without a row means the id is not in the catalogue; any other code is a real
    // database error.
    if (code == SQLITE_DONE) return tl::unexpected(CatalogError{CatalogErrorKind::Failed, "no such recorded scan"});
    return tl::unexpected(error(code));
  }
  const PathId root = root_of->integer(0);
  std::unordered_map<PathId, PathId> parents;
  auto paths = prepare(sql::PARENTS_BELOW_ROOT);
  if (!paths) return tl::unexpected(paths.error());
  paths->bind(1, root);
  int code = 0;
  while ((code = paths->step()) == SQLITE_ROW) parents.emplace(paths->integer(0), paths->integer(1));
  if (code != SQLITE_DONE) return tl::unexpected(error(code));

  // Both sides come ordered by path id: one merge pairs them.
  const auto read_side = [&](ScanId scan) -> tl::expected<std::vector<std::pair<PathId, std::uint64_t>>, CatalogError> {
    auto folders = prepare(sql::FOLDERS_OF_SCAN);
    if (!folders) return tl::unexpected(folders.error());
    folders->bind(1, scan);
    std::vector<std::pair<PathId, std::uint64_t>> side;
    int step = 0;
    while ((step = folders->step()) == SQLITE_ROW) side.emplace_back(folders->integer(0), loaded(folders->integer(1)));
    if (step != SQLITE_DONE) return tl::unexpected(error(step));
    return side;
  };
  auto a = read_side(then);
  if (!a) return tl::unexpected(a.error());
  auto b = read_side(now);
  if (!b) return tl::unexpected(b.error());
  return sql::merge_sides(*a, *b, root, parents);
}

tl::expected<std::vector<std::string>, CatalogError> SqliteCatalog::path_texts(const std::vector<PathId>& paths) {
  auto lookup = prepare(sql::PATH_ROW);
  if (!lookup) return tl::unexpected(lookup.error());
  // One prepared statement serves every lookup rebuild_paths asks for. The row is copied into
  // `value` before the reset, which invalidates the columns, and the statement is reset on failure
  // too.
  return sql::rebuild_paths(paths, [&](PathId id) -> tl::expected<std::pair<PathId, std::string>, CatalogError> {
    lookup->bind(1, id);
    const int code = lookup->step();
    std::pair<PathId, std::string> value;
    if (code == SQLITE_ROW) value = {lookup->integer(0), lookup->bytes(1)};
    lookup->reset();
    if (code != SQLITE_ROW)
      return tl::unexpected(code == SQLITE_DONE ? CatalogError{CatalogErrorKind::Failed, "unknown path id"}
                                                : error(code));
    return value;
  });
}

// Gives one timeline per requested path, in the order of `paths`, each with one point per listed
// scan: 3 scans and 2 paths make 6 lookups and two timelines of 3 points. The list is walked from
// its end, so the points run in the opposite order to scans().
tl::expected<std::vector<std::vector<TimelinePoint>>, CatalogError> SqliteCatalog::series(
    const ScanFilter& filter, const std::vector<PathId>& paths) {
  auto listed = scans(filter);
  if (!listed) return tl::unexpected(listed.error());
  auto size = prepare(sql::FOLDER_SIZE);
  if (!size) return tl::unexpected(size.error());
  std::vector<std::vector<TimelinePoint>> out(paths.size());
  for (auto scan = listed->rbegin(); scan != listed->rend(); ++scan) {
    for (std::size_t k = 0; k < paths.size(); ++k) {
      size->bind(1, scan->id).bind(2, paths[k]);
      const int code = size->step();
      TimelinePoint point{scan->id, scan->started_unix_ms, std::nullopt};
      // A folder absent from a scan keeps an empty size, which is different from a recorded size
      // of 0.
      if (code == SQLITE_ROW) point.bytes = loaded(size->integer(0));
      size->reset();
      if (code != SQLITE_ROW && code != SQLITE_DONE) return tl::unexpected(error(code));
      out[k].push_back(point);
    }
  }
  return out;
}

tl::expected<std::vector<RecordedEntry>, CatalogError> SqliteCatalog::recorded_entries(ScanId scan) {
  std::vector<RecordedEntry> out;
  // Large files are recorded from schema version 2 on; a catalogue read as it is may predate them.
  for (const std::string* query : {&sql::RECORDED_FOLDERS, &sql::RECORDED_FILES}) {
    // The query's address tells the two rounds apart. In a version 1 file the large_files table
    // does not exist and preparing the query would fail, so the loop stops with the folders alone.
    if (query == &sql::RECORDED_FILES && status_.schema_version < 2) break;
    auto rows = prepare(*query);
    if (!rows) return tl::unexpected(rows.error());
    rows->bind(1, scan);
    int code = 0;
    while ((code = rows->step()) == SQLITE_ROW) {
      out.push_back({rows->integer(0), rows->integer(1), rows->bytes(2), loaded(rows->integer(3)), rows->maybe(4),
                     query == &sql::RECORDED_FILES});
    }
    if (code != SQLITE_DONE) return tl::unexpected(error(code));
  }
  return out;
}

// Stores the snapshot's name in an existing scan row. An UPDATE that matches no row also ends with
// SQLITE_DONE, so success does not prove that the scan exists.
tl::expected<void, CatalogError> SqliteCatalog::set_snapshot(ScanId scan, std::string_view file) {
  if (!status_.writable) return tl::unexpected(CatalogError{CatalogErrorKind::NewerSchema, status_.read_only_reason});
  auto update = prepare(sql::SET_SNAPSHOT);
  if (!update) return tl::unexpected(update.error());
  update->bind_text(1, file).bind(2, scan);
  if (const int code = update->step(); code != SQLITE_DONE) return tl::unexpected(error(code));
  return {};
}

// Reads one number of the meta table; nothing when the table is not there yet (a new catalogue).
sql::MetaReader meta_reader(sqlite3* db, const std::string& path) {
  // `path` is captured by reference and must outlive the reader; both callers use it up within a
  // single call.
  return [db, &path](const std::string& query) -> tl::expected<std::optional<std::int64_t>, CatalogError> {
    Statement statement(db, query);
    if (statement.prepare_code() != SQLITE_OK) {
      // SQLite reports a missing table with the general SQLITE_ERROR, so only the message text
      // sets it apart from other failures.
      if (std::strstr(sqlite3_errmsg(db), "no such table") != nullptr) return std::nullopt;
      return tl::unexpected(sqlite_error(db, statement.prepare_code(), path));
    }
    const int code = statement.step();
    if (code == SQLITE_ROW) return statement.integer(0);
    if (code == SQLITE_DONE) return std::nullopt;
    return tl::unexpected(sqlite_error(db, code, path));
  };
}

// Runs each migration the file lacks, in one transaction, after re-reading the version under the
// write lock (another process may have migrated it meanwhile).
tl::expected<void, CatalogError> migrate(sqlite3* db, const std::string& path) {
  const auto run = [&](const std::string& statement) -> tl::expected<void, CatalogError> {
    const int code = sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) return tl::unexpected(sqlite_error(db, code, path));
    return {};
  };
  if (auto begun = run("BEGIN IMMEDIATE"); !begun) return begun;
  // Run on the spot as a lambda, so that each early return inside still reaches the commit or
  // rollback below.
  auto result = [&]() -> tl::expected<void, CatalogError> {
    auto version = sql::read_version(meta_reader(db, path));
    if (!version) return tl::unexpected(version.error());
    // A new file counts as version 0 and runs migrations 1 and 2; a version 1 file runs only 2. If
    // another process got there first, the loop does nothing and an empty transaction is
    // committed.
    for (int to = static_cast<int>(version->schema_version) + 1; to <= schema::CURRENT_VERSION; ++to) {
      for (const std::string_view statement : schema::migration(to)) {
        if (auto done = run(schema::in_dialect(statement, schema::SQLITE)); !done) return done;
      }
    }
    return {};
  }();
  if (result) {
    if (auto committed = run("COMMIT"); !committed) result = committed;
  }
  // Table creation is transactional in SQLite, so a migration that fails half-way leaves the file
  // at its old version. This also covers a COMMIT that failed and left the transaction open.
  if (!result && sqlite3_get_autocommit(db) == 0) (void)run("ROLLBACK");
  return result;
}

// Creates the folder that holds the catalogue (and the folders above it), private to the user.
void make_parent_folders(const std::string& path) {
  // The search starts at 1 to skip a leading slash, and the part after the last slash is left to
  // SQLite: "/data/app/h.sqlite" tries "/data" and then "/data/app". Results are ignored because
  // most folders exist already; if one really cannot be made, opening the file fails and reports
  // it.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    (void)::mkdir(path.substr(0, slash).c_str(), 0700);
  }
}

}  // namespace

// Opens the file, reads its version, settles whether it may be written, and only then changes
// anything in it. A file with a newer schema is therefore neither switched to WAL nor migrated.
tl::expected<std::unique_ptr<Catalog>, CatalogError> open_sqlite_catalog(const std::string& path, OpenMode mode) {
  const bool writing = mode == OpenMode::ReadWrite;
  if (writing) make_parent_folders(path);
  sqlite3* raw = nullptr;
  // Read-only opening does not create a missing file. NOMUTEX leaves out SQLite's own lock on the
  // connection, so two threads must not use one catalogue at the same time.
  const int flags = (writing ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
  const int opened = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Closed on every way out until the catalogue object takes it.
  std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> db(raw, &sqlite3_close_v2);
  // SQLite usually hands back a handle even when opening fails; it supplies the error text and
  // still has to be closed.
  if (opened != SQLITE_OK) return tl::unexpected(sqlite_error(db.get(), opened, path));
  sqlite3_extended_result_codes(db.get(), 0);
  // Set before the first read, so that reading the version waits for a lock as well.
  sqlite3_busy_timeout(db.get(), BUSY_WAIT_MS);
  // Reading the version is the first real read: a file that is not a database fails here.
  auto version = sql::read_version(meta_reader(db.get(), path));
  if (!version) return tl::unexpected(version.error());
  CatalogStatus status;
  status.writable = writing;
  // With CURRENT_VERSION 2, a file at schema 3 with readable_from 1 opens for reading only, even
  // in ReadWrite mode, while one with readable_from 3 is refused.
  if (version->schema_version > schema::CURRENT_VERSION) {
    if (version->readable_from > schema::CURRENT_VERSION) return tl::unexpected(sql::too_new_error(path, *version));
    status.writable = false;
    status.read_only_reason = sql::newer_schema_reason(*version);
  } else if (!writing) {
    status.read_only_reason = "opened for reading only";
  }
  if (status.writable) {
    // In WAL mode NORMAL keeps the file consistent through a crash; only the newest commits may be lost.
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL"}) {
      if (const int code = sqlite3_exec(db.get(), pragma, nullptr, nullptr, nullptr); code != SQLITE_OK) {
        return tl::unexpected(sqlite_error(db.get(), code, path));
      }
    }
    // This version was read without the write lock, so it only decides whether to try; migrate()
    // reads it again under the lock.
    if (version->schema_version < schema::CURRENT_VERSION) {
      if (auto migrated = migrate(db.get(), path); !migrated) return tl::unexpected(migrated.error());
    }
    status.schema_version = schema::CURRENT_VERSION;
  } else if (version->schema_version == 0) {
    return tl::unexpected(
        CatalogError{CatalogErrorKind::Unreachable, "the catalogue " + path + " holds no history yet"});
  } else {
    // Keeps the version found in the file, which recorded_entries needs to know whether
    // large_files exists.
    status.schema_version = static_cast<int>(version->schema_version);
  }
  // release() gives up the guard's ownership, and the catalogue's destructor closes the connection
  // from here on.
  return std::make_unique<SqliteCatalog>(db.release(), path, std::move(status));
}

}  // namespace fl_catalog
