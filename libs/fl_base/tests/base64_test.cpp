/*
 * Runs fixed pairs through the base64 encoder and decoder in both directions, then checks that
 * appending keeps existing text and that malformed text decodes to nullopt.
 */
#include "fl_base/base64.hpp"

#include <gtest/gtest.h>

#include <string>

TEST(Base64, EncodesEachTailLengthAndDecodesItBack) {
  const struct {
    const char* name;
    // Held as std::string so the NUL row can carry an explicit length.
    std::string bytes;
    std::string text;
  } cases[] = {
      {"empty", "", ""},
      {"one byte", "f", "Zg=="},
      {"two bytes", "fo", "Zm8="},
      {"three bytes", "foo", "Zm9v"},
      {"seven bytes", "foobarb", "Zm9vYmFyYg=="},
      {"every bit of the top digits", std::string("\xFF\xFF\xFE", 3), "///+"},
      {"NUL bytes", std::string("\0\0", 2), "AAA="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fl_base::base64_encode(c.bytes), c.text);
    EXPECT_EQ(fl_base::base64_decode(c.text), c.bytes);
  }
}

TEST(Base64, AppendsAfterWhatIsThere) {
  std::string out = "data:";
  fl_base::append_base64(out, "fo");
  EXPECT_EQ(out, "data:Zm8=");
}

TEST(Base64, RefusesTextThatIsNotAPaddedEncoding) {
  // Padding is accepted only at the very end: Zg==Zg== fails although each half decodes alone.
  for (const char* text : {"Zm8", "Zm=8", "=m8=", "Zm9v=Zg=", "Zm9*", "Zg==Zg=="}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(fl_base::base64_decode(text), std::nullopt);
  }
}
