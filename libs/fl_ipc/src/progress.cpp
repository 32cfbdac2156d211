/*
 * Turns scan counters into progress batches, writes them as JSON and decides how often they may go
 * out. One conversion serves events during a scan and another the final figures; both copy the
 * shared counters, then derive the rate from the copied bytes and the elapsed milliseconds.
 * ProgressThrottler works apart from them and only answers whether the present call may emit.
 */
#include "fl_ipc/progress.hpp"

#include "fl_core/numeric.hpp"

namespace fl_ipc {
namespace {

__extension__ typedef unsigned __int128 u128;

}  // namespace

void write_json(JsonWriter& w, const ProgressLargestItem& item) {
  w.begin_object();
  w.key("name");
  w.string(item.name);
  w.key("path");
  w.string(item.path);
  w.key("bytes");
  w.uint(item.bytes);
  w.key("kind");
  w.string(fl_core::kind_name(item.kind));
  w.end_object();
}

void write_json(JsonWriter& w, const ProgressBatch& batch) {
  w.begin_object();
  w.key("files");
  w.uint(batch.files);
  w.key("dirs");
  w.uint(batch.dirs);
  w.key("bytes");
  w.uint(batch.bytes);
  w.key("errors");
  w.uint(batch.errors);
  w.key("symlinks_skipped");
  w.uint(batch.symlinks_skipped);
  w.key("mounts_skipped");
  w.uint(batch.mounts_skipped);
  w.key("current_path");
  w.string(batch.current_path);
  w.key("scan_rate_bytes_per_sec");
  w.uint(batch.scan_rate_bytes_per_sec);
  w.key("largest_so_far");
  w.begin_array();
  for (const ProgressLargestItem& item : batch.largest_so_far) write_json(w, item);
  w.end_array();
  w.key("elapsed_ms");
  w.uint(batch.elapsed_ms);
  w.end_object();
}

// Lets a call through when it is the first, when every_calls calls have come since the last emit,
// or when min_interval has passed. With every_calls at 3 and all calls inside the interval, calls
// 1, 4 and 7 emit.
bool ProgressThrottler::should_emit(std::chrono::steady_clock::time_point now) noexcept {
  calls_since_emit = fl_core::sat_add(calls_since_emit, 1);
  if (last_emit) {
    // A clock reading before the last emit counts as no time passed.
    const auto since = now > *last_emit ? now - *last_emit : std::chrono::steady_clock::duration::zero();
    if (calls_since_emit < every_calls && since < min_interval) return false;
  }
  last_emit = now;
  calls_since_emit = 0;
  return true;
}

std::uint64_t scan_rate_bytes_per_sec(std::uint64_t bytes, std::uint64_t elapsed_ms) noexcept {
  if (bytes == 0 || elapsed_ms == 0) return 0;
  // 3000 bytes in 1500 ms give 2000 per second. Multiplying first keeps the precision, and 128
  // bits keep bytes * 1000 from wrapping.
  const u128 rate = static_cast<u128>(bytes) * 1000u / elapsed_ms;
  return rate > fl_core::U64_MAX ? fl_core::U64_MAX : static_cast<std::uint64_t>(rate);
}

ProgressBatch progress_batch_from_event(const fl_core::ProgressEvent& event) {
  ProgressBatch batch;
  // Assigns only the ScanCounters part of the batch. It must come before the rate, which reads
  // batch.bytes.
  static_cast<fl_core::ScanCounters&>(batch) = event;
  batch.current_path = event.current_path;
  batch.elapsed_ms = elapsed_ms_from_ns(event.elapsed_ns);
  batch.scan_rate_bytes_per_sec = scan_rate_bytes_per_sec(batch.bytes, batch.elapsed_ms);
  batch.largest_so_far.reserve(event.largest_so_far.size());
  for (const fl_core::ProgressLargestItem& item : event.largest_so_far) {
    batch.largest_so_far.push_back({item.name, item.path, item.bytes, item.kind});
  }
  return batch;
}

// The closing batch gives the root as its current path and adds nothing to largest_so_far.
ProgressBatch final_progress_batch(const fl_core::ScanStats& stats, std::string_view root) {
  ProgressBatch batch;
  static_cast<fl_core::ScanCounters&>(batch) = stats;
  batch.current_path = std::string(root);
  batch.elapsed_ms = stats.elapsed_ms;
  batch.scan_rate_bytes_per_sec = scan_rate_bytes_per_sec(batch.bytes, batch.elapsed_ms);
  return batch;
}

}  // namespace fl_ipc
