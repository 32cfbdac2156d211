// The reply records of the query layer, their enumerations, and their JSON form.
//
//   fl_ipc::CategoryTotal t{fl_ipc::TreemapCategoryDto::Images, 4096};
//   std::string json = fl_ipc::to_json(t);   // {"category":"images","bytes":4096}
//
// Each record is a plain struct whose fields are declared in the order of its JSON keys, and
// `write_json` writes exactly those keys in that order, compactly. Names and paths are held as the
// tree's raw bytes and become text (ill-formed UTF-8 replaced by U+FFFD) only when written. Absent
// modification times are written as null. Building these records is the job of the query modules
// (queries, treemap, cleanup); this header only fixes their shape.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fl_core/arena.hpp"
#include "fl_ipc/error.hpp"
#include "fl_ipc/json_writer.hpp"

namespace fl_ipc {

// File categories. The order is part of the contract: it breaks ties between equal weights, orders
// the weight vector and the category totals.
enum class TreemapCategoryDto : std::uint8_t {
  Video = 0,
  Images = 1,
  Dev = 2,
  Documents = 3,
  Archives = 4,
  System = 5,
  Other = 6,
};

inline constexpr std::size_t CATEGORY_COUNT = 7;

// Every category in enumeration order.
inline constexpr std::array<TreemapCategoryDto, CATEGORY_COUNT> ALL_CATEGORIES = {
    TreemapCategoryDto::Video,    TreemapCategoryDto::Images, TreemapCategoryDto::Dev,   TreemapCategoryDto::Documents,
    TreemapCategoryDto::Archives, TreemapCategoryDto::System, TreemapCategoryDto::Other,
};

// "video", "images", "dev", "documents", "archives", "system", "other".
[[nodiscard]] std::string_view category_name(TreemapCategoryDto category) noexcept;

// The name people read, as the page shows it: "Media", "Images", "Dev", "Documents", "Archives",
// "System", "Other".
[[nodiscard]] std::string_view category_label(TreemapCategoryDto category) noexcept;

// The six groups of the cleanup report, in report order.
enum class CleanupGroupKind : std::uint8_t {
  DevArtifacts,
  Caches,
  LargeOldFiles,
  IosBackups,
  Installers,
  Trash,
};

inline constexpr std::size_t CLEANUP_GROUP_COUNT = 6;

// "dev_artifacts", "caches", "large_old_files", "ios_backups", "installers", "trash".
[[nodiscard]] std::string_view cleanup_group_kind_name(CleanupGroupKind kind) noexcept;

enum class CleanupBadge : std::uint8_t { Safe, Redownloadable, CheckFirst, Trash };

// "safe", "redownloadable", "check_first", "trash".
[[nodiscard]] std::string_view cleanup_badge_name(CleanupBadge badge) noexcept;

struct Viewport {
  float width = 0;
  float height = 0;
};

// One row of a children page.
struct ChildEntry {
  std::uint32_t id = 0;
  std::string name;
  fl_core::NodeKind kind = fl_core::NodeKind::File;
  std::uint64_t logical_size = 0;
  std::uint64_t subtree_bytes = 0;
  std::uint32_t child_count = 0;
  TreemapCategoryDto category = TreemapCategoryDto::Other;
  TreemapCategoryDto dominant_category = TreemapCategoryDto::Other;
  std::uint64_t file_count = 0;  // files at or below the entry (a file counts itself)
  std::optional<std::int64_t> mtime_unix_secs;
  // The entry's apparent size (apparent_sizes.hpp); unset when the tree has none or the page is
  // filtered (filtered figures count sizes on disk).
  std::optional<std::uint64_t> apparent_bytes;
};

struct ChildrenResponse {
  std::uint32_t node_id = 0;
  std::uint32_t offset = 0;  // as requested, not clamped
  std::uint32_t total = 0;
  std::vector<ChildEntry> children;
};

struct DetailsResponse {
  std::uint32_t id = 0;
  std::uint32_t parent_id = 0;
  std::string name;
  std::string path;
  fl_core::NodeKind kind = fl_core::NodeKind::File;
  std::uint64_t logical_size = 0;
  std::uint64_t subtree_bytes = 0;
  std::uint32_t child_count = 0;
  std::uint64_t subtree_files = 0;
  std::uint64_t subtree_dirs = 0;
  std::optional<std::int64_t> mtime_unix_secs;
  TreemapCategoryDto category = TreemapCategoryDto::Other;
  std::optional<std::uint64_t> apparent_bytes;  // unset when the tree has no apparent sizes
};

struct LargestItem {
  std::uint32_t id = 0;
  std::string name;
  std::string path;
  fl_core::NodeKind kind = fl_core::NodeKind::File;
  std::uint64_t bytes = 0;
  std::uint32_t child_count = 0;
  std::optional<std::int64_t> mtime_unix_secs;
  TreemapCategoryDto category = TreemapCategoryDto::Other;
  float percent_of_scope = 0;
};

struct LargestItemsResponse {
  std::uint32_t node_id = 0;
  std::uint64_t total_bytes = 0;
  std::uint32_t limit = 0;  // as requested
  std::vector<LargestItem> items;
};

struct CategoryTotal {
  TreemapCategoryDto category = TreemapCategoryDto::Other;
  std::uint64_t bytes = 0;
};

struct CategoryTotalsResponse {
  std::uint32_t node_id = 0;
  std::uint64_t total_bytes = 0;
  std::vector<CategoryTotal> totals;  // non-zero categories only, in enumeration order
  std::uint64_t trash_bytes = 0;
};

// One row of the live leaderboard; the reply is a bare array of these.
struct LiveFolder {
  std::uint32_t id = 0;
  std::string path;
  std::uint64_t bytes = 0;
  TreemapCategoryDto category = TreemapCategoryDto::Other;
};

// One match of a name search.
struct SearchHit {
  std::uint32_t id = 0;
  std::string name;
  std::string path;
  fl_core::NodeKind kind = fl_core::NodeKind::File;
  std::uint64_t bytes = 0;  // the item size
  TreemapCategoryDto category = TreemapCategoryDto::Other;
};

struct SearchResponse {
  std::uint32_t node_id = 0;        // the scope searched
  std::uint32_t total_matches = 0;  // every match in the scope, saturated
  std::uint32_t truncated = 0;      // hits dropped from the end to keep the reply under the cap
  std::vector<SearchHit> items;     // largest first, equal sizes by id
};

struct TreemapRect {
  std::uint32_t id = 0;  // fl_core::NO_NODE for the aggregate "everything else"
  std::string name;
  fl_core::NodeKind kind = fl_core::NodeKind::File;
  std::uint8_t depth = 0;
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  std::uint64_t bytes = 0;
  std::uint32_t child_count = 0;
  TreemapCategoryDto category = TreemapCategoryDto::Other;
  TreemapCategoryDto dominant_category = TreemapCategoryDto::Other;
  std::uint32_t culled_children = 0;
  std::uint64_t culled_bytes = 0;
};

struct TreemapResponse {
  std::uint32_t node_id = 0;
  Viewport viewport;
  std::uint64_t total_bytes = 0;
  std::uint32_t culled_below_min_px = 0;
  std::uint32_t truncated = 0;
  std::vector<TreemapRect> rects;  // depth-first pre-order
};

// One rectangle of the detailed treemap (see treemap_detail), in whole viewport pixels. On the
// wire each is packed into 14 bytes, little-endian, without padding:
//   offset 0  x u16 · 2 y u16 · 4 w u16 · 6 h u16 · 8 node id u32 · 12 depth u8 · 13 category u8
// where the category is the TreemapCategoryDto index (a folder's is its dominant category).
struct TreemapDetailRect {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t w = 0;
  std::uint16_t h = 0;
  std::uint32_t id = 0;
  std::uint8_t depth = 0;  // 0 for children of the node laid out
  TreemapCategoryDto category = TreemapCategoryDto::Other;

