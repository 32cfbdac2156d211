/*
 * Checks the queries that answer from a stored tree: child pages, details, largest items, category
 * totals and deltas, chain collapsing and the leaderboard. Most tests add nodes with dir() and
 * file(), then call recompute_subtree_bytes(), because folders start at size 0 and the queries
 * read rolled-up sizes. Ids follow the order in which nodes are added, starting from the root at
 * 0, so expected ids depend on the order of the building calls. The platform is an argument, so
 * the rules for macOS and Linux are both tested on any machine. The last tests cover very deep
 * trees and one whose child lists form a loop.
 */
#include "fl_ipc/queries.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fl_ipc {
namespace {

using fl_core::NO_NODE;
using fl_core::NodeId;
using fl_core::NodeKind;
using fl_core::Tree;
using C = TreemapCategoryDto;
// An absent rule: no category is set by the folder or its context.
constexpr CategoryRule NONE = std::nullopt;

// Folders get size 0 here; their bytes come from the later roll-up.
NodeId dir(Tree& t, NodeId parent, const char* name) {
  return t.push_child(parent, name, NodeKind::Dir, 0, std::nullopt);
}
NodeId file(Tree& t, NodeId parent, const char* name, std::uint64_t size,
            std::optional<std::int64_t> mtime = std::nullopt) {
  return t.push_child(parent, name, NodeKind::File, size, mtime);
}

// Turns results of different response types into plain text, so one table can hold them all. A
// success becomes "ok", an error its JSON.
template <typename T>
std::string error_of(const IpcResult<T>& r) {
  return r ? std::string("ok") : to_json(r.error());
}

TEST(Queries, ArgumentErrorsComeInOrder) {
  Tree t = Tree::with_root("/r", NodeKind::Dir);
  file(t, 0, "a", 1);
  t.recompute_subtree_bytes();
  // The tree has ids 0 and 1, so 2 is the first one outside it.
  const NodeId past_end = static_cast<NodeId>(t.node_count());
  const std::string unknown_max = R"({"kind":"UnknownNode","message":"id 4294967295"})";
  const std::string unknown_past = R"({"kind":"UnknownNode","message":"id 2"})";

  struct Case {
    const char* name;
    std::string got;
    std::string expected;
  };
  // Several rows pass a bad limit together with a bad id, and the limit error must win. With an
  // allowed limit the same id is reported instead. NO_NODE prints as 4294967295. The largest
  // permitted limits also appear in rows that succeed.
  const Case cases[] = {
      {"children limit 0 before id", error_of(children_response(t, NO_NODE, 0, 0, Platform::MacOs)),
       R"j({"kind":"InvalidArgument","message":"limit must be in 1..=500 (was 0)"})j"},
      {"children limit 501 before id", error_of(children_response(t, NO_NODE, 0, 501, Platform::MacOs)),
       R"j({"kind":"InvalidArgument","message":"limit must be in 1..=500 (was 501)"})j"},
      {"children limit 500 then id", error_of(children_response(t, NO_NODE, 0, 500, Platform::MacOs)), unknown_max},
      {"children id past the end", error_of(children_response(t, past_end, 0, 1, Platform::MacOs)), unknown_past},
      {"children ok", error_of(children_response(t, 0, 0, 500, Platform::MacOs)), "ok"},
      {"details no node", error_of(details_response(t, NO_NODE, Platform::MacOs)), unknown_max},
      {"details past the end", error_of(details_response(t, past_end, Platform::MacOs)), unknown_past},
      {"largest limit 0 before id", error_of(largest_items_response(t, NO_NODE, 0, Platform::MacOs)),
       R"j({"kind":"InvalidArgument","message":"limit must be in 1..=200 (was 0)"})j"},
      {"largest limit 201 before id", error_of(largest_items_response(t, NO_NODE, 201, Platform::MacOs)),
       R"j({"kind":"InvalidArgument","message":"limit must be in 1..=200 (was 201)"})j"},
      {"largest limit 200 then id", error_of(largest_items_response(t, past_end, 200, Platform::MacOs)), unknown_past},
      {"largest ok", error_of(largest_items_response(t, 0, 200, Platform::MacOs)), "ok"},
      {"totals no node", error_of(category_totals_response(t, NO_NODE, Platform::MacOs)), unknown_max},
      {"totals past the end", error_of(category_totals_response(t, past_end, Platform::MacOs)), unknown_past},
      {"leaderboard 0", error_of(live_leaderboard(t, 0, Platform::MacOs)),
       R"j({"kind":"InvalidArgument","message":"limit must be in 1..=24 (was 0)"})j"},
      {"leaderboard 25", error_of(live_leaderboard(t, 25, Platform::MacOs)),
       R"j({"kind":"InvalidArgument","message":"limit must be in 1..=24 (was 25)"})j"},
      {"leaderboard 24", error_of(live_leaderboard(t, 24, Platform::MacOs)), "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.expected);
  }
}

TEST(ChildrenPage, PagesInStoredOrderAndEchoesTheOffset) {
  Tree t = Tree::with_root("/r", NodeKind::Dir);
  // Gives ids 1 to 12 in stored order, so offset n should start with id n + 1.
  for (int i = 0; i < 12; ++i) file(t, 0, ("f" + std::to_string(i)).c_str(), 100 - i);
  t.recompute_subtree_bytes();
  struct Case {
    const char* name;
    std::uint32_t offset, limit;
    std::size_t rows;
    NodeId first;
  };
  // At offset 10 only ids 11 and 12 are left, although 500 were asked for. An offset at or past
  // the end is no error: it gives an empty page that still reports the total of 12.
  const Case cases[] = {
      {"tail of the list", 10, 500, 2, 11},
      {"middle", 3, 4, 4, 4},
      {"offset at the end", 12, 5, 0, 0},
      {"offset far past the end", 4294967295u, 500, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto page = children_response(t, 0, c.offset, c.limit, Platform::MacOs);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->offset, c.offset);
    EXPECT_EQ(page->total, 12u);
    ASSERT_EQ(page->children.size(), c.rows);
    // An empty page has no first row to read.
    if (c.rows != 0) {
      EXPECT_EQ(page->children[0].id, c.first);
    }
  }
}

// By size: largest first, equal sizes by id, folders by what they hold; pages follow that order
// and the total still counts every child.
TEST(ChildrenPage, PagesBySizeWithTiesById) {
  Tree t = Tree::with_root("/r", NodeKind::Dir);
  const NodeId small = file(t, 0, "small", 5);        // 1
  const NodeId tie_a = file(t, 0, "tie_a", 50);       // 2
  const NodeId folder = dir(t, 0, "folder");          // 3: holds 70
  file(t, folder, "inner", 70);                       // 4
  const NodeId tie_b = file(t, 0, "tie_b", 50);       // 5
  const NodeId largest = file(t, 0, "largest", 900);  // 6
  t.recompute_subtree_bytes();
  struct Case {
    std::uint32_t offset, limit;
    std::vector<NodeId> ids;
  };
  // The sizes in order are 900, 70, 50, 50 and 5. Splitting after two rows puts both equal sizes
  // on the second page, where the lower id comes first.
  const Case cases[] = {
      {0, 500, {largest, folder, tie_a, tie_b, small}},
      {0, 2, {largest, folder}},
      {2, 2, {tie_a, tie_b}},
      {4, 10, {small}},
      {5, 10, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    const auto page = children_response(t, 0, c.offset, c.limit, Platform::MacOs, {ChildOrder::Size});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->total, 5u);
    std::vector<NodeId> ids;
    for (const auto& child : page->children) ids.push_back(child.id);
    EXPECT_EQ(ids, c.ids);
  }
  // No order given means stored order.
  EXPECT_EQ(parse_child_order(std::nullopt), ChildOrder::Stored);
  EXPECT_EQ(parse_child_order("stored"), ChildOrder::Stored);
  EXPECT_EQ(parse_child_order("size"), ChildOrder::Size);
  EXPECT_EQ(parse_child_order("name"), ChildOrder::Name);
  EXPECT_EQ(parse_child_order("mtime"), ChildOrder::Mtime);
  EXPECT_EQ(parse_child_order("files"), ChildOrder::Files);
  // The keywords are matched with case.
  const auto bad = parse_child_order("Size");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, R"(order must be one of "stored", "size", "name", "mtime", "files")");
}

std::vector<NodeId> page_ids(const Tree& t, NodeId id, std::uint32_t offset, std::uint32_t limit, ChildSort sort,
                             const FileFilter& filter = {}) {
  // A failed query gives an empty list here, so a caller expecting rows fails on the comparison.
  // Do not use this helper to tell an error from an empty page.
  const auto page = children_response(t, id, offset, limit, Platform::Linux, sort, filter);
  std::vector<NodeId> ids;
  if (page) {
    for (const auto& child : page->children) ids.push_back(child.id);
  }
  return ids;
}

// Each key is checked against its expected order written once: every page of two rows must follow
// it, the reversed order must be its mirror image except where keys tie (ties stay by id), and
// the pages must join up into the whole order.
TEST(ChildrenPage, PagesByNameTimeAndFilesWithTiesById) {
  Tree t = Tree::with_root("/r", NodeKind::Dir);
  const NodeId zoo_lower = file(t, 0, "zoo", 1, 300);  // 1
  const NodeId zoo_upper = file(t, 0, "Zoo", 1, 100);  // 2: same folded name, raw "Z" < "z"
  const NodeId apple = dir(t, 0, "apple");             // 3: two files below, newest child time
  file(t, apple, "x", 1, 50);                          // 4
  file(t, apple, "y", 1, 60);                          // 5
  // dir() creates folders without a time, so it is set afterwards. 500 makes this the newest
  // child.
  t.set_mtime(apple, 500);
  const NodeId high = file(t, 0, "\xE9t\xE9", 1);      // 6: bytes above ASCII, no time
  const NodeId banana = file(t, 0, "Banana", 1, 300);  // 7: same time as zoo_lower
  t.recompute_subtree_bytes();

  struct Case {
    const char* name;
    ChildOrder key;
    std::vector<NodeId> order;
    std::vector<NodeId> reversed;
  };
  // For files, apple has two and every other child one, so the other four stay in id order 1, 2,
  // 6, 7 both ways and only apple moves. For times, ids 1 and 7 share 300 and keep their order
  // when reversed, while the child without a time moves from last to first. No two names are fully
  // equal, so that list reverses exactly.
  const Case cases[] = {
      {"name: folded bytes, then raw",
       ChildOrder::Name,
       {apple, banana, zoo_upper, zoo_lower, high},
       {high, zoo_lower, zoo_upper, banana, apple}},
      {"mtime: newest first, none last",
       ChildOrder::Mtime,
       {apple, zoo_lower, banana, zoo_upper, high},
       {high, zoo_upper, zoo_lower, banana, apple}},
      {"files: most first",
       ChildOrder::Files,
       {apple, zoo_lower, zoo_upper, high, banana},
       {zoo_lower, zoo_upper, high, banana, apple}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(page_ids(t, 0, 0, 500, {c.key}), c.order);
    EXPECT_EQ(page_ids(t, 0, 0, 500, {c.key, true}), c.reversed);
    std::vector<NodeId> joined;
    // Offsets 0, 2 and 4 cover the five rows; the last page has one. A row skipped or repeated
    // between pages would spoil the joined list.
    for (std::uint32_t offset = 0; offset < 6; offset += 2) {
      const auto page = page_ids(t, 0, offset, 2, {c.key});
      joined.insert(joined.end(), page.begin(), page.end());
    }
    EXPECT_EQ(joined, c.order);
  }
  const auto rows = children_response(t, 0, 0, 1, Platform::Linux, {ChildOrder::Name});
  ASSERT_TRUE(rows);
  // By name the first row is apple, and its count covers the files below it.
  EXPECT_EQ(rows->children[0].file_count, 2u);
  EXPECT_EQ(rows->children[0].mtime_unix_secs, 500);
}

// A filter keeps the children that hold a passing file, with only those files' bytes and count;
// the totals of the same scope add up to the rows.
TEST(ChildrenPage, FiltersByCategoryAndAge) {
  Tree t = Tree::with_root("/r", NodeKind::Dir);
  const NodeId media = dir(t, 0, "media");             // 1
  file(t, media, "old.mp4", 1000, 10);                 // 2
  file(t, media, "new.mp4", 2000, 900);                // 3
  file(t, media, "notes.txt", 5, 10);                  // 4
  const NodeId clip = file(t, 0, "clip.mov", 300, 5);  // 5
  file(t, 0, "undated.mp4", 70);                       // 6: no time, never old enough
  const NodeId docs = dir(t, 0, "docs");               // 7
  file(t, docs, "a.pdf", 40, 10);                      // 8
  t.recompute_subtree_bytes();

  // What one row should report once the filter is applied, rather than the child's full size.
  struct Row {
    NodeId id;
    std::uint64_t bytes, files;
  };
  struct Case {
    const char* name;
    FileFilter filter;
    std::vector<Row> rows;  // by size
    std::uint64_t total_bytes;
  };
  // With the video filter media counts 1000 + 2000 = 3000 in two files, and the undated file still
  // passes because no age is asked for. With the cut-off at 100, new.mp4 (900) drops out and
  // notes.txt joins, so media has 1005 and the whole 1005 + 300 + 40 = 1345. The earliest time is
  // 5, so a cut-off of 0 leaves no rows.
  const Case cases[] = {
      {"video", {C::Video, std::nullopt}, {{media, 3000, 2}, {clip, 300, 1}, {6, 70, 1}}, 3370},
      {"old", {std::nullopt, 100}, {{media, 1005, 2}, {clip, 300, 1}, {docs, 40, 1}}, 1345},
      {"old video", {C::Video, 100}, {{media, 1000, 1}, {clip, 300, 1}}, 1300},
      {"nothing that old", {std::nullopt, 0}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto page = children_response(t, 0, 0, 500, Platform::Linux, {ChildOrder::Size}, c.filter);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->total, c.rows.size());
    ASSERT_EQ(page->children.size(), c.rows.size());
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(page->children[i].id, c.rows[i].id);
      EXPECT_EQ(page->children[i].subtree_bytes, c.rows[i].bytes);
      EXPECT_EQ(page->children[i].file_count, c.rows[i].files);
    }
    // The same filter must give the same sum from the totals query, which groups by category
    // instead of by child.
    const auto totals = category_totals_response(t, 0, Platform::Linux, c.filter);
    ASSERT_TRUE(totals);
    EXPECT_EQ(totals->total_bytes, c.total_bytes);
  }
  // Paging applies after filtering: the video rows in stored order are media, clip and the undated
  // file, so offset 1 is clip.
  EXPECT_EQ(page_ids(t, 0, 1, 1, {ChildOrder::Stored}, {C::Video, std::nullopt}), std::vector<NodeId>{clip});
  EXPECT_TRUE(parse_category("documents"));
  EXPECT_FALSE(parse_category("Video"));
}

TEST(ChildrenPage, RowsCarryContextAndDominantCategories) {
  Tree t = Tree::with_root("/r", NodeKind::Dir);
  const NodeId lib = dir(t, 0, "Library");
  const NodeId notes = file(t, lib, "notes.bin", 7);
  const NodeId pics = dir(t, lib, "holiday");
  file(t, pics, "a.jpg", 50);
  file(t, pics, "b.txt", 10);
  const NodeId empty = dir(t, lib, "empty");
  t.recompute_subtree_bytes();

  const auto page = children_response(t, lib, 0, 10, Platform::MacOs);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->children.size(), 3u);
  // The file's own name gives no category that would override the folder it lies in.
  const ChildEntry& n = page->children[0];
  EXPECT_EQ(n.id, notes);
  EXPECT_EQ(n.category, C::System);  // inherited from Library
  EXPECT_EQ(n.dominant_category, C::System);
  const ChildEntry& h = page->children[1];
  EXPECT_EQ(h.kind, NodeKind::Dir);
  EXPECT_EQ(h.child_count, 2u);
  EXPECT_EQ(h.subtree_bytes, 60u);
  EXPECT_EQ(h.category, C::System);
  // The row has two categories: its own comes from the Library context, the dominant one from its
  // content, where 50 bytes of images outweigh 10 of text.
  EXPECT_EQ(h.dominant_category, C::Images);
  EXPECT_EQ(page->children[2].id, empty);
  EXPECT_EQ(page->children[2].dominant_category, C::System);  // no bytes: its context
}

