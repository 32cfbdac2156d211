/*
 * Turns arbitrary bytes into well-formed UTF-8, or reports whether they already are. Both walks
 * move one index over the input and ask sequence_length about the bytes there: a nonzero result is
 * a valid sequence to step over, while 0 means ill-formed, with `bad` giving the bytes to skip.
 */
#include "fl_core/utf8.hpp"

#include <cstdint>

namespace fl_core {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `i`, or 0 with `bad` set to how many bytes form
// the maximal ill-formed subpart to replace with one U+FFFD.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    // The narrowed second byte shuts out overlong forms (E0 80 80) and surrogates (ED A0 80 would
    // be U+D800).
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (i + k >= s.size()) return 0;
    const std::uint8_t b = byte(i + k);
    const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) return 0;
    // F0 9F 98 at the end of input leaves this at 3, so the cut-off sequence becomes one
    // replacement, not three.
    bad = k + 1;
  }
  return need;
}

}  // namespace

void append_lossy_utf8(std::string& out, std::string_view bytes) {
  std::size_t i = 0;
  std::size_t run_start = 0;
  while (i < bytes.size()) {
    if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 1;
    const std::size_t len = sequence_length(bytes, i, bad);
    if (len != 0) {
      i += len;
      continue;
    }
    // Valid bytes are copied in whole runs; run_start is the first byte not yet copied.
    out.append(bytes.substr(run_start, i - run_start));
    out.append(REPLACEMENT);
    i += bad;
    run_start = i;
  }
  out.append(bytes.substr(run_start));
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_lossy_utf8(out, bytes);
  return out;
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 1;
    const std::size_t len = sequence_length(bytes, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace fl_core
