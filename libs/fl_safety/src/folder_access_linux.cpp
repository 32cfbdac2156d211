#include "folder_access.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fl_safety {
namespace {

constexpr int FOLDER_FLAGS = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The same walk one part at a time, for kernels without openat2 (before 5.6) or where a sandbox
// refuses it: O_NOFOLLOW with O_DIRECTORY refuses a link at every step.
tl::expected<int, int> open_part_by_part(std::string_view location) {
  int dir = ::open("/", FOLDER_FLAGS);
  if (dir < 0) return tl::unexpected(errno);
  std::size_t begin = 1;
  while (begin < location.size()) {
    const std::size_t end = std::min(location.find('/', begin), location.size());
    const std::string part(location.substr(begin, end - begin));
    begin = end + 1;
    if (part.empty()) continue;
    const int next = ::openat(dir, part.c_str(), FOLDER_FLAGS);
    const int err = errno;
    ::close(dir);
    if (next < 0) return tl::unexpected(err);
    dir = next;
  }
  return dir;
}

}  // namespace

tl::expected<int, int> open_folder_no_links(std::string_view location) {
  if (!location.starts_with('/') || location.find('\0') != std::string_view::npos) return tl::unexpected(EINVAL);
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const std::string owned(location);
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, owned.c_str(), &how, sizeof how);
  if (fd >= 0) return static_cast<int>(fd);
  if (errno == ENOSYS || errno == EPERM) return open_part_by_part(location);
  return tl::unexpected(errno);
}

tl::expected<std::string, int> descriptor_location(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string out(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link, out.data(), out.size());
  if (n < 0) return tl::unexpected(errno);
  if (static_cast<std::size_t>(n) >= out.size()) return tl::unexpected(ENAMETOOLONG);
  out.resize(static_cast<std::size_t>(n));
  // Only a folder in this process's view of the file system has a location that starts at "/". (A
  // removed one reads "{path} (deleted)", which matches no location a caller expects.)
  if (!out.starts_with('/')) return tl::unexpected(ENOENT);
  return out;
}

int rename_no_replace(int from_dir, const std::string& from_name, int to_dir, const std::string& to_name) {
  if (::renameat2(from_dir, from_name.c_str(), to_dir, to_name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  return errno;
}

tl::expected<std::uint64_t, int> mount_id_of(int fd) {
  char name[64];
  std::snprintf(name, sizeof name, "/proc/self/fdinfo/%d", fd);
  const int info = ::open(name, O_RDONLY | O_CLOEXEC);
  if (info < 0) return tl::unexpected(errno);
  char text[512];
  const ssize_t n = ::read(info, text, sizeof text - 1);
  const int code = errno;
  ::close(info);
  if (n < 0) return tl::unexpected(code);
  text[n] = '\0';
  // Lines "pos:", "flags:", "mnt_id:", ... each followed by a tab and the value.
  const char* line = std::strstr(text, "mnt_id:");
  if (line == nullptr) return tl::unexpected(ENOTSUP);
  return std::strtoull(line + 7, nullptr, 10);
}

int sync_file_system(int fd) { return ::syncfs(fd) == 0 ? 0 : errno; }

}  // namespace fl_safety
