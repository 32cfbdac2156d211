#include "fl_base/os_error.hpp"

#include <cstring>

#include <sys/stat.h>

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

std::string not_regular_file_text(mode_t mode) {
  std::string_view type = "a special file";
  switch (mode & S_IFMT) {
    case S_IFIFO: type = "a pipe"; break;
    case S_IFCHR: type = "a character device"; break;
    case S_IFBLK: type = "a block device"; break;
    case S_IFSOCK: type = "a socket"; break;
    default: break;
  }
  return "not a regular file (" + std::string(type) + ")";
}

}  // namespace fl_base
