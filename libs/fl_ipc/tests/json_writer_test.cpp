/*
 * Checks the exact text JsonWriter produces for numbers, strings and nested containers. Each test
 * passes a small function to written, which runs it on a new writer and returns the text.
 * Comparing whole strings also fixes spacing, commas and the form of each number.
 */
#include "fl_ipc/json_writer.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace fl_ipc {
namespace {

// The writer holds no text of its own that matters here: it writes into out, so out is complete
// once write returns.
template <typename F>
std::string written(F&& write) {
  std::string out;
  JsonWriter w(out);
  write(w);
  return out;
}

TEST(JsonWriter, IntegersAreExactOverTheFullRange) {
  EXPECT_EQ(written([](JsonWriter& w) { w.uint(std::numeric_limits<std::uint64_t>::max()); }), "18446744073709551615");
  EXPECT_EQ(written([](JsonWriter& w) { w.sint(std::numeric_limits<std::int64_t>::min()); }), "-9223372036854775808");
  EXPECT_EQ(written([](JsonWriter& w) { w.uint(0); }), "0");
  EXPECT_EQ(written([](JsonWriter& w) { w.optional_sint(-86400); }), "-86400");
  EXPECT_EQ(written([](JsonWriter& w) { w.optional_sint(std::nullopt); }), "null");
}

TEST(JsonWriter, SinglePrecisionUsesTheShortestRoundTripForm) {
  struct Case {
    const char* name;
    float value;
    const char* expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Whole numbers come without ".0", and the other values with just enough digits to identify the
  // float. JSON has no form for NaN or infinity, so these become null.
  const Case cases[] = {
      {"treemap width", 364.64044f, "364.64044"},
      {"treemap height", 401.99506f, "401.99506"},
      {"six digits", 117.282135f, "117.282135"},
      {"short", 9.7917f, "9.7917"},
      {"integral", 1200.0f, "1200"},
      {"zero", 0.0f, "0"},
      {"tenth", 0.1f, "0.1"},
      {"percent", 33.33f, "33.33"},
      {"viewport max", 16384.0f, "16384"},
      {"nan", std::nanf(""), "null"},
      {"infinity", inf, "null"},
      {"negative infinity", -inf, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = written([&](JsonWriter& w) { w.f32(c.value); });
    EXPECT_EQ(text, c.expected);
    // Reading the text back must give the same float. Values written as null are skipped, because
    // strtof would read that as 0.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(std::strtof(text.c_str(), nullptr), c.value);
    }
  }
}

TEST(JsonWriter, DoublePrecisionUsesItsOwnShortestForm) {
  EXPECT_EQ(written([](JsonWriter& w) { w.f64(0.1); }), "0.1");
  // Widening the float to a double keeps its exact value, which then needs many more digits than
  // the 364.64044 that f32 writes.
  EXPECT_EQ(written([](JsonWriter& w) { w.f64(static_cast<double>(364.64044f)); }), "364.64044189453125");
  EXPECT_EQ(written([](JsonWriter& w) { w.f64(std::nan("")); }), "null");
}

TEST(JsonWriter, StringsAreEscapedAndMadeValidUtf8) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  // The controls row gives its length because the text contains a zero byte, which would otherwise
  // end it. The literals after \xFF are split so that the letter b is not read as another hex
  // digit. The cut-off sequence E2 80 becomes one replacement character, EF BF BD, not two.
  const Case cases[] = {
      {"plain", "a.txt", "\"a.txt\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"short escapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {"other controls", std::string("\x01\x1f\0", 3), "\"\\u0001\\u001f\\u0000\""},
      {"delete and slash kept", "\x7f/", "\"\x7f/\""},
      {"valid multibyte kept", "caf\xC3\xA9 \xE2\x80\xBA", "\"caf\xC3\xA9 \xE2\x80\xBA\""},
      {"lone byte replaced",
       "a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"truncated sequence replaced once", "x\xE2\x80", "\"x\xEF\xBF\xBD\""},
      {"replacement next to escape", "\xFF\"\n", "\"\xEF\xBF\xBD\\\"\\n\""},
      {"empty", "", "\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = written([&](JsonWriter& w) { w.string(c.bytes); });
    EXPECT_EQ(text, c.expected);
    // A separate JSON parser must accept the text too, so a mistake in an expected string cannot
    // pass unnoticed.
    EXPECT_TRUE(nlohmann::json::accept(text));
  }
}

// Covers the places where a comma is easily misplaced: after a key, at the start of a container,
// and after a nested object or empty array has closed, where the outer level must remember that it
// already has an element.
TEST(JsonWriter, NestingPlacesCommasOnlyBetweenSiblings) {
  const std::string text = written([](JsonWriter& w) {
    w.begin_object();
    w.key("a");
    w.begin_array();
    w.uint(1);
    w.begin_object();
    w.key("b");
    w.null();
    w.key("t");
    w.boolean(true);
    w.end_object();
    w.begin_array();
    w.end_array();
    w.boolean(false);
    w.end_array();
    w.key("c");
    w.begin_object();
    w.end_object();
    w.key("d");
    w.string("x");
    w.end_object();
  });
  EXPECT_EQ(text, R"({"a":[1,{"b":null,"t":true},[],false],"c":{},"d":"x"})");
}

}  // namespace
}  // namespace fl_ipc
