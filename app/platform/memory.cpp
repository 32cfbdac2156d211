/*
 * Loads the whole of /proc/meminfo and walks its text line by line; an unopenable file and an
 * unusable line both end as an empty result.
 */
#include "platform/memory.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

namespace ferrolune_app::platform {

std::optional<std::uint64_t> parse_mem_available(std::string_view meminfo) noexcept {
  constexpr std::string_view KEY = "MemAvailable:";
  std::size_t at = 0;
  while (at < meminfo.size()) {
    // Without a final newline, find gives npos; the clamp makes the text's end close the last
    // line.
    const std::size_t end = std::min(meminfo.find('\n', at), meminfo.size());
    std::string_view line = meminfo.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(KEY)) continue;
    line.remove_prefix(KEY.size());
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    std::uint64_t kib = 0;
    const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), kib);
    // For "8046132 kB" the number stops at the space, so the remainder must be exactly " kB".
    if (error != std::errc() || std::string_view(rest, line.data() + line.size() - rest) != " kB") return std::nullopt;
    // Checked before multiplying, since unsigned overflow would wrap to a small value.
    if (kib > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
    return kib * 1024;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> available_memory_bytes() {
  std::ifstream file("/proc/meminfo");
  if (!file) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return parse_mem_available(text);
}

}  // namespace ferrolune_app::platform
