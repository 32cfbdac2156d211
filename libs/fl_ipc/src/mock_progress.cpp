/*
 * Produces a made-up scan for a progress display, driven by the times the caller passes in. The
 * inner generator advances running totals batch by batch; the outer sequence wraps it in phases:
 * batches, one closing batch, one done step, then nothing. Both change state on each call, so the
 * order of calls decides the result.
 */
#include <algorithm>

#include "fl_core/numeric.hpp"
#include "fl_ipc/mock_tree.hpp"

namespace fl_ipc {

MockProgress MockProgress::create(std::uint64_t total_files, std::uint64_t total_dirs, std::uint64_t files_per_batch,
                                  std::uint64_t bytes_per_file, std::chrono::steady_clock::time_point started) {
  MockProgress progress;
  progress.total_files = total_files;
  progress.files_per_batch = files_per_batch;
  progress.bytes_per_file = bytes_per_file;
  progress.total_dirs = total_dirs;
  progress.started = started;
  return progress;
}

std::optional<ProgressBatch> MockProgress::next_batch(std::chrono::steady_clock::time_point now) {
  // A batch size of zero would never move forward, so it counts as finished. The first test also
  // keeps a zero total away from the division below.
  if (files_done >= total_files || files_per_batch == 0) return std::nullopt;
  const std::uint64_t step = std::min(total_files - files_done, files_per_batch);
  files_done = fl_core::sat_add(files_done, step);
  // Never above total_dirs, so the conversion cannot overflow.
  dirs_done = static_cast<std::uint64_t>(static_cast<double>(files_done) / static_cast<double>(total_files) *
                                         static_cast<double>(total_dirs));
  bytes_done = fl_core::sat_add(bytes_done, fl_core::sat_mul(bytes_per_file, step));

  ProgressBatch batch;
  batch.files = files_done;
  batch.dirs = dirs_done;
  batch.bytes = bytes_done;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
  // A `now` earlier than the start reports 0 rather than wrapping to a huge unsigned number.
  batch.elapsed_ms = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
  return batch;
}

// For 1000 files this gives 10 folders and batches of 5. The lower bound of 1 matters below 200
// files, where a batch size of 0 would end the batches at once.
MockProgressSequence::MockProgressSequence(std::uint64_t total_files, std::chrono::steady_clock::time_point started)
    : total_files_(total_files),
      progress_(MockProgress::create(total_files, std::max<std::uint64_t>(total_files / 100, 1),
                                     std::max<std::uint64_t>(total_files / 200, 1), BYTES_PER_FILE, started)) {}

std::optional<MockProgressStep> MockProgressSequence::next(std::chrono::steady_clock::time_point now) {
  MockProgressStep step;
  switch (phase_) {
    case Phase::Batches:
      if (std::optional<ProgressBatch> batch = progress_.next_batch(now)) {
        // The totals advance even when the throttler holds a batch back. Such a step has a pause
        // but no progress, so empty progress does not mean the end.
        if (throttler_.should_emit(now)) step.progress = std::move(batch);
        step.pause_after = PAUSE;
        return step;
      }
      phase_ = Phase::Final;
      [[fallthrough]];
    case Phase::Final: {
      // The closing batch carries the file total alone.
      ProgressBatch last;
      last.files = total_files_;
      step.progress = std::move(last);
      phase_ = Phase::Done;
      return step;
    }
    // The done step is handed out once; later calls return nothing.
    case Phase::Done:
      step.done = true;
      phase_ = Phase::Finished;
      return step;
    case Phase::Finished: break;
  }
  return std::nullopt;
}

}  // namespace fl_ipc
