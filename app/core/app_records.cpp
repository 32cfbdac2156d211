/*
 * Turns three of the application's records into JSON objects through a writer that the caller
 * owns. Each overload opens one object, writes every key followed at once by its value, and closes
 * the object again, so calls to the writer have to stay in that pairing. The records are only
 * read, and nothing can fail or return early on the way.
 */
#include "core/app_records.hpp"

namespace ferrolune_app {

void write_json(fl_ipc::JsonWriter& w, const TreeSummary& s) {
  w.begin_object();
  w.key("root_id");
  w.uint(s.root_id);
  w.key("node_count");
  w.uint(s.node_count);
  w.key("root_bytes");
  w.uint(s.root_bytes);
  w.key("root_child_count");
  w.uint(s.root_child_count);
  w.key("file_total");
  w.uint(s.file_total);
  // The same number goes out under both keys, so they can never disagree.
  w.key("mock_file_total");
  w.uint(s.file_total);
  w.key("scan_in_progress");
  w.boolean(s.scan_in_progress);
  w.key("tree_source");
  w.string(s.tree_source);
  w.key("root_path");
  // One optional decides this key and the next two, so a page sees either three strings or three
  // nulls.
  if (s.root)
    w.string(s.root->path);
  else
    w.null();
  w.key("root_name");
  if (s.root)
    w.string(s.root->name);
  else
    w.null();
  w.key("root_kind");
  if (s.root)
    w.string(s.root->is_drive ? "drive" : "folder");
  else
    w.null();
  w.key("scan_root");
  if (s.scan_root)
    w.string(*s.scan_root);
  else
    w.null();
  w.key("left_out");
  w.begin_array();
  for (const std::string& path : s.left_out) w.string(path);
  w.end_array();
  w.key("apparent_bytes");
  w.optional_uint(s.apparent_bytes);
  w.end_object();
}

void write_json(fl_ipc::JsonWriter& w, const ScanCompletion& c) {
  w.begin_object();
  w.key("root_path");
  w.string(c.root_path);
  w.key("files");
  w.uint(c.files);
  w.key("dirs");
  w.uint(c.dirs);
  w.key("bytes");
  w.uint(c.bytes);
  w.key("errors");
  w.uint(c.errors);
  w.key("symlinks_skipped");
  w.uint(c.symlinks_skipped);
  w.key("mounts_skipped");
  w.uint(c.mounts_skipped);
  w.key("elapsed_ms");
  w.uint(c.elapsed_ms);
  w.key("canceled");
  w.boolean(c.canceled);
  w.key("limit_reached");
  w.boolean(c.limit_reached);
  w.key("node_limit");
  w.uint(c.node_limit);
  w.key("error_samples");
  w.begin_array();
  for (const ScanErrorSample& sample : c.error_samples) {
    w.begin_object();
    w.key("path");
    w.string(sample.path);
    w.key("message");
    w.string(sample.message);
    w.end_object();
  }
  w.end_array();
  // Repeats the count written as symlinks_skipped; despite the different word order it is a
  // number, not a list of paths.
  w.key("skipped_symlinks");
  w.uint(c.symlinks_skipped);
  w.end_object();
}

void write_json(fl_ipc::JsonWriter& w, const RuntimeStatus& s) {
  w.begin_object();
  w.key("elevated");
  w.boolean(s.elevated);
  w.key("platform");
  w.string(s.platform);
  w.key("mac_full_disk_access");
  // Every enumerator needs a case here, since one without would leave the key with no value and
  // break the object.
  switch (s.full_disk_access) {
    case FullDiskAccess::Likely: w.string("likely"); break;
    case FullDiskAccess::Limited: w.string("limited"); break;
    case FullDiskAccess::Unknown: w.string("unknown"); break;
  }
  w.key("mac_full_disk_access_probe");
  if (s.probe_path)
    w.string(*s.probe_path);
  else
    w.null();
  w.key("home");
  if (s.home)
    w.string(*s.home);
  else
    w.null();
  w.end_object();
}

}  // namespace ferrolune_app