TEST(ChildrenPage, ReplyOverTheCapIsRefused) {
  Tree t = Tree::with_root("/r", NodeKind::Dir);
  // 500 names of 2200 bytes make 1,100,000 bytes before any other field, which is over the cap of
  // 1,048,576. With 400 rows the names take 880,000.
  const std::string long_name(2200, 'n');
  for (int i = 0; i < 500; ++i) file(t, 0, long_name.c_str(), 1);
  t.recompute_subtree_bytes();
  const auto page = children_response(t, 0, 0, 500, Platform::MacOs);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().kind, IpcErrorKind::ResponseTooLarge);
  // Only the leading digit is pinned, so the test does not depend on the exact length of the other
  // fields.
  EXPECT_TRUE(page.error().message.starts_with("response is 1"));
  EXPECT_TRUE(page.error().message.ends_with(" bytes; hard cap is 1048576"));
  EXPECT_TRUE(children_response(t, 0, 0, 400, Platform::MacOs));  // about 0.9 MB fits
}

TEST(Details, CountsFilesAndFoldersBelow) {
  Tree t = Tree::with_root("/r", NodeKind::Dir);
  const NodeId a = dir(t, 0, "a");
  const NodeId b = dir(t, a, "b");
  // A negative time lies before the Unix epoch and must come back unchanged.
  const NodeId f = file(t, b, "x.mp4", 9, -5);
  file(t, a, "y", 1);
  // A link or other special entry counts as a child, but neither as a file nor as a folder below.
  t.push_child(a, "link", NodeKind::Symlink, 3, std::nullopt);
  t.push_child(a, "fifo", NodeKind::Other, 0, std::nullopt);
  const NodeId empty = dir(t, 0, "empty");
  t.recompute_subtree_bytes();

  struct Case {
    const char* name;
    NodeId id;
    std::uint64_t files, dirs;
    std::uint32_t child_count;
    NodeId parent;
  };
  // A folder does not count itself: the root has a, b and empty below it, so 3. A file counts
  // itself as one file. The root is its own parent.
  const Case cases[] = {
      {"root", 0, 2, 3, 2, 0},
      {"folder", a, 2, 1, 4, 0},
      {"file", f, 1, 0, 0, b},
      {"empty folder", empty, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = details_response(t, c.id, Platform::MacOs);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->subtree_files, c.files);
    EXPECT_EQ(d->subtree_dirs, c.dirs);
    EXPECT_EQ(d->child_count, c.child_count);
    EXPECT_EQ(d->parent_id, c.parent);
  }
  const auto d = details_response(t, f, Platform::MacOs);
  EXPECT_EQ(d->path, "/r/a/b/x.mp4");
  EXPECT_EQ(d->mtime_unix_secs, -5);
  EXPECT_EQ(d->category, C::Video);
  // 9 + 1 + 3 bytes; the link's size is part of the folder's total.
  EXPECT_EQ(details_response(t, a, Platform::MacOs)->subtree_bytes, 13u);
}

