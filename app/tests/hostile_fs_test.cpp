// Hostile folders end to end: names holding every byte but '/', 255-byte names, a FIFO, a
// socket, thousands of entries in one folder, a folder swapped for a link or a growing file during
// the walk, and a very deep tree. The scanner keeps names as bytes and never follows a link; the
// queries, the snapshot round trip and the comparison all work on what it found.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/backend.hpp"
#include "fl_core/diff.hpp"
#include "fl_core/report.hpp"
#include "fl_core/scanner.hpp"
#include "fl_core/snapshot.hpp"
#include "fl_ipc/error.hpp"
#include "platform/system_runner.hpp"
#include "support/fixture_tree.hpp"

namespace {

using fl_core::NodeId;
using fl_core::NodeKind;
using fl_core::Tree;
using nlohmann::json;

constexpr int MANY = 20'000;

std::string all_bytes_name() {
  std::string name;
  for (int b = 1; b < 256; ++b) {
    if (b != '/') name.push_back(static_cast<char>(b));
  }
  return name;  // 254 bytes
}

void make_socket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof(addr.sun_path));
  path.copy(addr.sun_path, path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0) << path;
  ::close(fd);  // the socket file stays
}

// The hostile folder: every byte 1..255 but '/' as a one-byte name and all of them in one name,
// a 255-byte name, a FIFO, a socket, and MANY files in one folder.
void make_hostile(const ferrolune_test::TempDir& d) {
  ferrolune_test::make_dir(d / "bytes");
  for (int b = 1; b < 256; ++b) {
    if (b == '/' || b == '.') continue;  // "." and ".." are not free names; "." gets a suffix below
    ferrolune_test::write_file(d / ("bytes/" + std::string(1, static_cast<char>(b))), std::string(b, 'x'));
  }
  ferrolune_test::write_file(d / "bytes/.x", "dot");
  ferrolune_test::write_file(d / ("bytes/" + all_bytes_name()), "all");
  ferrolune_test::write_file(d / std::string(255, 'L'), "long");
  ferrolune_test::make_fifo(d / "fifo");
  make_socket(d / "sock");
  ferrolune_test::make_dir(d / "many");
  for (int i = 0; i < MANY; ++i) ferrolune_test::write_file(d / ("many/" + std::to_string(i)), "");
}

NodeId child_named(const Tree& tree, NodeId parent, std::string_view name) {
  for (NodeId id : tree.children(parent)) {
    if (tree.name(id) == name) return id;
  }
  return fl_core::NO_NODE;
}

bool same_tree(const Tree& a, const Tree& b) {
  if (a.node_count() != b.node_count()) return false;
  for (NodeId id = 0; id < a.node_count(); ++id) {
    const auto ca = a.children(id), cb = b.children(id);
    if (a.name(id) != b.name(id) || a.kind(id) != b.kind(id) || a.logical_size(id) != b.logical_size(id) ||
        a.subtree_bytes(id) != b.subtree_bytes(id) || a.mtime_unix_secs(id) != b.mtime_unix_secs(id) ||
        !std::equal(ca.begin(), ca.end(), cb.begin(), cb.end())) {
      return false;
    }
  }
  return true;
}

// Workers reading ahead change nothing a walk produces, down to the snapshot's bytes.
TEST(HostileFs, OneThreadAndFourGiveTheSameSnapshot) {
  const auto d = ferrolune_test::TempDir::in_memory();
  make_hostile(d);
  std::string files[2];
  std::uint64_t errors[2] = {};
  for (const unsigned threads : {1u, 4u}) {
    fl_core::Scanner scanner;
    scanner.threads = threads;
    auto scanned = scanner.scan(d.path());
    ASSERT_TRUE(scanned) << scanned.error().message;
    auto file = fl_core::encode_snapshot(scanned->tree);
    ASSERT_TRUE(file);
    files[threads == 1 ? 0 : 1] = std::move(*file);
    errors[threads == 1 ? 0 : 1] = scanned->stats.errors;
  }
  EXPECT_TRUE(files[0] == files[1]) << "the snapshots differ";
  EXPECT_EQ(errors[0], errors[1]);
}

