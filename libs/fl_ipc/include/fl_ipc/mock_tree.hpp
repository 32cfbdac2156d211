// Synthetic data shown before and without a real scan: the deterministic mock tree, its size from
// FERROLUNE_MOCK_FILES, the synthetic progress sequence, and the on-disk review fixture.
//
//   fl_core::Tree tree = fl_ipc::build_mock_tree(fl_ipc::mock_file_count_from_env());
//   auto root = fl_ipc::create_review_fixture();   // a real folder of files to scan
//
// The mock tree is a pure function of its file count: one SplitMix64 stream from a fixed seed
// drives every name, size and time, so every start shows the same tree. Folders nest at most five
// levels (depth 0 to 4 below the root); each budget unit becomes exactly one file.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "fl_core/arena.hpp"
#include "fl_ipc/error.hpp"
#include "fl_ipc/progress.hpp"

namespace fl_ipc {

// SplitMix64 with the fixed starting state of the mock tree. A draw is the upper 32 bits of the
// mixed state; all arithmetic wraps modulo 2^64.
struct SplitMix64 {
  static constexpr std::uint64_t MOCK_SEED = 0x6F93D5C95F4A7C19ull;

  std::uint64_t state = MOCK_SEED;

  std::uint32_t next() noexcept {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<std::uint32_t>(z >> 32);
  }
};

inline constexpr std::string_view MOCK_ROOT_NAME = "/mock/ferrolune";
inline constexpr std::uint32_t MOCK_DEFAULT_FILES = 10000;
inline constexpr std::uint32_t MOCK_MIN_FILES = 64;
// Large enough for the trees of a company file share, which the query benchmarks are run on.
inline constexpr std::uint32_t MOCK_MAX_FILES = 50000000;
inline constexpr const char* MOCK_FILES_ENV = "FERROLUNE_MOCK_FILES";

// Modification times of mock nodes lie in [MOCK_MTIME_FIRST, MOCK_MTIME_FIRST + MOCK_MTIME_SPAN):
// 2020-01-01 00:00:00 to 2026-12-29 23:59:59 UTC.
inline constexpr std::int64_t MOCK_MTIME_FIRST = 1577836800;
inline constexpr std::uint32_t MOCK_MTIME_SPAN = 220752000;

// The rolled-up mock tree holding exactly `file_count` files under "/mock/ferrolune" and at most
// five top-level folders "dir_00".."dir_04". 0 gives the bare root. The same count always gives
// the same tree.
[[nodiscard]] fl_core::Tree build_mock_tree(std::uint32_t file_count);

// Fills `folder` (at `depth`, 0 for a top-level folder) with exactly `budget` files: some directly,
// the rest spread over 2 to 6 sub-folders, which recurse until depth 4 takes all that is left.
// Budget 0 adds nothing and draws nothing. Sizes are not rolled up.
void fill_dir(fl_core::Tree& tree, fl_core::NodeId folder, std::uint64_t budget, std::uint32_t depth, SplitMix64& rng);

// The mock file count from the raw value of FERROLUNE_MOCK_FILES: absent, not UTF-8, or not an
// unsigned decimal (optional '+', digits only, after trimming white space; no overflow) gives
// 10000; anything else is clamped to 64..50000000.
[[nodiscard]] std::uint32_t mock_file_count(std::optional<std::string_view> raw) noexcept;

// mock_file_count of the process environment's FERROLUNE_MOCK_FILES.
[[nodiscard]] std::uint32_t mock_file_count_from_env() noexcept;

// Counts up to a total in fixed steps, as a scan that is never really run would report it.
struct MockProgress {
  std::uint64_t total_files = 0;
  std::uint64_t files_per_batch = 0;
  std::uint64_t bytes_per_file = 0;
  std::uint64_t total_dirs = 0;
  std::uint64_t files_done = 0;
  std::uint64_t dirs_done = 0;
  std::uint64_t bytes_done = 0;
  std::chrono::steady_clock::time_point started;

  [[nodiscard]] static MockProgress create(
      std::uint64_t total_files, std::uint64_t total_dirs, std::uint64_t files_per_batch, std::uint64_t bytes_per_file,
      std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now());

  // The next batch, or nothing once every file is counted. A files_per_batch of 0 also ends at
  // once rather than repeating an empty batch forever. Counters saturate; "elapsed_ms" is the time
  // from `started` to `now`, 0 if `now` is earlier.
  [[nodiscard]] std::optional<ProgressBatch> next_batch(
      std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
};

// One step of the synthetic start-up sequence: emit what is present, then wait `pause_after`.
struct MockProgressStep {
  std::optional<ProgressBatch> progress;  // a "scan://progress" payload; absent when throttled
  bool done = false;                      // emit "scan://done" with null
  std::chrono::milliseconds pause_after{0};
};

// The few seconds of synthetic progress played after start-up over a mock tree of N files:
// batches of max(N/200, 1) files at 8192 bytes each towards max(N/100, 1) folders, one every
// 20 ms, thinned by its own throttler; then a last batch with only "files" = N set, then done.
// A pure generator: the caller supplies the clock and plays the steps on whatever thread and sink
// it has, stopping without "done" at the first failed emission.
//
//   fl_ipc::MockProgressSequence seq(file_count);
//   while (auto step = seq.next(std::chrono::steady_clock::now())) { emit(*step); sleep(step->pause_after); }
class MockProgressSequence {
 public:
  static constexpr std::chrono::milliseconds PAUSE{20};
  static constexpr std::uint64_t BYTES_PER_FILE = 8192;

  explicit MockProgressSequence(std::uint64_t total_files,
                                std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now());

  // The next step, or nothing after the "done" step.
  [[nodiscard]] std::optional<MockProgressStep> next(std::chrono::steady_clock::time_point now);

 private:
  enum class Phase { Batches, Final, Done, Finished };

  std::uint64_t total_files_;
  MockProgress progress_;
  ProgressThrottler throttler_;
  Phase phase_ = Phase::Batches;
};

// Creates "ferrolune-review-fixture-{pid}-{ms}-{6 random characters}" in the temporary folder,
// exclusively and with mode 0700, with ten files in six sub-folders, and answers its path as text.
// The files' 130,519,040 bytes are allocated but never written, so they take that much disk space
// (a scan counts what files occupy) at no cost in time. Nothing below the root is reached through a
// link or made over something already there. A later call in the same process never reuses a
// name. Failures are InvalidArgument naming the path that failed; what was created before stays on
// disk.
[[nodiscard]] tl::expected<std::string, IpcError> create_review_fixture();

// The same under `temp_dir` with the given process id and time, for callers that choose them.
[[nodiscard]] tl::expected<std::string, IpcError> create_review_fixture_in(std::string_view temp_dir, std::uint64_t pid,
                                                                           std::uint64_t unix_ms);

}  // namespace fl_ipc