TEST(LargestItems, RanksFoldersAndFilesTogether) {
  Tree t = Tree::with_root("/r", NodeKind::Dir);
  const NodeId sub = dir(t, 0, "node_modules");
  const NodeId big = file(t, sub, "big.bin", 5'000'000'000);
  const NodeId e1 = file(t, 0, "e1.png", 100);
  const NodeId e2 = file(t, 0, "e2.png", 100);
  file(t, 0, "zero", 0);
  const NodeId empty = dir(t, 0, "empty");
  t.recompute_subtree_bytes();

  const auto r = largest_items_response(t, 0, 3, Platform::MacOs);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->limit, 3u);
  // The two small pictures add 200 bytes to the big file; a folder and the file inside it are both
  // ranked but not added twice.
  EXPECT_EQ(r->total_bytes, 5'000'000'200u);
  ASSERT_EQ(r->items.size(), 3u);
  EXPECT_EQ(r->items[0].id, sub);
  EXPECT_EQ(r->items[0].path, "/r/node_modules");
  EXPECT_EQ(r->items[0].child_count, 1u);
  EXPECT_EQ(r->items[0].category, C::Dev);
  // The true share is about 99.999996%. It is cut to two decimals rather than rounded, so an item
  // that is not the whole scope does not show as 100.
  EXPECT_EQ(r->items[0].percent_of_scope, 99.99f);
  EXPECT_EQ(r->items[1].id, big);
  EXPECT_EQ(r->items[1].category, C::Dev);  // context of node_modules
  EXPECT_EQ(r->items[2].id, e1);            // equal sizes: lower id first

  const auto all = largest_items_response(t, 0, 200, Platform::MacOs);
  ASSERT_EQ(all->items.size(), 4u);  // the zero-byte file and the empty folder are not items
  EXPECT_EQ(all->items[3].id, e2);
  // 100 bytes of five billion is far below a hundredth of a percent and is cut to zero.
  EXPECT_EQ(all->items[3].percent_of_scope, 0.0f);

  // An empty scope is a valid query, with no items and no division by its zero total.
  const auto none = largest_items_response(t, empty, 10, Platform::MacOs);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->items.empty());
  EXPECT_EQ(none->total_bytes, 0u);
}

