/*
 * Checks name search over small trees built by hand: which argument error wins, what matches, how
 * hits are ranked, and how a response is cut to its size cap. The tests push nodes, have the
 * folder totals computed, then search and compare ids, counts or JSON. Expected ids rely on the
 * order of pushes, so adding a node in the middle of a tree shifts the ids after it.
 */
#include "fl_ipc/search.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fl_ipc {
namespace {

using fl_core::NO_NODE;
using fl_core::NodeId;
using fl_core::NodeKind;
using fl_core::Tree;

// The size is 0 because a folder gets its total from recompute_subtree_bytes, which has to run
// after the last push. The root is id 0 and the first push gets id 1.
NodeId dir(Tree& t, NodeId parent, std::string_view name) {
  return t.push_child(parent, name, NodeKind::Dir, 0, std::nullopt);
}
NodeId file(Tree& t, NodeId parent, std::string_view name, std::uint64_t size) {
  return t.push_child(parent, name, NodeKind::File, size, std::nullopt);
}

std::vector<NodeId> ids_of(const SearchResponse& r) {
  std::vector<NodeId> ids;
  for (const SearchHit& hit : r.items) ids.push_back(hit.id);
  return ids;
}

TEST(SearchNodes, ArgumentErrorsComeInOrder) {
  Tree t = Tree::with_root("/r", NodeKind::Dir);
  file(t, 0, "a", 1);
  t.recompute_subtree_bytes();
  struct Case {
    const char* name;
    std::string_view query;
    std::uint32_t limit;
    NodeId scope;
    std::string expected;
  };
  // Cases with two bad arguments fix the order of the checks: limit, then query, then scope. The j
  // delimiter is needed because "(was 0)" puts a parenthesis right before a quote, which would end
  // a plain raw string. The tree has ids 0 and 1, so 2 is the first unknown one.
  const Case cases[] = {
      {"limit 0 before the query", "", 0, NO_NODE,
       R"j({"kind":"InvalidArgument","message":"limit must be in 1..=500 (was 0)"})j"},
      {"limit 501", "a", 501, 0, R"j({"kind":"InvalidArgument","message":"limit must be in 1..=500 (was 501)"})j"},
      {"empty query before the scope", "", 500, NO_NODE,
       R"j({"kind":"InvalidArgument","message":"query must not be empty"})j"},
      {"only white space", " \t\n ", 1, 0, R"j({"kind":"InvalidArgument","message":"query must not be empty"})j"},
      {"unknown scope", "a", 1, 2, R"j({"kind":"UnknownNode","message":"id 2"})j"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = search_nodes(t, c.query, c.limit, c.scope, Platform::Linux);
    // The error can be read just when there is no value, so an unexpected success must stop the
    // test here.
    ASSERT_FALSE(found);
    EXPECT_EQ(to_json(found.error()), c.expected);
  }
}

TEST(SearchNodes, MatchesRawBytesWithAsciiCaseFoldedLargestFirstTiesById) {
  Tree t = Tree::with_root("/r", NodeKind::Dir);
  const NodeId photos = dir(t, 0, "Photos");                   // 1: holds 300
  const NodeId tie_a = file(t, photos, "photo-a.JPG", 100);    // 2
  const NodeId big = file(t, photos, "beach PHOTO.png", 200);  // 3
  const NodeId tie_b = file(t, 0, "old photo", 100);           // 4
  const NodeId bad_utf8 = file(t, 0, "ph\xFFoto\xC3", 7);      // 5: not valid UTF-8
  const NodeId accented = file(t, 0, "\xC3\x89t\xC3\xA9", 3);  // 6: "Été"
  // The largest file matches none of the queries, so cutting to the limit before matching would
  // lose a hit and be noticed.
  file(t, 0, "unrelated", 1000);                               // 7
  t.recompute_subtree_bytes();

  struct Case {
    const char* name;
    std::string_view query;
    std::uint32_t limit;
    NodeId scope;
    std::vector<NodeId> ids;
    std::uint32_t total;
  };
  // For "photo" the sizes 300, 200, 100 and 100 give the ids 1, 3, 2, 4. Photos itself matches,
  // yet drops out once it is the scope. The total counts matches before the limit, so a limit of 2
  // returns two rows with a total of 4.
  const Case cases[] = {
      {"case folded, trimmed, largest first, ties by id", "  pHoTo ", 500, 0, {photos, big, tie_a, tie_b}, 4},
      {"limit keeps the largest", "photo", 2, 0, {photos, big}, 4},
      {"scope holds only what is below it", "photo", 500, photos, {big, tie_a}, 2},
      {"a file as scope has nothing below", "photo", 500, big, {}, 0},
      {"raw bytes of a name that is not UTF-8", "\xFFoto\xC3", 500, 0, {bad_utf8}, 1},
      {"only ASCII letters fold", "\xC3\xA9t\xC3\xA9", 500, 0, {}, 0},
      {"UTF-8 bytes match themselves", "t\xC3\xA9", 500, 0, {accented}, 1},
      {"no match", "zzz", 500, 0, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = search_nodes(t, c.query, c.limit, c.scope, Platform::Linux);
    ASSERT_TRUE(found);
    EXPECT_EQ(ids_of(*found), c.ids);
    EXPECT_EQ(found->total_matches, c.total);
    EXPECT_EQ(found->node_id, c.scope);
    // Rows cut by the limit do not count as truncated, even in the case that returns 2 of 4.
    EXPECT_EQ(found->truncated, 0u);
  }

  const auto hits = search_nodes(t, "beach", 1, 0, Platform::Linux);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->items.size(), 1u);
  EXPECT_EQ(
      to_json(hits->items[0]),
      R"({"id":3,"name":"beach PHOTO.png","path":"/r/Photos/beach PHOTO.png","kind":"file","bytes":200,"category":"images"})");
}

// Hits with long paths would pass the cap at 500 rows: the smallest are dropped and counted.
TEST(SearchNodes, DropsTheSmallestHitsToStayUnderTheCap) {
  Tree t = Tree::with_root("/r", NodeKind::Dir);
  // A hit holds its name twice, once alone and once in its path, so a row takes over 6,000 bytes
  // and 500 rows over 3,000,000.
  const std::string long_name = "match" + std::string(3000, 'n');
  // Sizes fall from 1000 to 501 while ids rise from 1 to 500, which makes rank and id the same
  // number.
  for (int i = 0; i < 500; ++i) file(t, 0, long_name + std::to_string(i), 1000 - i);
  t.recompute_subtree_bytes();

  const auto found = search_nodes(t, "MATCH", 500, 0, Platform::Linux);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->total_matches, 500u);
  EXPECT_GT(found->truncated, 0u);
  EXPECT_EQ(found->items.size() + found->truncated, 500u);
  EXPECT_LE(to_json(*found).size(), RESPONSE_CAP_BYTES);
  // The margin is a little more than one row, so the space left under the cap may hardly exceed
  // what one more hit would take.
  EXPECT_GT(to_json(*found).size(), RESPONSE_CAP_BYTES - 7000);  // only as many dropped as needed
  EXPECT_EQ(found->items.front().id, 1u);
  // If k rows are kept they must be ids 1 to k, so the last id equals the row count; dropping a
  // larger hit instead would break this.
  EXPECT_EQ(found->items.back().id, found->items.size());
}

}  // namespace
}  // namespace fl_ipc
