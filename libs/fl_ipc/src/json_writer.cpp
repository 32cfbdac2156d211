/*
 * Appends JSON text to one output buffer as the caller walks its data, with no document tree in
 * between. Two flags carry the state: one says the next element is the first in its container, the
 * other that a key was just written. Every value and opening bracket passes through the separator
 * step, which uses them to place commas. Nesting is not checked, so callers must pair begin with
 * end and follow each key with one value.
 */
#include "fl_ipc/json_writer.hpp"

#include <charconv>
#include <cmath>

#include "fl_base/utf8.hpp"

namespace fl_ipc {

// The value after a key takes no comma, since the key has already placed it.
void JsonWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_) out_.push_back(',');
  first_ = false;
}

void JsonWriter::begin_object() {
  separate();
  out_.push_back('{');
  first_ = true;
}

// The closed container is itself an element of its parent, so whatever follows needs a comma. That
// is why one flag is enough and no stack of depths is kept.
void JsonWriter::end_object() {
  out_.push_back('}');
  first_ = false;
}

void JsonWriter::begin_array() {
  separate();
  out_.push_back('[');
  first_ = true;
}

void JsonWriter::end_array() {
  out_.push_back(']');
  first_ = false;
}

// The name is copied without escaping, so it must hold no quotes, backslashes or control
// characters.
void JsonWriter::key(std::string_view name) {
  separate();
  out_.push_back('"');
  out_.append(name);
  out_.append("\":");
  after_key_ = true;
}

void JsonWriter::uint(std::uint64_t value) {
  separate();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void JsonWriter::sint(std::int64_t value) {
  separate();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void JsonWriter::boolean(bool value) {
  separate();
  out_.append(value ? "true" : "false");
}

void JsonWriter::null() {
  separate();
  out_.append("null");
}

// JSON has no NaN or infinity, so these become null. The test comes before `separate()` because
// `null()` calls it too, and a second call would add a stray comma.
void JsonWriter::f32(float value) {
  if (!std::isfinite(value)) {
    null();
    return;
  }
  separate();
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void JsonWriter::f64(double value) {
  if (!std::isfinite(value)) {
    null();
    return;
  }
  separate();
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void JsonWriter::optional_sint(const std::optional<std::int64_t>& value) {
  if (value) {
    sint(*value);
  } else {
    null();
  }
}

void JsonWriter::optional_uint(const std::optional<std::uint64_t>& value) {
  if (value) {
    uint(*value);
  } else {
    null();
  }
}

// Bytes that are not valid UTF-8 are first repaired into `scratch_`, which is reused between
// calls.
void JsonWriter::string(std::string_view bytes) {
  separate();
  out_.push_back('"');
  if (fl_base::is_valid_utf8(bytes)) {
    append_escaped(bytes);
  } else {
    scratch_.clear();
    fl_base::append_lossy_utf8(scratch_, bytes);
    append_escaped(scratch_);
  }
  out_.push_back('"');
}

void JsonWriter::append_escaped(std::string_view utf8) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(utf8.substr(run_start, i - run_start));
    run_start = i + 1;
    switch (c) {
      case '"': out_.append("\\\""); break;
      case '\\': out_.append("\\\\"); break;
      case '\b': out_.append("\\b"); break;
      case '\f': out_.append("\\f"); break;
      case '\n': out_.append("\\n"); break;
      case '\r': out_.append("\\r"); break;
      case '\t': out_.append("\\t"); break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
        out_.append(esc, 6);
      }
    }
  }
  out_.append(utf8.substr(run_start));
}

}  // namespace fl_ipc
