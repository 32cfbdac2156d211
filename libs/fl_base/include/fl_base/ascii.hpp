// ASCII case folding for names and keywords that are compared without regard to case: only A-Z
// become a-z; every other byte, including each byte of a UTF-8 sequence, stays as it is.
//
//   fl_base::ascii_lowered("Program Files");                     // "program files"
//   fl_base::equals_ignoring_ascii_case("CONNECTION", "Connection");   // true
//
// Locale-independent on purpose: a desktop toolkit may set a locale in which std::tolower maps
// other bytes too, and raw file names must fold the same way everywhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fl_base {

// 'A'..'Z' as 'a'..'z'; any other byte unchanged.
[[nodiscard]] constexpr char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A copy of `text` with A-Z folded; "" for "".
[[nodiscard]] inline std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// True when `a` and `b` have the same length and the same bytes once A-Z are folded; two empty
// texts are equal.
[[nodiscard]] constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace fl_base
