// The SQLite catalogue on real files: what a recorded scan holds, interning across scans, and each
// way a catalogue can be unusable (busy, damaged, newer, full) without losing what it held.
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "catalog_sql.hpp"
#include "fl_catalog/catalog.hpp"
#include "fl_catalog/growth.hpp"
#include "fl_catalog/history.hpp"
#include "schema.hpp"
#include "support/fixture_tree.hpp"

namespace fl_catalog {
namespace {

using fl_core::NodeKind;
using fl_core::Tree;

// /data with docs/ (two files, one of 60 MB), cache/ (one file) and an empty folder.
Tree sample_tree(std::uint64_t cache_bytes = 1000) {
  // Ids come out as 0 for /data, 1 docs, 2 a.txt, 3 big.iso, 4 cache, 5 blob and 6 for the empty
  // folder. The subtree total is 10 + 60,000,000 + cache_bytes, so 60,001,010 by default. Counts,
  // times and sizes expected in the tests below come from these numbers.
  Tree tree = Tree::with_root("/data", NodeKind::Dir);
  const auto docs = tree.push_child(0, "docs", NodeKind::Dir, 0, 100);
  tree.push_child(docs, "a.txt", NodeKind::File, 10, 200);
  tree.push_child(docs, "big.iso", NodeKind::File, 60'000'000, 150);
  const auto cache = tree.push_child(0, "cache", NodeKind::Dir, 0, 50);
  tree.push_child(cache, "blob", NodeKind::File, cache_bytes, 300);
  // The name ends in a byte that is not valid UTF-8, and the folder has no modification time. This
  // covers raw names and a missing time in one node.
  tree.push_child(0, "empty\xff", NodeKind::Dir, 0, std::nullopt);
  // push_child gives a folder only its own size, here 0. Without this pass the folder totals would
  // stay 0 and the growth checks would have nothing to compare.
  tree.recompute_subtree_bytes();
  return tree;
}

// Only the start time and host vary, so two scans made with these facts belong to the same host
// and root and are ordered by started_ms.
fl_core::Provenance facts(std::int64_t started_ms, const std::string& host = "desk") {
  fl_core::Provenance p;
  p.host = host;
  p.root_path = "/data";
  // Major 254 in the high bits and minor 1 in the low byte, which the catalogue gives back as the
  // text "254:1".
  p.device = (254u << 8) | 1u;
  p.file_system = "ext4";
  p.started_unix_ms = started_ms;
  p.ended_unix_ms = started_ms + 5;
  p.canceled = false;
  p.limited = false;
  p.space_at_end = fl_core::VolumeSpace{1000, 400, 600, 500};
  return p;
}

// ASSERT macros need a function returning void, so a failed open is reported with ADD_FAILURE and
// gives null. Callers must check the pointer before using it.
std::unique_ptr<Catalog> open_rw(const std::string& path) {
  auto opened = open_catalog(path, OpenMode::ReadWrite);
  if (!opened) ADD_FAILURE() << opened.error().message;
  return opened ? std::move(*opened) : nullptr;
}

// One number from the file, read with a connection of its own.
std::int64_t query_number(const std::string& path, const std::string& sql) {
  // The value stays -1 when the SQL does not compile or gives no row, so a broken query fails the
  // comparison instead of passing as 0. A NULL column, however, reads as 0, which is why the test
  // for a missing time asks for IS NULL and counts rows.
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  std::int64_t value = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    value = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return value;
}

// Runs all statements in `sql`, separated by semicolons, and creates the file when it does not
// exist, which the migration test relies on. A failed assertion here leaves this helper only, and
// the calling test goes on.
void exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  char* message = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
  sqlite3_close(db);
}

// Binary mode keeps the bytes exact for comparison. A missing file and an empty one both give an
// empty string.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SqliteCatalog, RecordsFoldersAndLargeFilesAndInternsPathsAcrossScans) {
  ferrolune_test::TempDir dir;
  const std::string path = dir / "sub/history.sqlite";  // the folder is created
  const Tree first = sample_tree();
  ScanId a = 0, b = 0;
  {
    auto catalog = open_rw(path);
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->status().schema_version, schema::CURRENT_VERSION);
    auto recorded = catalog->record(scan_rows(first, facts(1000)));
    ASSERT_TRUE(recorded) << recorded.error().message;
    a = *recorded;
  }
  // The block above has destroyed its catalogue, so this count comes from what reached the file.
  // It is kept to show that the second scan adds no path.
  const std::int64_t paths_after_first = query_number(path, "SELECT count(*) FROM paths");
  EXPECT_EQ(paths_after_first, 5);  // the root, three folders, big.iso
  // The root row: 1 folder + 3 below; files counted through the subtree, newest time of anything in it.
  EXPECT_EQ(query_number(path, "SELECT files FROM folders f JOIN paths p ON p.id = f.path WHERE p.parent = 0"), 3);
  EXPECT_EQ(query_number(path, "SELECT newest_mtime FROM folders f JOIN paths p ON p.id = f.path WHERE p.parent = 0"),
            300);
  // The newest of docs itself (100), a.txt (200) and big.iso (150). Names are stored as blobs, and
  // SQLite never treats a text value as equal to a blob, hence the CAST.
  EXPECT_EQ(
      query_number(
          path, "SELECT newest_mtime FROM folders f JOIN paths p ON p.id = f.path WHERE p.name = CAST('docs' AS BLOB)"),
      200);
  // The hex bytes spell "empty" followed by 0xff. With no time on the folder and nothing inside
  // it, the column must be NULL rather than 0.
  EXPECT_EQ(query_number(path,
                         "SELECT count(*) FROM folders f JOIN paths p ON p.id = f.path WHERE p.name = x'656d707479ff' "
                         "AND f.newest_mtime IS NULL"),
            1);
  EXPECT_EQ(query_number(path, "SELECT bytes FROM large_files"), 60'000'000);

  // Only cache/blob differs, 5000 bytes instead of 1000, so the names are the same and the growth
  // is 4000.
  const Tree second = sample_tree(5000);
  {
    auto catalog = open_rw(path);
    ASSERT_TRUE(catalog);
    auto recorded = catalog->record(scan_rows(second, facts(2000)));
    ASSERT_TRUE(recorded) << recorded.error().message;
    b = *recorded;
  }
  EXPECT_EQ(query_number(path, "SELECT count(*) FROM paths"), paths_after_first);  // nothing new to intern

  auto reader = open_catalog(path, OpenMode::ReadOnly);
  ASSERT_TRUE(reader) << reader.error().message;
  auto scans = (*reader)->scans({.host = "desk", .root = "/data"});
  ASSERT_TRUE(scans);
  ASSERT_EQ(scans->size(), 2u);
  EXPECT_EQ((*scans)[0].id, b);  // newest first
  EXPECT_EQ((*scans)[0].bytes, second.subtree_bytes(0));
  EXPECT_EQ((*scans)[0].device, "254:1");
  EXPECT_EQ((*scans)[0].volume_free, 500u);
  // The root counts as a folder too: /data, docs, cache and the empty one.
  EXPECT_EQ((*scans)[0].folders, 4u);
  EXPECT_TRUE((*reader)->scans({.host = "other"})->empty());

  auto changes = (*reader)->folder_changes(a, b);
  ASSERT_TRUE(changes) << changes.error().message;
  const ChangeReport report = explain_changes(*changes, 10);
  // The total of /data rises by the same 4000, yet the report has one entry, the cache folder
  // where the growth happened, and not its parent as well.
  ASSERT_EQ(report.grew.size(), 1u);
  EXPECT_EQ(report.grew[0].change, 4000);
  auto texts = (*reader)->path_texts({report.grew[0].path});
  ASSERT_TRUE(texts);
  EXPECT_EQ(texts->front(), "/data/cache");

  // The trailing slash is accepted and names the same folder. The points run oldest first, the
  // reverse of scans().
  auto timeline = fl_catalog::timeline(**reader, {.host = "desk"}, "/data/cache/");
  ASSERT_TRUE(timeline) << timeline.error().message;
  ASSERT_EQ(timeline->size(), 2u);
  EXPECT_EQ((*timeline)[0].bytes, 1000u);
  EXPECT_EQ((*timeline)[1].bytes, 5000u);
  EXPECT_FALSE(fl_catalog::timeline(**reader, {.host = "desk"}, "/data/nowhere"));
  EXPECT_FALSE(fl_catalog::timeline(**reader, {.host = "desk"}, "/database"));  // a prefix of bytes is not a folder
  // A read-only open records nothing.
  EXPECT_FALSE((*reader)->record(scan_rows(second, facts(3000))));
  // Rebuilt from its rows: the folders and the 60 MB file, each with its recorded size.
  auto rebuilt = recorded_tree(**reader, b);
  ASSERT_TRUE(rebuilt) << rebuilt.error().message;
  EXPECT_EQ(check_structure(*rebuilt), std::nullopt);
  // The root, three folders and big.iso. Neither a.txt nor blob has a node, but the root's total
  // still matches the scan's 60,005,010 because folders keep their recorded totals.
  EXPECT_EQ(rebuilt->node_count(), 5u);
  EXPECT_EQ(rebuilt->subtree_bytes(0), second.subtree_bytes(0));
  std::vector<std::string> paths;
  for (fl_core::NodeId id = 1; id < rebuilt->node_count(); ++id) paths.push_back(rebuilt->path_of(id));
  // Sorted so that the check does not depend on the order in which the rebuilt tree lists its
  // nodes.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/data/cache", "/data/docs", "/data/docs/big.iso", "/data/empty\xff"}));
}

