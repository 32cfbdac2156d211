/*
 * Feeds one sequence of 64-bit values to both a plain vector and NodeLengths, then checks the
 * encoded copy against the vector, first by index and then by decoding the final, partly filled
 * block.
 */
#include "fl_core/node_lengths.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fl_core/numeric.hpp"

namespace {

// Values at every width of the encoding, over several blocks, read one by one and a block at a time.
TEST(NodeLengths, EveryValueComesBack) {
  const std::uint64_t widths[] = {0, 1, 127, 128, 16383, 16384, 4096, 1ull << 35, (1ull << 63) + 5, fl_core::U64_MAX};
  std::vector<std::uint64_t> values;
  fl_core::NodeLengths lengths;
  for (std::size_t i = 0; i < 3 * fl_core::NodeLengths::BLOCK + 7; ++i) {
    // Stepping by 7 through ten entries visits all of them. The added 1 wraps U64_MAX to 0 at i =
    // 7, while at i = 27 it stays whole.
    values.push_back(widths[(i * 7) % std::size(widths)] + (i % 3 == 0 ? 0 : i % 2));
    lengths.push_back(values.back());
  }
  ASSERT_EQ(lengths.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(lengths.at(i), values[i]) << i;
  std::uint64_t block[fl_core::NodeLengths::BLOCK];
  const std::size_t last = values.size() / fl_core::NodeLengths::BLOCK;
  ASSERT_EQ(lengths.decode_block(last, block), values.size() % fl_core::NodeLengths::BLOCK);
  for (std::size_t j = 0; j < values.size() % fl_core::NodeLengths::BLOCK; ++j) {
    EXPECT_EQ(block[j], values[last * fl_core::NodeLengths::BLOCK + j]);
  }
}

}  // namespace
