#include "fl_core/ncdu_export.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "fl_core/scanner.hpp"
#include "fl_core/snapshot.hpp"
#include "support/fixture_tree.hpp"

namespace {

using fl_core::NodeId;
using fl_core::NodeKind;
using fl_core::Tree;

// Every node by path below the root: its kind and its own size.
std::map<std::string, std::pair<NodeKind, std::uint64_t>> by_path(const Tree& tree) {
  std::map<std::string, std::pair<NodeKind, std::uint64_t>> out;
  const std::string root = tree.path_of(0);
  for (NodeId id = 1; id < tree.node_count(); ++id) {
    out[tree.path_of(id).substr(root.size())] = {tree.kind(id), tree.logical_size(id)};
  }
  return out;
}

Tree decoded(std::string_view json) {
  auto tree = fl_core::decode_ncdu_export(json);
  if (!tree) {
    ADD_FAILURE() << fl_core::snapshot_error_message(tree.error());
    return Tree::with_root("", NodeKind::Dir);
  }
  return std::move(*tree);
}

// The export a scan writes as it walks.
std::string exported(fl_core::Scanner scanner, const std::string& root, const std::string& root_name) {
  std::string json;
  fl_core::NcduExportStream stream(
      [&json](std::string_view piece) -> tl::expected<void, std::string> {
        json += piece;
        return {};
      },
      root_name, "1.2.3", 1700000000);
  scanner.export_stream = &stream;
  EXPECT_TRUE(scanner.scan(root));
  EXPECT_TRUE(stream.finish());
  return json;
}

// A scan written out and read back is the same tree, except that symbolic links become "other"
// entries (the format does not tell them apart); hard links keep the tree's single count. The
// root is named by the name given (the full path), every link carries the file's size, and a
// folder its own.
TEST(NcduExport, ScanRoundTrips) {
  const ferrolune_test::FixtureTree f = ferrolune_test::make_fixture_tree();
  const auto scanned = fl_core::Scanner{}.scan(f.dir.path());
  ASSERT_TRUE(scanned);
  const std::string json = exported(fl_core::Scanner{}, f.dir.path(), "/full/path");
  EXPECT_TRUE(json.starts_with(R"([1,2,{"progname":"ferrolune","progver":"1.2.3","timestamp":1700000000},)"));
  EXPECT_TRUE(json.ends_with("]]\n"));
  EXPECT_EQ(json.find(R"("dsize":0,"ino")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("name":"links","asize":)"), std::string::npos);
  EXPECT_EQ(json.find(R"("name":"links","asize":0)"), std::string::npos) << "a folder's own size";

  const Tree back = decoded(json);
  EXPECT_EQ(back.name(0), "/full/path");
  auto expected = by_path(scanned->tree);
  for (auto& [path, entry] : expected) {
    if (entry.first == NodeKind::Symlink) entry.first = NodeKind::Other;
  }
  EXPECT_EQ(by_path(back), expected);
  EXPECT_EQ(back.subtree_bytes(0), scanned->tree.subtree_bytes(0));
}

// A folder whose listing is larger than the export holds back comes out whole all the same.
TEST(NcduExport, ALargeFolderIsWrittenAsItComes) {
  const ferrolune_test::TempDir d;
  ferrolune_test::make_dir(d / "big");
  ferrolune_test::make_dir(d / "big/inner");
  ferrolune_test::write_file(d / "big/inner/x", "x");
  const std::string padding(120, 'n');
  for (int i = 0; i < 1200; ++i) ferrolune_test::write_file(d / ("big/" + padding + std::to_string(i)), "");
  const Tree back = decoded(exported(fl_core::Scanner{}, d.path(), d.path()));
  EXPECT_EQ(back.node_count(), 1u + 1u + 1u + 1200u + 1u);
  EXPECT_EQ(by_path(back).count("/big/inner/x"), 1u);
}

// What the walk could not read or left out is in the export as ncdu writes it: a folder that
// cannot be listed with "read_error", a pattern's match as "excluded":"pattern"; the same with
// every thread count, since the export follows the walk.
TEST(NcduExport, UnreadableAndExcludedEntriesAreMarked) {
  const std::string outcome = ferrolune_test::run_unprivileged([] {
    const ferrolune_test::TempDir d;
    ferrolune_test::make_dir(d / "locked");
    ferrolune_test::write_file(d / "locked/inside", "x");
    ferrolune_test::make_dir(d / "build.o");
    ferrolune_test::write_file(d / "main.o", "o");
    ferrolune_test::write_file(d / "keep", "k");
    ::chmod((d / "locked").c_str(), 0);
    std::string log;
    for (unsigned threads : {1u, 4u}) {
      fl_core::Scanner scanner;
      scanner.threads = threads;
      scanner.exclude_names = {"*.o"};
      const std::string json = exported(scanner, d.path(), d.path());
      for (const char* expected :
           {R"([{"name":"locked",)", R"("read_error":true}])", R"({"name":"build.o","excluded":"pattern"})",
            R"({"name":"main.o","excluded":"pattern"})", R"({"name":"keep",)"}) {
        if (json.find(expected) == std::string::npos) log += std::string("missing ") + expected + "; ";
      }
      if (json.find("inside") != std::string::npos) log += "read the unreadable; ";
      if (!decoded(json).node_count()) log += "unreadable export; ";
    }
    ::chmod((d / "locked").c_str(), 0700);
    return log;
  });
  EXPECT_EQ(outcome, "");
}

// What ncdu and gdu write: folder sizes of their own are dropped, missing sizes are 0, excluded
// entries are left out with everything in them, the second link of a file counts 0, unknown
// fields (even nested ones) are ignored, and escaped names come back as bytes.
TEST(NcduExport, ReadsWhatNcduAndGduWrite) {
  const Tree t = decoded(R"([1,2,{"progname":"ncdu","extra":{"a":[1,2]}},
    [{"name":"/srv","asize":4096,"dsize":4096,"dev":7},
     {"name":"p","notreg":true},
     [{"name":"a","asize":4096,"dsize":4096,"future":[{"x":1}]},
      {"name":"f","asize":3,"dsize":4096,"ino":11,"hlnkc":true,"nlink":2},
      {"name":"g","asize":3,"dsize":4096,"ino":11,"hlnkc":true,"nlink":2},
      {"name":"q\"\u0001\n","dsize":8192,"mtime":1700000000}],
     [{"name":"mnt","excluded":"otherfs"},{"name":"hidden","dsize":1}],
     {"name":"core","dsize":99,"excluded":"pattern"}]])");
  const std::map<std::string, std::pair<NodeKind, std::uint64_t>> expected = {
      {"/p", {NodeKind::Other, 0}},
      {"/a", {NodeKind::Dir, 0}},
      {"/a/f", {NodeKind::File, 4096}},
      {"/a/g", {NodeKind::File, 0}},
      {"/a/q\"\x01\n", {NodeKind::File, 8192}},
  };
  EXPECT_EQ(by_path(t), expected);
  EXPECT_EQ(t.name(0), "/srv");
  EXPECT_EQ(t.subtree_bytes(0), 4096u + 8192u);
}

