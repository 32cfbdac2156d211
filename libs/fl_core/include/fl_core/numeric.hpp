// Saturating arithmetic and the one fatal-error helper shared by every module.
//
//   std::uint64_t total = fl_core::sat_add(a, b);   // 18446744073709551615 at most, never wraps
//   if (bad) fl_core::fatal("push_child: parent index out of range");
//
// Every byte amount and counter in the system saturates instead of wrapping: a sum that would pass
// 2^64 - 1 stays at 2^64 - 1. A broken invariant is a programming error, not a user-facing failure;
// `fatal` prints its fixed message on stderr and aborts.
#pragma once

#include <cstdint>
#include <limits>

namespace fl_core {

inline constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

[[nodiscard]] constexpr std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) noexcept {
  const std::uint64_t sum = a + b;
  return sum < a ? U64_MAX : sum;
}

[[nodiscard]] constexpr std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) noexcept {
  if (a != 0 && b > U64_MAX / a) return U64_MAX;
  return a * b;
}

[[noreturn]] void fatal(const char* message) noexcept;

}  // namespace fl_core