TEST(SqliteCatalog, UsesWriteAheadLogging) {
  ferrolune_test::TempDir dir;
  const std::string path = dir / "h.sqlite";
  // The temporary catalogue is closed again by the end of this statement. WAL mode is stored in
  // the database file, so the plain connection opened below reports it without setting anything.
  ASSERT_TRUE(open_rw(path));
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST(SqliteCatalog, AnotherWriterMakesRecordingBusyAfterTheWaitAndTheNextRecordWorks) {
  ferrolune_test::TempDir dir;
  const std::string path = dir / "h.sqlite";
  auto catalog = open_rw(path);
  ASSERT_TRUE(catalog);
  sqlite3* other = nullptr;
  sqlite3_open(path.c_str(), &other);
  // BEGIN IMMEDIATE takes the write lock at once, without writing anything, and holds it until the
  // ROLLBACK below.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const Tree tree = sample_tree();
  const auto start = std::chrono::steady_clock::now();
  auto busy = catalog->record(scan_rows(tree, facts(1000)));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, CatalogErrorKind::Busy);
  EXPECT_EQ(busy.error().message, "the catalogue is busy");
  // A refusal on first contact with the lock would return almost at once. At least 4.5 seconds
  // shows that record() waited for the other writer before giving up.
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // The same catalogue object is used again, so a busy refusal must leave no transaction open in
  // it. The single scan counted next shows that the refused attempt stored nothing.
  ASSERT_TRUE(catalog->record(scan_rows(tree, facts(1000))));
  EXPECT_EQ(catalog->scans({})->size(), 1u);
}

