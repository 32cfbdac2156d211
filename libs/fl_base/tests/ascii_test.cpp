/*
 * Checks that ASCII lowering and case-blind comparison fold only the letters A to Z, using tables
 * whose row name is put in the trace of a failure.
 */
#include "fl_base/ascii.hpp"

#include <gtest/gtest.h>

#include <string>

TEST(Ascii, LowersOnlyAToZ) {
  // The NUL row passes an explicit length because a string built from the bare literal would end
  // at the first NUL.
  const struct {
    const char* name;
    std::string text;
    std::string lowered;
  } cases[] = {
      {"empty", "", ""},
      {"mixed", "Program Files (x86)", "program files (x86)"},
      {"the bytes beside A and Z", "@AZ[`az{", "@az[`az{"},
      {"UTF-8 stays as it is", "\xC3\x84PFEL", "\xC3\x84pfel"},
      {"bytes above 0x7F", "\xC1\xDA\xFF", "\xC1\xDA\xFF"},
      {"a NUL byte", std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fl_base::ascii_lowered(c.text), c.lowered);
  }
}

// '@' and '`' differ by 0x20, just as 'A' and 'a' do, so folding by that bit alone would wrongly
// match them.
TEST(Ascii, EqualsIgnoringAsciiCase) {
  const struct {
    const char* name;
    std::string_view a;
    std::string_view b;
    bool equal;
  } cases[] = {
      {"both empty", "", "", true},
      {"case differs", "Keep-Alive", "keep-alive", true},
      {"either side folds", "keep-alive", "KEEP-ALIVE", true},
      {"a prefix is not equal", "Keep", "Keep-Alive", false},
      {"letters differ", "close", "clone", false},
      {"non-ASCII bytes compare as they are", "\xC3\xA4", "\xC3\x84", false},
      {"'@' is not '`'", "@", "`", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fl_base::equals_ignoring_ascii_case(c.a, c.b), c.equal);
  }
}