TEST(LargestItems, KeepsTheBestOfManyInRankOrder) {
  Tree t = Tree::with_root("/r", NodeKind::Dir);
  NodeId d = 0;
  for (int i = 0; i < 300; ++i) {
    // A new folder every 50 files gives six folders.
    if (i % 50 == 0) d = dir(t, 0, "d");
    // The sizes run from 1 to 101 in scattered order. 300 files share 101 sizes, so ties are
    // certain. The 50 files of one folder all differ in size, so a folder holds at least 1 + 2 +
    // ... + 50 = 1275 bytes, more than the largest file.
    file(t, d, "f", static_cast<std::uint64_t>((i * 37) % 101) + 1);
  }
  t.recompute_subtree_bytes();
  const auto r = largest_items_response(t, 0, 200, Platform::MacOs);
  ASSERT_TRUE(r);
  // There are 306 candidates for 200 places, so the ranking really has to drop some.
  ASSERT_EQ(r->items.size(), 200u);
  for (std::size_t i = 1; i < r->items.size(); ++i) {
    const LargestItem& a = r->items[i - 1];
    const LargestItem& b = r->items[i];
    // Rank is strict: more bytes first, and at equal bytes the lower id.
    EXPECT_TRUE(a.bytes > b.bytes || (a.bytes == b.bytes && a.id < b.id)) << i;
  }
  // Every one of the 6 folders outranks every file; the last kept rows are the smallest kept size.
  EXPECT_EQ(r->items[5].kind, NodeKind::Dir);
  EXPECT_EQ(r->items[6].kind, NodeKind::File);
}

