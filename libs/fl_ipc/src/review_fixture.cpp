#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "fl_base/os_error.hpp"
#include "fl_base/utf8.hpp"
#include "fl_ipc/mock_tree.hpp"

namespace fl_ipc {

using fl_base::os_error_text;
namespace {

struct FixtureFile {
  std::string_view path;
  std::uint64_t size;
};

// Parents first; each line may create several levels.
constexpr std::string_view FIXTURE_DIRS[] = {
    "Videos/raw", "Images/campaign", "Dev/project/src", "Documents/client", "Archives/installers", "Other/cache",
};

constexpr FixtureFile FIXTURE_FILES[] = {
    {"Videos/raw/interview.mov", 50331648},
    {"Videos/raw/broll.mp4", 29360128},
    {"Images/campaign/hero.png", 9437184},
    {"Images/campaign/detail.jpg", 5242880},
    {"Dev/project/src/app.tsx", 430080},
    {"Dev/project/package-lock.json", 3145728},
    {"Documents/client/audit.pdf", 6291456},
    {"Documents/client/notes.md", 65536},
    {"Archives/installers/old-build.zip", 18874368},
    {"Other/cache/blob.bin", 7340032},
};

constexpr std::string_view FIXTURE_PREFIX = "ferrolune-review-fixture-";

IpcError fixture_error(std::string_view what, std::string_view path, int code) {
  std::string message(what);
  message.append(path);
  if (!path.empty()) message.append(": ");
  message.append(os_error_text(code));
  return invalid_argument(std::move(message));
}

// Opens the folder `name` inside `dir` as a directory without following a link.
int open_subdir(int dir, const char* name) {
  return ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

enum class Levels : std::uint8_t { Create, OpenExisting };

// Walks the folders of `relative` below `root_fd` one level at a time, creating each level first
// with `Levels::Create`, and returns a descriptor of the last one or -errno. A level that already
// exists is in the way when it should be created: the root was made empty a moment ago, so
// anything found there was put there by someone else. No level is reached through a link.
int walk_levels(int root_fd, std::string_view relative, Levels levels) {
  int dir = ::fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
  if (dir < 0) return -errno;
  std::size_t begin = 0;
  while (begin < relative.size()) {
    const std::size_t end = std::min(relative.find('/', begin), relative.size());
    const std::string part(relative.substr(begin, end - begin));
    int next = -1;
    if (levels == Levels::OpenExisting || ::mkdirat(dir, part.c_str(), 0777) == 0) {
      next = open_subdir(dir, part.c_str());
    }
    const int err = errno;
    ::close(dir);
    if (next < 0) return -err;
    dir = next;
    begin = end + 1;
  }
  return dir;
}

// Creates `relative` below `root_fd` (mode 0666 before the umask), never through a link and never
// over something already there, and gives it `size` bytes. The bytes are allocated without being
// written (fallocate): a scan counts what files occupy, so a file of holes would show as empty,
// while writing 130 MB would make the fixture slow. A file system that cannot allocate ahead gets
// the length alone. Returns 0 or an errno, and whether the file was created.
std::pair<int, bool> create_allocated(int root_fd, std::string_view relative, std::uint64_t size) {
  const std::size_t slash = relative.rfind('/');
  const int dir = walk_levels(root_fd, relative.substr(0, slash), Levels::OpenExisting);
  if (dir < 0) return {-dir, false};
  const std::string name(relative.substr(slash + 1));
  const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  const int open_err = fd < 0 ? errno : 0;
  ::close(dir);
  if (fd < 0) return {open_err, false};
  int err = 0;
  if (::fallocate(fd, 0, 0, static_cast<off_t>(size)) != 0) {
    err = errno;
    if (err == EOPNOTSUPP) err = ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
  }
  ::close(fd);
  return {err, true};
}

std::uint64_t unix_millis_now() noexcept {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// The system's temporary folder: TMPDIR when set and not empty, else /tmp.
std::string temp_dir() {
  const char* value = std::getenv("TMPDIR");
  return value != nullptr && *value != '\0' ? std::string(value) : std::string("/tmp");
}

}  // namespace

tl::expected<std::string, IpcError> create_review_fixture_in(std::string_view temp_dir_path, std::uint64_t pid,
                                                             std::uint64_t unix_ms) {
  // The temporary folder is shared with every other user, so the name alone proves nothing: the
  // root gets a random suffix and is created exclusively (mode 0700), and everything below it is
  // made without following links and without reusing anything already there.
  std::string root(temp_dir_path);
  if (!root.ends_with('/')) root.push_back('/');
  root.append(FIXTURE_PREFIX).append(std::to_string(pid)).append("-").append(std::to_string(unix_ms));
  root.append("-XXXXXX");
  if (::mkdtemp(root.data()) == nullptr) return tl::unexpected(fixture_error("create fixture root: ", "", errno));
  const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root_fd < 0) return tl::unexpected(fixture_error("create fixture root: ", "", errno));

  std::optional<IpcError> failure;
  for (const std::string_view dir : FIXTURE_DIRS) {
    const int fd = walk_levels(root_fd, dir, Levels::Create);
    if (fd < 0) {
      failure = fixture_error("create fixture dir ", dir, -fd);
      break;
    }
    ::close(fd);
  }
  for (const FixtureFile& file : FIXTURE_FILES) {
    if (failure) break;
    const auto [err, created] = create_allocated(root_fd, file.path, file.size);
    if (err != 0) failure = fixture_error(created ? "size fixture file " : "create fixture file ", file.path, err);
  }
  ::close(root_fd);
  if (failure) return tl::unexpected(std::move(*failure));
  return fl_base::lossy_utf8(root);
}

tl::expected<std::string, IpcError> create_review_fixture() {
  // Two calls in the same millisecond would otherwise share one folder; each call takes a time
  // stamp past the previous one instead.
  static std::atomic<std::uint64_t> earliest_next{0};
  std::uint64_t earliest = earliest_next.load();
  std::uint64_t stamp = 0;
  do {
    stamp = std::max(unix_millis_now(), earliest);
  } while (!earliest_next.compare_exchange_weak(earliest, stamp + 1));
  return create_review_fixture_in(temp_dir(), static_cast<std::uint64_t>(::getpid()), stamp);
}

}  // namespace fl_ipc