TEST(SqliteCatalog, DamagedFileIsNamedAndCanBeSetAsideForANewOne) {
  ferrolune_test::TempDir dir;
  const std::string path = dir / "h.sqlite";
  // These bytes lack the header that starts an SQLite file, so SQLite refuses them as not being a
  // database.
  const std::string garbage(8192, 'x');
  ferrolune_test::write_file(path, garbage);
  for (const OpenMode mode : {OpenMode::ReadWrite, OpenMode::ReadOnly}) {
    auto opened = open_catalog(path, mode);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, CatalogErrorKind::Damaged);
    EXPECT_EQ(opened.error().message, "the catalogue " + path + " is damaged (file is not a database)");
  }
  EXPECT_EQ(read_all(path), garbage);  // opening changed nothing
  auto aside = set_damaged_catalog_aside(path);
  ASSERT_TRUE(aside) << aside.error();
  // rfind with position 0 tests for a prefix. What follows ".damaged-" is left open here.
  EXPECT_EQ(aside->rfind(path + ".damaged-", 0), 0u);
  EXPECT_EQ(read_all(*aside), garbage);
  // The damaged file was moved away, so the path is free and opening creates a new catalogue
  // there.
  auto fresh = open_rw(path);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->record(scan_rows(sample_tree(), facts(1))));
}

TEST(SqliteCatalog, NewerSchemaIsReadButNeverWritten) {
  ferrolune_test::TempDir dir;
  const std::string path = dir / "h.sqlite";
  {
    auto catalog = open_rw(path);
    ASSERT_TRUE(catalog && catalog->record(scan_rows(sample_tree(), facts(1))));
  }
  // The 7 must stay above schema::CURRENT_VERSION for this test to mean anything. readable_from is
  // untouched at this point, so the file still counts as readable.
  exec(path, "UPDATE meta SET value = 7 WHERE name = 'schema_version'");
  auto opened = open_catalog(path, OpenMode::ReadWrite);
  ASSERT_TRUE(opened) << opened.error().message;
  // Asking for ReadWrite does not fail on a newer schema. The catalogue opens for reading, and
  // callers learn from status().writable that recording will be refused.
  EXPECT_FALSE((*opened)->status().writable);
  EXPECT_EQ((*opened)->scans({})->size(), 1u);
  auto refused = (*opened)->record(scan_rows(sample_tree(), facts(2)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, CatalogErrorKind::NewerSchema);
  EXPECT_NE(refused.error().message.find("needs a Ferrolune that knows schema version 7"), std::string::npos);
  // Closes the catalogue by resetting the pointer held inside the result, before the file is
  // queried and changed from outside.
  opened->reset();
  // One scan and version 7 show that neither the open nor the refused record changed the file.
  EXPECT_EQ(query_number(path, "SELECT count(*) FROM scans"), 1);
  EXPECT_EQ(query_number(path, "SELECT value FROM meta WHERE name = 'schema_version'"), 7);

  // A change readers of this version cannot follow: nothing is read either, and the message says why.
  exec(path, "UPDATE meta SET value = 7 WHERE name = 'readable_from'");
  auto unreadable = open_catalog(path, OpenMode::ReadOnly);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, CatalogErrorKind::NewerSchema);
  EXPECT_NE(unreadable.error().message.find("version 7 or later"), std::string::npos);
}

