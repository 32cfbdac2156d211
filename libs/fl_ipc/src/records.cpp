/*
 * Writes the reply records out as JSON through a JsonWriter. A write_json overload opens an
 * object, puts a key directly before its value and closes the object, so the order of the calls is
 * the order of the output. Lists go through array_of, which calls write_json again for the
 * elements, and enums become text through the name functions. The functions keep no state of their
 * own; the writer carries all of it. The detail treemap is the exception to plain fields: its
 * rectangles are packed into fixed-size binary records and sent as one base64 string.
 */
#include "fl_ipc/records.hpp"

#include "fl_base/base64.hpp"

namespace fl_ipc {
namespace {

void kind_value(JsonWriter& w, fl_core::NodeKind kind) { w.string(fl_core::kind_name(kind)); }

void category_value(JsonWriter& w, TreemapCategoryDto category) { w.string(category_name(category)); }

// The write_json call is resolved separately for each T, so a new element type needs an overload
// of its own. An empty vector still gives an empty array, which matters because the caller has
// already written the key. Separators between elements are left to the writer.
template <typename T>
void array_of(JsonWriter& w, const std::vector<T>& values) {
  w.begin_array();
  for (const T& v : values) write_json(w, v);
  w.end_array();
}

}  // namespace

// The switch has no default label, so a compiler that checks enum switches can report a forgotten
// enumerator. The return after it catches a value outside the named ones. The views point at
// string literals and stay valid for the whole run.
std::string_view category_name(TreemapCategoryDto category) noexcept {
  switch (category) {
    case TreemapCategoryDto::Video: return "video";
    case TreemapCategoryDto::Images: return "images";
    case TreemapCategoryDto::Dev: return "dev";
    case TreemapCategoryDto::Documents: return "documents";
    case TreemapCategoryDto::Archives: return "archives";
    case TreemapCategoryDto::System: return "system";
    case TreemapCategoryDto::Other: return "other";
  }
  return "other";
}

// Not interchangeable with category_name: Video is "video" there but "Media" here. The writers
// below send the name, never this label.
std::string_view category_label(TreemapCategoryDto category) noexcept {
  switch (category) {
    case TreemapCategoryDto::Video: return "Media";
    case TreemapCategoryDto::Images: return "Images";
    case TreemapCategoryDto::Dev: return "Dev";
    case TreemapCategoryDto::Documents: return "Documents";
    case TreemapCategoryDto::Archives: return "Archives";
    case TreemapCategoryDto::System: return "System";
    case TreemapCategoryDto::Other: return "Other";
  }
  return "Other";
}

// A value outside the enumerators comes out as "trash", which a reader cannot tell from a real
// Trash group.
std::string_view cleanup_group_kind_name(CleanupGroupKind kind) noexcept {
  switch (kind) {
    case CleanupGroupKind::DevArtifacts: return "dev_artifacts";
    case CleanupGroupKind::Caches: return "caches";
    case CleanupGroupKind::LargeOldFiles: return "large_old_files";
    case CleanupGroupKind::IosBackups: return "ios_backups";
    case CleanupGroupKind::Installers: return "installers";
    case CleanupGroupKind::Trash: return "trash";
  }
  return "trash";
}

std::string_view cleanup_badge_name(CleanupBadge badge) noexcept {
  switch (badge) {
    case CleanupBadge::Safe: return "safe";
    case CleanupBadge::Redownloadable: return "redownloadable";
    case CleanupBadge::CheckFirst: return "check_first";
    case CleanupBadge::Trash: return "trash";
  }
  return "safe";
}

void write_json(JsonWriter& w, const Viewport& v) {
  w.begin_object();
  w.key("width");
  w.f32(v.width);
  w.key("height");
  w.f32(v.height);
  w.end_object();
}

void write_json(JsonWriter& w, const ChildEntry& e) {
  w.begin_object();
  w.key("id");
  w.uint(e.id);
  w.key("name");
  w.string(e.name);
  w.key("kind");
  kind_value(w, e.kind);
  w.key("logical_size");
  w.uint(e.logical_size);
  w.key("subtree_bytes");
  w.uint(e.subtree_bytes);
  w.key("child_count");
  w.uint(e.child_count);
  w.key("category");
  category_value(w, e.category);
  w.key("dominant_category");
  category_value(w, e.dominant_category);
  w.key("file_count");
  w.uint(e.file_count);
  w.key("mtime_unix_secs");
  // The key is already out before it is known whether a time exists, so the writer has to produce
  // a value in either case.
  w.optional_sint(e.mtime_unix_secs);
  w.key("apparent_bytes");
  w.optional_uint(e.apparent_bytes);
  w.end_object();
}

// `offset` and `total` are copied from the record and not checked against the length of
// `children`; whoever fills the record keeps them consistent.
void write_json(JsonWriter& w, const ChildrenResponse& r) {
  w.begin_object();
  w.key("node_id");
  w.uint(r.node_id);
  w.key("offset");
  w.uint(r.offset);
  w.key("total");
  w.uint(r.total);
  w.key("children");
  array_of(w, r.children);
  w.end_object();
}

// search_nodes measures hits one at a time and adds a byte for the comma, so a hit must take the
// same length alone as inside `items`. Nothing written here may depend on its position.
void write_json(JsonWriter& w, const SearchHit& hit) {
  w.begin_object();
  w.key("id");
  w.uint(hit.id);
  w.key("name");
  w.string(hit.name);
  w.key("path");
  w.string(hit.path);
  w.key("kind");
  kind_value(w, hit.kind);
  w.key("bytes");
  w.uint(hit.bytes);
  w.key("category");
  category_value(w, hit.category);
  w.end_object();
}

void write_json(JsonWriter& w, const SearchResponse& r) {
  w.begin_object();
  w.key("node_id");
  w.uint(r.node_id);
  w.key("total_matches");
  w.uint(r.total_matches);
  // search_nodes measures the empty reply with 4294967295 here, ten digits, so the final count can
  // only keep or shorten that length.
  w.key("truncated");
  w.uint(r.truncated);
  w.key("items");
  array_of(w, r.items);
  w.end_object();
}

void write_json(JsonWriter& w, const DetailsResponse& r) {
  w.begin_object();
  w.key("id");
  w.uint(r.id);
  w.key("parent_id");
  w.uint(r.parent_id);
  w.key("name");
  w.string(r.name);
  w.key("path");
  w.string(r.path);
  w.key("kind");
  kind_value(w, r.kind);
  w.key("logical_size");
  w.uint(r.logical_size);
  w.key("subtree_bytes");
  w.uint(r.subtree_bytes);
  w.key("child_count");
  w.uint(r.child_count);
  w.key("subtree_files");
  w.uint(r.subtree_files);
  w.key("subtree_dirs");
  w.uint(r.subtree_dirs);
  w.key("mtime_unix_secs");
  w.optional_sint(r.mtime_unix_secs);
  w.key("category");
  category_value(w, r.category);
  w.key("apparent_bytes");
  w.optional_uint(r.apparent_bytes);
  w.end_object();
}

void write_json(JsonWriter& w, const LargestItem& item) {
  w.begin_object();
  w.key("id");
  w.uint(item.id);
  w.key("name");
  w.string(item.name);
  w.key("path");
  w.string(item.path);
  w.key("kind");
  kind_value(w, item.kind);
  w.key("bytes");
  w.uint(item.bytes);
  w.key("child_count");
  w.uint(item.child_count);
  w.key("mtime_unix_secs");
  w.optional_sint(item.mtime_unix_secs);
  w.key("category");
  category_value(w, item.category);
  w.key("percent_of_scope");
  w.f32(item.percent_of_scope);
  w.end_object();
}

void write_json(JsonWriter& w, const LargestItemsResponse& r) {
  w.begin_object();
  w.key("node_id");
  w.uint(r.node_id);
  w.key("total_bytes");
  w.uint(r.total_bytes);
  w.key("limit");
  w.uint(r.limit);
  w.key("items");
  array_of(w, r.items);
  w.end_object();
}

void write_json(JsonWriter& w, const CategoryTotal& t) {
  w.begin_object();
  w.key("category");
  category_value(w, t.category);
  w.key("bytes");
  w.uint(t.bytes);
  w.end_object();
}

void write_json(JsonWriter& w, const CategoryTotalsResponse& r) {
  w.begin_object();
  w.key("node_id");
  w.uint(r.node_id);
  w.key("total_bytes");
  w.uint(r.total_bytes);
  w.key("totals");
  array_of(w, r.totals);
  // Trash has no enumerator in TreemapCategoryDto, so it cannot appear as a row of `totals` and
  // gets its own key.
  w.key("trash_bytes");
  w.uint(r.trash_bytes);
  w.end_object();
}

void write_json(JsonWriter& w, const LiveFolder& f) {
  w.begin_object();
  w.key("id");
  w.uint(f.id);
  w.key("path");
  w.string(f.path);
  w.key("bytes");
  w.uint(f.bytes);
  w.key("category");
  category_value(w, f.category);
  w.end_object();
}

// Gives a bare array with no object around it, unlike the other overloads.
void write_json(JsonWriter& w, const std::vector<LiveFolder>& rows) { array_of(w, rows); }

void write_json(JsonWriter& w, const TreemapRect& r) {
  w.begin_object();
  w.key("id");
  w.uint(r.id);
  w.key("name");
  w.string(r.name);
  w.key("kind");
  kind_value(w, r.kind);
  w.key("depth");
  w.uint(r.depth);
  w.key("x");
  w.f32(r.x);
  w.key("y");
  w.f32(r.y);
  w.key("w");
  w.f32(r.w);
  w.key("h");
  w.f32(r.h);
  w.key("bytes");
  w.uint(r.bytes);
  w.key("child_count");
  w.uint(r.child_count);
  w.key("category");
  category_value(w, r.category);
  w.key("dominant_category");
  category_value(w, r.dominant_category);
  w.key("culled_children");
  w.uint(r.culled_children);
  w.key("culled_bytes");
  w.uint(r.culled_bytes);
  w.end_object();
}

void write_json(JsonWriter& w, const TreemapResponse& r) {
  w.begin_object();
  w.key("node_id");
  w.uint(r.node_id);
  w.key("viewport");
  write_json(w, r.viewport);
  w.key("total_bytes");
  w.uint(r.total_bytes);
  w.key("culled_below_min_px");
  w.uint(r.culled_below_min_px);
  w.key("truncated");
  w.uint(r.truncated);
  w.key("rects");
  array_of(w, r.rects);
  w.end_object();
}

void write_json(JsonWriter& w, const TreemapDetailResponse& r) {
  w.begin_object();
  w.key("node_id");
  w.uint(r.node_id);
  w.key("width");
  w.uint(r.width);
  w.key("height");
  w.uint(r.height);
  w.key("min_side");
  w.uint(r.min_side);
  w.key("total_bytes");
  w.uint(r.total_bytes);
  w.key("culled");
  w.uint(r.culled);
  // Taken from the vector itself, so the decoded `data` is `count` times `record_bytes` long.
  w.key("count");
  w.uint(r.rects.size());
  w.key("encoding");
  w.string(TREEMAP_DETAIL_ENCODING);
  w.key("record_bytes");
  w.uint(TREEMAP_DETAIL_RECORD_BYTES);
  w.key("data");
  // Sized once, because `put` writes through a raw pointer without a bounds check. The widths
  // below add up to 2+2+2+2+4+1+1 = 14 bytes, and TREEMAP_DETAIL_RECORD_BYTES must equal that sum:
  // a wider record would run past the end.
  std::string packed(r.rects.size() * TREEMAP_DETAIL_RECORD_BYTES, '\0');
  char* at = packed.data();
  // Lowest byte first whatever the host's byte order: 300 in two bytes is 2C 01. Higher bytes are
  // dropped silently, so a value must fit its width; 70000 in two bytes would read back as 4464.
  const auto put = [&at](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) *at++ = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  for (const TreemapDetailRect& rect : r.rects) {
    put(rect.x, 2);
    put(rect.y, 2);
    put(rect.w, 2);
    put(rect.h, 2);
    put(rect.id, 4);
    put(rect.depth, 1);
    // The enumerator's number is sent here, not its name, so reordering TreemapCategoryDto changes
    // what a reader of the packed data sees.
    put(static_cast<std::uint8_t>(rect.category), 1);
  }
  // Raw bytes cannot stand in a JSON string, hence base64: three records, 42 bytes, become 56
  // characters.
  std::string encoded;
  fl_base::append_base64(encoded, packed);
  w.string(encoded);
  w.end_object();
}

void write_json(JsonWriter& w, const CleanupItem& item) {
  w.begin_object();
  w.key("id");
  w.uint(item.id);
  w.key("name");
  w.string(item.name);
  w.key("path");
  w.string(item.path);
  w.key("bytes");
  w.uint(item.bytes);
  w.key("mtime_unix_secs");
  w.optional_sint(item.mtime_unix_secs);
  w.key("kind_is_dir");
  w.boolean(item.kind_is_dir);
  w.end_object();
}

void write_json(JsonWriter& w, const CleanupGroup& g) {
  w.begin_object();
  w.key("kind");
  w.string(cleanup_group_kind_name(g.kind));
  w.key("badge");
  w.string(cleanup_badge_name(g.badge));
  // Both totals come from the record and are not summed from `items`, so shortening that list does
  // not change them.
  w.key("total_bytes");
  w.uint(g.total_bytes);
  w.key("item_count");
  w.uint(g.item_count);
  w.key("items");
  array_of(w, g.items);
  w.end_object();
}

void write_json(JsonWriter& w, const CleanupReport& r) {
  w.begin_object();
  w.key("total_bytes");
  w.uint(r.total_bytes);
  w.key("groups");
  array_of(w, r.groups);
  w.end_object();
}

}  // namespace fl_ipc