TEST(CategoryTotals, CountsFilesByCategoryAndTrash) {
  Tree t = Tree::with_root("/r", NodeKind::Dir);
  const NodeId home = dir(t, 0, "home");
  // Trash is recognised despite other letter case and blanks around the name. ".Trash2" below must
  // not match.
  const NodeId trash = dir(t, home, " .TRASH ");
  file(t, trash, "old.mp4", 10);
  const NodeId inner = dir(t, trash, "x");
  file(t, inner, "notes", 5);  // context of the trash folder: system
  const NodeId not_trash = dir(t, home, ".Trash2");
  file(t, not_trash, "c.zip", 7);
  const NodeId lib = dir(t, home, "Library");
  const NodeId notes = file(t, lib, "notes.bin", 3);
  // The link's 100 bytes must not appear in any category or in the total.
  t.push_child(home, "l.mp4", NodeKind::Symlink, 100, std::nullopt);
  t.recompute_subtree_bytes();

  // The total is 10 + 5 + 7 + 3 = 25. System gets the 5 bytes from the trash folder's context and
  // the 3 from Library. Trash bytes, 10 + 5, overlap with the categories and are not added to the
  // total again.
  const auto all = category_totals_response(t, 0, Platform::MacOs);
  ASSERT_TRUE(all);
  EXPECT_EQ(
      to_json(*all),
      R"({"node_id":0,"total_bytes":25,"totals":[{"category":"video","bytes":10},{"category":"archives","bytes":7},{"category":"system","bytes":8}],"trash_bytes":15})");

  // A Trash folder above the queried node does not count as Trash.
  const auto below = category_totals_response(t, inner, Platform::MacOs);
  EXPECT_EQ(below->trash_bytes, 0u);
  EXPECT_EQ(below->total_bytes, 5u);
  ASSERT_EQ(below->totals.size(), 1u);
  // The category context, unlike the Trash mark, is still taken from the folders above the queried
  // node.
  EXPECT_EQ(below->totals[0].category, C::System);

  // A single file may be the scope too, and its category still depends on its parent folder.
  const auto one = category_totals_response(t, notes, Platform::MacOs);
  ASSERT_EQ(one->totals.size(), 1u);
  EXPECT_EQ(one->totals[0].category, C::System);
  EXPECT_EQ(one->total_bytes, 3u);

  // When the queried node is itself the trash folder, everything in it counts.
  const auto trash_itself = category_totals_response(t, trash, Platform::MacOs);
  EXPECT_EQ(trash_itself->trash_bytes, 15u);
}

