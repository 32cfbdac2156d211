// The one way an operating-system error becomes text in messages the user sees, and the texts for
// paths the system cannot take as they are.
//
//   fl_base::os_error_text(ENOENT);                        // "No such file or directory (os error 2)"
//   fl_base::os_error_text(-1);                            // "Unknown error -1 (os error -1)"
//   fl_base::path_has_nul(std::string_view("a\0b", 3));   // true: refused whole
//   fl_base::not_regular_file_text(S_IFIFO);               // "not a regular file (a pipe)"
//
// Safe to call from any thread (the scan worker and commands format errors at the same time).
#pragma once

#include <string>
#include <string_view>

#include <sys/types.h>

namespace fl_base {

// The system's description of errno value `code` in the process locale, then " (os error N)". A
// value the system does not know still gets a description ("Unknown error N") and the number.
[[nodiscard]] std::string os_error_text(int code);

// A path holding a NUL byte would be cut short by the system, so such paths are refused whole.
inline constexpr std::string_view MSG_PATH_HAS_NUL = "path must not contain a NUL byte";

[[nodiscard]] inline bool path_has_nul(std::string_view path) noexcept {
  return path.find('\0') != std::string_view::npos;
}

// "not a regular file (a pipe)": for a file of type `mode` (st_mode) opened or replaced where only
// a regular file will do.
[[nodiscard]] std::string not_regular_file_text(mode_t mode);

}  // namespace fl_base