TEST(HostileFs, ScannerKeepsNamesAndKindsAndTheSnapshotRoundTrips) {
  const auto d = ferrolune_test::TempDir::in_memory();
  make_hostile(d);
  auto scanned = fl_core::Scanner{}.scan(d.path());
  ASSERT_TRUE(scanned) << scanned.error().message;
  const Tree& tree = scanned->tree;
  EXPECT_EQ(fl_core::check_structure(tree), std::nullopt);
  EXPECT_EQ(scanned->stats.errors, 0u);

  const NodeId bytes = child_named(tree, 0, "bytes");
  ASSERT_NE(bytes, fl_core::NO_NODE);
  EXPECT_EQ(tree.children(bytes).size(), 255u);  // 253 one-byte names, ".x", the all-bytes name
  for (int b = 1; b < 256; ++b) {
    if (b == '/' || b == '.') continue;
    const NodeId id = child_named(tree, bytes, std::string(1, static_cast<char>(b)));
    ASSERT_NE(id, fl_core::NO_NODE) << "byte " << b;
    EXPECT_EQ(tree.kind(id), NodeKind::File);
  }
  EXPECT_NE(child_named(tree, bytes, all_bytes_name()), fl_core::NO_NODE);
  EXPECT_NE(child_named(tree, 0, std::string(255, 'L')), fl_core::NO_NODE);
  for (const char* special : {"fifo", "sock"}) {
    const NodeId id = child_named(tree, 0, special);
    ASSERT_NE(id, fl_core::NO_NODE) << special;
    EXPECT_EQ(tree.kind(id), NodeKind::Other) << special;
  }
  EXPECT_EQ(tree.children(child_named(tree, 0, "many")).size(), static_cast<std::size_t>(MANY));

  auto file = fl_core::encode_snapshot(tree);
  ASSERT_TRUE(file);
  auto loaded = fl_core::decode_snapshot(*file);
  ASSERT_TRUE(loaded) << fl_core::snapshot_error_message(loaded.error());
  EXPECT_TRUE(same_tree(tree, *loaded));

  // Compared with itself nothing changed; with the folder of odd names gone, all of it is removed.
  const fl_core::DiffReport same = fl_core::diff(tree, *loaded);
  EXPECT_EQ(same.files_removed + same.dirs_removed + same.files_added + same.dirs_added, 0u);
  ferrolune_test::remove_tree(d / "bytes");
  auto after = fl_core::Scanner{}.scan(d.path());
  ASSERT_TRUE(after);
  const fl_core::DiffReport gone = fl_core::diff(tree, after->tree);
  EXPECT_EQ(gone.files_removed, 255u);
  EXPECT_EQ(gone.dirs_removed, 1u);
  EXPECT_EQ(gone.reclaimed_bytes, tree.subtree_bytes(bytes));
  const std::string html = fl_core::render_html(fl_core::report_input(gone));
  EXPECT_NE(html.find("</html>"), std::string::npos);
}

TEST(HostileFs, EveryQueryAnswersOnTheScannedTree) {
  const auto d = ferrolune_test::TempDir::in_memory();
  make_hostile(d);
  // The review fixture and reports land inside the folder; TMPDIR is put back however the test ends.
  setenv("TMPDIR", d.path().c_str(), 1);
  struct RestoreTmpdir {
    ~RestoreTmpdir() { unsetenv("TMPDIR"); }
  } restore;
  struct Sink final : ferrolune_app::EventSink {
    bool emit(std::string_view name, std::string payload) override {
      if (name == "scan://done") done.push_back(std::move(payload));
      return true;
    }
    std::vector<std::string> done;
  } sink;
  struct NoPrograms final : ferrolune_app::platform::SystemRunner {
    tl::expected<int, std::string> run(const std::string&, const std::vector<std::string>&) override { return 0; }
  } runner;
  {
    ferrolune_app::Backend backend(sink, ferrolune_app::BackendOptions{false, &runner, nullptr});
    auto ok = [&](std::string_view command, const json& args) {
      const auto r = backend.dispatch(command, args.dump());
      EXPECT_EQ(r.kind, ferrolune_app::ReplyKind::Result) << command << " " << args.dump() << " -> " << r.body;
      EXPECT_LE(r.body.size(), fl_ipc::RESPONSE_CAP_BYTES) << command;
      return r.kind == ferrolune_app::ReplyKind::Result ? json::parse(r.body) : json();
    };
    ok("start_scan", {{"root", d.path()}});
    ASSERT_TRUE(backend.wait_until_idle(std::chrono::seconds(30))) << "the scan did not finish";
    const json summary = ok("get_tree_summary", json::object());
    ASSERT_EQ(summary["tree_source"], "scan");
    EXPECT_EQ(summary["file_total"], 255 + 1 + MANY);  // the FIFO and the socket are not files

    // Every folder is browsed whole, a page at a time; every node's details come back.
    const json top = ok("get_children", {{"nodeId", 0}, {"offset", 0}, {"limit", 100}});
    std::set<std::uint32_t> seen;
    for (const json& folder : top["children"]) {
      const std::uint32_t id = folder["id"];
      ok("get_node_details", {{"nodeId", id}});
      std::uint32_t offset = 0;
      for (;;) {
        const json page = ok("get_children", {{"nodeId", id}, {"offset", offset}, {"limit", 500}});
        if (page["children"].empty()) break;
        for (const json& item : page["children"]) seen.insert(item["id"].get<std::uint32_t>());
        offset += static_cast<std::uint32_t>(page["children"].size());
      }
    }
    EXPECT_EQ(seen.size(), 255u + MANY);
    ok("get_treemap_slice", {{"nodeId", 0}, {"viewport", {{"width", 1600}, {"height", 1200}}}, {"maxRects", 10000}});
    ok("get_largest_items", {{"nodeId", 0}, {"limit", 100}});
    ok("get_category_totals", {{"nodeId", 0}});
    ok("get_cleanup_report", json::object());

    // Snapshot round trip through a file, then the comparison report of the two slots.
    const std::string saved = d / "hostile.flsnap";
    ok("save_current_snapshot", {{"path", saved}});
    ok("load_snapshot_into_slot", {{"path", saved}, {"slot", "before"}});
    ok("snapshot_current_into_slot", {{"slot", "after"}});
    const json report = ok("generate_diff_report", {{"metadata",
                                                     {{"client_name", "c"},
                                                      {"technician_name", "t"},
                                                      {"company_name", "co"},
                                                      {"scan_date", "d"},
                                                      {"before_label", "b"},
                                                      {"after_label", "a"},
                                                      {"technician_notes", "n"}}}});
    EXPECT_FALSE(report.is_null());
  }
}

