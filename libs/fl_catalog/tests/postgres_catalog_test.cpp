// The PostgreSQL catalogue against a real server started by each test (postgres_server.hpp): the
// same records and answers as the SQLite one, many hosts recording at once, a recorder killed in
// the middle of its COPY, a migration from the first schema version, the server going away during
// a record, a read-only role, and a password written in the connection string that never shows.
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "fl_catalog/catalog.hpp"
#include "fl_catalog/growth.hpp"
#include "fl_catalog/history.hpp"
#include "postgres_server.hpp"
#include "schema.hpp"
#include "support/fixture_tree.hpp"

namespace fl_catalog {
namespace {

using fl_core::NodeKind;
using fl_core::Tree;

// /data with `folders` folders in two levels, each holding one file; the first grows by `extra`.
Tree wide_tree(int folders, std::uint64_t extra = 0) {
  // Push order fixes the ids: the root is node 0, and each group is pushed before the folders that
  // hang under it. recompute_subtree_bytes comes after the last push, so the totals cover the
  // whole tree.
  Tree tree = Tree::with_root("/data", NodeKind::Dir);
  fl_core::NodeId group = 0;
  for (int i = 0; i < folders; ++i) {
    // A new group starts at every hundredth folder: 250 folders give group-0, group-1 and group-2,
    // and 2000 give twenty groups.
    if (i % 100 == 0) group = tree.push_child(0, "group-" + std::to_string(i / 100), NodeKind::Dir, 0, 10);
    // Tab, newline and backslash all have a special meaning in COPY's text format, so a name with
    // all three shows whether names reach the table and come back unchanged.
    const auto dir = tree.push_child(group, "folder-\t\n\\" + std::to_string(i), NodeKind::Dir, 0, 20);
    // Only folder 0 sees `extra`: with 7000 its file has 8000 bytes, while every other file keeps
    // 1000. Two trees that differ in `extra` alone therefore have one folder to blame for the
    // growth.
    tree.push_child(dir, "f", NodeKind::File, 1000 + (i == 0 ? extra : 0), 30 + i);
  }
  tree.recompute_subtree_bytes();
  return tree;
}

// Neither canceled nor limited, so growth() may choose these scans, since partial ones are passed
// over. The start time orders the scans of one host, and the last number of the volume space comes
// back as volume_free.
fl_core::Provenance facts(std::int64_t started_ms, const std::string& host = "desk") {
  fl_core::Provenance p;
  p.host = host;
  p.root_path = "/data";
  p.started_unix_ms = started_ms;
  p.canceled = false;
  p.limited = false;
  p.space_at_end = fl_core::VolumeSpace{1000, 400, 600, 500};
  return p;
}

// GoogleTest builds a new fixture object for each test, so each test has its own server and an
// empty database, and the row counts below can be exact.
class PostgresCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // FAIL in SetUp makes GoogleTest skip the test body, so no test runs against a server that did
    // not start.
    if (auto problem = server.start()) FAIL() << *problem;
  }
  // Gives null after noting the failure. ADD_FAILURE does not end the test, so callers assert on
  // the pointer before they use it.
  std::unique_ptr<Catalog> open(OpenMode mode = OpenMode::ReadWrite, const std::string& user = "postgres") {
    auto opened = open_catalog(server.url("fleet", user), mode);
    if (!opened) ADD_FAILURE() << opened.error().message;
    return opened ? std::move(*opened) : nullptr;
  }
  // Asks over a connection of its own, so it sees only what other sessions have committed. A
  // failed query, or one without exactly one row, gives -1, which keeps a missing table apart from
  // an empty one that counts 0.
  std::int64_t number(const std::string& sql) {
    PGconn* conn = PQconnectdb(server.url("fleet").c_str());
    PGresult* r = PQexec(conn, sql.c_str());
    const std::int64_t value =
        PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 ? std::atoll(PQgetvalue(r, 0, 0)) : -1;
    PQclear(r);
    PQfinish(conn);
    return value;
  }
  // Waits until a COPY into the folders table is running on the server.
  bool wait_for_folder_copy() {
    // Up to 4000 tries with 2 ms between them, so at least 8 seconds before giving up. The asking
    // query starts with SELECT and cannot match its own LIKE pattern.
    for (int i = 0; i < 4000; ++i) {
      if (number("SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'COPY folders%' AND state = 'active'") > 0) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  fl_catalog_test::PostgresServer server;
};

TEST_F(PostgresCatalogTest, RecordsAndAnswersAsTheFileCatalogueDoesInItsOwnSchema) {
  auto catalog = open();
  ASSERT_TRUE(catalog);
  const Tree first = wide_tree(250);
  const Tree second = wide_tree(250, 7000);
  auto a = catalog->record(scan_rows(first, facts(1000)));
  ASSERT_TRUE(a) << a.error().message;
  const std::int64_t paths = number("SELECT count(*) FROM ferrolune.paths");
  EXPECT_EQ(paths, 1 + 3 + 250);  // the root, three groups, the folders
  auto b = catalog->record(scan_rows(second, facts(2000)));
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ(number("SELECT count(*) FROM ferrolune.paths"), paths);  // interned once
  // The catalogue's tables all belong to the ferrolune schema; public must stay empty, because a
  // shared database may hold other tables there.
  EXPECT_EQ(number("SELECT count(*) FROM information_schema.tables WHERE table_schema = 'public'"), 0);

  auto scans = catalog->scans({.host = "desk", .root = "/data"});
  ASSERT_TRUE(scans) << scans.error().message;
  ASSERT_EQ(scans->size(), 2u);
  // Scans come newest first, so index 0 is the second record. Its 254 folders are the root, 3
  // groups and 250 leaves; files are not counted.
  EXPECT_EQ((*scans)[0].id, *b);
  EXPECT_EQ((*scans)[0].bytes, second.subtree_bytes(0));
  EXPECT_EQ((*scans)[0].folders, 254u);
  EXPECT_EQ((*scans)[0].volume_free, 500u);
  auto answer = growth(*catalog, {.host = "desk", .root = "/data"}, std::nullopt, 5);
  ASSERT_TRUE(answer) << answer.error().message;
  // The root and group-0 grew by the same 7000 bytes, but the report names only the deepest folder
  // that carries the whole change.
  ASSERT_EQ(answer->report.grew.size(), 1u);
  EXPECT_EQ(answer->report.grew[0].path_text, "/data/group-0/folder-\t\n\\0");  // names survive COPY as bytes
  EXPECT_EQ(answer->report.grew[0].change, 7000);
  auto points = timeline(*catalog, {.host = "desk"}, "/data/group-0/folder-\t\n\\0");
  ASSERT_TRUE(points) << points.error().message;
  ASSERT_EQ(points->size(), 2u);
  // The timeline runs oldest first, the other way round from scans(): index 1 is the later scan,
  // with 1000 + 7000 bytes.
  EXPECT_EQ((*points)[1].bytes, 8000u);
  // The scan rebuilt from its rows: every folder, with its recorded size, parents before children.
  auto rebuilt = recorded_tree(*catalog, *b);
  ASSERT_TRUE(rebuilt) << rebuilt.error().message;
  // The recorded tree had 504 nodes, 250 of them files. Only the 254 folders come back as nodes,
  // yet the root's total must still include the bytes of the files.
  EXPECT_EQ(rebuilt->node_count(), 254u);
  EXPECT_EQ(check_structure(*rebuilt), std::nullopt);
  EXPECT_EQ(rebuilt->subtree_bytes(0), second.subtree_bytes(0));
  EXPECT_EQ(rebuilt->name(0), "/data");
}

TEST_F(PostgresCatalogTest, EightHostsRecordAtOnce) {
  constexpr int HOSTS = 8;
  std::array<pid_t, HOSTS> children{};
  for (int k = 0; k < HOSTS; ++k) {
    children[k] = ::fork();
    // A child has to leave through _exit. Returning from here would run the fixture's teardown in
    // the child too, and its copy of the server object would stop the server the parent and the
    // other children still use.
    if (children[k] == 0) {
      // Each child opens (and the first ones migrate) a new catalogue at the same moment.
      const Tree tree = wide_tree(2000, static_cast<std::uint64_t>(k) * 100);
      auto catalog = open_catalog(server.url("fleet"), OpenMode::ReadWrite);
      if (!catalog) {
        std::fprintf(stderr, "host %d: %s\n", k, catalog.error().message.c_str());
        ::_exit(1);
      }
      // Host name and start time differ per child while the paths are the same, so the eight
      // writers compete to intern the same names.
      auto id = (*catalog)->record(scan_rows(tree, facts(1000 + k, "host-" + std::to_string(k))));
      if (!id) std::fprintf(stderr, "host %d: %s\n", k, id.error().message.c_str());
      ::_exit(id ? 0 : 1);
    }
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(number("SELECT count(DISTINCT host) FROM ferrolune.scans"), HOSTS);
  // Folder rows belong to a scan, so they multiply: 8 × 2021 = 16168. Path rows are shared and
  // stay at 2021.
  EXPECT_EQ(number("SELECT count(*) FROM ferrolune.folders"), HOSTS * (1 + 20 + 2000));
  EXPECT_EQ(number("SELECT count(*) FROM ferrolune.paths"), 1 + 20 + 2000);  // every host shares the paths
  EXPECT_EQ(number("SELECT value FROM ferrolune.meta WHERE name = 'schema_version'"), schema::CURRENT_VERSION);
  auto catalog = open(OpenMode::ReadOnly);
  ASSERT_TRUE(catalog);
  auto hosts = host_lines(*catalog, 0);
  ASSERT_TRUE(hosts);
  EXPECT_EQ(hosts->size(), static_cast<std::size_t>(HOSTS));
}

TEST_F(PostgresCatalogTest, ARecorderKilledInItsCopyLeavesNoPartialScan) {
  ASSERT_TRUE(open());  // the schema exists before the race
  const pid_t child = ::fork();
  if (child == 0) {
    // 300,000 folders keep the COPY running long enough for the parent's polling to catch it.
    const Tree tree = wide_tree(300'000);
    auto catalog = open_catalog(server.url("fleet"), OpenMode::ReadWrite);
    if (catalog) (void)(*catalog)->record(scan_rows(tree, facts(1000)));
    ::_exit(0);
  }
  // The result is only kept here and asserted after the kill and waitpid, so that a missed COPY
  // does not leave the child running behind a finished test.
  const bool copying = wait_for_folder_copy();
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(copying) << "the recorder never reached its COPY";
  // Proves that the signal ended the child. Had it finished recording first, it would have exited
  // normally and the empty tables below would mean nothing.
  EXPECT_TRUE(WIFSIGNALED(status));
  // The server ends the dead connection's transaction: nothing of the scan is visible.
  for (int i = 0; i < 500 && number("SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'COPY folders%'") > 0;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(number("SELECT count(*) FROM ferrolune.scans"), 0);
  EXPECT_EQ(number("SELECT count(*) FROM ferrolune.folders"), 0);
  auto catalog = open();
  ASSERT_TRUE(catalog);
  EXPECT_TRUE(catalog->record(scan_rows(wide_tree(100), facts(2000))));
  // Exactly one scan: the new record went through, and the killed one has not turned up late.
  EXPECT_EQ(number("SELECT count(*) FROM ferrolune.scans"), 1);
}

TEST_F(PostgresCatalogTest, MigratesFromTheFirstVersionKeepingItsScans) {
  // Builds a version 1 database by hand from the real first migration. The search_path puts the
  // unqualified table names into the ferrolune schema, and the inserted rows refer to each other
  // by id 1, the first number in fresh tables.
  std::string v1 = "CREATE SCHEMA ferrolune; SET search_path TO ferrolune;";
  for (const std::string_view statement : schema::migration(1))
    v1 += schema::in_dialect(statement, schema::POSTGRES) + ";";
  v1 +=
      "INSERT INTO paths (parent, top, name) VALUES (0, 0, '/old'::bytea);"
      "INSERT INTO scans (host, root_path, device, file_system, started_ms, bytes, files, folders, errors, canceled, "
      "limited, provenance) VALUES ('desk', 1, '', '', 5, 42, 1, 1, 0, 0, 0, '{}');"
      "INSERT INTO folders VALUES (1, 1, 42, 1, NULL);";
  ASSERT_EQ(server.exec("fleet", v1), std::nullopt);
  // Opening for writing is what migrates; nothing else is called before the version is checked.
  auto catalog = open();
  ASSERT_TRUE(catalog);
  EXPECT_EQ(catalog->status().schema_version, 2);
  EXPECT_EQ(number("SELECT value FROM ferrolune.meta WHERE name = 'schema_version'"), 2);
  // number() gives -1 for a missing table, so 0 says that large_files now exists and is empty.
  EXPECT_EQ(number("SELECT count(*) FROM ferrolune.large_files"), 0);
  auto scans = catalog->scans({.root = "/old"});
  ASSERT_TRUE(scans);
  ASSERT_EQ(scans->size(), 1u);
  EXPECT_EQ((*scans)[0].bytes, 42u);
  EXPECT_TRUE(catalog->record(scan_rows(wide_tree(10), facts(9))));
}

TEST_F(PostgresCatalogTest, TheServerGoingAwayDuringARecordIsAClearErrorAndLeavesNothing) {
  auto catalog = open();
  ASSERT_TRUE(catalog);
  const Tree tree = wide_tree(300'000);
  tl::expected<ScanId, CatalogError> outcome = 0;
  // The thread writes `outcome` by reference, so it may be read only after join.
  std::thread recorder([&] { outcome = catalog->record(scan_rows(tree, facts(1000))); });
  const bool copying = wait_for_folder_copy();
  // An immediate stop gives the server no chance to finish the COPY. The half-written transaction
  // is discarded by crash recovery at the next start.
  server.stop_now();
  // Joined before any assertion: an ASSERT that returned with the thread still joinable would end
  // the whole test program.
  recorder.join();
  ASSERT_TRUE(copying);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, CatalogErrorKind::Unreachable) << outcome.error().message;
  EXPECT_NE(outcome.error().message.find("cannot be reached: "), std::string::npos) << outcome.error().message;
  // While it is down, opening says so.
  auto down = open_catalog(server.url("fleet"), OpenMode::ReadOnly);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().kind, CatalogErrorKind::Unreachable);
  // Same data folder, port and socket, so the URL used before works again.
  ASSERT_EQ(server.restart(), std::nullopt);
  EXPECT_EQ(number("SELECT count(*) FROM ferrolune.scans"), 0);
  auto again = open();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->record(scan_rows(wide_tree(10), facts(2000))));
}

TEST_F(PostgresCatalogTest, AReadOnlyRoleCanUseEveryQuery) {
  {
    auto catalog = open();
    ASSERT_TRUE(catalog);
    ASSERT_TRUE(catalog->record(scan_rows(wide_tree(50), facts(1000))));
    ASSERT_TRUE(catalog->record(scan_rows(wide_tree(50, 500), facts(2000))));
  }
  // GRANT ON ALL TABLES covers only tables that exist at that moment, so it has to follow the open
  // above that creates them.
  ASSERT_EQ(server.exec("fleet",
                        "CREATE ROLE reader LOGIN; GRANT USAGE ON SCHEMA ferrolune TO reader; "
                        "GRANT SELECT ON ALL TABLES IN SCHEMA ferrolune TO reader"),
            std::nullopt);
  auto reader = open(OpenMode::ReadOnly, "reader");
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->scans({})->size(), 2u);
  auto answer = growth(*reader, {.host = "desk", .root = "/data"}, std::nullopt, 5);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->report.grew.size(), 1u);
  EXPECT_TRUE(timeline(*reader, {.host = "desk"}, "/data/group-0"));
  EXPECT_TRUE(host_lines(*reader, 0));
  EXPECT_TRUE(fleet_growth(*reader, 0, 5));
  // Writing as that role is refused by the server, cleanly.
  auto writer = open(OpenMode::ReadWrite, "reader");
  // Opening for writing succeeds on a schema that is already current; the refusal comes only with
  // the first write, in record().
  ASSERT_TRUE(writer);
  auto refused = writer->record(scan_rows(wide_tree(5), facts(3000)));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("permission denied"), std::string::npos) << refused.error().message;
  EXPECT_EQ(number("SELECT count(*) FROM ferrolune.scans"), 2);
}

