/*
 * Turns byte amounts and counts into display text, with decimal units whose point is always "."
 * and digit groups that follow the user's locale.
 */
#include "fl_core/byte_format.hpp"

#include <langinfo.h>
#include <locale.h>

#include <charconv>

namespace fl_core {

// The unit is chosen before rounding: 1500 gives "1.50 KB", but 999999 gives "1000.00 KB".
std::string format_bytes(std::uint64_t bytes) {
  struct Unit {
    double divisor;
    const char* suffix;
  };
  if (bytes < 1000) return std::to_string(bytes) + " B";
  Unit unit{1e12, "TB"};
  if (bytes < 1000000ull) {
    unit = {1e3, "KB"};
  } else if (bytes < 1000000000ull) {
    unit = {1e6, "MB"};
  } else if (bytes < 1000000000000ull) {
    unit = {1e9, "GB"};
  }
  // to_chars, unlike printf, ignores the process locale (a desktop toolkit may set one with ",").
  char text[64];
  const auto printed =
      std::to_chars(text, text + sizeof text, static_cast<double>(bytes) / unit.divisor, std::chars_format::fixed, 2);
  return std::string(text, printed.ptr) + " " + unit.suffix;
}

// Subtracts the smaller from the larger, so the unsigned difference cannot wrap; equal amounts
// give "+0 B".
std::string format_byte_change(std::uint64_t before, std::uint64_t after) {
  return after < before ? "-" + format_bytes(before - after) : "+" + format_bytes(after - before);
}

std::string format_signed_bytes(std::int64_t bytes) {
  // The magnitude of INT64_MIN does not fit an int64_t; taken as unsigned it does.
  const std::uint64_t magnitude = bytes < 0 ? 0 - static_cast<std::uint64_t>(bytes) : static_cast<std::uint64_t>(bytes);
  return (bytes < 0 ? "-" : "+") + format_bytes(magnitude);
}

// A separator goes wherever a multiple of three digits remains: 1234567 has 6 left at i = 1 and 3
// at i = 4, giving "1,234,567".
std::string group_digits(std::uint64_t n, std::string_view separator) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return out;
}

std::string locale_digit_separator() {
  std::string separator;
  if (const locale_t numeric = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0))) {
    // Copied before the locale object that owns the text is freed.
    if (const char* sep = ::nl_langinfo_l(THOUSEP, numeric)) separator = sep;
    ::freelocale(numeric);
  }
  return separator.empty() ? std::string(",") : separator;
}

std::string format_count(std::uint64_t n) {
  // Read once, on the first call; later locale changes have no effect.
  static const std::string separator = locale_digit_separator();
  return group_digits(n, separator);
}

}  // namespace fl_core