TEST(NcduExport, RefusesWhatIsNotAnExport) {
  struct Case {
    const char* name;
    std::string json;
    const char* message;  // after "snapshot decode error: ncdu export: "
  };
  const std::string long_name(5000, 'n');
  const std::vector<Case> cases = {
      {"major version 2", R"([2,0,{},[{"name":"/"}]])", "format version 2 is not supported (1 is)"},
      {"not an array", R"({"name":"/"})", "not the layout [1, minor, {metadata}, [root, ...]]"},
      {"no root", R"([1,2,{}])", "not the layout [1, minor, {metadata}, [root, ...]]"},
      {"cut short", R"([1,2,{},[{"name":"/"},{"name":"a","dsi)", "the file ends too early"},
      {"folder without its entry", R"([1,2,{},[{"name":"/"},[]]])", "a folder without its entry"},
      {"folder starting with a folder", R"([1,2,{},[[{"name":"/"}]]])", "a folder that does not start with its entry"},
      {"entry without a name", R"([1,2,{},[{"name":"/"},{"dsize":1}]])", "an entry without a name"},
      {"name holding a slash", R"([1,2,{},[{"name":"/"},{"name":"a/b"}]])",
       "a name that is empty or holds '/' or a NUL byte"},
      {"name too long", R"([1,2,{},[{"name":"/"},{"name":")" + long_name + R"("}]])", "a name longer than 4096 bytes"},
      {"negative size", R"([1,2,{},[{"name":"/"},{"name":"a","dsize":-1}]])",
       "\"dsize\" is not a whole number of 0 or more"},
      {"overlong value", "[1,2,{},[{\"name\":\"/\",\"dsize\":" + std::string(70000, '1') + "}]]",
       "a value longer than 65536 bytes"},
      {"text after the end", R"([1,2,{},[{"name":"/"}]] x)", "not valid JSON near byte 25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tree = fl_core::decode_ncdu_export(c.json);
    ASSERT_FALSE(tree);
    EXPECT_EQ(fl_core::snapshot_error_message(tree.error()),
              std::string("snapshot decode error: ncdu export: ") + c.message);
  }
}

// Names are bytes: whatever is not UTF-8 comes back byte for byte, next to UTF-8 and escapes.
TEST(NcduExport, NamesComeBackByteForByte) {
  const std::vector<std::string> names = {
      "caf\xC3\xA9",      // UTF-8
      "bad\xFF\xFEname",  // bytes that start nothing
      "cut\xE2\x82",      // a sequence cut short by the end of the name
      "lone\x80",         // a continuation byte on its own
      "over\xC0\xAF",     // an overlong spelling of '/'
      "surrogate\xED\xA0\x80",
      "last\xF4\x8F\xBF\xBF",  // U+10FFFF, from the range the reader uses to carry raw bytes
      "\xF4\x8F\xBE",          // its start alone
      "quote\"back\\slash\x01",
  };
  Tree tree = Tree::with_root("/r", NodeKind::Dir);
  for (const std::string& name : names) tree.push_child(0, name, NodeKind::File, 1, std::nullopt);
  const Tree back = decoded(fl_core::encode_ncdu_export(tree, "1", 0));
  ASSERT_EQ(back.node_count(), tree.node_count());
  for (NodeId id = 1; id < tree.node_count(); ++id) EXPECT_EQ(back.name(id), tree.name(id));
}

// Whatever its name, a file is read as an export or a snapshot by what it holds.
TEST(NcduExport, LoadSnapshotTellsTheKindByContent) {
  const ferrolune_test::TempDir d;
  const Tree tree = Tree::with_root("/data", NodeKind::Dir);
  ferrolune_test::write_file(d / "export.fls", "\n [1,0,{},[{\"name\":\"/data\"},{\"name\":\"x\",\"dsize\":5}]]");
  ASSERT_TRUE(fl_core::save_snapshot(tree, d / "snapshot.json"));
  const auto from_export = fl_core::load_snapshot(d / "export.fls");
  ASSERT_TRUE(from_export);
  EXPECT_EQ(from_export->subtree_bytes(0), 5u);
  const auto from_snapshot = fl_core::load_snapshot(d / "snapshot.json");
  ASSERT_TRUE(from_snapshot);
  EXPECT_EQ(from_snapshot->name(0), "/data");
}

}  // namespace
