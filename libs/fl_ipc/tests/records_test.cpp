/*
 * Pins the text the UI reads: the names given to enumeration values and the JSON of the response
 * records. One test walks the enumerations by index against lists of names. The other fills
 * records by position, turns them into JSON while it builds a table of cases, and then compares
 * whole strings. A renamed, moved or dropped key therefore shows up as a difference in the text,
 * under the name of its case.
 */
#include "fl_ipc/records.hpp"

#include <string>

#include <gtest/gtest.h>

namespace fl_ipc {
namespace {

using fl_core::NodeKind;
using C = TreemapCategoryDto;

TEST(Records, EnumerationNamesInOrder) {
  const char* categories[] = {"video", "images", "dev", "documents", "archives", "system", "other"};
  for (std::size_t i = 0; i < CATEGORY_COUNT; ++i) {
    // The value of a category must equal its place in the list: index 2 has to hold the value 2
    // and the name "dev". The same index reads both arrays, so a new category needs its name at
    // the same place above.
    EXPECT_EQ(static_cast<std::size_t>(ALL_CATEGORIES[i]), i);
    EXPECT_EQ(category_name(ALL_CATEGORIES[i]), categories[i]);
  }
  const char* groups[] = {"dev_artifacts", "caches", "large_old_files", "ios_backups", "installers", "trash"};
  for (std::size_t i = 0; i < CLEANUP_GROUP_COUNT; ++i) {
    // The kind is made from the index itself, so reordering the enumerators fails here even if
    // their names stay right.
    EXPECT_EQ(cleanup_group_kind_name(static_cast<CleanupGroupKind>(i)), groups[i]);
  }
  const char* badges[] = {"safe", "redownloadable", "check_first", "trash"};
  // The bound is written out, so a fifth badge is covered once it has a name above and the number
  // here is raised.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(cleanup_badge_name(static_cast<CleanupBadge>(i)), badges[i]);
  }
}

// The key order of every record is part of the contract with the UI, so each is pinned once.
TEST(Records, JsonKeysInDeclaredOrder) {
  // The byte FF cannot occur in UTF-8, so the name must come out with U+FFFD, the bytes EF BF BD,
  // in its place. The two categories differ so that swapping category and dominant_category is
  // noticed.
  ChildrenResponse children{
      3, 10, 12, {ChildEntry{4, "a\xFF", NodeKind::Dir, 0, 20, 2, C::System, C::Dev, 0, std::nullopt, 7}}};

  // A time of -1 is a real value, one second before the epoch, and must print as a number and not
  // as null.
  DetailsResponse details{9, 0, "x.mp4", "/d/x.mp4", NodeKind::File, 5, 5, 0, 1, 0, -1, C::Video, 4};
  // Absent values keep their keys and print as null. Starting from a copy leaves the two reset
  // fields as the sole difference between the cases.
  DetailsResponse no_time = details;
  no_time.mtime_unix_secs.reset();
  no_time.apparent_bytes.reset();

  // The percentage must print with the digits of a float, 33.33; widened to double first, it would
  // read 33.33000183 and so on.
  LargestItemsResponse largest{
      0, 300, 200, {LargestItem{1, "b", "/b", NodeKind::Dir, 100, 7, 1700000000, C::Other, 33.33f}}};

  CategoryTotalsResponse totals{0, 15, {{C::Images, 5}, {C::Other, 10}}, 4};

  // This response is a bare array with no object around it, so an empty list must give [] and not
  // null.
  std::vector<LiveFolder> live{{2, "/r/a", 99, C::Dev}, {5, "/r/b", 1, C::Other}};

  // The total does not fit in 32 bits and must print in full. The w and h keep their float digits,
  // while an x or y of 0 prints as a plain 0.
  TreemapResponse treemap{438088,
                          {1600, 1200},
                          10482043789,
                          70673,
                          16969,
                          {TreemapRect{614351, "a \xE2\x80\xBA b", NodeKind::Dir, 0, 0, 0, 364.64044f, 401.99506f,
                                       800258474, 3, C::Other, C::Video, 1, 4096}}};

  CleanupReport cleanup{10,
                        {CleanupGroup{CleanupGroupKind::LargeOldFiles,
                                      CleanupBadge::CheckFirst,
                                      10,
                                      1,
                                      {CleanupItem{7, "old.iso", "/o/old.iso", 10, std::nullopt, false}}}}};

  struct Case {
    const char* name;
    std::string json;
    const char* expected;
  };
  // Raw strings take no escapes, so the expected text of the first case is split around an
  // ordinary literal that holds the three replacement bytes.
  const Case cases[] = {
      {"children", to_json(children),
       R"({"node_id":3,"offset":10,"total":12,"children":[{"id":4,"name":"a)"
       "\xEF\xBF\xBD"
       R"(","kind":"dir","logical_size":0,"subtree_bytes":20,"child_count":2,"category":"system","dominant_category":"dev","file_count":0,"mtime_unix_secs":null,"apparent_bytes":7}]})"},
      {"details", to_json(details),
       R"({"id":9,"parent_id":0,"name":"x.mp4","path":"/d/x.mp4","kind":"file","logical_size":5,"subtree_bytes":5,"child_count":0,"subtree_files":1,"subtree_dirs":0,"mtime_unix_secs":-1,"category":"video","apparent_bytes":4})"},
      {"details without time", to_json(no_time),
       R"({"id":9,"parent_id":0,"name":"x.mp4","path":"/d/x.mp4","kind":"file","logical_size":5,"subtree_bytes":5,"child_count":0,"subtree_files":1,"subtree_dirs":0,"mtime_unix_secs":null,"category":"video","apparent_bytes":null})"},
      {"largest", to_json(largest),
       R"({"node_id":0,"total_bytes":300,"limit":200,"items":[{"id":1,"name":"b","path":"/b","kind":"dir","bytes":100,"child_count":7,"mtime_unix_secs":1700000000,"category":"other","percent_of_scope":33.33}]})"},
      {"category totals", to_json(totals),
       R"({"node_id":0,"total_bytes":15,"totals":[{"category":"images","bytes":5},{"category":"other","bytes":10}],"trash_bytes":4})"},
      {"live leaderboard", to_json(live),
       R"([{"id":2,"path":"/r/a","bytes":99,"category":"dev"},{"id":5,"path":"/r/b","bytes":1,"category":"other"}])"},
      {"empty leaderboard", to_json(std::vector<LiveFolder>{}), "[]"},
      {"treemap", to_json(treemap),
       R"({"node_id":438088,"viewport":{"width":1600,"height":1200},"total_bytes":10482043789,"culled_below_min_px":70673,"truncated":16969,"rects":[{"id":614351,"name":"a › b","kind":"dir","depth":0,"x":0,"y":0,"w":364.64044,"h":401.99506,"bytes":800258474,"child_count":3,"category":"other","dominant_category":"video","culled_children":1,"culled_bytes":4096}]})"},
      {"cleanup", to_json(cleanup),
       R"({"total_bytes":10,"groups":[{"kind":"large_old_files","badge":"check_first","total_bytes":10,"item_count":1,"items":[{"id":7,"name":"old.iso","path":"/o/old.iso","bytes":10,"mtime_unix_secs":null,"kind_is_dir":false}]}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.json, c.expected);
  }
}

}  // namespace
}  // namespace fl_ipc
