// The texts for paths the system cannot take as they are, beside the errno text of
// fl_base/os_error.hpp that the file operations report otherwise.
//
//   fl_core::path_has_nul(std::string_view("a\0b", 3));   // true: refused whole
//   fl_core::not_regular_file_text(S_IFIFO);               // "not a regular file (a pipe)"
//
// Safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

#include <sys/types.h>

namespace fl_core {

// A path holding a NUL byte would be cut short by the system, so such paths are refused whole.
inline constexpr std::string_view MSG_PATH_HAS_NUL = "path must not contain a NUL byte";

[[nodiscard]] inline bool path_has_nul(std::string_view path) noexcept {
  return path.find('\0') != std::string_view::npos;
}

// "not a regular file (a pipe)": for a file of type `mode` (st_mode) opened or replaced where only
// a regular file will do.
[[nodiscard]] std::string not_regular_file_text(mode_t mode);

}  // namespace fl_core
