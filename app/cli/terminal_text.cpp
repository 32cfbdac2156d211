/*
 * Converts the text to valid UTF-8 first, then goes through it byte by byte, escaping control
 * bytes and copying the rest, multi-byte sequences included.
 */
#include "cli/terminal_text.hpp"

#include <cstdio>

#include "fl_base/utf8.hpp"

namespace ferrolune_app::cli {

std::string printable(std::string_view raw) {
  const std::string text = fl_base::lossy_utf8(raw);
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      // Room for four characters and the terminating zero.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace ferrolune_app::cli
