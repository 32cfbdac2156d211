// The catalogue in PostgreSQL, for many hosts recording into one database: the shared schema in a
// schema namespace of its own ("ferrolune"), folder and large-file rows sent with COPY, and one
// transaction per scan, so a recorder that dies mid-way leaves nothing of its scan. New paths are
// interned one tree level at a time (COPY into a temporary table, then an insert that skips the
// rows another recorder added meanwhile, in key order so that two recorders never deadlock).
// Connections take any libpq connection string; passwords come from libpq's own means, and one
// written in the string never appears in a message or in what is stored (see redact_location).
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

#include "catalog_sql.hpp"
#include "fl_catalog/catalog.hpp"
#include "libpq_api.hpp"
#include "schema.hpp"

namespace fl_catalog {
namespace {

// Pasted into SQL text as it stands, so it has to remain a plain identifier that needs no quoting.
constexpr const char* SCHEMA = "ferrolune";

// libpq's functions; valid once open_postgres_catalog or redact_location has found it loaded, which
// every other caller here follows.
const Libpq& pq() { return *libpq(); }
// One number for every Ferrolune migration: two processes never migrate at once.
constexpr const char* MIGRATION_LOCK = "SELECT pg_advisory_xact_lock(7262657301)";

// BIGINT is signed, so larger values are capped: 2^64 - 1 is stored as 2^63 - 1 and does not turn
// negative.
std::int64_t stored(std::uint64_t value) {
  return value > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(value);
}
// The way back from stored; a negative number in the table reads as 0 and not as a huge unsigned
// size.
std::uint64_t loaded(std::int64_t value) { return value < 0 ? 0 : static_cast<std::uint64_t>(value); }

struct ResultDeleter {
  void operator()(PGresult* r) const { pq().PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// Parameters as libpq takes them: text, except raw bytes, which go as binary.
class Params {
 public:
  // The three vectors grow together, one entry per call, and the order of calls decides which
  // value is $1, $2 and so on.
  Params& text(std::string value) {
    values_.push_back(std::move(value));
    binary_.push_back(0);
    null_.push_back(false);
    return *this;
  }
  Params& number(std::int64_t value) { return text(std::to_string(value)); }
  Params& maybe(std::optional<std::int64_t> value) {
    // A null still takes an entry in every vector, so the parameters after it keep their numbers.
    if (!value) {
      values_.emplace_back();
      binary_.push_back(0);
      null_.push_back(true);
      return *this;
    }
    return number(*value);
  }
  // Paths may hold any byte. Binary format carries the length along, whereas a text parameter
  // would end at the first zero byte.
  Params& bytes(std::string value) {
    values_.push_back(std::move(value));
    binary_.push_back(1);
    null_.push_back(false);
    return *this;
  }
  [[nodiscard]] int size() const { return static_cast<int>(values_.size()); }
  // The pointers refer to this object's strings and are valid only while it lives and no parameter
  // is added.
  void fill(std::vector<const char*>& pointers, std::vector<int>& lengths) const {
    for (std::size_t i = 0; i < values_.size(); ++i) {
      pointers.push_back(null_[i] ? nullptr : values_[i].data());
      // libpq reads the length for binary values only and ignores it for text and null.
      lengths.push_back(static_cast<int>(values_[i].size()));
    }
  }
  [[nodiscard]] const int* formats() const { return binary_.data(); }

 private:
  std::vector<std::string> values_;
  std::vector<int> binary_;
  std::vector<bool> null_;
};

// COPY's text format: backslash escapes, bytea as "\\x" followed by hex.
void append_copy_bytes(std::string& out, std::string_view bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  // The literal yields two backslashes and an x. COPY turns the pair into one backslash, so the
  // column receives the \x prefix of hex bytea. Hex digits also keep tabs and newlines in a name
  // from being read as separators.
  out += "\\\\x";
  for (const char c : bytes) {
    // Without the cast a byte above 127 could be negative and index outside HEX. Byte 0x2f gives
    // HEX[2] and HEX[15], that is "2f".
    const auto b = static_cast<unsigned char>(c);
    out += HEX[b >> 4];
    out += HEX[b & 15];
  }
}

// One open connection and what is known about it. Statements go through run and bulk rows through
// copy, and both turn a failure into a CatalogError by way of failure. libpq does not allow two
// threads to use one connection at the same time, and no lock is taken here.
class PostgresCatalog final : public Catalog {
 public:
  // Takes over the connection; the destructor closes it.
  PostgresCatalog(PGconn* conn, std::string shown, std::string secret, CatalogStatus status)
      : conn_(conn), shown_(std::move(shown)), secret_(std::move(secret)), status_(std::move(status)) {}
  ~PostgresCatalog() override { pq().PQfinish(conn_); }
  PostgresCatalog(const PostgresCatalog&) = delete;
  PostgresCatalog& operator=(const PostgresCatalog&) = delete;

  [[nodiscard]] std::string location() const override { return shown_; }
  [[nodiscard]] CatalogStatus status() const override { return status_; }
  // Needed because opening already runs queries through this object before the schema version, and
  // with it the status, is known.
  void settle(CatalogStatus status) { status_ = std::move(status); }
  tl::expected<ScanId, CatalogError> record(const ScanRows& rows) override;
  tl::expected<std::vector<ScanSummary>, CatalogError> scans(const ScanFilter& filter) override;
  tl::expected<std::vector<FolderChange>, CatalogError> folder_changes(ScanId then, ScanId now) override;
  tl::expected<std::vector<std::string>, CatalogError> path_texts(const std::vector<PathId>& paths) override;
  tl::expected<std::optional<PathId>, CatalogError> find_path(PathId parent, std::string_view name) override;
  tl::expected<std::vector<std::vector<TimelinePoint>>, CatalogError> series(const ScanFilter& filter,
                                                                             const std::vector<PathId>& paths) override;
  tl::expected<std::vector<RecordedEntry>, CatalogError> recorded_entries(ScanId scan) override;
  tl::expected<void, CatalogError> set_snapshot(ScanId scan, std::string_view file) override;

  [[nodiscard]] CatalogError failure(std::string_view what) const;
  [[nodiscard]] tl::expected<Result, CatalogError> run(const std::string& sql, const Params& params = {}) const;
  [[nodiscard]] tl::expected<void, CatalogError> copy(const std::string& sql, const std::string& data) const;

 private:
  // Expects an open transaction, which record begins and ends around it.
  [[nodiscard]] tl::expected<ScanId, CatalogError> write_scan(const ScanRows& rows);

  PGconn* conn_;
  std::string shown_;
  // Kept only to be blotted out of messages; location() returns shown_.
  std::string secret_;
  CatalogStatus status_;
};

// The connection's last message, without a trailing newline and without the password.
std::string connection_message(PGconn* conn, const std::string& secret) {
  // A null connection means that libpq could not even allocate one, so there is no message to ask
  // it for.
  std::string text = conn != nullptr ? pq().PQerrorMessage(conn) : "out of memory";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (std::size_t at = 0; !secret.empty() && (at = text.find(secret, at)) != std::string::npos;) {
    text.replace(at, secret.size(), "***");
  }
  // Server messages can span lines (error, detail, hint); the result is a single line.
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// Reads the connection's latest message, so it has to be called before another command replaces
// that message.
CatalogError PostgresCatalog::failure(std::string_view what) const {
  const std::string text = connection_message(conn_, secret_);
  // Tested first: once the connection is lost, the text says nothing useful about the statement
  // itself.
  if (pq().PQstatus(conn_) != CONNECTION_OK) {
    return {CatalogErrorKind::Unreachable, "the catalogue " + shown_ + " cannot be reached: " + text};
  }
  if (text.find("could not extend file") != std::string::npos || text.find("No space left") != std::string::npos) {
    return {CatalogErrorKind::Full, "the catalogue " + shown_ + " is full: " + text};
  }
  return {CatalogErrorKind::Failed, "the catalogue " + shown_ + " failed (" + std::string(what) + "): " + text};
}

// Runs one statement and returns its rows in binary form, which is what int_at and bytes_at
// expect. Parameter types are left to the server to infer, hence casts such as $1::bigint where
// the context does not settle them.
tl::expected<Result, CatalogError> PostgresCatalog::run(const std::string& sql, const Params& params) const {
  std::vector<const char*> values;
  std::vector<int> lengths;
  params.fill(values, lengths);
  Result result(pq().PQexecParams(conn_, sql.c_str(), params.size(), nullptr, values.data(), lengths.data(),
                                  params.formats(), 1));
  // A null result, as when memory runs out, reports a fatal status here, so it needs no test of
  // its own.
  const ExecStatusType status = pq().PQresultStatus(result.get());
  // Statements without rows end in COMMAND_OK and queries in TUPLES_OK, even with no row found. A
  // COPY has a status of its own and goes through copy.
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return tl::unexpected(failure("query"));
  return result;
}

// Three stages: the statement switches the connection into copy mode, the data is sent in one
// piece, and the server's verdict is collected at the end.
tl::expected<void, CatalogError> PostgresCatalog::copy(const std::string& sql, const std::string& data) const {
  Result start(pq().PQexec(conn_, sql.c_str()));
  if (pq().PQresultStatus(start.get()) != PGRES_COPY_IN) return tl::unexpected(failure("copy"));
  if (pq().PQputCopyData(conn_, data.data(), static_cast<int>(data.size())) != 1 ||
      pq().PQputCopyEnd(conn_, nullptr) != 1) {
    return tl::unexpected(failure("copy"));
  }
  bool ok = true;
  // Rows the server refuses show up only here, after sending. The loop must run until libpq
  // returns null, as the connection accepts no new command before that; so a failure is noted and
  // reading goes on.
  while (Result end{pq().PQgetResult(conn_)}) {
    if (pq().PQresultStatus(end.get()) != PGRES_COMMAND_OK) ok = false;
  }
  if (!ok) return tl::unexpected(failure("copy"));
  return {};
}

// Binary results: big-endian integers, raw bytes.
std::int64_t int_at(const PGresult* r, int row, int col) {
  const char* v = pq().PQgetvalue(r, row, col);
  const int length = pq().PQgetlength(r, row, col);
  std::int64_t out = 0;
  // Each step shifts by one byte: 00 00 01 2c gives 1 * 256 + 44 = 300. The length comes from the
  // column, so 8, 4 and 2 byte integers share this loop. The 4 bytes ff ff ff fe first give
  // 4294967294 and become -2 below.
  for (int i = 0; i < length; ++i)
    out = static_cast<std::int64_t>((static_cast<std::uint64_t>(out) << 8) | static_cast<unsigned char>(v[i]));
  // A 4-byte integer (INTEGER columns) is sign-extended.
  if (length == 4) out = static_cast<std::int32_t>(static_cast<std::uint32_t>(out));
  return out;
}
std::optional<std::int64_t> maybe_at(const PGresult* r, int row, int col) {
  // Has to come first, since a null has length 0 and int_at would make it a plain 0.
  if (pq().PQgetisnull(r, row, col) != 0) return std::nullopt;
  return int_at(r, row, col);
}
std::string bytes_at(const PGresult* r, int row, int col) {
  // Built with the length, so zero bytes inside a name survive. A null column gives an empty
  // string.
  return {pq().PQgetvalue(r, row, col), static_cast<std::size_t>(pq().PQgetlength(r, row, col))};
}

std::string path_key(PathId parent, std::string_view name) {
  // The parent's fixed 8 bytes come first, so different pairs never share a key. Written as
  // digits, parent 1 with name "2x" and parent 12 with name "x" would both be "12x".
  std::string key(sizeof parent, '\0');
  std::memcpy(key.data(), &parent, sizeof parent);
  key += name;
  return key;
}

tl::expected<std::optional<PathId>, CatalogError> PostgresCatalog::find_path(PathId parent, std::string_view name) {
  auto found = run(sql::numbered(sql::FIND_PATH), Params().number(parent).bytes(std::string(name)));
  if (!found) return tl::unexpected(found.error());
  // Not found is an answer and not an error: the caller receives an empty optional.
  if (pq().PQntuples(found->get()) == 0) return std::nullopt;
  return int_at(found->get(), 0, 0);
}

tl::expected<ScanId, CatalogError> PostgresCatalog::write_scan(const ScanRows& rows) {
  // Works in order: the root path, then all other paths level by level, then the scan row, then
  // folder and file rows. Each step uses ids produced by the one before. An early return leaves
  // the clean-up to record, which rolls back.
  const fl_core::Tree& tree = *rows.tree;
  if (auto root = run(sql::numbered(sql::INSERT_ROOT_PATH), Params().bytes(rows.root)); !root) {
    return tl::unexpected(root.error());
  }
  // The id is looked up after the insert and not taken from it. Parent 0 stands for no parent, as
  // for the root everywhere else.
  auto root = find_path(0, rows.root);
  if (!root) return tl::unexpected(root.error());
  if (!*root) return tl::unexpected(CatalogError{CatalogErrorKind::Failed, "the root path was not stored"});
  const PathId root_id = **root;

  // Maps parent id and name to path id. It starts with every path stored below this root, so
  // scanning an unchanged folder again sends no new paths.
  std::unordered_map<std::string, PathId> known;
  auto existing = run(sql::numbered(sql::PATHS_BELOW_ROOT), Params().number(root_id));
  if (!existing) return tl::unexpected(existing.error());
  for (int i = 0; i < pq().PQntuples(existing->get()); ++i) {
    known.emplace(path_key(int_at(existing->get(), i, 1), bytes_at(existing->get(), i, 2)),
                  int_at(existing->get(), i, 0));
  }

  // The nodes to intern (folders and large files), by depth; a parent always comes a level earlier.
  std::unordered_map<fl_core::NodeId, PathId> path_of_node{{0, root_id}};
  // The root has depth 0 and its children depth 1, which are kept in levels[0].
  std::unordered_map<fl_core::NodeId, unsigned> depth{{0, 0}};
  std::vector<std::vector<fl_core::NodeId>> levels;
  // The parent must have been added before, as at() throws for an unknown node; folder rows
  // therefore have to list parents before their children.
  const auto add = [&](fl_core::NodeId node, fl_core::NodeId parent) {
    const unsigned d = depth.at(parent) + 1;
    depth[node] = d;
    if (levels.size() < d) levels.resize(d);
    levels[d - 1].push_back(node);
  };
  for (const FolderRow& f : rows.folders) {
    if (f.node != 0) add(f.node, f.parent);
  }
  // After the folders, because a file's depth is taken from the folder that holds it.
  for (const LargeFileRow& f : rows.large_files) add(f.node, f.parent);

  if (auto made = run("CREATE TEMPORARY TABLE new_paths (parent BIGINT NOT NULL, name BYTEA NOT NULL) ON COMMIT DROP");
      !made) {
    return tl::unexpected(made.error());
  }
  // A row needs its parent's id, which exists only once the level above is stored. The number of
  // round trips thus grows with the depth of the tree and not with the number of paths.
  for (const std::vector<fl_core::NodeId>& level : levels) {
    std::string data;
    bool any = false;
    for (const fl_core::NodeId node : level) {
      const PathId parent = path_of_node.at(tree.parent(node));
      // Already stored, by an earlier scan or by an earlier level: the id is taken over and
      // nothing is sent.
      if (const auto found = known.find(path_key(parent, tree.name(node))); found != known.end()) {
        path_of_node[node] = found->second;
        continue;
      }
      data += std::to_string(parent);
      data += '\t';
      append_copy_bytes(data, tree.name(node));
      data += '\n';
      any = true;
    }
    if (any) {
      // Clears the level before, whose rows the join below would otherwise return again.
      if (auto cleared = run("TRUNCATE new_paths"); !cleared) return tl::unexpected(cleared.error());
      if (auto sent = copy("COPY new_paths (parent, name) FROM STDIN", data); !sent)
        return tl::unexpected(sent.error());
      // In key order, so two recorders adding the same paths wait for each other, never in a cycle.
      if (auto inserted =
              run("INSERT INTO paths (parent, top, name) SELECT DISTINCT parent, $1::bigint, name FROM new_paths "
                  "ORDER BY parent, name ON CONFLICT (parent, name) DO NOTHING",
                  Params().number(root_id));
          !inserted) {
        return tl::unexpected(inserted.error());
      }
      // Ids are read back with a join and not with RETURNING, which gives no row where DO NOTHING
      // skipped one. This way paths that another recorder added are found as well.
      auto ids =
          run("SELECT p.id, p.parent, p.name FROM paths p JOIN new_paths n ON p.parent = n.parent AND p.name = n.name");
      if (!ids) return tl::unexpected(ids.error());
      for (int i = 0; i < pq().PQntuples(ids->get()); ++i) {
        known.emplace(path_key(int_at(ids->get(), i, 1), bytes_at(ids->get(), i, 2)), int_at(ids->get(), i, 0));
      }
    }
    // Second pass over the level: nodes that were new now find their id in known, ready to serve
    // as parents for the next level.
    for (const fl_core::NodeId node : level) {
      if (path_of_node.contains(node)) continue;
      const auto found = known.find(path_key(path_of_node.at(tree.parent(node)), tree.name(node)));
      if (found == known.end()) return tl::unexpected(CatalogError{CatalogErrorKind::Failed, "a path was not stored"});
      path_of_node[node] = found->second;
    }
  }

  const fl_core::Provenance& p = rows.provenance;
  const ScanSummary s = sql::summary_of(rows);
  // The values below must stay in the order of the statement's numbered placeholders. Sizes and
  // counts pass through stored, and figures that were not measured go in as null.
  Params scan;
  scan.text(s.host)
      .number(root_id)
      .text(s.device)
      .text(s.file_system)
      .number(s.started_unix_ms)
      .maybe(p.ended_unix_ms)
      .number(stored(s.bytes))
      .number(stored(s.files))
      .number(stored(s.folders))
      .number(stored(p.counters ? p.counters->errors : 0))
      .number(s.canceled ? 1 : 0)
      .number(s.limited ? 1 : 0)
      .maybe(s.volume_total ? std::optional(stored(*s.volume_total)) : std::nullopt)
      .maybe(s.volume_free ? std::optional(stored(*s.volume_free)) : std::nullopt)
      .text(fl_core::provenance_json(p));
  // The new id is asked for in the same statement, as the rows below all begin with it.
  auto inserted = run(sql::numbered(sql::INSERT_SCAN) + " RETURNING id", scan);
  if (!inserted) return tl::unexpected(inserted.error());
  const ScanId id = int_at(inserted->get(), 0, 0);

  // In COPY's text format \N stands for null, which differs from an empty field.
  const auto time_text = [](std::optional<std::int64_t> t) { return t ? std::to_string(*t) : std::string("\\N"); };
  std::string folders;
  // Only a starting size to avoid repeated growth; longer rows simply make the string grow.
  folders.reserve(rows.folders.size() * 40);
  const std::string scan_text = std::to_string(id) + '\t';
  // One line per folder, fields parted by tabs. Scan 7, path 42, 1000 bytes, 3 files and no known
  // time gives 7, 42, 1000, 3, \N. The root is included, since node 0 had its path id from the
  // start.
  for (const FolderRow& f : rows.folders) {
    folders += scan_text;
    folders += std::to_string(path_of_node.at(f.node));
    folders += '\t';
    folders += std::to_string(stored(f.bytes));
    folders += '\t';
    folders += std::to_string(stored(f.files));
    folders += '\t';
    folders += time_text(f.newest_mtime);
    folders += '\n';
  }
  if (auto sent = copy("COPY folders (scan, path, bytes, files, newest_mtime) FROM STDIN", folders); !sent) {
    return tl::unexpected(sent.error());
  }
  if (!rows.large_files.empty()) {
    std::string files;
    for (const LargeFileRow& f : rows.large_files) {
      files += scan_text + std::to_string(path_of_node.at(f.node)) + '\t' + std::to_string(stored(f.bytes)) + '\t' +
               time_text(f.mtime) + '\n';
    }
    if (auto sent = copy("COPY large_files (scan, path, bytes, mtime) FROM STDIN", files); !sent) {
      return tl::unexpected(sent.error());
    }
  }
  return id;
}

tl::expected<ScanId, CatalogError> PostgresCatalog::record(const ScanRows& rows) {
  if (!status_.writable) return tl::unexpected(CatalogError{CatalogErrorKind::NewerSchema, status_.read_only_reason});
  // Checked before BEGIN, so no transaction is left open; write_scan dereferences the tree without
  // a test.
  if (rows.tree == nullptr || rows.folders.empty()) {
    return tl::unexpected(CatalogError{CatalogErrorKind::Failed, "nothing to record: the scan has no folders"});
  }
  if (auto begun = run("BEGIN"); !begun) return tl::unexpected(begun.error());
  auto id = write_scan(rows);
  if (id) {
    // The scan counts as recorded only after COMMIT. If that fails, the id already obtained is
    // replaced by the error.
    if (auto committed = run("COMMIT"); !committed) id = tl::unexpected(committed.error());
  }
  // Ends the failed transaction so that the connection can be used again. With the connection gone
  // this is not needed, because the server drops an unfinished transaction by itself.
  if (!id && pq().PQstatus(conn_) == CONNECTION_OK) Result(pq().PQexec(conn_, "ROLLBACK"));
  return id;
}

tl::expected<std::vector<ScanSummary>, CatalogError> PostgresCatalog::scans(const ScanFilter& filter) {
  Params params;
  // Host before root, matching the order in which select_scans numbers its placeholders; a missing
  // filter adds no parameter.
  if (filter.host) params.text(*filter.host);
  if (filter.root) params.bytes(*filter.root);
  auto r = run(sql::select_scans(filter, sql::Placeholders::Numbered), params);
  if (!r) return tl::unexpected(r.error());
  std::vector<ScanSummary> out;
  const PGresult* q = r->get();
  for (int i = 0; i < pq().PQntuples(q); ++i) {
    ScanSummary s;
    // Columns are read by position, so this list has to follow the column order of select_scans.
    s.id = int_at(q, i, 0);
    s.host = bytes_at(q, i, 1);
    s.root = bytes_at(q, i, 2);
    s.device = bytes_at(q, i, 3);
    s.file_system = bytes_at(q, i, 4);
    s.started_unix_ms = int_at(q, i, 5);
    s.bytes = loaded(int_at(q, i, 6));
    s.files = loaded(int_at(q, i, 7));
    s.folders = loaded(int_at(q, i, 8));
    s.canceled = int_at(q, i, 9) != 0;
    s.limited = int_at(q, i, 10) != 0;
    // A null leaves the optional empty, which keeps an unknown volume size apart from a size of 0.
    if (const auto total = maybe_at(q, i, 11)) s.volume_total = loaded(*total);
    if (const auto free = maybe_at(q, i, 12)) s.volume_free = loaded(*free);
    s.snapshot = bytes_at(q, i, 13);
    s.provenance = bytes_at(q, i, 14);
    out.push_back(std::move(s));
  }
  return out;
}

tl::expected<std::vector<FolderChange>, CatalogError> PostgresCatalog::folder_changes(ScanId then, ScanId now) {
  // The root is taken from the later scan and its paths serve both sides, so the two scans are
  // expected to share it.
  auto root = run(sql::numbered(sql::ROOT_OF_SCAN), Params().number(now));
  if (!root) return tl::unexpected(root.error());
  if (pq().PQntuples(root->get()) == 0)
    return tl::unexpected(CatalogError{CatalogErrorKind::Failed, "no such recorded scan"});
  const PathId root_id = int_at(root->get(), 0, 0);
  auto paths = run(sql::numbered(sql::PARENTS_BELOW_ROOT), Params().number(root_id));
  if (!paths) return tl::unexpected(paths.error());
  // The parent of every path below the root, fetched in one query so that merging needs no lookup
  // per folder.
  std::unordered_map<PathId, PathId> parents;
  parents.reserve(static_cast<std::size_t>(pq().PQntuples(paths->get())));
  for (int i = 0; i < pq().PQntuples(paths->get()); ++i)
    parents.emplace(int_at(paths->get(), i, 0), int_at(paths->get(), i, 1));
  // Index 0 is the earlier scan and index 1 the later one, in step with ids and with the arguments
  // of merge_sides.
  std::vector<std::pair<PathId, std::uint64_t>> sides[2];
  const ScanId ids[2] = {then, now};
  for (int k = 0; k < 2; ++k) {
    auto folders = run(sql::numbered(sql::FOLDERS_OF_SCAN), Params().number(ids[k]));
    if (!folders) return tl::unexpected(folders.error());
    for (int i = 0; i < pq().PQntuples(folders->get()); ++i) {
      sides[k].emplace_back(int_at(folders->get(), i, 0), loaded(int_at(folders->get(), i, 1)));
    }
  }
  return sql::merge_sides(sides[0], sides[1], root_id, parents);
}

tl::expected<std::vector<std::string>, CatalogError> PostgresCatalog::path_texts(const std::vector<PathId>& paths) {
  // rebuild_paths asks for one path row at a time through this function, which returns the
  // parent's id and the name. An id without a row is an error here, not an empty text.
  return sql::rebuild_paths(paths, [&](PathId id) -> tl::expected<std::pair<PathId, std::string>, CatalogError> {
    auto r = run(sql::numbered(sql::PATH_ROW), Params().number(id));
    if (!r) return tl::unexpected(r.error());
    if (pq().PQntuples(r->get()) == 0) return tl::unexpected(CatalogError{CatalogErrorKind::Failed, "unknown path id"});
    return std::pair<PathId, std::string>{int_at(r->get(), 0, 0), bytes_at(r->get(), 0, 1)};
  });
}

tl::expected<std::vector<std::vector<TimelinePoint>>, CatalogError> PostgresCatalog::series(
    const ScanFilter& filter, const std::vector<PathId>& paths) {
  auto listed = scans(filter);
  if (!listed) return tl::unexpected(listed.error());
  // One list per requested path, in the order of paths. Each gets a point for every listed scan,
  // so all lists have the same length.
  std::vector<std::vector<TimelinePoint>> out(paths.size());
  if (paths.empty()) return out;
  // One round trip: every (scan, path) pair of the listed scans that has a row.
  std::string scan_list, path_list;
  // The lists hold nothing but printed integers and commas, for example 3,7,9, so they can be
  // pasted into the statement without quoting.
  for (const ScanSummary& s : *listed) scan_list += (scan_list.empty() ? "" : ",") + std::to_string(s.id);
  for (const PathId p : paths) path_list += (path_list.empty() ? "" : ",") + std::to_string(p);
  // Keyed by scan and path with a colon between, as "12:3", so that 12 and 3 stay distinct from 1
  // and 23.
  std::unordered_map<std::string, std::uint64_t> sizes;
  if (!scan_list.empty()) {
    auto r = run("SELECT scan, path, bytes FROM folders WHERE scan = ANY('{" + scan_list +
                 "}'::bigint[]) AND path = ANY('{" + path_list + "}'::bigint[])");
    if (!r) return tl::unexpected(r.error());
    for (int i = 0; i < pq().PQntuples(r->get()); ++i) {
      sizes[std::to_string(int_at(r->get(), i, 0)) + ":" + std::to_string(int_at(r->get(), i, 1))] =
          loaded(int_at(r->get(), i, 2));
    }
  }
  // Walks the list of scans backwards, so points run from oldest to newest. A scan without a row
  // for the path keeps an empty size, which is not the same as 0 bytes.
  for (auto scan = listed->rbegin(); scan != listed->rend(); ++scan) {
    for (std::size_t k = 0; k < paths.size(); ++k) {
      TimelinePoint point{scan->id, scan->started_unix_ms, std::nullopt};
      if (const auto found = sizes.find(std::to_string(scan->id) + ":" + std::to_string(paths[k]));
          found != sizes.end()) {
        point.bytes = found->second;
      }
      out[k].push_back(point);
    }
  }
  return out;
}

tl::expected<std::vector<RecordedEntry>, CatalogError> PostgresCatalog::recorded_entries(ScanId scan) {
  std::vector<RecordedEntry> out;
  // Large files are recorded from schema version 2 on; a catalogue read as it is may predate them.
  for (const std::string* query : {&sql::RECORDED_FOLDERS, &sql::RECORDED_FILES}) {
    // Asking an older catalogue for large files would fail on a missing table, so the answer then
    // consists of folders only.
    if (query == &sql::RECORDED_FILES && status_.schema_version < 2) break;
    auto r = run(sql::numbered(*query), Params().number(scan));
    if (!r) return tl::unexpected(r.error());
    const PGresult* q = r->get();
    for (int i = 0; i < pq().PQntuples(q); ++i) {
      // Which of the two queries is running decides the last field, is_file.
      out.push_back({int_at(q, i, 0), int_at(q, i, 1), bytes_at(q, i, 2), loaded(int_at(q, i, 3)), maybe_at(q, i, 4),
                     query == &sql::RECORDED_FILES});
    }
  }
  return out;
}

tl::expected<void, CatalogError> PostgresCatalog::set_snapshot(ScanId scan, std::string_view file) {
  if (!status_.writable) return tl::unexpected(CatalogError{CatalogErrorKind::NewerSchema, status_.read_only_reason});
  // An empty name is valid and means that the scan no longer has a snapshot file.
  auto r = run(sql::numbered(sql::SET_SNAPSHOT), Params().text(std::string(file)).number(scan));
  if (!r) return tl::unexpected(r.error());
  return {};
}

// The password a connection string carries, to scrub from messages (libpq's own never hold it,
// but a server or a proxy might echo what it was given).
std::string password_in(const std::string& location) {
  char* error = nullptr;
  // A string libpq cannot parse gives null; the loop is then skipped and the secret stays empty,
  // which turns scrubbing off.
  PQconninfoOption* options = pq().PQconninfoParse(location.c_str(), &error);
  // The parse error is released unread; freeing a null pointer is allowed.
  pq().PQfreemem(error);
  std::string secret;
  for (PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o) {
    if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr) secret = o->val;
  }
  pq().PQconninfoFree(options);
  return secret;
}

}  // namespace

bool is_postgres_location(std::string_view location) {
  // Either a URL scheme or the keyword form decides. dbname=history is taken as PostgreSQL, while
  // /srv/a=b.db contains a slash and is taken as a file.
  return location.starts_with("postgresql://") || location.starts_with("postgres://") ||
         (location.find('=') != std::string_view::npos && location.find('/') == std::string_view::npos &&
          (location.find("dbname=") != std::string_view::npos || location.find("host=") != std::string_view::npos ||
           location.find("service=") != std::string_view::npos));
}

std::string redact_location(const std::string& location) {
  // File locations carry no password and are returned unchanged.
  if (!is_postgres_location(location)) return location;
  if (!libpq()) return "postgresql (a connection string; libpq is not installed to read it)";
  // Rebuilt from libpq's own reading of it, without the password, in keyword form.
  char* error = nullptr;
  PQconninfoOption* options = pq().PQconninfoParse(location.c_str(), &error);
  pq().PQfreemem(error);
  // This fixed text is returned and not the input, since an unreadable string may still contain a
  // password.
  if (options == nullptr) return "(an unreadable PostgreSQL connection string)";
  std::string shown;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    // Options the string does not set have no value here, because PQconninfoParse fills in no
    // defaults.
    if (o->val == nullptr || *o->val == '\0' || std::strcmp(o->keyword, "password") == 0) continue;
    // Only the keywords listed are shown, so an option missing from this list stays out of
    // messages. From host=db1 password=x dbname=hist the result keeps host=db1 and dbname=hist.
    for (const char* keyword : {"host", "hostaddr", "port", "dbname", "user", "service", "sslmode"}) {
      if (std::strcmp(o->keyword, keyword) == 0)
        shown += (shown.empty() ? "" : " ") + std::string(keyword) + "=" + o->val;
    }
  }
  pq().PQconninfoFree(options);
  return "postgresql (" + shown + ")";
}

tl::expected<std::unique_ptr<Catalog>, CatalogError> open_postgres_catalog(const std::string& location, OpenMode mode) {
  // Has to come first: everything below calls pq(), which dereferences the loaded table without a
  // test.
  if (const auto& api = libpq(); !api) return tl::unexpected(CatalogError{CatalogErrorKind::Unreachable, api.error()});
  const std::string shown = redact_location(location);
  const std::string secret = password_in(location);
  PGconn* conn = pq().PQconnectdb(location.c_str());
  // Also covers a null connection, which PQstatus reports as bad and PQfinish accepts.
  if (pq().PQstatus(conn) != CONNECTION_OK) {
    CatalogError e{CatalogErrorKind::Unreachable,
                   "the catalogue " + shown + " cannot be reached: " + connection_message(conn, secret)};
    // Closed only after the message has been copied, as the text belongs to the connection. No
    // catalogue object owns the connection yet, so it is closed by hand.
    pq().PQfinish(conn);
    return tl::unexpected(std::move(e));
  }
  // From here on the object owns the connection and every early return closes it. The raw pointer
  // is still used below, but only while the object lives.
  auto catalog = std::make_unique<PostgresCatalog>(conn, shown, secret, CatalogStatus{});
  const bool writing = mode == OpenMode::ReadWrite;
  // Our tables live in our schema; nothing else in the database is named or touched.
  if (auto path = catalog->run(std::string("SELECT set_config('search_path', '") + SCHEMA + "', false)"); !path) {
    return tl::unexpected(path.error());
  }
  // Used twice: for a first look without a lock, and again under the migration lock.
  const auto read = [&]() -> tl::expected<sql::SchemaVersion, CatalogError> {
    auto exists = catalog->run(std::string("SELECT to_regclass('") + SCHEMA + ".meta') IS NOT NULL");
    if (!exists) return tl::unexpected(exists.error());
    // Results are binary, so a boolean is one byte holding 0 or 1, not the letters f or t. Without
    // a meta table the version is left at its default, which stands for an empty database.
    if (pq().PQgetvalue(exists->get(), 0, 0)[0] == 0) return sql::SchemaVersion{};
    return sql::read_version([&](const std::string& q) -> tl::expected<std::optional<std::int64_t>, CatalogError> {
      auto r = catalog->run(q);
      if (!r) return tl::unexpected(r.error());
      if (pq().PQntuples(r->get()) == 0) return std::nullopt;
      return int_at(r->get(), 0, 0);
    });
  };
  auto version = read();
  if (!version) return tl::unexpected(version.error());
  CatalogStatus status;
  status.writable = writing;
  // Decides by version. If this program knows version 3, a catalogue at 5 that is readable from 3
  // opens read-only, while one readable from 4 is refused.
  if (version->schema_version > schema::CURRENT_VERSION) {
    if (version->readable_from > schema::CURRENT_VERSION) return tl::unexpected(sql::too_new_error(shown, *version));
    status.writable = false;
    status.read_only_reason = sql::newer_schema_reason(*version);
  } else if (!writing) {
    status.read_only_reason = "opened for reading only";
    // Opening for reading creates nothing, so a database without a catalogue is reported and left
    // as it is.
    if (version->schema_version == 0) {
      return tl::unexpected(
          CatalogError{CatalogErrorKind::Unreachable, "the catalogue " + shown + " holds no history yet"});
    }
  } else if (version->schema_version < schema::CURRENT_VERSION) {
    // One migrator at a time; the version is read again under the lock.
    auto migrated = [&]() -> tl::expected<void, CatalogError> {
      // The advisory lock belongs to the transaction, so it is released by COMMIT or ROLLBACK and
      // needs a BEGIN before it.
      if (auto begun = catalog->run("BEGIN"); !begun) return tl::unexpected(begun.error());
      if (auto locked = catalog->run(MIGRATION_LOCK); !locked) return tl::unexpected(locked.error());
      if (auto made = catalog->run(std::string("CREATE SCHEMA IF NOT EXISTS ") + SCHEMA); !made) {
        return tl::unexpected(made.error());
      }
      // Another process may have finished migrating while this one waited for the lock, so the
      // version read earlier no longer counts.
      auto again = read();
      if (!again) return tl::unexpected(again.error());
      // Applies each missing step in turn: from version 1 to 3 it runs migrations 2 and 3. If the
      // schema is already current, the loop does nothing.
      for (int to = static_cast<int>(again->schema_version) + 1; to <= schema::CURRENT_VERSION; ++to) {
        for (const std::string_view statement : schema::migration(to)) {
          if (auto done = catalog->run(schema::in_dialect(statement, schema::POSTGRES)); !done) {
            return tl::unexpected(done.error());
          }
        }
      }
      // PostgreSQL can roll back changes to tables too, so a failed step leaves the schema at the
      // version it had before.
      if (auto committed = catalog->run("COMMIT"); !committed) return tl::unexpected(committed.error());
      return {};
    }();
    if (!migrated) {
      if (pq().PQstatus(conn) == CONNECTION_OK) Result(pq().PQexec(conn, "ROLLBACK"));
      return tl::unexpected(migrated.error());
    }
  }
  // version was read before any migration and may be out of date. A writable catalogue is current
  // by now; a read-only one keeps the version that was found, which recorded_entries depends on.
  status.schema_version = status.writable ? schema::CURRENT_VERSION : static_cast<int>(version->schema_version);
  catalog->settle(std::move(status));
  return catalog;
}

}  // namespace fl_catalog