// Everything a user sees of these commands, stdout and stderr together.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  char buffer[4096];
  while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  // The exit status is dropped on purpose of the callers, which judge a command by its text alone;
  // a pipe that cannot be opened gives an empty string.
  if (pipe != nullptr) ::pclose(pipe);
  return out;
}

TEST_F(PostgresCatalogTest, APasswordInTheUrlNeverShows) {
  const std::string secret = "Sup3r-Secret-pw";
  // CREATE on the database lets this role make the ferrolune schema itself, as no earlier open has
  // done so.
  ASSERT_EQ(server.exec("fleet", "CREATE ROLE recorder LOGIN PASSWORD '" + secret +
                                     "'; GRANT CREATE ON DATABASE fleet TO recorder"),
            std::nullopt);
  ferrolune_test::TempDir dir;
  ferrolune_test::make_dir(dir / "r");
  ferrolune_test::write_file(dir / "r/a", "aaaa");
  // TCP is needed here, since the server checks passwords only there and lets anyone in over its
  // socket.
  const std::string url = server.tcp_url("fleet", "recorder", secret);
  const std::string wrong = server.tcp_url("fleet", "recorder", secret + "-wrong");
  const std::string bin = FERROLUNE_BINARY;
  // Home and data folders both lie inside the temporary folder, so the grep at the end also
  // searches what the program writes there.
  const std::string env = "HOME=" + dir.path() + " XDG_DATA_HOME=" + dir.path() + "/data ";
  std::string seen;
  seen += run(env + bin + " scan " + dir.path() + "/r --record --catalog '" + url + "'");
  seen += run(env + bin + " scan " + dir.path() + "/r --record --json --catalog '" + url + "'");
  seen += run(env + "FERROLUNE_CATALOG='" + url + "' " + bin + " history " + dir.path() + "/r");
  seen += run(env + bin + " history --hosts --catalog '" + url + "'");
  seen += run(env + bin + " history --fleet --json --catalog '" + url + "'");
  seen += run(env + bin + " history --catalog '" + url + "' --timeline " + dir.path() + "/r");
  seen += run(env + bin + " diff @1 @latest --catalog '" + url + "'");
  // The wrong password begins with the right one, so the single search for `secret` would find
  // either of them in the output.
  seen += run(env + bin + " scan " + dir.path() + "/r --record --catalog '" + wrong + "'");
  seen += run(env + bin + " history --catalog '" + wrong + "'");
  // Scan #2 is the --json run's or the plain run's successor count: the text must name user,
  // database, host and port, and no password.
  EXPECT_NE(seen.find("recorded as scan #2 in postgresql (user=recorder dbname=fleet host=127.0.0.1 port="),
            std::string::npos)
      << seen;
  EXPECT_NE(seen.find("password authentication failed"), std::string::npos) << seen;
  // The database keeps no snapshot files: diff compares the trees rebuilt from its rows.
  EXPECT_NE(seen.find("reclaimed:"), std::string::npos) << seen;
  EXPECT_EQ(seen.find(secret), std::string::npos) << seen;
  // Nor is it stored: not in the scans' provenance, not in any file the runs wrote.
  EXPECT_EQ(number("SELECT count(*) FROM ferrolune.scans WHERE provenance LIKE '%" + secret + "%'"), 0);
  EXPECT_EQ(number("SELECT count(*) FROM ferrolune.scans"), 2);
  // grep -l prints the names of matching files, so empty output means that none contains the
  // password.
  EXPECT_EQ(run("grep -rl -- '" + secret + "' " + dir.path() + " || true"), "");
}

}  // namespace
}  // namespace fl_catalog
