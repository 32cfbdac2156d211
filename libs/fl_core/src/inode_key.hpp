// A file's identity on the system, (device, inode), as a hash-set key: how the scanner and the
// ncdu export reader count each hard-linked file once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace fl_core {

struct InodeKey {
  std::uint64_t device;
  std::uint64_t inode;
  bool operator==(const InodeKey&) const = default;
};

struct InodeKeyHash {
  std::size_t operator()(const InodeKey& k) const noexcept {
    return std::hash<std::uint64_t>{}(k.inode * 0x9E3779B97F4A7C15ull ^ k.device);
  }
};

}  // namespace fl_core