TEST(HostileFs, FolderSwappedForALinkDuringTheWalkIsNotFollowed) {
  const ferrolune_test::TempDir outside;
  ferrolune_test::write_file(outside / "secret", "must not be counted");
  const ferrolune_test::TempDir d;
  ferrolune_test::make_dir(d / "victim");
  ferrolune_test::write_file(d / "growing", "x");
  fl_core::Scanner scanner;
  scanner.progress_every = 1;
  bool swapped = false;
  // The entries of the root have been listed: swap the folder for a link and grow the file.
  scanner.on_progress = [&](const fl_core::ProgressEvent&) {
    if (swapped) return;
    swapped = true;
    ferrolune_test::remove_tree(d / "victim");
    ferrolune_test::make_symlink(outside.path(), d / "victim");
    ferrolune_test::write_file(d / "growing", std::string(1 << 20, 'y'));
  };
  auto r = scanner.scan(d.path());
  ASSERT_TRUE(r);
  EXPECT_EQ(fl_core::check_structure(r->tree), std::nullopt);
  for (NodeId id = 0; id < r->tree.node_count(); ++id) EXPECT_NE(r->tree.name(id), "secret");
  const NodeId victim = child_named(r->tree, 0, "victim");
  ASSERT_NE(victim, fl_core::NO_NODE);
  EXPECT_TRUE(r->tree.children(victim).empty());
  // The file counts with one of its two sizes, and the totals agree with it.
  EXPECT_EQ(r->tree.subtree_bytes(0), r->tree.logical_size(child_named(r->tree, 0, "growing")));
}

// A chain of `depth` folders with one 4096-byte file at the bottom.
Tree deep_chain(int depth) {
  Tree tree = Tree::with_root("/deep", NodeKind::Dir);
  NodeId at = 0;
  for (int i = 0; i < depth; ++i) at = tree.push_child(at, "d", NodeKind::Dir, 0, std::nullopt);
  tree.push_child(at, "bottom.bin", NodeKind::File, 4096, std::nullopt);
  tree.recompute_subtree_bytes();
  return tree;
}

TEST(HostileFs, DeepTreeRoundTripsComparesAndRenders) {
  const Tree tree = deep_chain(100'000);
  auto file = fl_core::encode_snapshot(tree);
  ASSERT_TRUE(file);
  auto loaded = fl_core::decode_snapshot(*file);
  ASSERT_TRUE(loaded) << fl_core::snapshot_error_message(loaded.error());
  EXPECT_TRUE(same_tree(tree, *loaded));

  // Emptying the bottom file shrinks every folder above it by the same amount; only the outermost
  // of them is listed, not the thousands inside it again.
  const Tree before = deep_chain(3'000);
  Tree emptied = before;
  emptied.set_logical_size(static_cast<NodeId>(before.node_count() - 1), 0);
  emptied.recompute_subtree_bytes();
  const fl_core::DiffReport report = fl_core::diff(before, emptied);
  EXPECT_EQ(report.reclaimed_bytes, 4096u);
  ASSERT_EQ(report.top_shrunk.size(), 1u);
  EXPECT_EQ(report.top_shrunk[0].path, "/deep/d");
  EXPECT_NE(fl_core::render_html(fl_core::report_input(report)).find("</html>"), std::string::npos);
}

}  // namespace
