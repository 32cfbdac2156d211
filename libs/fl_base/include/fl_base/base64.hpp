// Base64 (RFC 4648, standard alphabet, with padding) for raw bytes carried inside JSON text.
//
//   fl_base::base64_encode(std::string_view("\xFF\x00", 2));   // "/wA="
//   fl_base::base64_decode("/wA=");                              // the two bytes; nullopt for "/wA"
//
// Used where bytes that are not text must cross a JSON edge unchanged: a snapshot's raw root
// path, the treemap's packed rectangles.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fl_base {

// The padded encoding of `bytes`; "" for "".
[[nodiscard]] std::string base64_encode(std::string_view bytes);

// Appends the padded encoding of `bytes` to `out` (one allocation for large inputs).
void append_base64(std::string& out, std::string_view bytes);

// The bytes of a padded encoding; nullopt when the length is not a multiple of 4, a character is
// outside the alphabet, or "=" appears anywhere but in the last two places.
[[nodiscard]] std::optional<std::string> base64_decode(std::string_view text);

}  // namespace fl_base
