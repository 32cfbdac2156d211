/*
 * Checks when progress may be sent, how time and rate are worked out, and the exact JSON of a
 * batch. The throttler tests pass clock times in directly, so they run without waiting. The batch
 * tests build a ProgressBatch by hand, from a scanner event or from final statistics, and compare
 * its JSON as a whole string, which pins key order and text repair together.
 */
#include "fl_ipc/progress.hpp"

#include <string>

#include <gtest/gtest.h>

#include "fl_ipc/error.hpp"

namespace fl_ipc {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(ProgressThrottler, FirstCallAlwaysEmits) {
  // The clock's zero point is tried as well, so a throttler that mistook a default time for an
  // earlier emit would fail.
  for (const Clock::time_point t : {Clock::time_point{}, Clock::now()}) {
    ProgressThrottler throttler;
    EXPECT_TRUE(throttler.should_emit(t));
    EXPECT_EQ(throttler.calls_since_emit, 0u);
  }
}

TEST(ProgressThrottler, The4096thCallEmitsWithoutTimePassing) {
  ProgressThrottler throttler;
  const Clock::time_point t0 = Clock::now();
  ASSERT_TRUE(throttler.should_emit(t0));
  // These calls cover about 4.1 ms, well inside the 33 ms limit, so only the call count could let
  // one through. The emitting first call is not part of that count.
  for (int call = 1; call <= 4095; ++call) {
    ASSERT_FALSE(throttler.should_emit(t0 + microseconds(call))) << call;
  }
  EXPECT_TRUE(throttler.should_emit(t0 + milliseconds(1)));
  EXPECT_FALSE(throttler.should_emit(t0 + milliseconds(2)));  // counting starts again
}

TEST(ProgressThrottler, EmitsOnce33msHavePassed) {
  ProgressThrottler throttler;
  const Clock::time_point t0 = Clock::now();
  ASSERT_TRUE(throttler.should_emit(t0));
  // One microsecond short is still held back; the next line shows that exactly 33 ms is enough.
  EXPECT_FALSE(throttler.should_emit(t0 + milliseconds(33) - microseconds(1)));
  EXPECT_TRUE(throttler.should_emit(t0 + milliseconds(33)));

  ProgressThrottler quiet;
  ASSERT_TRUE(quiet.should_emit(t0));
  EXPECT_TRUE(quiet.should_emit(t0 + milliseconds(500)));  // first call since, long after
}

TEST(ProgressThrottler, AnEarlierClockCountsAsNoTimePassed) {
  ProgressThrottler throttler;
  const Clock::time_point t0 = Clock::now();
  ASSERT_TRUE(throttler.should_emit(t0));
  // A negative difference turned into an unsigned number would look like a very long wait and emit
  // at once.
  EXPECT_FALSE(throttler.should_emit(t0 - milliseconds(100)));
}

TEST(ProgressThrottler, LockedThrottlerEmitsOnlyWhenDue) {
  LockedProgressThrottler throttler;
  const Clock::time_point t0 = Clock::now();
  int emitted = 0;
  // The return value tells whether the callback ran, and the counter confirms it. Of the calls at
  // 0, 1 and 40 ms, the first and last run it.
  EXPECT_TRUE(throttler.emit_if_due(t0, [&] { ++emitted; }));
  EXPECT_FALSE(throttler.emit_if_due(t0 + milliseconds(1), [&] { ++emitted; }));
  EXPECT_TRUE(throttler.emit_if_due(t0 + milliseconds(40), [&] { ++emitted; }));
  EXPECT_EQ(emitted, 2);
}

TEST(ProgressBatch, ElapsedTimeAndRate) {
  struct Case {
    const char* name;
    std::uint64_t bytes, elapsed_ns, elapsed_ms, rate;
  };
  // Times round down to whole milliseconds, and the rate is bytes × 1000 / ms: 3,000,000 × 1000 /
  // 1500 = 2,000,000. Zero milliseconds gives rate 0 instead of a division by zero. In the 128-bit
  // row the product passes 64 bits although the result fits again after dividing.
  const Case cases[] = {
      {"ordinary", 3'000'000, 1'500'000'000, 1500, 2'000'000},
      {"under a millisecond", 3'000'000, 999'999, 0, 0},
      {"no bytes", 0, 5'000'000'000, 5000, 0},
      {"rate saturates", UINT64_MAX, 1'000'000, 1, UINT64_MAX},
      {"rate needs 128 bits", UINT64_MAX / 10, 1'000'000'000, 1000, UINT64_MAX / 10},
      {"longest time", 1, UINT64_MAX, UINT64_MAX / 1'000'000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(elapsed_ms_from_ns(c.elapsed_ns), c.elapsed_ms);
    // Uses the rounded milliseconds, not the nanoseconds, which is why 999,999 ns yields no rate.
    EXPECT_EQ(scan_rate_bytes_per_sec(c.bytes, c.elapsed_ms), c.rate);
  }
}

TEST(ProgressBatch, JsonHasTheTenKeysInOrder) {
  ProgressBatch empty;
  EXPECT_EQ(
      to_json(empty),
      R"({"files":0,"dirs":0,"bytes":0,"errors":0,"symlinks_skipped":0,"mounts_skipped":0,"current_path":"","scan_rate_bytes_per_sec":0,"largest_so_far":[],"elapsed_ms":0})");

  // Different numbers in every counter expose two swapped fields. The byte 0xFF is not valid UTF-8
  // and must come out as the replacement character, whose bytes are EF BF BD.
  ProgressBatch batch{1, 2, 3, 4, 5, 6, "/r/\xFF", 7, {{"a\xFF", "/r/a\xFF", 99, fl_core::NodeKind::Symlink}}, 8};
  EXPECT_EQ(to_json(batch),
            "{\"files\":1,\"dirs\":2,\"bytes\":3,\"errors\":4,\"symlinks_skipped\":5,"
            "\"mounts_skipped\":6,\"current_path\":\"/r/\xEF\xBF\xBD\",\"scan_rate_bytes_per_sec\":7,"
            "\"largest_so_far\":[{\"name\":\"a\xEF\xBF\xBD\",\"path\":\"/r/a\xEF\xBF\xBD\","
            "\"bytes\":99,\"kind\":\"symlink\"}],\"elapsed_ms\":8}");
}

TEST(ProgressBatch, FromAScannerEvent) {
  fl_core::ProgressEvent event;
  event.elapsed_ns = 1'500'000'000;
  event.current_path = "/r/d\xFF";
  event.largest_so_far = {{"big\xFF.iso", "/r/d\xFF/big\xFF.iso", 900, fl_core::NodeKind::File},
                          {"l", "/r/l", 10, fl_core::NodeKind::Symlink}};
  event.files = 1;
  event.dirs = 2;
  event.bytes = 3'000'000;
  // The event sets these counters in another order than the JSON, where errors come before both
  // skipped counts.
  event.symlinks_skipped = 4;
  event.mounts_skipped = 5;
  event.errors = 6;
  EXPECT_EQ(to_json(progress_batch_from_event(event)),
            "{\"files\":1,\"dirs\":2,\"bytes\":3000000,\"errors\":6,\"symlinks_skipped\":4,"
            "\"mounts_skipped\":5,\"current_path\":\"/r/d\xEF\xBF\xBD\",\"scan_rate_bytes_per_sec\":2000000,"
            "\"largest_so_far\":[{\"name\":\"big\xEF\xBF\xBD.iso\",\"path\":\"/r/d\xEF\xBF\xBD/big\xEF\xBF\xBD.iso\","
            "\"bytes\":900,\"kind\":\"file\"},{\"name\":\"l\",\"path\":\"/r/l\",\"bytes\":10,"
            "\"kind\":\"symlink\"}],\"elapsed_ms\":1500}");

  // The same event with its bytes kept but its time under a millisecond.
  event.elapsed_ns = 999'999;
  const ProgressBatch early = progress_batch_from_event(event);
  EXPECT_EQ(early.elapsed_ms, 0u);
  EXPECT_EQ(early.scan_rate_bytes_per_sec, 0u);
}

TEST(ProgressBatch, FinalBatchOfAScan) {
  fl_core::ScanStats stats;
  stats.elapsed_ms = 2000;
  stats.files = 10;
  stats.dirs = 3;
  stats.bytes = 5000;
  stats.symlinks_skipped = 1;
  stats.mounts_skipped = 2;
  stats.errors = 4;
  // The path comes from the argument, and the list of largest entries stays empty. The rate is
  // 5000 bytes × 1000 / 2000 ms = 2500.
  const ProgressBatch last = final_progress_batch(stats, "/data");
  EXPECT_EQ(
      to_json(last),
      R"({"files":10,"dirs":3,"bytes":5000,"errors":4,"symlinks_skipped":1,"mounts_skipped":2,"current_path":"/data","scan_rate_bytes_per_sec":2500,"largest_so_far":[],"elapsed_ms":2000})");
}

}  // namespace
}  // namespace fl_ipc
