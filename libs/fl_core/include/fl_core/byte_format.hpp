// Byte counts as people read them, in decimal units (1 KB = 1000 bytes) like the page, for the HTML
// report and the command line.
//
//   fl_core::format_bytes(999);      // "999 B"
//   fl_core::format_bytes(102400);   // "102.40 KB"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fl_core {

// Decimal units with two decimals from 1000 up: 0 -> "0 B", 999 -> "999 B", 1234 -> "1.23 KB",
// 999999 -> "1000.00 KB" (the unit is chosen before rounding), 10^12 -> "1.00 TB", and TB is the
// largest unit: 18446744073709551615 -> "18446744.07 TB". The decimal point is always '.',
// whatever the process locale.
[[nodiscard]] std::string format_bytes(std::uint64_t bytes);

// The change from `before` to `after` as a signed amount: "-" and the bytes that went when `after`
// is smaller, else "+" and the bytes that came (equal amounts give "+0 B").
[[nodiscard]] std::string format_byte_change(std::uint64_t before, std::uint64_t after);

// A signed amount the same way: -2500 -> "-2.50 KB", 0 -> "+0 B".
[[nodiscard]] std::string format_signed_bytes(std::int64_t bytes);

// A count with its digits in groups of three: (55384, ",") -> "55,384", (1234567, ".") ->
// "1.234.567"; an empty separator gives plain digits.
[[nodiscard]] std::string group_digits(std::uint64_t n, std::string_view separator);

// The digit-group separator of the user's numeric locale (LC_ALL, LC_NUMERIC, LANG), read without
// changing the process locale: "." for de_DE, a narrow no-break space for fr_FR; "," where the
// locale has none (C, C.UTF-8) or cannot be loaded, so counts are grouped whatever the locale.
[[nodiscard]] std::string locale_digit_separator();

// group_digits with the locale's separator (read once per process).
[[nodiscard]] std::string format_count(std::uint64_t n);

}  // namespace fl_core
