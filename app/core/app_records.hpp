// The records that application commands answer with, and their JSON.
//
//   std::string out; fl_ipc::JsonWriter w(out);
//   write_json(w, TreeSummary{...});   // {"root_id":0,"node_count":…,…}
//
// Keys are written in the declared order of the fields; absent optional values are null; paths
// are raw bytes that become text (invalid UTF-8 replaced) only here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fl_core/scanner.hpp"
#include "fl_ipc/json_writer.hpp"

namespace ferrolune_app {

// What a tree is a scan of: its root as a full path without links, the name the page shows for it
// (the system's label for "/", else the last path component) and whether it is a whole drive (a
// mount point) or a folder.
struct TreeRoot {
  std::string path;  // raw bytes
  std::string name;  // UTF-8
  bool is_drive = false;
};

struct TreeSummary {
  std::uint32_t root_id = 0;
  std::uint32_t node_count = 0;
  std::uint64_t root_bytes = 0;
  std::uint32_t root_child_count = 0;
  std::uint64_t file_total = 0;
  bool scan_in_progress = false;
  std::string tree_source;
  std::optional<TreeRoot> root;          // "root_path", "root_name", "root_kind"; null for no scan
  std::optional<std::string> scan_root;  // the root of the scan in progress (raw bytes)
  // Folders on other file systems the scan left out (mount points), raw paths in the order met,
  // at most TREE_SUMMARY_LEFT_OUT of them.
  std::vector<std::string> left_out;
  // The root's apparent size (fl_ipc/apparent_sizes.hpp); unset when the tree has none.
  std::optional<std::uint64_t> apparent_bytes;
};

inline constexpr std::size_t TREE_SUMMARY_LEFT_OUT = 1000;

struct ScanErrorSample {
  std::string path;  // raw bytes; "" for a failure of the whole scan
  std::string message;
};

struct ScanCompletion : fl_core::ScanStats {
  std::string root_path;  // raw bytes of the root as given
  bool canceled = false;
  bool limit_reached = false;
  std::uint64_t node_limit = 0;  // the most nodes the scan could hold; 0 for a scan that never started
  std::vector<ScanErrorSample> error_samples;
};

enum class FullDiskAccess { Likely, Limited, Unknown };

struct RuntimeStatus {
  bool elevated = false;
  std::string platform;
  FullDiskAccess full_disk_access = FullDiskAccess::Unknown;
  std::optional<std::string> probe_path;
  std::optional<std::string> home;  // HOME, where folder choosers start and "~" leads; unset when empty
};

void write_json(fl_ipc::JsonWriter& w, const TreeSummary& summary);
void write_json(fl_ipc::JsonWriter& w, const ScanCompletion& completion);
void write_json(fl_ipc::JsonWriter& w, const RuntimeStatus& status);

}  // namespace ferrolune_app
