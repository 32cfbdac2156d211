/*
 * Checks how sizes and counts are turned into text: tables for format_bytes and group_digits, then
 * the separator that locale_digit_separator finds through the environment. That last test sets
 * LC_ALL, and LOCPATH where needed, around each call, and ends by checking that the process's own
 * locale stayed "C".
 */
#include "fl_core/byte_format.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

TEST(ByteFormat, DecimalUnitsWithTwoDecimals) {
  // The unit is chosen before rounding, so 999999 is 999.999 KB and prints as "1000.00 KB", not
  // "1.00 MB". TB is the last unit, however large the number gets.
  const struct {
    std::uint64_t n;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1.00 KB"},
      {1234, "1.23 KB"},
      {4096, "4.10 KB"},
      {999999, "1000.00 KB"},
      {1000000, "1.00 MB"},
      {6000000000, "6.00 GB"},
      {999999999999, "1000.00 GB"},
      {1000000000000, "1.00 TB"},
      {18446744073709551615ull, "18446744.07 TB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(fl_core::format_bytes(c.n), c.text);
  }
}

TEST(Counts, DigitsGroupInThrees) {
  // Groups count from the right, and a separator may be several bytes long, as U+202F is in UTF-8,
  // or empty.
  const struct {
    std::uint64_t n;
    const char* separator;
    const char* text;
  } cases[] = {
      {0, ",", "0"},
      {999, ",", "999"},
      {1000, ",", "1,000"},
      {55384, ",", "55,384"},
      {1234567, ".", "1.234.567"},
      {18446744073709551615ull, ",", "18,446,744,073,709,551,615"},
      {1234567, "\u202f", "1\u202f234\u202f567"},
      {1234567, "", "1234567"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(fl_core::group_digits(c.n, c.separator), c.text);
  }
}

// The separator comes from the user's locale, without the process taking it on; a locale with
// none (C.UTF-8, where counts came out as "55384") or one that is not installed gives ",".
TEST(Counts, TheSeparatorIsTheLocalesOrAComma) {
  const auto with_locale = [](const char* name, const char* locpath) {
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::string saved_all = std::getenv("LC_ALL") ? std::getenv("LC_ALL") : "";
    setenv("LC_ALL", name, 1);
    if (locpath) setenv("LOCPATH", locpath, 1);
    std::string separator = fl_core::locale_digit_separator();
    unsetenv("LOCPATH");
    if (saved_all.empty())
      unsetenv("LC_ALL");
    else
      setenv("LC_ALL", saved_all.c_str(), 1);
    return separator;
  };
  EXPECT_EQ(with_locale("C", nullptr), ",");
  EXPECT_EQ(with_locale("C.UTF-8", nullptr), ",");
  EXPECT_EQ(with_locale("xx_NOWHERE.UTF-8", nullptr), ",");
  // A German locale compiled for this test alone, from the locales package's sources.
  if (::access("/usr/share/i18n/locales/de_DE", R_OK) != 0) GTEST_SKIP() << "needs the locales package";
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char made[] = "/tmp/fl-locale-XXXXXX";
  ASSERT_NE(::mkdtemp(made), nullptr);
  const std::string dir = made;
  const std::string compile = "localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
  const int status = std::system(compile.c_str());
  const std::string separator = status == 0 ? with_locale("de_DE.UTF-8", dir.c_str()) : "";
  // Removed before the status is asserted, so that a failed compile leaves no folder behind.
  std::filesystem::remove_all(dir);
  ASSERT_EQ(status, 0) << compile;
  EXPECT_EQ(separator, ".");
  EXPECT_EQ(std::string(setlocale(LC_NUMERIC, nullptr)), "C");  // the process locale is untouched
}
