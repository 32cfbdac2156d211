#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "fl_core/os_error.hpp"
#include "fl_core/utf8.hpp"
#include "fl_ipc/mock_tree.hpp"

namespace fl_ipc {

using fl_core::os_error_text;
namespace {

struct FixtureFile {
  std::string_view path;
  std::uint64_t size;
};

// Parents first; each line may create several levels.
constexpr std::string_view FIXTURE_DIRS[] = {
    "Videos/raw",      "Images/campaign",     "Dev/project/src",
    "Documents/client", "Archives/installers", "Other/cache",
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

// Creates `dir` and its missing parents with mode 0777 before the umask. Returns 0 or an errno.
int create_all(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return ec ? ec.value() : 0;
}

// Creates or truncates `path` (mode 0666 before the umask) and gives it `size` bytes of length
// without writing any, so it occupies no data blocks. Returns 0 or an errno, and which step failed.
std::pair<int, bool> create_sparse(const std::filesystem::path& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return {errno, false};
  int err = 0;
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) err = errno;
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

tl::expected<std::string, IpcError> create_review_fixture_in(std::string_view temp_dir_path,
                                                             std::uint64_t pid, std::uint64_t unix_ms) {
  std::string name(FIXTURE_PREFIX);
  name.append(std::to_string(pid));
  name.push_back('-');
  name.append(std::to_string(unix_ms));
  const std::filesystem::path root = std::filesystem::path(temp_dir_path) / name;

  if (const int err = create_all(root); err != 0) {
    return tl::unexpected(fixture_error("create fixture root: ", "", err));
  }
  for (const std::string_view dir : FIXTURE_DIRS) {
    if (const int err = create_all(root / dir); err != 0) {
      return tl::unexpected(fixture_error("create fixture dir ", dir, err));
    }
  }
  for (const FixtureFile& file : FIXTURE_FILES) {
    const auto [err, opened] = create_sparse(root / file.path, file.size);
    if (err == 0) continue;
    return tl::unexpected(
        fixture_error(opened ? "size fixture file " : "create fixture file ", file.path, err));
  }
  return fl_core::lossy_utf8(root.native());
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
