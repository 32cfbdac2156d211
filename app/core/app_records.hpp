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

struct TreeSummary {
  std::uint32_t root_id = 0;
  std::uint32_t node_count = 0;
  std::uint64_t root_bytes = 0;
  std::uint32_t root_child_count = 0;
  std::uint64_t file_total = 0;
  bool scan_in_progress = false;
  std::string tree_source;
};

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
};

void write_json(fl_ipc::JsonWriter& w, const TreeSummary& summary);
void write_json(fl_ipc::JsonWriter& w, const ScanCompletion& completion);
void write_json(fl_ipc::JsonWriter& w, const RuntimeStatus& status);

}  // namespace ferrolune_app
