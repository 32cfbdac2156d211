/*
 * Checks the text format_bytes gives for sizes from zero to the 64-bit maximum.
 */
#include "fl_core/byte_format.hpp"

#include <gtest/gtest.h>

#include <cstdint>

TEST(ByteFormat, DecimalUnitsWithTwoDecimals) {
  // The unit is chosen before rounding, so 999999 stays in KB and reads 1000.00. TB is the largest
  // unit.
  const struct {
    std::uint64_t n;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1.00 KB"},
      {1234, "1.23 KB"},
      {4096, "4.10 KB"},
      {999999, "1000.00 KB"},
      {1000000, "1.00 MB"},
      {6000000000, "6.00 GB"},
      {999999999999, "1000.00 GB"},
      {1000000000000, "1.00 TB"},
      {18446744073709551615ull, "18446744.07 TB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(fl_core::format_bytes(c.n), c.text);
  }
}
