// The one way an operating-system error becomes text in messages the user sees.
//
//   fl_core::os_error_text(ENOENT);   // "No such file or directory (os error 2)"
//
// Safe to call from any thread (the scan worker and commands format errors at the same time).
#pragma once

#include <string>

namespace fl_core {

// The system's description of errno value `code`, then " (os error N)".
[[nodiscard]] std::string os_error_text(int code);

}  // namespace fl_core
