// The backend through its dispatcher: JSON in, JSON out, as every front door calls it.
#include "core/backend.hpp"
#include "core/commands.hpp"
#include "platform/memory.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "core/commands.hpp"
#include "platform/system_runner.hpp"
#include "support/fixture_tree.hpp"
#include "support/mounts.hpp"
#include "tests/doubles.hpp"

namespace {

using ferrolune_app::Backend;
using ferrolune_app::BackendOptions;
using ferrolune_app::Reply;
using ferrolune_app::ReplyKind;
using ferrolune_test::CapturingSink;
using ferrolune_test::RecordingRunner;
using nlohmann::json;

struct Harness {
  // The first option is false here, so that no synthetic start-up events mix with those a test
  // counts; SyntheticProgressStopsWhenAScanStarts passes true instead.
  explicit Harness(fl_ipc::Platform platform = fl_ipc::native_platform())
      : backend{sink, BackendOptions{false, &runner, nullptr, platform}} {}

  CapturingSink sink;
  RecordingRunner runner;
  Backend backend;

  Reply call(std::string_view command, std::string_view args = "{}") { return backend.dispatch(command, args); }
  json ok(std::string_view command, std::string_view args = "{}") {
    const Reply r = call(command, args);
    EXPECT_EQ(r.kind, ReplyKind::Result) << command << " " << args << " -> " << r.body;
    return r.kind == ReplyKind::Result ? json::parse(r.body) : json();
  }
  json error(std::string_view command, std::string_view args = "{}") {
    const Reply r = call(command, args);
    EXPECT_EQ(r.kind, ReplyKind::Error) << command << " " << args << " -> " << r.body;
    return r.kind == ReplyKind::Error ? json::parse(r.body) : json();
  }
  json scan_and_wait(const std::string& root, json options = json::object()) {
    const std::size_t before = sink.wait_for("scan://done", 0).size();
    options["root"] = root;
    ok("start_scan", options.dump());
    auto done = sink.wait_for("scan://done", before + 1);
    EXPECT_GT(done.size(), before);
    return done.size() > before ? done.back() : json();
  }
};

TEST(Backend, EveryCommandAnswersWithoutArguments) {
  ferrolune_test::TempDir tmp;
  // Points the process at a throwaway folder while every command is run once, for any of them that
  // looks up TMPDIR. It is unset again after the loop so later tests don't inherit a folder that
  // is gone.
  setenv("TMPDIR", tmp.path().c_str(), 1);
  Harness h;
  for (std::string_view name : Backend::command_names()) {
    SCOPED_TRACE(std::string(name));
    const Reply r = h.call(name, "{}");
    EXPECT_NE(r.kind, ReplyKind::UnknownCommand);
    // With an empty argument object a command either runs, giving a JSON body for Result and Error
    // alike, or is turned down in plain text for its first required key. A command added to the
    // dispatcher is covered here without a change to the test.
    if (r.kind == ReplyKind::Result || r.kind == ReplyKind::Error) {
      EXPECT_TRUE(json::accept(r.body)) << r.body;
    } else {
      EXPECT_NE(r.body.find("missing field"), std::string::npos) << r.body;
    }
  }
  unsetenv("TMPDIR");
  EXPECT_EQ(h.call("no_such_command").kind, ReplyKind::UnknownCommand);
}

// Bad arguments must be Rejected before the command runs. Several cases sit just past a limit:
// 4294967296 is one more than a u32 holds, and 256 one more than a u8. Duplicate and missing keys
// are checked at the top level and again inside nested objects.
TEST(Backend, ArgumentsDecodeStrictly) {
  struct Case {
    const char* name;
    const char* command;
    const char* args;
    const char* expect;  // in the rejection text
  };
  const Case cases[] = {
      {"missing key", "get_children", R"({"nodeId":0,"offset":0})", "missing field `limit`"},
      {"wrong type", "get_node_details", R"({"nodeId":"0"})", "`nodeId`"},
      {"negative", "get_node_details", R"({"nodeId":-1})", "invalid value"},
      {"fractional", "get_node_details", R"({"nodeId":1.5})", "invalid type"},
      {"too large for u32", "get_node_details", R"({"nodeId":4294967296})", "expected u32"},
      {"u8 out of range", "get_treemap_slice",
       R"({"nodeId":0,"viewport":{"width":10,"height":10},"maxRects":10,"maxDepth":256})", "`maxDepth`"},
      {"duplicate key", "get_node_details", R"({"nodeId":0,"nodeId":1})", "duplicate field `nodeId`"},
      {"nested missing", "generate_diff_report", R"({"metadata":{"client_name":"a"}})", "missing field"},
      {"nested duplicate", "get_treemap_slice",
       R"({"nodeId":0,"viewport":{"width":1,"width":2,"height":1},"maxRects":1})", "duplicate field `width`"},
      {"not an object", "basket_list", "[1]", "expected a map"},
      {"not json", "basket_list", "{", "not valid JSON"},
      {"boolean expected", "basket_set_selected", R"({"itemId":1,"selected":1})", "`selected`"},
  };
  Harness h;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply r = h.call(c.command, c.args);
    EXPECT_EQ(r.kind, ReplyKind::Rejected) << r.body;
    // Only a fragment is compared, usually the field name or the kind of complaint, so the wording
    // around it can change without breaking the table.
    EXPECT_NE(r.body.find(c.expect), std::string::npos) << r.body;
  }

