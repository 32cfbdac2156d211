// One unsigned number per node, in node order, kept in a few bytes each: the lengths a scan records
// beside the tree (what `du --apparent-size` counts).
//
//   fl_core::NodeLengths lengths;
//   lengths.push_back(0);  lengths.push_back(4096);
//   std::uint64_t second = lengths.at(1);   // 4096
//
// Each value is a LEB128 varint (7 bits a byte) in one byte stream, and the stream offset of every
// BLOCK-th value is kept, so a lookup decodes at most BLOCK values. An empty file takes one byte,
// most others two or three, the largest ten: 2 to 3 bytes a node on real trees instead of 8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "fl_core/pod_array.hpp"

namespace fl_core {

class NodeLengths {
 public:
  // Values per kept offset.
  static constexpr std::size_t BLOCK = 64;

  NodeLengths() = default;
  NodeLengths(std::initializer_list<std::uint64_t> values) {
    for (const std::uint64_t v : values) push_back(v);
  }

  void push_back(std::uint64_t value) {
    if (count_ % BLOCK == 0) block_starts_.push_back(bytes_.size());
    std::uint8_t encoded[10];
    std::size_t n = 0;
    while (value >= 0x80) {
      encoded[n++] = static_cast<std::uint8_t>(value | 0x80);
      value >>= 7;
    }
    encoded[n++] = static_cast<std::uint8_t>(value);
    bytes_.append(encoded, n);
    ++count_;
  }

  [[nodiscard]] std::size_t size() const noexcept { return count_; }
  [[nodiscard]] bool empty() const noexcept { return count_ == 0; }

  // The value at `index`, which must be less than size().
  [[nodiscard]] std::uint64_t at(std::size_t index) const noexcept {
    const std::uint8_t* p = bytes_.data() + block_starts_[index / BLOCK];
    for (std::size_t skip = index % BLOCK; skip > 0; --skip) {
      while ((*p & 0x80) != 0) ++p;
      ++p;
    }
    return decode(p);
  }

  // The values of block `block` (values block * BLOCK onwards) into `out`; returns how many.
  std::size_t decode_block(std::size_t block, std::uint64_t (&out)[BLOCK]) const noexcept {
    const std::size_t first = block * BLOCK;
    const std::size_t n = count_ - first < BLOCK ? count_ - first : BLOCK;
    const std::uint8_t* p = bytes_.data() + block_starts_[block];
    for (std::size_t i = 0; i < n; ++i) out[i] = decode(p);
    return n;
  }

  [[nodiscard]] std::size_t memory_bytes() const noexcept {
    return bytes_.bytes_reserved() + block_starts_.bytes_reserved();
  }

 private:
  static std::uint64_t decode(const std::uint8_t*& p) noexcept {
    std::uint64_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
      const std::uint8_t byte = *p++;
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
  }

  PodArray<std::uint8_t> bytes_;
  PodArray<std::size_t> block_starts_;
  std::size_t count_ = 0;
};

}  // namespace fl_core