// On Linux the volume Trash of a user counts as Trash, and the system's places count as system.
TEST(CategoryTotals, FollowThePlatformsRules) {
  Tree t = Tree::with_root("/", NodeKind::Dir);
  // The inner calls run first and build /media/usb/.Trash-1000 from the top down.
  file(t, dir(t, dir(t, dir(t, 0, "media"), "usb"), ".Trash-1000"), "old.mp4", 10);
  file(t, dir(t, 0, "usr"), "tool", 4);
  t.recompute_subtree_bytes();

  // One tree is queried under both rule sets, so any difference comes from the platform argument
  // alone.
  const auto on_macos = category_totals_response(t, 0, Platform::MacOs);
  const auto on_linux = category_totals_response(t, 0, Platform::Linux);
  ASSERT_TRUE(on_macos && on_linux);
  EXPECT_EQ(
      to_json(*on_macos),
      R"({"node_id":0,"total_bytes":14,"totals":[{"category":"video","bytes":10},{"category":"other","bytes":4}],"trash_bytes":0})");
  EXPECT_EQ(
      to_json(*on_linux),
      R"({"node_id":0,"total_bytes":14,"totals":[{"category":"video","bytes":10},{"category":"system","bytes":4}],"trash_bytes":10})");
}

// The report's rows: every category above zero in either tree, in enumeration order, labelled as
// the page labels them; a ruled folder counts in its own category, as in the category totals.
TEST(CategoryDeltas, RowsForCategoriesInEitherTree) {
  Tree before = Tree::with_root("/", NodeKind::Dir);
  file(before, 0, "talk.mp4", 10);
  // The file counts as Dev because of the folder it is in.
  file(before, dir(before, 0, "node_modules"), "index.js", 5);
  before.recompute_subtree_bytes();
  Tree after = Tree::with_root("/", NodeKind::Dir);
  file(after, dir(after, 0, "node_modules"), "index.js", 8);
  file(after, 0, "a.png", 3);
  file(after, dir(after, 0, "usr"), "tool", 4);
  after.recompute_subtree_bytes();

  const auto rows = category_deltas(before, after, Platform::Linux);
  ASSERT_TRUE(rows);
  // Joining the rows into one string checks labels, order and both numbers in a single comparison.
  std::string seen;
  for (const auto& r : *rows) {
    seen += r.label + " " + std::to_string(r.bytes_before) + "->" + std::to_string(r.bytes_after) + "; ";
  }
  // Media is kept though it falls to zero, and Images and System though they start from it.
  EXPECT_EQ(seen, "Media 10->0; Images 0->3; Dev 5->8; System 0->4; ");

  // A tree without even a root counts as zero in all categories. The three rows are Images, Dev
  // and Other.
  const auto from_nothing = category_deltas(Tree{}, after, Platform::MacOs);
  ASSERT_TRUE(from_nothing);
  EXPECT_EQ(from_nothing->size(), 3u);  // /usr is no system place on macOS: its file counts as Other
  EXPECT_EQ(from_nothing->back().label, "Other");
  EXPECT_TRUE(category_deltas(Tree{}, Tree{}, Platform::Linux)->empty());
}

