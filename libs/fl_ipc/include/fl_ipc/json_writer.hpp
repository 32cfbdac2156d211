// A compact streaming JSON writer for the reply records.
//
//   std::string out;
//   fl_ipc::JsonWriter w(out);
//   w.begin_object(); w.key("id"); w.uint(7); w.key("x"); w.f32(364.64044f); w.end_object();
//   // out == R"({"id":7,"x":364.64044})"
//
// Keys appear in the order they are written and nothing adds white space. Integers are exact over
// the whole 64-bit range. A `float` is printed in the shortest form that reads back as the same
// single-precision value (364.64044, not the double expansion 364.6404418945312); a `double` in the
// shortest form for double precision. Non-finite numbers become null. Strings are taken as raw
// bytes: ill-formed UTF-8 becomes U+FFFD, so names that are not UTF-8 still make valid JSON.
//
// The writer trusts its caller for structure: keys only inside objects, one value after each key,
// balanced begin/end calls. It appends to the caller's string and never fails other than by
// running out of memory (std::bad_alloc).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fl_ipc {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) noexcept : out_(out) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();

  // An object key. Keys are our own snake_case literals, so they are written without escaping.
  void key(std::string_view name);

  void uint(std::uint64_t value);
  void sint(std::int64_t value);
  void boolean(bool value);
  void null();
  // Shortest single-precision form; null when not finite.
  void f32(float value);
  // Shortest double-precision form; null when not finite.
  void f64(double value);
  // Raw bytes as a JSON string: lossy UTF-8, then escaped (quote, backslash, control characters).
  void string(std::string_view bytes);

  // An optional signed number: the number, or null when absent.
  void optional_sint(const std::optional<std::int64_t>& value);
  // An optional unsigned number: the number, or null when absent.
  void optional_uint(const std::optional<std::uint64_t>& value);

 private:
  void separate();
  void append_escaped(std::string_view utf8);

  std::string& out_;
  std::string scratch_;  // lossy decoding of ill-formed strings, reused across calls
  bool first_ = true;
  bool after_key_ = false;
};

}  // namespace fl_ipc
