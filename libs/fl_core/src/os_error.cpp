/*
 * Builds an error text that names a file's kind from its mode bits; kinds without a case,
 * directories included, become "a special file".
 */
#include "fl_core/os_error.hpp"

#include <sys/stat.h>

namespace fl_core {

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

}  // namespace fl_core
