// The one way an operating-system error becomes text in messages the user sees.
//
//   fl_base::os_error_text(ENOENT);   // "No such file or directory (os error 2)"
//   fl_base::os_error_text(-1);       // "Unknown error -1 (os error -1)"
//
// Safe to call from any thread (the scan worker and commands format errors at the same time).
#pragma once

#include <string>

namespace fl_base {

// The system's description of errno value `code` in the process locale, then " (os error N)". A
// value the system does not know still gets a description ("Unknown error N") and the number.
[[nodiscard]] std::string os_error_text(int code);

}  // namespace fl_base