  // Nesting: the argument object itself is the first of at most 64 levels; far deeper input is
  // refused as it is read, never walked recursively.
  const auto nested = [](std::size_t levels) {
    // The object counts as one level and each bracket pair adds one, hence `levels - 1`: 64 gives
    // the object and 63 nested arrays. `levels` must be at least 1, since 0 would wrap to a huge
    // length.
    return "{\"x\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  // Exactly 64 levels is still accepted. The result also shows that a key the command doesn't
  // know, here `x`, is ignored.
  EXPECT_EQ(h.call("basket_list", nested(64)).kind, ReplyKind::Result);
  // 65 is the first depth refused; 100,000 is deep enough to trouble a recursive parser. Both must
  // give the very same message.
  for (const std::size_t levels : {65u, 100'000u}) {
    SCOPED_TRACE(levels);
    const Reply r = h.call("basket_list", nested(levels));
    EXPECT_EQ(r.kind, ReplyKind::Rejected);
    EXPECT_EQ(r.body, "invalid args for command `basket_list`: the arguments are nested deeper than 64 levels");
  }
}

TEST(Backend, ChildrenComeInTheOrderAsked) {
  Harness h;
  const json stored = h.ok("get_children", R"({"nodeId":0,"offset":0,"limit":500})");
  // The limit cuts the rows but not `total`, which still counts all the children, so it must equal
  // the total of the unlimited query.
  const json by_size = h.ok("get_children", R"({"nodeId":0,"offset":0,"limit":2,"order":"size"})");
  ASSERT_EQ(by_size["children"].size(), 2u);
  EXPECT_EQ(by_size["total"], stored["total"]);
  std::vector<std::uint64_t> sizes;
  for (const json& c : stored["children"]) sizes.push_back(c["subtree_bytes"]);
  // Sorting through reverse iterators puts the largest first. The expected order is worked out
  // here from the stored rows, so the test doesn't depend on the sizes in the synthetic tree, only
  // on 500 rows being enough to hold all children of the root.
  std::sort(sizes.rbegin(), sizes.rend());
  EXPECT_EQ(by_size["children"][0]["subtree_bytes"], sizes[0]);
  EXPECT_EQ(by_size["children"][1]["subtree_bytes"], sizes[1]);
  // Order names are case-sensitive, so "Name" is refused. It is a string and so decodes; the
  // command itself then answers Error. A number for `order`, or a string for `reverse`, already
  // fails at decoding and is Rejected.
  EXPECT_EQ(h.error("get_children", R"({"nodeId":0,"offset":0,"limit":2,"order":"Name"})")["message"],
            R"(order must be one of "stored", "size", "name", "mtime", "files")");
  EXPECT_EQ(h.call("get_children", R"({"nodeId":0,"offset":0,"limit":2,"order":1})").kind, ReplyKind::Rejected);
  EXPECT_EQ(h.call("get_children", R"({"nodeId":0,"offset":0,"limit":2,"reverse":"yes"})").kind, ReplyKind::Rejected);

  const json by_name = h.ok("get_children", R"({"nodeId":0,"offset":0,"limit":500,"order":"name"})");
  const json reversed = h.ok("get_children", R"({"nodeId":0,"offset":0,"limit":500,"order":"name","reverse":true})");
  ASSERT_EQ(by_name["children"].size(), reversed["children"].size());
  // Reversing must turn the whole list round: the first row by name becomes the last.
  EXPECT_EQ(by_name["children"].front()["id"], reversed["children"].back()["id"]);
}

// The detailed treemap is one reply of packed rectangles, past the 1 MiB of the other replies.
TEST(Backend, TreemapDetailAnswersPackedRectanglesBeyondTheQueryCap) {
  setenv("FERROLUNE_MOCK_FILES", "1000000", 1);
  Harness h;
  unsetenv("FERROLUNE_MOCK_FILES");
  const Reply r = h.call("get_treemap_detail", R"({"nodeId":0,"width":1600,"height":1000,"minSide":1})");
  ASSERT_EQ(r.kind, ReplyKind::Result) << r.body.substr(0, 200);
  EXPECT_GT(r.body.size(), fl_ipc::RESPONSE_CAP_BYTES);
  const json detail = json::parse(r.body);
  EXPECT_EQ(detail["encoding"], "rect14le");
  EXPECT_EQ(detail["min_side"], 1);
  EXPECT_EQ(detail["data"].get<std::string>().size(), (detail["count"].get<std::size_t>() * 14 + 2) / 3 * 4);

  // minSide is optional (2 px); the slice's viewport messages, and the arguments decode strictly.
  EXPECT_EQ(h.ok("get_treemap_detail", R"({"nodeId":0,"width":300,"height":200})")["min_side"], 2);
  EXPECT_EQ(h.error("get_treemap_detail", R"({"nodeId":0,"width":0,"height":200})")["message"],
            "viewport width/height must be >= 1 px");
  EXPECT_EQ(h.error("get_treemap_detail", R"({"nodeId":0,"width":10,"height":10,"minSide":0})")["message"],
            "min_side must be in 1..=64 (was 0)");
  EXPECT_EQ(h.call("get_treemap_detail", R"({"nodeId":0,"width":10.5,"height":10})").kind, ReplyKind::Rejected);
}

// The filters narrow the rows and the totals alike; the mock tree's times all lie before 2027.
TEST(Backend, FiltersNarrowChildrenAndTotals) {
  Harness h;
  const json totals = h.ok("get_category_totals", R"({"nodeId":0})");
  ASSERT_FALSE(totals["totals"].empty());
  const std::string category = totals["totals"][0]["category"];
  const json videos = h.ok("get_category_totals", json{{"nodeId", 0}, {"category", category}}.dump());
  ASSERT_EQ(videos["totals"].size(), 1u);
  EXPECT_EQ(videos["total_bytes"], totals["totals"][0]["bytes"]);
  const json rows =
      h.ok("get_children", json{{"nodeId", 0}, {"offset", 0}, {"limit", 500}, {"category", category}}.dump());
  std::uint64_t row_bytes = 0;
  for (const json& row : rows["children"]) row_bytes += row["subtree_bytes"].get<std::uint64_t>();
  EXPECT_EQ(row_bytes, videos["total_bytes"]);

  const json none_that_old = h.ok("get_category_totals", R"({"nodeId":0,"notModifiedForDays":100000})");
  EXPECT_EQ(none_that_old["total_bytes"], 0);
  EXPECT_EQ(h.ok("get_children", R"({"nodeId":0,"offset":0,"limit":9,"notModifiedForDays":100000})")["total"], 0);
  EXPECT_EQ(h.error("get_category_totals", R"({"nodeId":0,"category":"music"})")["kind"], "InvalidArgument");
}

TEST(Backend, SearchesTheWholeTreeOrAScope) {
  Harness h;
  const json everywhere = h.ok("search_nodes", R"({"query":"DIR_0","limit":500})");
  // Without a `nodeId` the search starts at node 0, the root, and the reply says so.
  EXPECT_EQ(everywhere["node_id"], 0);
  ASSERT_FALSE(everywhere["items"].empty());
  const json& top = everywhere["items"][0];
  const json scoped = h.ok("search_nodes", json{{"query", "dir"}, {"limit", 5}, {"nodeId", top["id"]}}.dump());
  EXPECT_EQ(scoped["node_id"], top["id"]);
  for (const json& hit : scoped["items"]) {
    // The trailing slash does two things: the scope folder itself may not be among the hits, and
    // neither may a sibling whose name merely begins the same way, as `/a/bc` would for the scope
    // `/a/b`.
    EXPECT_TRUE(hit["path"].get<std::string>().starts_with(top["path"].get<std::string>() + "/")) << hit["path"];
  }
  // A query of blanks decodes but is refused by the command, so it is an Error. Leaving the key
  // out is Rejected.
  EXPECT_EQ(h.error("search_nodes", R"({"query":"  ","limit":5})")["message"], "query must not be empty");
  EXPECT_EQ(h.call("search_nodes", R"({"limit":5})").kind, ReplyKind::Rejected);
}

// The state before any scan: queries already work on a synthetic tree, what only a scan can supply
// is null, and cancelling with nothing running answers false rather than an error.
TEST(Backend, StartsWithTheSyntheticTree) {
  Harness h;
  const json summary = h.ok("get_tree_summary");
  EXPECT_EQ(summary["tree_source"], "mock");
  EXPECT_EQ(summary["scan_in_progress"], false);
  EXPECT_EQ(summary["file_total"], summary["mock_file_total"]);
  EXPECT_GT(summary["file_total"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(summary["root_id"], 0);
  EXPECT_TRUE(h.ok("get_last_scan_summary").is_null());
  EXPECT_TRUE(h.ok("get_live_leaderboard", R"({"limit":10})").is_null());
  EXPECT_EQ(h.ok("get_pdf_hint").get<std::string>().size(), 123u);
  EXPECT_EQ(h.ok("cancel_scan"), false);
}

TEST(Backend, ScanInstallsTheTreeAndEmptiesTheBasket) {
  ferrolune_test::FixtureTree fixture = ferrolune_test::make_fixture_tree();
  Harness h;
  // An item from the old tree. Its node id would mean some other node once the scan's tree is
  // installed, so the basket must be empty afterwards.
  const json item = h.ok("basket_add", R"({"nodeId":1})");
  EXPECT_EQ(h.ok("basket_list").size(), 1u);

  const json done = h.scan_and_wait(fixture.dir.path());
  EXPECT_EQ(done["root_path"], fixture.dir.path());
  EXPECT_EQ(done["canceled"], false);
  // The same count is sent under two keys, and both must stay in step.
  EXPECT_EQ(done["skipped_symlinks"], done["symlinks_skipped"]);
  const auto progress = h.sink.wait_for("scan://progress");
  ASSERT_FALSE(progress.empty());
  // The final progress event closes the run: it names the root as the current path, carries the
  // finished file count that the done event repeats, and has an empty `largest_so_far`.
  const json& last = progress.back();
  EXPECT_EQ(last["current_path"], fixture.dir.path());
  EXPECT_EQ(last["files"], done["files"]);
  EXPECT_TRUE(last["largest_so_far"].empty());
  const auto names = h.sink.names();
  ASSERT_GE(names.size(), 2u);
  // A progress event directly before the done event, and nothing after it. The order is read once
  // the done event has arrived, so the list is complete.
  EXPECT_EQ(names[names.size() - 2], "scan://progress");
  EXPECT_EQ(names.back(), "scan://done");

  const json summary = h.ok("get_tree_summary");
  EXPECT_EQ(summary["tree_source"], "scan");
  EXPECT_EQ(summary["file_total"], done["files"]);
  EXPECT_EQ(summary["scan_in_progress"], false);
  EXPECT_TRUE(h.ok("basket_list").empty());
  // The stored summary must equal the event payload field for field, so a client that missed the
  // event can ask for it instead.
  EXPECT_EQ(h.ok("get_last_scan_summary"), done);
  EXPECT_TRUE(h.ok("get_live_leaderboard", R"({"limit":10})").is_null());
  (void)item;
}

// The synthetic start-up sequence stops when a real scan starts, so its made-up counters never
// arrive after the real ones.
// A page that opens while a scan runs, or after one, learns from the summary what is being
// scanned and what the tree on show is a scan of, never from its own guess.
TEST(Backend, TheSummaryNamesTheScannedRoot) {
  ferrolune_test::TempDir tmp;
  const std::string dir = tmp / "Projects";
  ferrolune_test::make_dir(dir);
  for (int f = 0; f < 300; ++f) ferrolune_test::write_file(dir + "/f" + std::to_string(f), "x");
  Harness h;
  const json before = h.ok("get_tree_summary");
  EXPECT_TRUE(before["root_path"].is_null());
  EXPECT_TRUE(before["root_kind"].is_null());
  EXPECT_TRUE(before["scan_root"].is_null());

  h.sink.hold_next_progress();
  h.ok("start_scan", json{{"root", dir + "/"}}.dump());
  ASSERT_TRUE(h.sink.wait_holding()) << "the walk never reported progress";
  const json during = h.ok("get_tree_summary");
  EXPECT_EQ(during["scan_in_progress"], true);
  EXPECT_EQ(during["scan_root"], dir + "/");
  EXPECT_TRUE(during["root_path"].is_null());  // still the tree from before
  h.sink.release();
  h.sink.wait_for("scan://done");

  const json after = h.ok("get_tree_summary");
  EXPECT_TRUE(after["scan_root"].is_null());
  EXPECT_EQ(after["root_path"], std::filesystem::canonical(dir).string());
  EXPECT_EQ(after["root_name"], "Projects");
  EXPECT_EQ(after["root_kind"], "folder");

  // A mount point is a drive, whatever its file system. Needs the right to mount (CI runs as root).
  const std::string stick = tmp / "USB STICK";
  ferrolune_test::make_dir(stick);
  if (::mount("tmpfs", stick.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } const unmount{stick};
  ferrolune_test::write_file(stick + "/a", "a");
  h.scan_and_wait(stick);
  const json mounted = h.ok("get_tree_summary");
  EXPECT_EQ(mounted["root_kind"], "drive");
  EXPECT_EQ(mounted["root_name"], "USB STICK");
}

// A scan that fails keeps the tree on show and the completion of the scan that made it.
TEST(Backend, AFailedScanKeepsTheResultsOnShow) {
  ferrolune_test::TempDir tmp;
  ferrolune_test::write_file(tmp / "a.txt", "a");
  Harness h;
  EXPECT_TRUE(h.ok("get_tree_scan_summary").is_null());
  const json good = h.scan_and_wait(tmp.path());
  const json summary = h.ok("get_tree_summary");
  const json failed = h.scan_and_wait(tmp / "missing");
  EXPECT_EQ(failed["error_samples"].at(0)["path"], "");
  EXPECT_EQ(h.ok("get_last_scan_summary"), failed);
  EXPECT_EQ(h.ok("get_tree_scan_summary"), good);
  EXPECT_EQ(h.ok("get_tree_summary"), summary);
}

// What `du -s --apparent-size -B1` says `path` holds, less the folders' own entries, which neither
// of the tree's figures counts.
std::uint64_t du_apparent_of_contents(const std::string& path) {
  FILE* du = ::popen(("du -s --apparent-size -B1 '" + path + "'").c_str(), "r");
  if (du == nullptr) return 0;
  unsigned long long total = 0;
  const bool read = std::fscanf(du, "%llu", &total) == 1;
  ::pclose(du);
  EXPECT_TRUE(read) << "du " << path;
  namespace fs = std::filesystem;
  std::uint64_t folders = 0;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) folders += static_cast<std::uint64_t>(st.st_size);
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(path)) {
    if (e.is_directory() && !e.is_symlink() && ::lstat(e.path().c_str(), &st) == 0)
      folders += static_cast<std::uint64_t>(st.st_size);
  }
  return total - folders;
}

// A home folder with a 48 GiB VM image of holes (no blocks), videos (one of them linked twice), a
// preallocated file (blocks beyond its length) and a link: the List orders it by what the user
// chose, and every apparent figure is du's.
TEST(Backend, ApparentSizesOrderTheListAndAgreeWithDu) {
  ferrolune_test::TempDir tmp;
  const std::string home = tmp / "home";
  ferrolune_test::make_dir(home);
  ferrolune_test::make_dir(home + "/vm");
  ferrolune_test::make_sparse_file(home + "/vm/disk.img", 48ull << 30);
  ferrolune_test::make_dir(home + "/videos");
  ferrolune_test::write_file(home + "/videos/film.mp4", std::string(300000, 'x'));
  ferrolune_test::write_file(home + "/videos/clip.mp4", std::string(200000, 'x'));
  ferrolune_test::make_hard_link(home + "/videos/film.mp4", home + "/videos/film-again.mp4");
  ferrolune_test::make_dir(home + "/cache");
  ferrolune_test::write_file(home + "/cache/blob.bin", "0123456789");
  {
    const int fd = ::open((home + "/cache/blob.bin").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const int kept = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 8 << 20);
    ::close(fd);
    if (kept != 0) GTEST_SKIP() << "no preallocation beyond the length here";
  }
  ferrolune_test::make_symlink("videos/film.mp4", home + "/film");

  Harness h;
  // The sample tree has none: no figure, and the apparent order is refused rather than faked.
  EXPECT_TRUE(h.ok("get_tree_summary")["apparent_bytes"].is_null());
  EXPECT_EQ(
      h.error("get_children", R"({"nodeId":0,"offset":0,"limit":10,"order":"size","sizes":"apparent"})")["message"],
      "this tree has no apparent sizes");

  h.scan_and_wait(home);
  const auto names = [&](const char* sizes) {
    const json page = h.ok(
        "get_children", json{{"nodeId", 0}, {"offset", 0}, {"limit", 10}, {"order", "size"}, {"sizes", sizes}}.dump());
    std::vector<std::string> out;
    for (const json& c : page["children"]) out.push_back(c["name"]);
    return std::pair{out, page["children"]};
  };
  const auto [on_disk, disk_rows] = names("disk");
  const auto [apparent, apparent_rows] = names("apparent");
  // On disk the image and the link take nothing (in either order); apparent, the image leads.
  ASSERT_EQ(on_disk.size(), 4u);
  EXPECT_EQ(std::vector(on_disk.begin(), on_disk.begin() + 2), (std::vector<std::string>{"cache", "videos"}));
  EXPECT_EQ(apparent, (std::vector<std::string>{"vm", "videos", "film", "cache"}));
  EXPECT_EQ(apparent_rows[0]["subtree_bytes"], 0u);
  EXPECT_EQ(apparent_rows[0]["apparent_bytes"], 48ull << 30);

  EXPECT_EQ(h.ok("get_tree_summary")["apparent_bytes"], du_apparent_of_contents(home));
  for (const json& row : apparent_rows) {
    const std::string name = row["name"];
    const json details = h.ok("get_node_details", json{{"nodeId", row["id"]}}.dump());
    EXPECT_EQ(details["apparent_bytes"], row["apparent_bytes"]) << name;
    if (row["kind"] == "dir") {
      EXPECT_EQ(row["apparent_bytes"], du_apparent_of_contents(home + "/" + name)) << name;
    }
  }
  // A row on disk carries its apparent size too; a filtered one does not, and filtering by
  // apparent sizes is refused.
  EXPECT_EQ(disk_rows[0]["apparent_bytes"], 10u);
  const json filtered = h.ok("get_children", R"({"nodeId":0,"offset":0,"limit":10,"order":"size","category":"video"})");
  ASSERT_EQ(filtered["children"].size(), 1u);
  EXPECT_TRUE(filtered["children"][0]["apparent_bytes"].is_null());
  h.error("get_children", R"({"nodeId":0,"offset":0,"limit":10,"order":"size","category":"video","sizes":"apparent"})");
  h.error("get_children", R"({"nodeId":0,"offset":0,"limit":10,"sizes":"logical"})");
}

// The List's tooltip of a link: what it points to, read when asked; nothing for other nodes.
TEST(Backend, LinkTargetsAreReadWhenAsked) {
  ferrolune_test::TempDir tmp;
  ferrolune_test::write_file(tmp / "film.mkv", "x");
  ferrolune_test::make_symlink("film.mkv", tmp / "shortcut");
  ferrolune_test::make_symlink("/nowhere/at all", tmp / "dangling");
  Harness h;
  h.scan_and_wait(tmp.path());
  const json children = h.ok("get_children", R"({"nodeId":0,"offset":0,"limit":10})");
  std::map<std::string, std::uint32_t> ids;
  for (const json& c : children["children"]) ids[c["name"].get<std::string>()] = c["id"].get<std::uint32_t>();
  ASSERT_EQ(ids.size(), 3u) << children.dump();
  const auto target = [&](std::uint32_t id) { return h.ok("get_link_target", json{{"nodeId", id}}.dump()); };
  EXPECT_EQ(target(ids["shortcut"]), "film.mkv");
  EXPECT_EQ(target(ids["dangling"]), "/nowhere/at all");
  EXPECT_TRUE(target(ids["film.mkv"]).is_null());
  EXPECT_TRUE(target(0).is_null());
  EXPECT_TRUE(target(4000000).is_null());
}

// The node limit: the scan's own (the page's item limit), else the program's --max-entries, else
// what memory holds; a scan stopped there says so with the number. The installed tree's sums
// then answer the queries as a walk would.
TEST(Backend, AScanStopsAtTheItemLimitItWasGiven) {
  ferrolune_test::TempDir tmp;
  for (int i = 0; i < 20; ++i) ferrolune_test::write_file(tmp.path() + "/f" + std::to_string(i), "x");

  Harness h;
  h.ok("start_scan", json{{"root", tmp.path()}, {"maxEntries", 5}}.dump());
  const json limited = h.sink.wait_for("scan://done").at(0);
  EXPECT_EQ(limited["limit_reached"], true);
  EXPECT_EQ(limited["node_limit"], 5);
  EXPECT_EQ(h.ok("get_tree_summary")["node_count"], 5);

  const json whole = h.scan_and_wait(tmp.path());
  EXPECT_EQ(whole["limit_reached"], false);
  // The memory available moves while other programs run: the limit is the one it gave within 5%.
  const auto expected = static_cast<double>(
      ferrolune_app::node_limit_for(fl_ipc::native_platform(), ferrolune_app::platform::available_memory_bytes()));
  EXPECT_NEAR(whole["node_limit"].get<double>(), expected, expected * 0.05);
  EXPECT_GE(whole["node_limit"].get<std::uint64_t>(), ferrolune_app::SCAN_DEFAULT_MAX_NODES);
  EXPECT_EQ(h.ok("get_node_details", R"({"nodeId":0})")["subtree_files"], 20);

  for (const char* bad : {R"({"root":"/tmp","maxEntries":0})", R"({"root":"/tmp","maxEntries":4294967295})"}) {
    EXPECT_EQ(h.error("start_scan", bad)["message"].get<std::string>().rfind("maxEntries must be in 1..=4294967294", 0),
              0u)
        << bad;
  }

  CapturingSink sink;
  RecordingRunner runner;
  BackendOptions options{false, &runner, nullptr};
  options.max_entries = 7;
  Backend set_by_program(sink, options);
  ASSERT_EQ(set_by_program.dispatch("start_scan", json{{"root", tmp.path()}}.dump()).kind, ReplyKind::Result);
  const json done = sink.wait_for("scan://done").at(0);
  EXPECT_EQ(done["node_limit"], 7);
  EXPECT_EQ(done["limit_reached"], true);
}

// The bytes of address space this process holds now (VmSize).
std::uint64_t address_space_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// A scan that runs out of memory is a failed scan with a message that says so, and the tree of
// the scan before it stays installed; the process goes on. Run in a child process whose address
// space is capped a little above what it holds after a first scan (which leaves the memory pools
// of the scan's threads in place for the second); its threads get small stacks, so that the room
// left goes to the tree whatever the number of threads.
TEST(Backend, AScanOutOfMemoryKeepsTheTreeBefore) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators end the process when memory runs out";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "the sanitizers' allocators end the process when memory runs out";
#endif
#endif
  ferrolune_test::TempDir small;
  ferrolune_test::write_file(small.path() + "/a", "x");
  ferrolune_test::TempDir big;
  const std::string name(200, 'n');
  for (int d = 0; d < 50; ++d) {
    const std::string folder = big.path() + "/d" + std::to_string(d);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    for (int f = 0; f < 1000; ++f) ferrolune_test::write_file(folder + "/" + name + std::to_string(f), "");
  }

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int failures = 0;
    const auto expect = [&failures](bool ok, const char* what) {
      if (!ok) {
        std::fprintf(stderr, "child: %s\n", what);
        ++failures;
      }
    };
    pthread_attr_t small_stacks;
    pthread_attr_init(&small_stacks);
    pthread_attr_setstacksize(&small_stacks, std::size_t{512} << 10);
    expect(pthread_setattr_default_np(&small_stacks) == 0, "pthread_setattr_default_np");
    {
      Harness h;
      const json first = h.scan_and_wait(small.path());
      expect(first["errors"] == 0, "the first scan failed");
      const json before = h.ok("get_tree_summary");
      rlimit cap{};
      cap.rlim_cur = cap.rlim_max = address_space_bytes() + (std::uint64_t{8} << 20);
      expect(::setrlimit(RLIMIT_AS, &cap) == 0, "setrlimit");
      const json failed = h.scan_and_wait(big.path());
      const std::string message = failed["error_samples"].empty() ? "" : failed["error_samples"][0]["message"];
      expect(message.rfind("scan stopped: out of memory.", 0) == 0, message.c_str());
      expect(h.ok("get_tree_summary") == before, "the tree before the scan was not kept");
      expect(h.ok("get_children", R"({"nodeId":0,"offset":0,"limit":10})")["total"] == 1, "children of the kept tree");
    }
    std::_Exit(failures == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Backend, TheDefaultItemLimitFollowsTheMemoryAvailable) {
  using ferrolune_app::node_limit_for;
  constexpr std::uint64_t GIB = 1ull << 30;
  struct Case {
    fl_ipc::Platform platform;
    std::optional<std::uint64_t> available;
    std::uint64_t limit;
  };
  const Case cases[] = {
      {fl_ipc::Platform::Linux, std::nullopt, 5'000'000},
      {fl_ipc::Platform::Linux, 1 * GIB, 5'000'000},           // a quarter holds fewer than 5M
      {fl_ipc::Platform::Linux, 64 * GIB, 64 * GIB / 4 / 56},  // 306,783,378
      {fl_ipc::Platform::Linux, 4096 * GIB, 0xFFFF'FFFEull},   // ids run out first
      {fl_ipc::Platform::MacOs, 64 * GIB, 5'000'000},
  };
  for (const Case& c : cases) EXPECT_EQ(node_limit_for(c.platform, c.available), c.limit);
}

TEST(Backend, SyntheticProgressStopsWhenAScanStarts) {
  ferrolune_test::TempDir tmp;
  ferrolune_test::write_file(tmp / "a.txt", "a");
  CapturingSink sink;
  RecordingRunner runner;
  Backend backend{sink, BackendOptions{true, &runner, nullptr}};
  ASSERT_EQ(backend.dispatch("start_scan", json{{"root", tmp.path()}}.dump()).kind, ReplyKind::Result);
  ASSERT_FALSE(sink.wait_for("scan://done").empty());
  // A synthetic sequence that went on would emit before its thread ends.
  ASSERT_TRUE(backend.wait_until_idle(std::chrono::seconds(30)));
  const auto names = sink.names();
  EXPECT_EQ(names.back(), "scan://done");
  const auto done = sink.wait_for("scan://done");
  EXPECT_EQ(done.size(), 1u);
  EXPECT_TRUE(done[0].contains("files"));
}

TEST(Backend, ScanRootProblems) {
  Harness h;
  EXPECT_EQ(h.error("start_scan", R"({"root":"   "})")["message"], "scan root must not be empty");
  // The slash and PATH_MAX - 1 letters make 4096 bytes where PATH_MAX is 4096. That limit includes
  // the terminating NUL, so 4095 bytes is the longest usable path and this is one too many.
  const std::string too_long = "/" + std::string(PATH_MAX - 1, 'a');
  EXPECT_EQ(h.error("start_scan", json{{"root", too_long}}.dump())["message"],
            "scan root is too long: 4096 bytes, the system takes at most 4095");
  EXPECT_TRUE(h.sink.wait_for("scan://done", 0).empty());  // refused before a run began
  const json before = h.ok("get_tree_summary");
  // Unlike the two roots above, a missing folder is accepted by `start_scan` and fails inside the
  // run. The failure arrives in the done event as a single error with an empty sample path, no
  // progress is sent, and the tree from before stays installed.
  const json done = h.scan_and_wait("/no/such/folder/anywhere");
  EXPECT_EQ(done["errors"], 1);
  EXPECT_EQ(done["files"], 0);
  ASSERT_EQ(done["error_samples"].size(), 1u);
  EXPECT_EQ(done["error_samples"][0]["path"], "");
  // `rfind` with position 0 tests for a prefix; what follows is the system's own error text.
  EXPECT_EQ(done["error_samples"][0]["message"].get<std::string>().rfind("scan root failed: ", 0), 0u);
  EXPECT_EQ(h.ok("get_tree_summary"), before);
  EXPECT_TRUE(h.sink.wait_for("scan://progress", 0).empty());
}

// A root folder that cannot be listed fails like a missing one: one sample with the reason, and
// the tree that was there stays.
TEST(Backend, AnUnreadableRootFolderIsAFailedScan) {
  // Permission bits don't hold back root, so the test runs in an unprivileged child. The child
  // hands its findings back as one string, and the parent compares it.
  const std::string outcome = ferrolune_test::run_unprivileged([] {
    ferrolune_test::TempDir tmp;
    ferrolune_test::make_dir(tmp / "locked");
    ferrolune_test::write_file(tmp / "locked/f", "x");
    ::chmod((tmp / "locked").c_str(), 0);
    Harness h;
    // Taken before the scan so the whole summary can be compared afterwards; equality shows that
    // neither the source nor the totals were touched.
    const json before = h.ok("get_tree_summary");
    const json done = h.scan_and_wait(tmp / "locked");
    ::chmod((tmp / "locked").c_str(), 0700);
    std::string log = "errors=" + std::to_string(done["errors"].get<int>());
    log += " dirs=" + std::to_string(done["dirs"].get<int>());
    log += " message=" + done["error_samples"][0]["message"].get<std::string>();
    log += std::string(" tree_kept=") + (h.ok("get_tree_summary") == before ? "1" : "0");
    return log;
  });
  EXPECT_EQ(outcome, "errors=1 dirs=0 message=scan root failed: Permission denied (os error 13) tree_kept=1");
}

// A file system mounted inside the root is left out of a scan unless the scan asks to cross it.
TEST(Backend, OtherFileSystemsBelowTheRootOnlyWhenAsked) {
  ferrolune_test::TempDir tmp;
  const std::string mount_point = tmp / "mounted";
  ferrolune_test::make_dir(mount_point);
  ferrolune_test::write_file(tmp / "outside", "x");
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=4m") != 0)
    GTEST_SKIP() << "needs the right to mount a tmpfs";
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mount_point};
  ferrolune_test::write_file(mount_point + "/inside-1", "x");
  ferrolune_test::write_file(mount_point + "/inside-2", "x");
  Harness h;
  const json default_scan = h.scan_and_wait(tmp.path());
  EXPECT_EQ(default_scan["files"], 1);
  EXPECT_EQ(default_scan["mounts_skipped"], 1);
  const json crossing = h.scan_and_wait(tmp.path(), {{"crossFileSystems", true}});
  EXPECT_EQ(crossing["files"], 3);
  EXPECT_EQ(crossing["mounts_skipped"], 0);
  EXPECT_EQ(h.scan_and_wait(tmp.path(), {{"crossFileSystems", false}})["files"], 1);
  const Reply wrong = h.call("start_scan", json{{"root", tmp.path()}, {"crossFileSystems", "yes"}}.dump());
  EXPECT_EQ(wrong.kind, ReplyKind::Rejected) << wrong.body;
}

// On a btrfs, /home on a subvolume of its own (Fedora, openSUSE) has a device number of its own
// but is the same file system: a scan of the root takes it in. A real loop btrfs, mounted twice.
TEST(Backend, BtrfsSubvolumesMountedBelowTheRootAreItsFileSystem) {
  ferrolune_test::TempDir tmp;
  const std::string image = tmp / "btrfs.img", top = tmp / "top", root = top + "/root", home = root + "/home";
  ferrolune_test::make_dir(top);
  const std::string make = "truncate -s 120M '" + image + "' && mkfs.btrfs -q '" + image + "' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "needs mkfs.btrfs (btrfs-progs)";
  if (std::system(("mount -o loop '" + image + "' '" + top + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "needs the right to mount a loop device";
  }
  struct Unmount {
    std::vector<std::string> paths;
    ~Unmount() {
      for (auto it = paths.rbegin(); it != paths.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    }
  } unmount{{top}};
  ASSERT_EQ(std::system(("btrfs subvolume create '" + top + "/@home' >/dev/null").c_str()), 0);
  ferrolune_test::make_dir(root);
  ferrolune_test::make_dir(home);
  ferrolune_test::write_file(root + "/etc-file", "x");
  ASSERT_EQ(std::system(("mount -o loop,subvol=/@home '" + image + "' '" + home + "'").c_str()), 0);
  unmount.paths.push_back(home);
  ferrolune_test::write_file(home + "/ada-file", "x");
  // A mount of another file system below the root is still left out.
  const std::string other = root + "/other";
  ferrolune_test::make_dir(other);
  ASSERT_EQ(::mount("tmpfs", other.c_str(), "tmpfs", 0, "size=1m"), 0);
  unmount.paths.push_back(other);
  ferrolune_test::write_file(other + "/elsewhere", "x");

  Harness h;
  const json done = h.scan_and_wait(root);
  EXPECT_EQ(done["files"], 2);
  EXPECT_EQ(done["mounts_skipped"], 1);
}

TEST(Backend, CancelAndSecondScan) {
  ferrolune_test::TempDir tmp;
  // 40 folders with 500 empty files each, 20,000 in all, to give the walk something to report
  // progress on and the final count something to prove.
  for (int d = 0; d < 40; ++d) {
    const std::string dir = tmp / ("d" + std::to_string(d));
    ferrolune_test::make_dir(dir);
    for (int f = 0; f < 500; ++f) ferrolune_test::write_file(dir + "/f" + std::to_string(f), "");
  }
  Harness h;
  h.ok("basket_add", R"({"nodeId":2})");
  h.sink.hold_next_progress();
  h.ok("start_scan", json{{"root", tmp.path()}}.dump());
  ASSERT_TRUE(h.sink.wait_holding()) << "the walk never reported progress";
  // The scan is parked inside `emit` at this point, so "already in progress" doesn't depend on
  // timing. The cancel is also sent before `release`, so the walk finds the request waiting as
  // soon as it moves on.
  EXPECT_EQ(h.error("start_scan", json{{"root", tmp.path()}}.dump())["message"], "scan already in progress");
  EXPECT_EQ(h.ok("cancel_scan"), true);
  h.sink.release();
  const json done = h.sink.wait_for("scan://done").at(0);
  EXPECT_EQ(done["canceled"], true);
  // A cancelled scan still installs the part of the tree it had read, so the basket is emptied
  // just as after a full scan.
  EXPECT_EQ(h.ok("get_tree_summary")["tree_source"], "scan");
  EXPECT_TRUE(h.ok("basket_list").empty());
  // After "scan://done" a new scan is accepted.
  const json again = h.scan_and_wait(tmp.path());
  EXPECT_EQ(again["canceled"], false);
  // All 20,000 files are counted, which shows that the earlier cancel request doesn't carry over
  // into the next run.
  EXPECT_EQ(again["files"], 40 * 500);
}

TEST(Backend, ErrorSamplesAreCappedAt500) {
  const std::string outcome = ferrolune_test::run_unprivileged([] {
    ferrolune_test::TempDir tmp;
    // Each folder has mode 0 and can't be listed, giving 600 errors. The counter goes on to 600
    // while the samples stop at 500, so the list stays bounded but the number stays true.
    for (int i = 0; i < 600; ++i) ferrolune_test::make_dir(tmp / ("locked" + std::to_string(i)), 0);
    Harness h;
    const json done = h.scan_and_wait(tmp.path());
    return std::to_string(done["errors"].get<int>()) + " " + std::to_string(done["error_samples"].size());
  });
  EXPECT_EQ(outcome, "600 500");
}

TEST(Backend, BasketAddListAndRemove) {
  Harness h;
  // 4294967295 is the largest u32, so it decodes and reaches the lookup, which doesn't find it.
  // One more would be Rejected, as in ArgumentsDecodeStrictly.
  EXPECT_EQ(h.error("basket_add", R"({"nodeId":4294967295})")["message"], "unknown node id 4294967295");
  const json a = h.ok("basket_add", R"({"nodeId":1})");
  // Adding a node twice gives back the same item and not a second one.
  const json again = h.ok("basket_add", R"({"nodeId":1})");
  EXPECT_EQ(a, again);
  EXPECT_EQ(a["guard"], "missing");  // the synthetic tree names no real file
  EXPECT_EQ(a["selected"], false);
  // The item starts unselected because of its guard and is ticked by hand here. Otherwise the
  // commit would count it as unselected and the guard would never be tested. An unknown item id
  // changes nothing and answers false.
  EXPECT_EQ(h.ok("basket_set_selected", json{{"itemId", a["id"]}, {"selected", true}}.dump()), true);
  EXPECT_EQ(h.ok("basket_set_selected", R"({"itemId":999,"selected":true})"), false);
  const json report = h.ok("basket_commit");
  EXPECT_EQ(report["skipped_guard"], 1);
  EXPECT_EQ(report["items"][0]["message"], "guard=missing");
  EXPECT_EQ(report["trash_backend_available"], false);
  // The skipped item was still in the basket after the commit, so the first removal finds it and
  // the second doesn't.
  EXPECT_EQ(h.ok("basket_remove", json{{"itemId", a["id"]}}.dump()), true);
  EXPECT_EQ(h.ok("basket_remove", json{{"itemId", a["id"]}}.dump()), false);
  EXPECT_TRUE(h.ok("basket_clear").is_null());
  const json empty = h.ok("basket_commit");
  EXPECT_EQ(empty["attempted"], 0);
  EXPECT_TRUE(empty["items"].empty());
}

// A new HOME, with the freedesktop Trash below it, for the process that calls it (a child that runs
// unprivileged).
ferrolune_test::TempDir temporary_home() {
  ferrolune_test::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  // Set as well as HOME, because the freedesktop Trash lies under XDG_DATA_HOME when that is set;
  // a value inherited from the user's session would send the files to their real Trash. Callers do
  // this before they build the Harness.
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  return home;
}

// Paths typed into the page are taken from the home folder, as a shell takes them: "~" and
// relative paths never land in the server's working folder.
TEST(Backend, TypedPathsAreTakenFromHome) {
  const std::string outcome = ferrolune_test::run_unprivileged([] {
    const ferrolune_test::TempDir home = temporary_home();
    ferrolune_test::make_dir(home / "music");
    ferrolune_test::write_file(home / "music/song.mp3", "la");
    std::string log;
    for (const auto& [typed, expected] : std::vector<std::pair<std::string, std::string>>{
             {"~", home.path()},
             {"~/a", home / "a"},
             {"a/b", home / "a/b"},
             {"/etc", "/etc"},
             {"~user/x", home / "~user/x"},
         }) {
      if (ferrolune_app::path_from_home(typed) != expected) log += " wrong:" + typed;
    }
    Harness h;
    const json done = h.scan_and_wait("~/music");
    log += "scanned=" + std::string(done["root_path"] == home / "music" ? "~/music" : done["root_path"].dump());
    h.ok("save_current_snapshot", R"({"path":"~/saved.fls"})");
    log += std::string(" snapshot=") + (access((home / "saved.fls").c_str(), F_OK) == 0 ? "home" : "missing");
    ferrolune_test::make_dir(home / "reports");
    h.ok("save_report_html", R"({"path":"reports/r.html","html":"<p>"})");
    log += std::string(" report=") + (access((home / "reports/r.html").c_str(), F_OK) == 0 ? "home" : "missing");
    const Reply loaded = h.call("load_snapshot_into_slot", R"({"path":"saved.fls","slot":"before"})");
    log += std::string(" loaded=") + (loaded.kind == ReplyKind::Result ? "yes" : loaded.body);
    return log;
  });
  EXPECT_EQ(outcome, "scanned=~/music snapshot=home report=home loaded=yes");
}

// A commit into the real Trash of a temporary HOME: the files leave their place and arrive in the
// Trash with their .trashinfo; a protected item is skipped; nothing is deleted.
TEST(Backend, BasketCommitMovesIntoTheRealTrash) {
  const std::string outcome = ferrolune_test::run_unprivileged([] {
    const ferrolune_test::TempDir home = temporary_home();
    ferrolune_test::make_dir(home / "work");
    ferrolune_test::write_file(home / "work/a.bin", "aaaa");
    ferrolune_test::write_file(home / "work/b.bin", "bbbb");
    ferrolune_test::make_dir(home / "Library");
    ferrolune_test::write_file(home / "Library/prefs", "p");
    Harness h;
    h.scan_and_wait(home.path());
    std::string log;
    // Stage every file of the scan by walking the children of each folder.
    std::vector<std::uint32_t> stack{0};
    while (!stack.empty()) {
      const std::uint32_t id = stack.back();
      stack.pop_back();
      const json children = h.ok("get_children", json{{"nodeId", id}, {"offset", 0}, {"limit", 500}}.dump());
      for (const json& c : children["children"]) {
        if (c["kind"] == "dir")
          stack.push_back(c["id"]);
        else
          h.ok("basket_add", json{{"nodeId", c["id"]}}.dump());
      }
    }
    const json report = h.ok("basket_commit");
    log += "trashed=" + std::to_string(report["trashed"].get<int>());
    log += " skipped_guard=" + std::to_string(report["skipped_guard"].get<int>());
    log += " skipped_unselected=" + std::to_string(report["skipped_unselected"].get<int>());
    log += std::string(" a_gone=") + (access((home / "work/a.bin").c_str(), F_OK) != 0 ? "1" : "0");
    log += std::string(" a_in_trash=") +
           (access((home / ".local/share/Trash/files/a.bin").c_str(), F_OK) == 0 ? "1" : "0");
    log += std::string(" info=") +
           (access((home / ".local/share/Trash/info/a.bin.trashinfo").c_str(), F_OK) == 0 ? "1" : "0");
    log += std::string(" prefs_kept=") + (access((home / "Library/prefs").c_str(), F_OK) == 0 ? "1" : "0");
    log += " left=" + std::to_string(h.ok("basket_list").size());
    return log;
  });
  EXPECT_EQ(outcome, "trashed=2 skipped_guard=0 skipped_unselected=1 a_gone=1 a_in_trash=1 info=1 prefs_kept=1 left=1");
}

// Scan, save, commit, rescan, save, compare: the report reconciles the commit with the trees and the
// volume. What the commit moved is what the files occupied, a file with another hard link frees
// nothing, and what is still in the Trash is measured when a snapshot is made: an item emptied
// from the Trash counts no more.
// A move to the Trash frees nothing until the Trash is emptied: the commit measures the space
// available on the items' file system before and after, and on a drive of its own (a tmpfs, whose
// Trash is its own .Trash-$uid) the 4 MiB moved leave the figure where it was.
TEST(Backend, ACommitMeasuresTheFreeSpaceItLeaves) {
  ferrolune_test::TempDir drive;
  if (::mount("tmpfs", drive.path().c_str(), "tmpfs", 0, "size=32m,mode=1777") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } const unmount{drive.path()};
  const std::string outcome = ferrolune_test::run_unprivileged([&drive] {
    const ferrolune_test::TempDir home = temporary_home();
    ferrolune_test::make_dir(drive / "work");
    ferrolune_test::write_file(drive / "work/film.bin", std::string(4 << 20, 'x'));
    Harness h;
    h.scan_and_wait(drive / "work");
    h.ok("basket_add", R"({"nodeId":1})");
    const json report = h.ok("basket_commit");
    std::string log = "trashed=" + std::to_string(report["trashed"].get<int>());
    log += " volumes=" + std::to_string(report["free_space"].size());
    const json& space = report["free_space"].at(0);
    log += " folder=" + std::string(space["folder"] == drive / "work" ? "work" : space["folder"].dump());
    const auto before = space["available_before"].get<std::int64_t>();
    const auto after = space["available_after"].get<std::int64_t>();
    log += std::string(" freed_nothing=") + (std::llabs(after - before) < (256 << 10) ? "1" : "0");
    return log;
  });
  EXPECT_EQ(outcome, "trashed=1 volumes=1 folder=work freed_nothing=1");
}

TEST(Backend, ACommitBetweenTwoScansIsReconciled) {
  const std::string outcome = ferrolune_test::run_unprivileged([] {
    const ferrolune_test::TempDir home = temporary_home();
    const std::string root = home / "work";
    ferrolune_test::make_dir(root);
    ferrolune_test::make_allocated_file(root + "/a.bin", 40000);
    ferrolune_test::make_allocated_file(root + "/shared.bin", 20000);
    ferrolune_test::make_hard_link(root + "/shared.bin", home / "other-link");
    ferrolune_test::write_file(root + "/kept", "k");
    const auto occupied = [](const std::string& path) {
      struct stat st {};
      return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
    };
    const std::uint64_t a_bytes = occupied(root + "/a.bin");
    const std::uint64_t shared_bytes = occupied(root + "/shared.bin");

    Harness h;
    h.scan_and_wait(root);
    h.ok("save_current_snapshot", json{{"path", home / "before.fls"}}.dump());
    const json children = h.ok("get_children", R"({"nodeId":0,"offset":0,"limit":50})");
    for (const json& c : children["children"]) {
      if (c["name"] != "kept") h.ok("basket_add", json{{"nodeId", c["id"]}}.dump());
    }
    h.ok("basket_commit");
    h.scan_and_wait(root);
    h.ok("save_current_snapshot", json{{"path", home / "after.fls"}}.dump());
    h.ok("load_snapshot_into_slot", json{{"path", home / "before.fls"}, {"slot", "before"}}.dump());
    const json after = h.ok("load_snapshot_into_slot", json{{"path", home / "after.fls"}, {"slot", "after"}}.dump());
    const json header = {{"client_name", ""},  {"technician_name", ""}, {"company_name", ""},    {"scan_date", ""},
                         {"before_label", ""}, {"after_label", ""},     {"technician_notes", ""}};
    const json report = h.ok("generate_diff_report", json{{"metadata", header}}.dump());
    const json& r = report["reconciliation"];
    std::string log = "warnings=" + std::to_string(report["warnings"].size());
    log += " commits=" + r["commits_counted"].dump();
    log +=
        std::string(" moved=") + (r["moved_to_trash"] == a_bytes + shared_bytes ? "files" : r["moved_to_trash"].dump());
    log += std::string(" left=") + (r["left_tree"] == a_bytes + shared_bytes ? "files" : r["left_tree"].dump());
    log += std::string(" shared=") + (r["shared_links"] == shared_bytes ? "link" : r["shared_links"].dump());
    log +=
        std::string(" still=") + (r["still_in_trash"] == a_bytes + shared_bytes ? "files" : r["still_in_trash"].dump());
    log += std::string(" free_space=") + (r["free_space_change"].is_number_integer() ? "known" : "null");
    log += std::string(" outside=") + (r["outside_root_change"].is_number_integer() ? "known" : "null");
    log += " slot_root=" + after["provenance"]["root"].get<std::string>().substr(home.path().size());
    log += " slot_commits=" + after["provenance"]["commits"].dump();
    log += std::string(" html=") +
           (report["html"].get<std::string>().find("<h2>Reconciliation</h2>") != std::string::npos ? "1" : "0");

    // Emptied from the Trash: a snapshot made now no longer counts it there.
    std::filesystem::remove(home / ".local/share/Trash/files/a.bin");
    h.ok("snapshot_current_into_slot", R"({"slot":"after"})");
    const json later = h.ok("generate_diff_report", json{{"metadata", header}}.dump());
    log += std::string(" still_after_emptying=") + (later["reconciliation"]["still_in_trash"] == shared_bytes
                                                        ? "link"
                                                        : later["reconciliation"]["still_in_trash"].dump());
    return log;
  });
  EXPECT_EQ(outcome,
            "warnings=0 commits=1 moved=files left=files shared=link still=files free_space=known outside=known "
            "slot_root=/work slot_commits=1 html=1 still_after_emptying=link");
}

// A hard-linked file frees nothing while another link stays, whichever link the basket moves: the
// one the tree counted (its bytes move to the other link, which is not new or grown), the other
// one (counted 0 in the tree, yet its data sits in the Trash), or a folder holding a file that is
// linked from outside the folder.
TEST(Backend, HardLinkedFilesMovedByTheBasketFreeNothing) {
  const std::string outcome = ferrolune_test::run_unprivileged([] {
    std::string log;
    for (const std::string which : {"counted link", "other link", "folder"}) {
      const ferrolune_test::TempDir home = temporary_home();
      const std::string root = home / "work";
      for (const char* dir : {"", "/p", "/q"}) ferrolune_test::make_dir(root + dir);
      ferrolune_test::make_allocated_file(root + "/p/data", 60000);
      ferrolune_test::make_hard_link(root + "/p/data", root + "/q/data");
      struct stat st {};
      ::lstat((root + "/p/data").c_str(), &st);
      const std::uint64_t file_bytes = static_cast<std::uint64_t>(st.st_blocks) * 512;

      Harness h;
      h.scan_and_wait(root);
      h.ok("save_current_snapshot", json{{"path", home / "before.fls"}}.dump());
      // The node to move: a folder, or one of the two links by what the tree counted for it.
      const auto child = [&h](std::uint64_t id, const std::string& name) {
        const json listing = h.ok("get_children", json{{"nodeId", id}, {"offset", 0}, {"limit", 50}}.dump());
        for (const json& c : listing["children"]) {
          if (c["name"] == name) return c;
        }
        return json();
      };
      const json p = child(0, "p"), q = child(0, "q");
      const json p_data = child(p["id"].get<std::uint64_t>(), "data");
      const json q_data = child(q["id"].get<std::uint64_t>(), "data");
      const bool p_counted = p_data["subtree_bytes"] != 0;
      const json& moved = which == "folder"         ? p
                          : which == "counted link" ? (p_counted ? p_data : q_data)
                                                    : (p_counted ? q_data : p_data);
      h.ok("basket_add", json{{"nodeId", moved["id"]}}.dump());
      h.ok("basket_commit");
      h.scan_and_wait(root);
      h.ok("save_current_snapshot", json{{"path", home / "after.fls"}}.dump());
      h.ok("load_snapshot_into_slot", json{{"path", home / "before.fls"}, {"slot", "before"}}.dump());
      h.ok("load_snapshot_into_slot", json{{"path", home / "after.fls"}, {"slot", "after"}}.dump());
      const json header = {{"client_name", ""},  {"technician_name", ""}, {"company_name", ""},    {"scan_date", ""},
                           {"before_label", ""}, {"after_label", ""},     {"technician_notes", ""}};
      const json r = h.ok("generate_diff_report", json{{"metadata", header}}.dump())["reconciliation"];
      log += which + ": shared=" + (r["shared_links"] == file_bytes ? "file" : r["shared_links"].dump());
      log += " grown=" + r["new_or_grown"].dump() + " left=" + r["left_tree"].dump() + "; ";
    }
    return log;
  });
  EXPECT_EQ(outcome,
            "counted link: shared=file grown=0 left=0; other link: shared=file grown=0 left=0; folder: shared=file "
            "grown=0 left=0; ");
}

// What a commit reports is what happened: a folder's ticked content goes with the folder; a name
// that is not UTF-8 moves by its bytes and not its lossy twin; a file changed since it was added is
// left alone; a folder holding a protected place is held back with the place named.
// Node ids by path (and by "path#kind"), found through the browsing queries from the root `root`.
std::map<std::string, std::uint32_t> node_ids(Harness& h, const std::string& root) {
  std::map<std::string, std::uint32_t> ids;
  std::vector<std::pair<std::uint32_t, std::string>> stack{{0, root}};
  while (!stack.empty()) {
    const auto [id, path] = stack.back();
    stack.pop_back();
    const json children = h.ok("get_children", json{{"nodeId", id}, {"offset", 0}, {"limit", 500}}.dump());
    for (const json& c : children["children"]) {
      const std::string child = path + "/" + c["name"].get<std::string>();
      ids[child] = c["id"];
      ids[child + "#" + c["kind"].get<std::string>()] = c["id"];
      if (c["kind"] == "dir") stack.push_back({c["id"], child});
    }
  }
  return ids;
}

TEST(Backend, BasketCommitReportsWhatReallyHappened) {
  const std::string outcome = ferrolune_test::run_unprivileged([] {
    const ferrolune_test::TempDir home = temporary_home();
    ferrolune_test::make_dir(home / "proj");
    ferrolune_test::write_file(home / "proj/a", "a");
    ferrolune_test::write_file(home / "caf\xFF", "raw");
    ferrolune_test::make_dir(home / "caf\xEF\xBF\xBD");
    ferrolune_test::write_file(home / "caf\xEF\xBF\xBD/twin", "twin");
    ferrolune_test::write_file(home / "notes", "old");
    ferrolune_test::make_dir(home / "Music");
    ferrolune_test::make_dir(home / "Music/Music");
    Harness h;
    h.scan_and_wait(home.path());
    const std::map<std::string, std::uint32_t> ids = node_ids(h, home.path());
    std::map<std::string, std::uint64_t> items;
    // The name that is not UTF-8 reads like its twin, a folder; the kind tells them apart.
    for (const char* name : {"proj", "proj/a", "caf\xEF\xBF\xBD#file", "notes", "Music"}) {
      const std::string path = home.path() + "/" + name;
      if (!ids.contains(path)) return "no node for " + path;
      const json item = h.ok("basket_add", json{{"nodeId", ids.at(path)}}.dump());
      items[name] = item["id"];
      if (std::string_view(name) == "Music")
        h.ok("basket_set_selected", json{{"itemId", item["id"]}, {"selected", true}}.dump());
    }
    ferrolune_test::write_file(home / "notes", "rewritten since");

    const json report = h.ok("basket_commit");
    std::string log;
    for (const json& r : report["items"]) {
      std::string name = r["path"].get<std::string>().substr(home.path().size() + 1);
      log += name + "=" + r["status"].get<std::string>();
      const std::string message = r["message"];
      if (!message.empty()) log += "(" + message.substr(0, message.find(home.path())) + ")";
      if (!r["trashed_to"].get<std::string>().empty())
        log += "@" + std::filesystem::path(r["trashed_to"].get<std::string>()).filename().string();
      log += " ";
    }
    log += "attempted=" + std::to_string(report["attempted"].get<int>());
    log += " changed=" + std::to_string(report["skipped_changed"].get<int>());
    std::ifstream twin(home / "caf\xEF\xBF\xBD/twin");
    log += " twin=" + std::string(std::istreambuf_iterator<char>(twin), {});
    log += " left=" + std::to_string(h.ok("basket_list").size());
    return log;
  });
  EXPECT_EQ(outcome,
            "notes=skipped_changed(changed since it was added) "
            "Music=skipped_guard(guard=protected: contains the protected place ) "
            "proj=trashed@proj proj/a=trashed(moved with )@a caf\xEF\xBF\xBD=trashed@caf\xEF\xBF\xBD "
            "attempted=3 changed=1 twin=twin left=2");
}

// Other volumes inside a staged folder keep it in the basket: a btrfs subvolume the scan left out
// (no mount of its own, so only the scan knows it), and a tmpfs mounted after the folder was added
// (the commit reads the mount table again). What the commit does move, the desktop lists.
TEST(Backend, AFolderHoldingAnotherVolumeStaysWhereItIs) {
  const ferrolune_test::TempDir home = temporary_home();
  const std::string disk = home / "disk";
  const ferrolune_test::Mount btrfs = ferrolune_test::Mount::btrfs(home / "disk.img", disk);
  if (!btrfs.mounted()) GTEST_SKIP() << btrfs.why_not();
  std::string output;
  ferrolune_test::make_dir(disk + "/proj");
  ASSERT_TRUE(ferrolune_test::run_program({"btrfs", "subvolume", "create", disk + "/proj/sub"}, &output)) << output;
  ferrolune_test::write_file(disk + "/proj/sub/data.bin", std::string(100000, 'd'));
  ferrolune_test::write_file(disk + "/proj/notes.txt", "notes");
  ferrolune_test::make_dir(disk + "/work");
  ferrolune_test::write_file(disk + "/work/draft.txt", "draft");
  ferrolune_test::write_file(disk + "/free.txt", "free");

  Harness h;
  const json done = h.scan_and_wait(disk);
  EXPECT_EQ(done["mounts_skipped"], 1);
  const std::map<std::string, std::uint32_t> ids = node_ids(h, disk);
  const json proj = h.ok("basket_add", json{{"nodeId", ids.at(disk + "/proj")}}.dump());
  EXPECT_EQ(proj["guard"], "protected");
  EXPECT_EQ(proj["guard_reason"], "holds " + disk + "/proj/sub, another device that its size does not count");
  EXPECT_EQ(proj["selected"], false);
  h.ok("basket_set_selected", json{{"itemId", proj["id"]}, {"selected", true}}.dump());
  const json work = h.ok("basket_add", json{{"nodeId", ids.at(disk + "/work")}}.dump());
  EXPECT_EQ(work["guard"], "allowed");
  EXPECT_EQ(work["guard_reason"], "");
  h.ok("basket_add", json{{"nodeId", ids.at(disk + "/free.txt")}}.dump());

  const ferrolune_test::Mount cache = ferrolune_test::Mount::tmpfs(disk + "/work/mnt");
  ASSERT_TRUE(cache.mounted()) << cache.why_not();
  const json listed = h.ok("basket_list");
  EXPECT_EQ(listed[1]["guard_reason"], "holds the mount point " + disk + "/work/mnt (another file system)");

  const json report = h.ok("basket_commit");
  std::map<std::string, std::string> outcome;
  for (const json& r : report["items"])
    outcome[r["path"]] = r["status"].get<std::string>() + " " + r["message"].get<std::string>();
  EXPECT_EQ(outcome[disk + "/proj"],
            "skipped_guard guard=protected: holds " + disk + "/proj/sub, another device that its size does not count");
  EXPECT_EQ(outcome[disk + "/work"],
            "skipped_guard guard=protected: holds the mount point " + disk + "/work/mnt (another file system)");
  EXPECT_EQ(outcome[disk + "/free.txt"], "trashed ");
  EXPECT_TRUE(std::filesystem::exists(disk + "/proj/sub/data.bin"));
  EXPECT_TRUE(std::filesystem::exists(disk + "/work/draft.txt"));
  const auto in_trash = ferrolune_test::listed_in_trash();
  ASSERT_TRUE(in_trash) << "trash-list is missing (Debian package trash-cli)";
  for (const json& r : report["items"]) {
    if (r["status"] == "trashed") {
      EXPECT_NE(std::find(in_trash->begin(), in_trash->end(), r["path"].get<std::string>()), in_trash->end())
          << r["path"] << " is reported trashed but trash-list does not list it";
    }
  }
}

TEST(Backend, SnapshotSlotsAndReport) {
  ferrolune_test::TempDir tmp;
  Harness h;
  EXPECT_EQ(h.error("save_current_snapshot", R"({"path":"  "})")["message"], "snapshot path must not be empty");
  const std::string file = tmp / "before.fls";
  const json saved = h.ok("save_current_snapshot", json{{"path", " " + file + " "}}.dump());
  EXPECT_EQ(saved["source"], file);
  EXPECT_EQ(h.error("load_snapshot_into_slot", json{{"path", file}, {"slot", "middle"}}.dump())["message"],
            "unknown snapshot slot: \"middle\"");
  EXPECT_EQ(
      h.error(
          "generate_diff_report",
          R"({"metadata":{"client_name":"","technician_name":"","company_name":"","scan_date":"","before_label":"","after_label":"","technician_notes":""}})")
          ["message"],
      "before snapshot slot is empty");
  h.ok("load_snapshot_into_slot", json{{"path", file}, {"slot", " AFTER "}}.dump());
  EXPECT_EQ(
      h.error(
          "generate_diff_report",
          R"({"metadata":{"client_name":"","technician_name":"","company_name":"","scan_date":"","before_label":"","after_label":"","technician_notes":""}})")
          ["message"],
      "before snapshot slot is empty");
  const json current = h.ok("snapshot_current_into_slot", R"({"slot":"before"})");
  EXPECT_EQ(current["source"], "(current tree)");
  EXPECT_EQ(current["node_count"], saved["node_count"]);
  const json slots = h.ok("get_snapshot_slots");
  EXPECT_EQ(slots["after"]["source"], file);
  const json report = h.ok(
      "generate_diff_report",
      R"({"metadata":{"client_name":"Ada","technician_name":"","company_name":"","scan_date":"2026-12-15","before_label":"","after_label":"","technician_notes":""}})");
  EXPECT_EQ(report["reclaimed_bytes"], 0);
  EXPECT_EQ(report["added_bytes"], 0);
  EXPECT_NE(report["html"].get<std::string>().find("Ada"), std::string::npos);
  const std::string html_path = tmp / "r.html";
  EXPECT_TRUE(h.ok("save_report_html", json{{"path", "  " + html_path}, {"html", "<p>x</p>"}}.dump()).is_null());
  EXPECT_EQ(
      h.error("save_report_html", json{{"path", tmp.path()}, {"html", "x"}}.dump())["message"].get<std::string>().rfind(
          "failed to write report: ", 0),
      0u);
  EXPECT_EQ(h.error("load_snapshot_into_slot", json{{"path", tmp / "missing.fls"}, {"slot", "after"}}.dump())["message"]
                .get<std::string>()
                .rfind("snapshot io error: ", 0),
            0u);
  EXPECT_EQ(h.ok("get_snapshot_slots")["after"]["source"], file);  // a failed load keeps the slot
  EXPECT_TRUE(h.ok("clear_snapshot_slot", R"({"slot":"after"})").is_null());
  EXPECT_TRUE(h.ok("get_snapshot_slots")["after"].is_null());
}

TEST(Backend, PathArgumentsThatCannotBeTakenAsTheyAreAreRefused) {
  ferrolune_test::TempDir tmp;
  ferrolune_test::make_fifo(tmp / "pipe");
  Harness h;
  const std::string nul(".txt\0", 5);
  const std::string cut_fls = tmp / "a.fls", cut_html = tmp / "report.html";
  const struct {
    const char* name;
    const char* command;
    json args;
    std::string message;
  } cases[] = {
      // The system would take the path up to the NUL byte and write a.fls or report.html.
      {"NUL in a snapshot to save",
       "save_current_snapshot",
       {{"path", cut_fls + nul}},
       "path must not contain a NUL byte"},
      {"NUL in a snapshot to load",
       "load_snapshot_into_slot",
       {{"path", cut_fls + nul}, {"slot", "before"}},
       "path must not contain a NUL byte"},
      {"NUL in a report path",
       "save_report_html",
       {{"path", cut_html + nul}, {"html", "x"}},
       "path must not contain a NUL byte"},
      // Answered at once: the command lane is never left waiting for a writer.
      {"a FIFO to load",
       "load_snapshot_into_slot",
       {{"path", tmp / "pipe"}, {"slot", "after"}},
       "snapshot io error: not a regular file (a pipe)"},
      {"a FIFO to save over",
       "save_current_snapshot",
       {{"path", tmp / "pipe"}},
       "snapshot io error: not a regular file (a pipe)"},
      {"a device for the report",
       "save_report_html",
       {{"path", "/dev/null"}, {"html", "x"}},
       "failed to write report: not a regular file (a character device)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(h.error(c.command, c.args.dump())["message"], c.message);
  }
  EXPECT_NE(access(cut_fls.c_str(), F_OK), 0);
  EXPECT_NE(access(cut_html.c_str(), F_OK), 0);
  EXPECT_TRUE(h.ok("get_snapshot_slots")["after"].is_null());
}

TEST(Backend, SystemCommandsGoThroughTheRunner) {
  Harness h;
  EXPECT_EQ(h.error("reveal_path", R"({"path":"   "})")["message"], "path must not be empty");
  // Answers false on Linux, where there is no such settings page, instead of failing.
  EXPECT_EQ(h.ok("open_full_disk_access_settings"), false);
  const json roots = h.ok("list_scan_roots");
  ASSERT_FALSE(roots.empty());
  EXPECT_EQ(roots[0]["id"], "root");
  EXPECT_EQ(roots[0]["path"], "/");
  const json status = h.ok("get_runtime_status");
  EXPECT_EQ(status["platform"], "linux");
}

// The backend hands its platform to every query whose rules differ, and reports it.
TEST(Backend, QueriesFollowThePlatformTheBackendRunsFor) {
  const ferrolune_test::TempDir tmp;
  ferrolune_test::make_dir(tmp / "Downloads");
  ferrolune_test::make_allocated_file(tmp / "Downloads/tool.deb", 30u << 20);
  ferrolune_test::make_allocated_file(tmp / "Downloads/app.dmg", 30u << 20);
  struct Case {
    fl_ipc::Platform platform;
    const char* name;
    std::set<std::string> installers;
  };
  // A .dmg counts as an installer on both platforms, a .deb only on Linux. The two files are the
  // same size, so the platform alone decides.
  const Case cases[] = {
      {fl_ipc::Platform::MacOs, "macos", {"app.dmg"}},
      {fl_ipc::Platform::Linux, "linux", {"app.dmg", "tool.deb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new backend for each platform, over the same folder. The platform is an option of the
    // backend, so both rule sets can be tested on one machine.
    Harness h(c.platform);
    EXPECT_EQ(h.ok("get_runtime_status")["platform"], c.name);
    h.scan_and_wait(tmp.path());
    const json report = h.ok("get_cleanup_report");
    std::set<std::string> installers;
    for (const json& group : report["groups"]) {
      // Other groups may be in the report and are passed over. Names are gathered in a set, so the
      // order of the items doesn't matter.
      if (group["kind"] != "installers") continue;
      for (const json& item : group["items"]) installers.insert(item["name"].get<std::string>());
    }
    EXPECT_EQ(installers, c.installers);
  }
}

// The history setting: off by default (a scan records nothing), then on: each scan is recorded
// after its result, and the Growth, inspector and Snapshots commands read the records.
TEST(Backend, HistoryRecordsScansOnlyWhenTurnedOn) {
  const ferrolune_test::TempDir home = temporary_home();
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  const std::string catalog = home / ".local/share/ferrolune/history.sqlite";
  ferrolune_test::make_dir(home / "r");
  ferrolune_test::make_dir(home / "r/grows");
  ferrolune_test::make_dir(home / "r/grows/inner");
  ferrolune_test::write_file(home / "r/keep", "k");
  Harness h;
  // The worker records after it reports the scan's end; it is done when the backend is idle.
  const auto finished_recording = [&] {
    EXPECT_TRUE(h.backend.wait_until_idle(std::chrono::seconds(30)));
    return h.ok("get_history_settings");
  };
  json settings = h.ok("get_history_settings");
  EXPECT_EQ(settings["enabled"], false);
  EXPECT_EQ(settings["location"], catalog);
  h.scan_and_wait(home / "r");
  EXPECT_EQ(::access(catalog.c_str(), F_OK), -1) << "recorded without being asked";

  settings = h.ok("set_history_settings", R"({"enabled":true})");
  EXPECT_EQ(settings["enabled"], true);
  h.scan_and_wait(home / "r");
  ferrolune_test::make_allocated_file(home / "r/grows/inner/big", 2'000'000);
  h.scan_and_wait(home / "r");
  settings = finished_recording();
  EXPECT_TRUE(settings["last_problem"].is_null()) << settings.dump();
  EXPECT_GT(settings["bytes_used"].get<std::uint64_t>(), 0u);
  // Read back by a new backend, as after a restart: the setting stays on.
  Harness again;
  EXPECT_EQ(again.ok("get_history_settings")["enabled"], true);

  const json scans = h.ok("list_recorded_scans");
  ASSERT_EQ(scans.size(), 2u);
  const json growth = h.ok("get_growth", R"({"since":"previous"})");
  ASSERT_TRUE(growth.is_object()) << growth.dump();
  ASSERT_EQ(growth["grew"].size(), 1u);
  EXPECT_EQ(growth["grew"][0]["path"], home / "r/grows/inner");
  EXPECT_GE(growth["grew"][0]["change"].get<std::int64_t>(), 2'000'000);
  EXPECT_EQ(growth["grew"][0]["series"].size(), 2u);
  const json folder = h.ok("get_folder_history", json{{"nodeId", growth["grew"][0]["node_id"]}}.dump());
  ASSERT_EQ(folder["points"].size(), 2u);
  EXPECT_EQ(folder["path"], home / "r/grows/inner");
  const json meta = h.ok("load_recorded_scan_into_slot", json{{"scanId", scans[1]["id"]}, {"slot", "before"}}.dump());
  EXPECT_EQ(meta["root_bytes"], scans[1]["bytes"]);
  EXPECT_NE(
      h.error("load_recorded_scan_into_slot", R"({"scanId":99,"slot":"after"})")["message"].get<std::string>().find(
          "no recorded scan #99"),
      std::string::npos);

  // The same catalogue opened as a fleet: the host, its growth, its scan rebuilt into a slot; a
  // catalogue that is not there says so and leaves the slots alone.
  const json fleet = h.ok("open_fleet", json{{"url", catalog}}.dump());
  ASSERT_EQ(fleet["hosts"].size(), 1u);
  const json latest = fleet["hosts"][0]["latest"];
  const json fleet_growth =
      h.ok("get_fleet_growth", json{{"url", catalog}, {"host", latest["host"]}, {"root", latest["root"]}}.dump());
  ASSERT_TRUE(fleet_growth.is_object()) << fleet_growth.dump();
  EXPECT_EQ(fleet_growth["grew"][0]["path"], home / "r/grows/inner");
  const json rebuilt =
      h.ok("load_fleet_scan_into_slot", json{{"url", catalog}, {"scanId", latest["id"]}, {"slot", "after"}}.dump());
  EXPECT_EQ(rebuilt["root_bytes"], latest["bytes"]);
  EXPECT_EQ(rebuilt["dirs"], 3);
  EXPECT_EQ(rebuilt["provenance"]["root"], home / "r");  // the scan's recorded facts come along
  const json missing = h.error("open_fleet", json{{"url", home / "none.sqlite"}}.dump());
  EXPECT_NE(missing["message"].get<std::string>().find("cannot open the catalogue"), std::string::npos) << missing;
  EXPECT_EQ(h.ok("get_snapshot_slots")["after"]["root_bytes"], latest["bytes"]);

  // Browsed as the current tree, read-only: the views read it, nothing in it is staged or revealed.
  // The catalogue keeps no lengths, and the scan before it had apparent sizes of other nodes.
  ASSERT_FALSE(h.ok("get_tree_summary")["apparent_bytes"].is_null());
  const std::size_t done = h.sink.wait_for("scan://done", 0).size();
  EXPECT_TRUE(h.ok("browse_fleet_scan", json{{"url", catalog}, {"scanId", latest["id"]}}.dump()).is_null());
  const auto events = h.sink.wait_for("scan://done", done + 1);
  ASSERT_GT(events.size(), done);
  EXPECT_EQ(events.back()["root_path"], latest["root"]);
  const json summary = h.ok("get_tree_summary");
  EXPECT_EQ(summary["tree_source"], "fleet");
  EXPECT_EQ(summary["root_bytes"], latest["bytes"]);
  EXPECT_TRUE(summary["apparent_bytes"].is_null());
  EXPECT_TRUE(h.ok("get_node_details", R"({"nodeId":1})")["apparent_bytes"].is_null());
  const std::string read_only = "this scan was recorded on another host: nothing in it can be staged or shown here";
  EXPECT_EQ(h.error("basket_add", R"({"nodeId":1})")["message"], read_only);
  EXPECT_EQ(h.error("reveal_path", json{{"path", home / "r"}}.dump())["message"], read_only);
  EXPECT_TRUE(h.ok("get_growth", R"({"since":"previous"})").is_null());  // this computer's history is not its
  EXPECT_TRUE(h.runner.calls.empty());
  unsetenv("XDG_CONFIG_HOME");
}

// A catalogue named by FERROLUNE_CATALOG may be a database whose connection string holds a
// password: the setting shows where the history lives without it.
TEST(Backend, HistorySettingNeverShowsACataloguePassword) {
  const ferrolune_test::TempDir home = temporary_home();
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("FERROLUNE_CATALOG", "postgresql://rec:Hunter2-pw@db.invalid:5432/fleet?sslmode=require", 1);
  Harness h;
  const Reply r = h.call("get_history_settings");
  unsetenv("FERROLUNE_CATALOG");
  unsetenv("XDG_CONFIG_HOME");
  ASSERT_EQ(r.kind, ReplyKind::Result) << r.body;
  EXPECT_EQ(r.body.find("Hunter2"), std::string::npos) << r.body;
  const json settings = json::parse(r.body);
  EXPECT_EQ(settings["location"], "postgresql (user=rec dbname=fleet host=db.invalid port=5432 sslmode=require)");
  EXPECT_TRUE(settings["snapshot_folder"].is_null());
}

TEST(Backend, PoisonedLocksAnswerStatePoisoned) {
  struct Case {
    const char* field;
    const char* command;
    const char* args;
  };
  const Case cases[] = {
      {"tree", "get_node_details", R"({"nodeId":0})"},
      {"tree", "get_tree_summary", "{}"},
      {"basket", "basket_list", "{}"},
      {"basket", "basket_add", R"({"nodeId":0})"},
      {"scan_cancel", "cancel_scan", "{}"},
      {"scan_cancel", "start_scan", R"({"root":"/tmp"})"},
      {"snapshot_slots", "get_snapshot_slots", "{}"},
      {"last_scan", "get_last_scan_summary", "{}"},
      {"tree_scan", "get_tree_scan_summary", "{}"},
      {"live_tree", "get_live_leaderboard", R"({"limit":5})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field + std::string(" ") + c.command);
    auto core = std::make_shared<ferrolune_app::Core>();
    **core->state.tree.lock() = fl_core::Tree::with_root("/", fl_core::NodeKind::Dir);
    const std::string field = c.field;
    if (field == "tree") core->state.tree.poison();
    if (field == "basket") core->state.basket.poison();
    if (field == "scan_cancel") core->state.scan_cancel.poison();
    if (field == "snapshot_slots") core->state.snapshot_slots.poison();
    if (field == "last_scan") core->state.last_scan.poison();
    if (field == "tree_scan") core->state.tree_scan.poison();
    if (field == "live_tree") core->state.live_tree.poison();
    auto args = ferrolune_app::ArgReader::parse(c.command, c.args);
    ASSERT_TRUE(args);
    const Reply r = ferrolune_app::find_command(c.command)->run(*core, *args);
    EXPECT_EQ(r.kind, ReplyKind::Error);
    EXPECT_EQ(r.body, R"({"kind":"InvalidArgument","message":"state poisoned"})");
  }
}

}  // namespace
