// Turning raw name and path bytes into text at the JSON and HTML edges.
//
//   std::string text;
//   fl_base::append_lossy_utf8(text, "caf\xC3\xA9 \xFF");   // "café \uFFFD"
//
// Names stay raw bytes in the tree; only what is shown or serialised becomes UTF-8. Each maximal
// ill-formed subsequence becomes one U+FFFD (the Unicode "substitution of maximal subparts"
// practice, which browsers' TextDecoder follows too), so a name never fails to display.
#pragma once

#include <string>
#include <string_view>

namespace fl_base {

// Appends `bytes` to `out` as UTF-8, replacing ill-formed sequences with U+FFFD.
void append_lossy_utf8(std::string& out, std::string_view bytes);

// `bytes` as UTF-8 with replacements; returns a copy of `bytes` when it is already valid.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlongs, at most U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

// `text` without the Unicode White_Space characters at either end (tab, line breaks, space, NEL,
// no-break spaces, the U+2000 spaces, line and paragraph separators, ideographic space). Bytes
// that are not UTF-8 are never trimmed.
[[nodiscard]] std::string_view trim_unicode_space(std::string_view text) noexcept;

}  // namespace fl_base
