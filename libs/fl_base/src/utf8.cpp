/*
 * Both the validity check and the lossy conversion step through their input with sequence_length,
 * so they agree on which bytes are ill-formed. Trimming does not validate: space_at matches fixed
 * byte patterns at the front, and space_before tries the same patterns backwards from the end. No
 * state outlives a call, and trimming returns a view into the caller's bytes, which must outlive
 * it.
 */
#include "fl_base/utf8.hpp"

#include <cstdint>

namespace fl_base {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `i`, or 0 with `bad` set to how many bytes form
// the maximal ill-formed subpart to replace with one U+FFFD.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  // One byte is the least a failure consumes, so a caller adding bad to its position always moves
  // on.
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  // Narrowing the second byte keeps out overlongs (E0 80), surrogates (ED A0) and values past
  // U+10FFFF (F4 90).
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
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
    // Counts the prefix accepted so far: E2 82 at the end of input leaves bad at 2 and gives one
    // U+FFFD, while ED A0 80 fails at its second byte with bad still 1.
    bad = k + 1;
  }
  return need;
}

}  // namespace

void append_lossy_utf8(std::string& out, std::string_view bytes) {
  std::size_t i = 0;
  // Start of the bytes not yet copied; valid stretches are appended whole, before a replacement or
  // at the end.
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

namespace {

// Length of the White_Space character that starts at `i`, or 0.
std::size_t space_at(std::string_view s, std::size_t i) noexcept {
  // Reading past the end gives 0, which no pattern contains, so a cut-off character is not a
  // space.
  const auto b = [&](std::size_t k) { return k < s.size() ? static_cast<std::uint8_t>(s[k]) : 0u; };
  const unsigned b0 = b(i);
  if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
  if (b0 == 0xC2 && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
  if (b0 == 0xE1 && b(i + 1) == 0x9A && b(i + 2) == 0x80) return 3;  // U+1680
  if (b0 == 0xE2 && b(i + 1) == 0x80) {
    const unsigned b2 = b(i + 2);
    if ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;
  }
  if (b0 == 0xE2 && b(i + 1) == 0x81 && b(i + 2) == 0x9F) return 3;  // U+205F
  if (b0 == 0xE3 && b(i + 1) == 0x80 && b(i + 2) == 0x80) return 3;  // U+3000
  return 0;
}

// Length of the White_Space character that ends just before `end`, or 0.
std::size_t space_before(std::string_view s, std::size_t end) noexcept {
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    // The match must reach exactly to end: for " x" the try at length 2 finds a space of length 1
    // and is rejected.
    if (space_at(s, end - len) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t len = space_at(text, begin);
    if (len == 0) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t len = space_before(text, end);
    if (len == 0 || end - len < begin) break;
    end -= len;
  }
  return text.substr(begin, end - begin);
}

}  // namespace fl_base