TEST(SqliteCatalog, FirstVersionIsMigratedKeepingItsScans) {
  ferrolune_test::TempDir dir;
  const std::string path = dir / "h.sqlite";
  std::string v1;
  // Builds a version 1 file from the first migration alone, each statement turned into SQLite's
  // dialect, so the open below has a real upgrade to do.
  for (const std::string_view statement : schema::migration(1))
    v1 += schema::in_dialect(statement, schema::SQLITE) + ";";
  exec(path, v1);
  exec(path,
       "INSERT INTO paths (id, parent, top, name) VALUES (1, 0, 0, CAST('/old' AS BLOB));"
       "INSERT INTO scans (host, root_path, device, file_system, started_ms, bytes, files, folders, errors, canceled, "
       "limited, provenance) VALUES ('desk', 1, '', '', 5, 42, 1, 1, 0, 0, 0, '{}');"
       "INSERT INTO folders VALUES (1, 1, 42, 1, NULL);");
  auto catalog = open_rw(path);
  ASSERT_TRUE(catalog);
  // The version is written out here, while the first test compares with schema::CURRENT_VERSION. A
  // further migration therefore changes this expected number.
  EXPECT_EQ(query_number(path, "SELECT value FROM meta WHERE name = 'schema_version'"), 2);
  // The scan's root_path is the id 1 of the "/old" path row, so finding it by text shows that the
  // link between the two tables survived the migration.
  auto scans = catalog->scans({.root = "/old"});
  ASSERT_TRUE(scans);
  ASSERT_EQ(scans->size(), 1u);
  EXPECT_EQ((*scans)[0].bytes, 42u);
  EXPECT_TRUE(catalog->record(scan_rows(sample_tree(), facts(9))));
}

// A tmpfs of a few hundred kilobytes: the second, larger scan cannot fit.
TEST(SqliteCatalog, FullDiskRollsBackAndKeepsTheCatalogueAsItWas) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  ferrolune_test::TempDir dir;
  const std::string mount = dir / "small";
  ferrolune_test::make_dir(mount);
  ASSERT_EQ(::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=512k"), 0) << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mount};
  const std::string path = mount + "/h.sqlite";
  // Declared after `unmount`, so on any early return the catalogue closes before the tmpfs is
  // detached. `dir` was declared earlier still, so its folder is removed last, once nothing is
  // mounted in it.
  auto catalog = open_rw(path);
  ASSERT_TRUE(catalog);
  ASSERT_TRUE(catalog->record(scan_rows(sample_tree(), facts(1))));
  // 20,000 folders with long names: several megabytes of rows.
  Tree big = Tree::with_root("/data", NodeKind::Dir);
  // The prefix has 31 characters, so the names alone take over 620,000 bytes, more than the
  // 524,288 the tmpfs holds. The scan cannot fit whatever the overhead per row.
  for (int i = 0; i < 20000; ++i)
    big.push_child(0, "folder-with-a-rather-long-name-" + std::to_string(i), NodeKind::Dir, 0, i);
  big.recompute_subtree_bytes();
  auto full = catalog->record(scan_rows(big, facts(2)));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind, CatalogErrorKind::Full);
  EXPECT_NE(full.error().message.find("is full"), std::string::npos) << full.error().message;
  catalog.reset();
  // Reopened (the WAL is checkpointed or replayed): exactly the first scan, and a sound file.
  auto again = open_catalog(path, OpenMode::ReadOnly);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ((*again)->scans({})->size(), 1u);
  // Still the five paths of the first scan: the rollback also covers names interned for the scan
  // that failed.
  EXPECT_EQ(query_number(path, "SELECT count(*) FROM paths"), 5);
}