TEST(CollapseChain, FollowsFoldersHoldingNearlyAllBytes) {
  // /r/c1/c2/.../c7/f: each folder holds all the bytes of its parent.
  Tree t = Tree::with_root("/r", NodeKind::Dir);
  NodeId chain[8] = {0};
  for (int i = 1; i <= 7; ++i) chain[i] = dir(t, chain[i - 1], ("c" + std::to_string(i)).c_str());
  // Added straight after the seventh folder, so its id is chain[7] + 1. The "file start" row
  // relies on that, and a node added in between would break it.
  file(t, chain[7], "f", 100);
  // /r/d1/.../d6/Library/g: the chain's sixth step reaches a folder with a category rule
  NodeId deep[8] = {0};
  for (int i = 1; i <= 6; ++i) deep[i] = dir(t, deep[i - 1], ("d" + std::to_string(i)).c_str());
  deep[7] = dir(t, deep[6], "Library");
  file(t, deep[7], "g", 50);
  // /r/a/{b (96 bytes, one file), x (4 bytes)}
  const NodeId a = dir(t, 0, "a");
  const NodeId b = dir(t, a, "b");
  file(t, b, "f", 96);
  file(t, a, "x", 4);
  // /r/p/{q97/{Library/{f}}, ...}: 97% collapses, and a rule met on the way sets the category
  const NodeId p = dir(t, 0, "p");
  const NodeId q = dir(t, p, "q");
  const NodeId lib = dir(t, q, "Library");
  file(t, lib, "f", 97);
  file(t, p, "y", 3);
  // /r/e/{empty/}: a folder without children is not followed
  const NodeId e = dir(t, 0, "e");
  const NodeId e_empty = dir(t, e, "hollow");
  file(t, e, "z", 1);
  t.recompute_subtree_bytes();
  (void)e_empty;

  struct Case {
    const char* name;
    NodeId start;
    CategoryRule context;
    std::string label;
    NodeId end;
    CategoryRule category;
  };
  // From c1, six steps reach c7, and the label lists the start and each folder stepped into. A
  // step needs at least 97% of the parent's bytes, so b with 96 of 100 is not entered. The
  // category passed in is returned unless a folder stepped into has a rule of its own. A file
  // cannot be followed further and returns itself; an invalid id returns an empty label and the
  // same id.
  const Case cases[] = {
      {"seven nested folders stop at the sixth step, which the label names", chain[1], NONE,
       "c1 › c2 › c3 › c4 › c5 › c6 › c7", chain[7], NONE},
      {"the sixth step's folder sets the category", deep[1], NONE, "d1 › d2 › d3 › d4 › d5 › d6 › Library", deep[7],
       C::System},
      {"96% stays alone", a, C::Video, "a", a, C::Video},
      {"97% collapses and takes the last rule", p, NONE, "p › q › Library", lib, C::System},
      {"empty sub-folder is not followed", e, NONE, "e", e, NONE},
      {"file start", chain[7] + 1, C::Dev, "f", chain[7] + 1, C::Dev},
      {"invalid start", NO_NODE, C::Dev, "", NO_NODE, C::Dev},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChainCollapse got = collapse_chain(t, c.start, c.context, Platform::MacOs);
    EXPECT_EQ(got.label, c.label);
    EXPECT_EQ(got.end, c.end);
    EXPECT_EQ(got.category, c.category);
  }
}

TEST(CollapseChain, SharesOfHugeFoldersAreComparedExactly) {
  // Products of these sizes with 97 or 100 pass 2^64; only the true share may decide.
  struct Case {
    const char* name;
    std::uint64_t inner;  // bytes of the sub-folder
    std::uint64_t other;  // bytes beside it in the parent
    bool collapses;
  };
  // In the first row the true share is under 6%, but inner × 100 is about 2^65 and wraps to just
  // below 2^64, which would look like a large share. In the second row 97 of 100 parts is exactly
  // the threshold and collapses, and one byte less does not. The last row's two sizes add up to
  // UINT64_MAX, so the parent's total still fits.
  const Case cases[] = {
      {"a sub-folder with a fiftieth of a huge parent stays", UINT64_MAX / 50, UINT64_MAX / 3, false},
      {"a huge sub-folder with 97% collapses", 97ull << 56, 3ull << 56, true},
      {"a huge sub-folder just under 97% stays", (97ull << 56) - 1, 3ull << 56, false},
      {"all but one byte of 2^64 - 1 collapses", UINT64_MAX - 1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t = Tree::with_root("/r", NodeKind::Dir);
    const NodeId a = dir(t, 0, "a");
    const NodeId b = dir(t, a, "b");
    file(t, b, "f", c.inner);
    file(t, a, "g", c.other);
    t.recompute_subtree_bytes();
    // The end is the sub-folder when the step was taken, else the start itself.
    EXPECT_EQ(collapse_chain(t, a, NONE, Platform::MacOs).end, c.collapses ? b : a);
  }
}

TEST(LiveLeaderboard, RowsAreChainEndsThatDoNotNest) {
  Tree t = Tree::with_root("/r", NodeKind::Dir);
  const NodeId a = dir(t, 0, "a");
  const NodeId b = dir(t, a, "b");
  const NodeId b1 = dir(t, b, "b1");
  file(t, b1, "f", 500);
  const NodeId b2 = dir(t, b, "b2");
  file(t, b2, "f", 490);
  file(t, a, "g", 10);  // b holds 99% of a
  const NodeId cache = dir(t, 0, "Caches");
  file(t, cache, "h", 300);
  const NodeId tiny = dir(t, 0, "tiny");
  file(t, tiny, "t", 1);  // below 1/500 of the biggest folder
  t.recompute_subtree_bytes();

  // b1 holds 500 of b's 990 bytes, about half, so the chain from a stops at b.
  const auto rows = live_leaderboard(t, 24, Platform::MacOs);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].id, b);  // a's chain ends at b; b1 and b2 lie inside it
  EXPECT_EQ((*rows)[0].path, "/r/a/b");
  EXPECT_EQ((*rows)[0].bytes, 990u);
  EXPECT_EQ((*rows)[0].category, C::Other);
  EXPECT_EQ((*rows)[1].id, cache);
  // The category comes from the folder's own name; for b no name on the way gives a rule, so it is
  // Other.
  EXPECT_EQ((*rows)[1].category, C::System);

  // The limit counts finished rows, so the best one is the same as in the longer list.
  const auto one = live_leaderboard(t, 1, Platform::MacOs);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].id, b);
}

