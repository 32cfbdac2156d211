#include "fl_base/os_error.hpp"

#include <cstring>

namespace fl_base {

std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not be in `buffer`.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  std::string message(text);
  message += " (os error ";
  message += std::to_string(code);
  message += ')';
  return message;
}

}  // namespace fl_base
