// The memory the system can still give a program, which the scan's node limit follows.
//
//   std::optional<std::uint64_t> free = ferrolune_app::platform::available_memory_bytes();
//
// On Linux it is MemAvailable of /proc/meminfo: free memory plus the caches the kernel would drop
// before swapping. The parsing is a pure function of the file's text so tests can feed fixtures.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ferrolune_app::platform {

// MemAvailable in bytes; nothing when the system does not say.
[[nodiscard]] std::optional<std::uint64_t> available_memory_bytes();

// The value of the "MemAvailable:" line of a /proc/meminfo text ("MemAvailable:  8046132 kB"), in
// bytes; nothing when the line is missing or not a number of kB.
[[nodiscard]] std::optional<std::uint64_t> parse_mem_available(std::string_view meminfo) noexcept;

}  // namespace ferrolune_app::platform