TEST(LiveLeaderboard, SkipsTheSameEndAndAnAncestorOfATakenRow) {
  Tree t = Tree::with_root("/r", NodeKind::Dir);
  const NodeId x = dir(t, 0, "x");
  const NodeId y = dir(t, x, "y");
  const NodeId z = dir(t, y, "z");
  file(t, z, "f", 100);
  const NodeId w = dir(t, y, "w");
  file(t, w, "f", 100);
  t.recompute_subtree_bytes();
  // x collapses into y; y then ends at y again; z and w lie inside y.
  const auto rows = live_leaderboard(t, 24, Platform::MacOs);
  // z and w hold 100 of y's 200 bytes each, so neither continues the chain. All four folders
  // therefore lead to one row.
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].id, y);

  // A partial tree whose sizes are not rolled up can rank a folder above its own parent.
  Tree partial = Tree::with_root("/r", NodeKind::Dir);
  const NodeId p = dir(partial, 0, "p");
  const NodeId q = dir(partial, p, "q");
  // The sizes are set by hand, and the roll-up is left out because it would replace them. q ranks
  // first with 1000, and p, which contains it, must then be skipped.
  partial.set_subtree_bytes(q, 1000);
  partial.set_subtree_bytes(p, 10);
  const auto partial_rows = live_leaderboard(partial, 24, Platform::MacOs);
  ASSERT_EQ(partial_rows->size(), 1u);
  EXPECT_EQ((*partial_rows)[0].id, q);

  Tree only_root = Tree::with_root("/r", NodeKind::Dir);
  // The root is not a row, so a tree with nothing else has an empty list.
  EXPECT_TRUE(live_leaderboard(only_root, 5, Platform::MacOs)->empty());
}

TEST(SubtreeWalks, DeepTreesUseNoCallStack) {
  Tree t = Tree::with_root("/r", NodeKind::Dir);
  NodeId cur = 0;
  // A walk that called itself once per level would need 200,000 nested calls here and could
  // exhaust the stack.
  for (int depth = 0; depth < 200'000; ++depth) cur = dir(t, cur, "d");
  const NodeId leaf = file(t, cur, "x.png", 7);
  t.recompute_subtree_bytes();

  EXPECT_EQ(details_response(t, 0, Platform::MacOs)->subtree_dirs, 200'000u);
  EXPECT_EQ(category_totals_response(t, 0, Platform::MacOs)->totals.at(0).category, C::Images);
  // Every folder holds the same 7 bytes as the file, so the tie goes to the lowest id below the
  // root.
  EXPECT_EQ(largest_items_response(t, 0, 1, Platform::MacOs)->items.at(0).id, 1u);
  EXPECT_EQ(children_response(t, 0, 0, 1, Platform::MacOs)->children.at(0).dominant_category, C::Images);
  // Asked from the deepest folder, only the file is left to rank.
  EXPECT_EQ(largest_items_response(t, cur, 1, Platform::MacOs)->items.at(0).id, leaf);
}

TEST(SubtreeWalks, ChildListLeadingBackToAnAncestorEndsTheWalk) {
  // Stored trees are checked on load; this one is not, and must still not hang a query.
  Tree t;
  // append_unlinked stores parent, size and rolled-up size as given and adds no child links; those
  // are set separately below.
  t.append_unlinked("/r", 0, NodeKind::Dir, 0, 10, std::nullopt);
  t.append_unlinked("a", 0, NodeKind::Dir, 0, 10, std::nullopt);
  t.append_unlinked("f", 1, NodeKind::File, 10, 10, std::nullopt);
  const NodeId root_children[] = {1};
  // The second entry leads back to the root, so a walk that follows child lists without a bound
  // would go round for good.
  const NodeId a_children[] = {2, 0};
  t.set_children(0, root_children);
  t.set_children(1, a_children);

  // Only an answer is required from each query. The numbers are not checked, since a looping tree
  // has no correct ones.
  EXPECT_TRUE(details_response(t, 0, Platform::MacOs));
  EXPECT_TRUE(category_totals_response(t, 0, Platform::MacOs));
  EXPECT_TRUE(largest_items_response(t, 0, 10, Platform::MacOs));
  EXPECT_TRUE(children_response(t, 0, 0, 10, Platform::MacOs));
  EXPECT_TRUE(live_leaderboard(t, 24, Platform::MacOs));
}

}  // namespace
}  // namespace fl_ipc
