// Progress batches of a running scan (the payload of "scan://progress") and the throttler that
// decides which scanner events become batches.
//
//   fl_ipc::ProgressThrottler throttler;                          // one per scan
//   if (throttler.should_emit(std::chrono::steady_clock::now())) emit(fl_ipc::to_json(batch));
//
// The scanner reports far more often than the UI can draw; the throttler lets at most one batch
// through per 33 ms, or one per 4096 calls when the clock seems not to move. Batches are built
// only for events that pass. Times and rates saturate at the largest u64 instead of wrapping.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fl_core/arena.hpp"
#include "fl_core/scanner.hpp"
#include "fl_ipc/json_writer.hpp"

namespace fl_ipc {

// One entry of the running top list; name and path are raw bytes, written as lossy UTF-8.
struct ProgressLargestItem {
  std::string name;
  std::string path;
  std::uint64_t bytes = 0;
  fl_core::NodeKind kind = fl_core::NodeKind::File;
};

struct ProgressBatch : fl_core::ScanCounters {
  std::string current_path;  // raw bytes; empty in synthetic batches
  std::uint64_t scan_rate_bytes_per_sec = 0;
  std::vector<ProgressLargestItem> largest_so_far;  // at most 12, largest first
  std::uint64_t elapsed_ms = 0;
};

void write_json(JsonWriter& w, const ProgressLargestItem& item);
// Always the ten keys, in declared order, also with an empty top list.
void write_json(JsonWriter& w, const ProgressBatch& batch);

// Decides whether an event may be sent now. Not synchronised by itself: the scan worker keeps it
// behind its own mutex (see LockedProgressThrottler), the synthetic progress thread owns one alone.
struct ProgressThrottler {
  std::optional<std::chrono::steady_clock::time_point> last_emit;
  std::uint64_t every_calls = 4096;
  std::uint64_t calls_since_emit = 0;
  std::chrono::steady_clock::duration min_interval = std::chrono::milliseconds(33);

  // Counts the call; true (and a fresh interval) on the first call ever, once `min_interval` has
  // passed since the last emission, or on the `every_calls`-th call since it. A `now` earlier than
  // the last emission counts as no time passed.
  bool should_emit(std::chrono::steady_clock::time_point now) noexcept;
};

// A throttler behind its own mutex, held for the whole of one emission - the decision, building
// the batch and sending it - so the batches of one scan leave one at a time and in order.
class LockedProgressThrottler {
 public:
  // Calls `emit()` when the throttler lets this call through; returns whether it did.
  template <typename Emit>
  bool emit_if_due(std::chrono::steady_clock::time_point now, Emit&& emit) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!throttler_.should_emit(now)) return false;
    std::forward<Emit>(emit)();
    return true;
  }

 private:
  std::mutex mutex_;
  ProgressThrottler throttler_;
};

// Whole milliseconds in `elapsed_ns` (rounded down).
[[nodiscard]] constexpr std::uint64_t elapsed_ms_from_ns(std::uint64_t elapsed_ns) noexcept {
  return elapsed_ns / 1'000'000;
}

// bytes * 1000 / elapsed_ms rounded down, in 128-bit arithmetic and saturated to u64; 0 when
// either is 0.
[[nodiscard]] std::uint64_t scan_rate_bytes_per_sec(std::uint64_t bytes, std::uint64_t elapsed_ms) noexcept;

// The batch for one scanner event: its counters, its directory, its top list, elapsed time and rate.
[[nodiscard]] ProgressBatch progress_batch_from_event(const fl_core::ProgressEvent& event);

// The last batch of a finished scan, sent without asking the throttler: the result's counters and
// elapsed time, the rate from those, the scan root as `current_path`, no top list.
[[nodiscard]] ProgressBatch final_progress_batch(const fl_core::ScanStats& stats, std::string_view root);

}  // namespace fl_ipc
