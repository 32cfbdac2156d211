/*
 * Checks the errors sent to callers and the two calculations next to them, the cap on reply size
 * and the percentage of a scope. Each error is compared by kind, by exact message and, for a few,
 * by its JSON text. The size checks go from bare lengths to a real record padded to the byte, both
 * using the same cap of 1048576 bytes.
 */
#include "fl_ipc/error.hpp"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "fl_ipc/records.hpp"

namespace fl_ipc {
namespace {

TEST(IpcError, EveryMessageAndKind) {
  struct Case {
    const char* name;
    IpcError error;
    IpcErrorKind kind;
    const char* message;
  };
  // Each limit row passes a value just outside the range its message names, such as 501 for
  // 1..=500, and the message repeats it. 4294967295 is the largest 32-bit id and must be printed
  // unsigned. A failure while serialising shares the kind ResponseTooLarge with replies over the
  // cap.
  const Case cases[] = {
      {"unknown node", unknown_node(4294967295u), IpcErrorKind::UnknownNode, "id 4294967295"},
      {"unknown node 42", unknown_node(42), IpcErrorKind::UnknownNode, "id 42"},
      {"children limit", children_limit_error(501), IpcErrorKind::InvalidArgument,
       "limit must be in 1..=500 (was 501)"},
      {"children limit 0", children_limit_error(0), IpcErrorKind::InvalidArgument, "limit must be in 1..=500 (was 0)"},
      {"largest limit", largest_items_limit_error(201), IpcErrorKind::InvalidArgument,
       "limit must be in 1..=200 (was 201)"},
      {"leaderboard limit", leaderboard_limit_error(25), IpcErrorKind::InvalidArgument,
       "limit must be in 1..=24 (was 25)"},
      {"not finite", viewport_not_finite(), IpcErrorKind::InvalidArgument, "viewport width/height must be finite"},
      {"too small", viewport_too_small(), IpcErrorKind::InvalidArgument, "viewport width/height must be >= 1 px"},
      {"too large", viewport_too_large(), IpcErrorKind::InvalidArgument, "viewport width/height must be <= 16384 px"},
      {"max rects", max_rects_error(10001), IpcErrorKind::InvalidArgument,
       "max_rects must be in 1..=10000 (was 10001)"},
      {"max children", max_children_zero(), IpcErrorKind::InvalidArgument, "max_children must be at least 1"},
      {"too large reply", response_too_large(1048577), IpcErrorKind::ResponseTooLarge,
       "response is 1048577 bytes; hard cap is 1048576"},
      {"serialisation", serialisation_failed("std::bad_alloc"), IpcErrorKind::ResponseTooLarge,
       "serialisation failed while sizing: std::bad_alloc"},
      {"cleanup", cleanup_report_too_large(2000000), IpcErrorKind::ResponseTooLarge,
       "cleanup report is 2000000 bytes with no items left to trim"},
      {"command", invalid_argument("state poisoned"), IpcErrorKind::InvalidArgument, "state poisoned"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.kind, c.kind);
    EXPECT_EQ(c.error.message, c.message);
  }
}

// The text is compared as a whole, so the order of the keys is fixed as well as the spelling of
// each kind.
TEST(IpcError, JsonIsKindThenMessage) {
  EXPECT_EQ(to_json(unknown_node(42)), R"({"kind":"UnknownNode","message":"id 42"})");
  EXPECT_EQ(to_json(viewport_too_small()),
            R"({"kind":"InvalidArgument","message":"viewport width/height must be >= 1 px"})");
  EXPECT_EQ(to_json(response_too_large(2)),
            R"({"kind":"ResponseTooLarge","message":"response is 2 bytes; hard cap is 1048576"})");
}

// A reply of exactly 1048576 bytes passes and one byte more is refused, with the offending length
// in the error.
TEST(ResponseSize, CapIsInclusive) {
  EXPECT_TRUE(check_response_length(0).has_value());
  EXPECT_TRUE(check_response_length(1048576).has_value());
  const auto over = check_response_length(1048577);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), response_too_large(1048577));
}

// A details reply padded through its path until the JSON is exactly `length` bytes.
DetailsResponse details_of_length(std::size_t length) {
  DetailsResponse r;
  // The size of the JSON with an empty path. The letter p needs no escape, so each one adds
  // exactly one byte; length must be at least base, or the subtraction wraps round to a huge
  // number.
  const std::size_t base = to_json(r).size();
  r.path.assign(length - base, 'p');
  return r;
}

TEST(ResponseSize, RealRecordAtAndPastTheCap) {
  const DetailsResponse at_cap = details_of_length(RESPONSE_CAP_BYTES);
  // Makes sure the padding came out exact, since the next check would prove nothing about the
  // limit at another size.
  ASSERT_EQ(to_json(at_cap).size(), RESPONSE_CAP_BYTES);
  EXPECT_TRUE(assert_response_size(at_cap).has_value());

  const DetailsResponse past_cap = details_of_length(RESPONSE_CAP_BYTES + 1);
  const auto refused = assert_response_size(past_cap);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "response is 1048577 bytes; hard cap is 1048576");
}

TEST(PercentOfScope, EdgeCases) {
  constexpr std::uint64_t MAX = UINT64_MAX;
  struct Case {
    const char* name;
    std::uint64_t bytes, scope;
    float expected;
  };
  // Shares are cut to two decimals and not rounded: 2 of 3 is 66.666 and gives 66.66, and 1 of
  // 10001 is 0.009999 and gives 0. An empty scope gives 0 instead of a division by zero. Scaling
  // MAX / 2 up before dividing would overflow 64 bits.
  const Case cases[] = {
      {"empty scope", 5, 0, 0.0f},
      {"empty item", 0, 100, 0.0f},
      {"whole scope", 7, 7, 100.0f},
      {"item larger than scope capped", 30, 7, 100.0f},
      {"two decimals rounded down", 1, 3, 33.33f},
      {"two thirds rounded down", 2, 3, 66.66f},
      {"tiny share is zero", 1, 10001, 0.0f},
      {"huge values need 128 bits", MAX / 2, MAX, 49.99f},
      {"max of max", MAX, MAX, 100.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The comparison is exact, so the function must return the very float that the literal stands
    // for.
    EXPECT_EQ(percent_of_scope(c.bytes, c.scope), c.expected);
  }
}

}  // namespace
}  // namespace fl_ipc
