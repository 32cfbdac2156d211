/*
 * Converts raw bytes to padded Base64 and back, both directions sharing one 64-character table:
 * encoding indexes it with 6-bit values, decoding searches it for each character's position.
 * Encoding has one implementation, which grows the caller's string once and fills it in place.
 */
#include "fl_base/base64.hpp"

#include <cstdint>

namespace fl_base {
namespace {

constexpr std::string_view DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

void append_base64(std::string& out, std::string_view bytes) {
  const std::size_t start = out.size();
  // Each started group of three bytes takes four characters, so 4 bytes need (4 + 2) / 3 * 4 = 8.
  // The writes through p fill exactly this space.
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* p = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                                static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                                static_cast<unsigned char>(bytes[i + 2]);
    *p++ = DIGITS[(group >> 18) & 63];
    *p++ = DIGITS[(group >> 12) & 63];
    *p++ = DIGITS[(group >> 6) & 63];
    *p++ = DIGITS[group & 63];
  }
  if (i < bytes.size()) {
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    *p++ = DIGITS[(group >> 18) & 63];
    *p++ = DIGITS[(group >> 12) & 63];
    *p++ = i + 1 < bytes.size() ? DIGITS[(group >> 6) & 63] : '=';
    *p++ = '=';
  }
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    int padding = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      std::uint32_t digit = 0;
      // A misplaced '=' falls through to the table search, which fails because '=' is not a digit.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        ++padding;
      } else {
        const auto at = DIGITS.find(c);
        if (at == std::string_view::npos || padding > 0) return std::nullopt;
        digit = static_cast<std::uint32_t>(at);
      }
      group = (group << 6) | digit;
    }
    out += static_cast<char>((group >> 16) & 0xFF);
    // Each '=' drops one byte: "/wA=" has one, so its group 0xFF0000 yields FF 00 and the last
    // zero byte is left out.
    if (padding < 2) out += static_cast<char>((group >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(group & 0xFF);
  }
  return out;
}

}  // namespace fl_base