  friend bool operator==(const TreemapDetailRect&, const TreemapDetailRect&) = default;
};

inline constexpr std::uint32_t TREEMAP_DETAIL_RECORD_BYTES = 14;
inline constexpr std::string_view TREEMAP_DETAIL_ENCODING = "rect14le";

struct TreemapDetailResponse {
  std::uint32_t node_id = 0;
  std::uint32_t width = 0;  // the viewport, whole pixels
  std::uint32_t height = 0;
  std::uint32_t min_side = 0;            // the smallest side drawn: as asked, or raised to keep within the cap
  std::uint64_t total_bytes = 0;         // bytes of the node's non-empty children
  std::uint32_t culled = 0;              // items left out for a side under min_side (saturated)
  std::vector<TreemapDetailRect> rects;  // depth-first pre-order
};

struct CleanupItem {
  std::uint32_t id = 0;
  std::string name;
  std::string path;
  std::uint64_t bytes = 0;
  std::optional<std::int64_t> mtime_unix_secs;
  bool kind_is_dir = false;
};

struct CleanupGroup {
  CleanupGroupKind kind = CleanupGroupKind::DevArtifacts;
  CleanupBadge badge = CleanupBadge::Safe;
  std::uint64_t total_bytes = 0;
  std::uint32_t item_count = 0;
  std::vector<CleanupItem> items;  // at most 100, largest first
};

struct CleanupReport {
  std::uint64_t total_bytes = 0;
  std::vector<CleanupGroup> groups;  // six, in CleanupGroupKind order
};

void write_json(JsonWriter& w, const Viewport& v);
void write_json(JsonWriter& w, const ChildEntry& e);
void write_json(JsonWriter& w, const ChildrenResponse& r);
void write_json(JsonWriter& w, const DetailsResponse& r);
void write_json(JsonWriter& w, const LargestItem& item);
void write_json(JsonWriter& w, const LargestItemsResponse& r);
void write_json(JsonWriter& w, const CategoryTotal& t);
void write_json(JsonWriter& w, const CategoryTotalsResponse& r);
void write_json(JsonWriter& w, const LiveFolder& f);
void write_json(JsonWriter& w, const std::vector<LiveFolder>& rows);
void write_json(JsonWriter& w, const SearchHit& hit);
void write_json(JsonWriter& w, const SearchResponse& r);
void write_json(JsonWriter& w, const TreemapRect& r);
void write_json(JsonWriter& w, const TreemapResponse& r);
// {"node_id":…,"width":…,"height":…,"min_side":…,"total_bytes":…,"culled":…,"count":…,
//  "encoding":"rect14le","record_bytes":14,"data":"<base64 of the packed rects>"}
void write_json(JsonWriter& w, const TreemapDetailResponse& r);
void write_json(JsonWriter& w, const CleanupItem& item);
void write_json(JsonWriter& w, const CleanupGroup& g);
void write_json(JsonWriter& w, const CleanupReport& r);

}  // namespace fl_ipc
