/*
 * Tables of byte strings check how invalid UTF-8 is replaced and how Unicode blanks are trimmed
 * from both ends, with invalid bytes left alone by trimming.
 */
#include "fl_base/utf8.hpp"

#include <gtest/gtest.h>

TEST(Utf8, LossyReplacesMaximalSubparts) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::string R = "\xEF\xBF\xBD";
  // E2 82 is a good start cut short, so it becomes one R; ED A0 80 already fails at its second
  // byte, so each byte gets its own. Literals are split before "b" because \x80b would be read as
  // one hex escape.
  const Case cases[] = {
      {"ascii", "plain.txt", "plain.txt"},
      {"valid two and four byte", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"lone continuation",
       "a\x80"
       "b",
       "a" + R + "b"},
      {"bad lead byte", "\xFF\xFE", R + R},
      {"truncated three byte at end", "x\xE2\x82", "x" + R},
      {"truncated then ascii", "\xE2\x82z", R + "z"},
      {"overlong", "\xC0\xAF", R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fl_base::lossy_utf8(c.in), c.out);
    // Valid text is exactly what the replacement leaves unchanged, so rows need no separate flag.
    EXPECT_EQ(fl_base::is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(Utf8, TrimUnicodeSpace) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"ascii blanks", " \t a b \n", "a b"},
      {"no-break and ideographic", "\xC2\xA0x\xE3\x80\x80", "x"},
      {"em space and line separator", "\xE2\x80\x83y\xE2\x80\xA8", "y"},
      {"only spaces", " \xE2\x80\xAF ", ""},
      {"invalid bytes kept", "\xFF ", "\xFF"},
      {"interior kept",
       "a\xC2\xA0"
       "b",
       "a\xC2\xA0"
       "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fl_base::trim_unicode_space(c.in), c.out);
  }
}