TEST(CatalogLocation, OptionThenEnvironmentThenXdgDataHome) {
  ::setenv("FERROLUNE_CATALOG", "/env/h.sqlite", 1);
  EXPECT_EQ(catalog_location(std::string("/opt/h.sqlite")), "/opt/h.sqlite");
  // The same environment value as above, now without an option, so the variable decides. The
  // environment belongs to the whole process, so each later expectation depends on the calls made
  // before it.
  EXPECT_EQ(catalog_location(std::nullopt), "/env/h.sqlite");
  ::unsetenv("FERROLUNE_CATALOG");
  ::setenv("XDG_DATA_HOME", "/xdg", 1);
  EXPECT_EQ(catalog_location(std::nullopt), "/xdg/ferrolune/history.sqlite");
  ::setenv("XDG_DATA_HOME", "relative", 1);
  ::setenv("HOME", "/home/me", 1);
  // A relative XDG_DATA_HOME is ignored rather than resolved against the working directory, and
  // the default under HOME is used.
  EXPECT_EQ(catalog_location(std::nullopt), "/home/me/.local/share/ferrolune/history.sqlite");
  // The file's extension gives way to "-snapshots" in the same folder. A bare file name gets "./"
  // in front.
  EXPECT_EQ(snapshot_folder("/xdg/ferrolune/history.sqlite"), "/xdg/ferrolune/history-snapshots");
  EXPECT_EQ(snapshot_folder("h.db"), "./h-snapshots");
}

}  // namespace
}  // namespace fl_catalog

namespace fl_catalog {
namespace {

TEST(RecordHistory, KeepsSnapshotsByTheRuleAndPrunesOnlyItsOwnFiles) {
  ferrolune_test::TempDir dir;
  const std::string location = dir / "history.sqlite";
  const std::string folder = snapshot_folder(location);
  // The folder exists before the first record, with two foreign files in it. "scan-1.fls.bak"
  // begins like a snapshot's name, so pruning by prefix alone would delete it.
  ferrolune_test::make_dir(folder);
  ferrolune_test::write_file(folder + "/notes.txt", "mine");
  ferrolune_test::write_file(folder + "/scan-1.fls.bak", "mine too");
  const Tree tree = sample_tree();
  // Start times lie one second apart, which keeps all twelve scans within one week for the keeping
  // rule.
  for (int i = 0; i < 12; ++i) {
    const RecordOutcome done = record_history(location, tree, facts(1'000'000 + i * 1000), {});
    ASSERT_TRUE(done.recorded) << done.error->message;
    EXPECT_EQ(done.snapshot_path, folder + "/scan-" + std::to_string(*done.recorded) + ".fls");
  }
  // All in one week: the newest 10 stay; files the catalogue did not write are left alone.
  for (int id = 1; id <= 12; ++id) {
    // access() returns 0 for a file that exists, so ids 3 to 12 must be there and 1 and 2 gone.
    // This counts on a new catalogue numbering its scans from 1.
    EXPECT_EQ(::access((folder + "/scan-" + std::to_string(id) + ".fls").c_str(), F_OK) == 0, id > 2) << id;
  }
  EXPECT_EQ(read_all(folder + "/notes.txt"), "mine");
  EXPECT_EQ(read_all(folder + "/scan-1.fls.bak"), "mine too");
  auto catalog = open_catalog(location, OpenMode::ReadOnly);
  ASSERT_TRUE(catalog);
  auto scans = (*catalog)->scans({});
  ASSERT_EQ(scans->size(), 12u);  // the scans stay recorded; only their files go
  // The list runs newest first, so back() is scan 1. Its snapshot field is emptied along with the
  // file, and no row points at a deleted snapshot.
  EXPECT_EQ(scans->back().snapshot, "");
  EXPECT_EQ(kept_snapshot_path(location, scans->front()), folder + "/scan-12.fls");
  // A stopped scan is recorded and marked, without a snapshot of its partial tree.
  fl_core::Provenance stopped = facts(2'000'000);
  stopped.canceled = true;
  const RecordOutcome partial = record_history(location, tree, stopped, {});
  ASSERT_TRUE(partial.recorded);
  EXPECT_EQ(partial.snapshot_path, "");
  // The reader opened before the stopped scan was recorded sees it on a new query. Its start of
  // 2,000,000 is later than the last full scan's 1,011,000, so it comes first.
  auto again = (*catalog)->scans({});
  EXPECT_TRUE(again->front().canceled);
}

}  // namespace
}  // namespace fl_catalog
