/*
 * Loops over partial transfers on a descriptor, each system call going through retry_interrupted.
 */
#include "fl_base/fd_io.hpp"

#include <unistd.h>

namespace fl_base {

int write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = retry_interrupted([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n < 0) return errno;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::size_t read_all_at(int fd, char* out, std::size_t size, std::uint64_t offset) noexcept {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n =
        retry_interrupted([&] { return ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done)); });
    // Zero means end of file and a negative result a failed read; both return the count so far, so
    // only errno tells of a failure.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace fl_base
