// Reading and writing through a file descriptor without losing a call to a signal: a system call
// that a signal handler interrupted (EINTR) is made again, here and nowhere else.
//
//   const ssize_t n = fl_base::retry_interrupted([&] { return ::read(fd, buffer, size); });
//   if (const int error = fl_base::write_all(fd, text)) return fl_base::os_error_text(error);
//
// Safe to call from any thread.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fl_base {

// Makes the system call `call` again for as long as it fails with EINTR; its last result, with
// errno as that call left it. For calls that return -1 on failure (read, write, send, poll, ...).
template <typename Call>
auto retry_interrupted(Call&& call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// Writes all of `bytes` to `fd`, however many writes that takes; 0, or the errno of the write that
// failed (what came before it was written).
[[nodiscard]] int write_all(int fd, std::string_view bytes) noexcept;

// Reads `size` bytes at `offset` of `fd` into `out`, however many reads that takes; the number read,
// short only at the end of the file or when a read fails (errno then says why).
[[nodiscard]] std::size_t read_all_at(int fd, char* out, std::size_t size, std::uint64_t offset) noexcept;

}  // namespace fl_base
