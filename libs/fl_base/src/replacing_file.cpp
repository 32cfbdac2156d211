#include "fl_base/replacing_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

#include "fl_base/fd_io.hpp"
#include "fl_base/os_error.hpp"

namespace fl_base {
namespace {

struct FreeDeleter {
  void operator()(char* p) const noexcept { std::free(p); }
};

constexpr std::size_t WRITEBACK_STEP = std::size_t{4} << 20;

// The name of a temporary file beside `base`: ".<base>.tmp-<pid>-<sequence>-<stamp>".
constexpr std::string_view TEMP_INFIX = ".tmp-";

// True for a name made by ReplacingFile::take_temp_name whose process is gone: left by a save that
// was killed. A process that still runs (or that we may not signal) may still be writing it.
bool stale_temp_name(std::string_view name) {
  if (name.size() < 2 || name.front() != '.') return false;
  const std::size_t infix = name.rfind(TEMP_INFIX);
  if (infix == std::string_view::npos || infix == 0) return false;
  std::string_view rest = name.substr(infix + TEMP_INFIX.size());
  std::uint64_t numbers[3] = {0, 0, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t end = i < 2 ? rest.find('-') : rest.size();
    if (end == 0 || end == std::string_view::npos || end > 19) return false;
    for (const char c : rest.substr(0, end)) {
      if (c < '0' || c > '9') return false;
      numbers[i] = numbers[i] * 10 + static_cast<std::uint64_t>(c - '0');
    }
    rest.remove_prefix(i < 2 ? end + 1 : end);
  }
  const std::uint64_t pid = numbers[0];
  if (pid == 0 || pid > static_cast<std::uint64_t>(INT_MAX)) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes what saves killed before they finished left in `folder` ("" for the current one).
void remove_stale_temp_files(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    if (stale_temp_name(entry->d_name)) (void)::unlinkat(fd, entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace

// For a path that is a symbolic link whose target does not exist (found after ENOENT), the text
// that says so; nothing for any other path.
std::optional<std::string> dangling_link_text(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  std::string text = "symbolic link to a file that does not exist";
  char pointed[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), pointed, sizeof pointed);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof pointed) {
    text += " (" + std::string(pointed, static_cast<std::size_t>(n)) + ")";
  }
  return text;
}

namespace {

// The folder that holds the link at `link` (a prefix of the path as given), links above followed.
std::string folder_of(const std::string& link) {
  const std::size_t slash = link.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : link.substr(0, slash);
}

// Refuses a path that reaches its file through a link that the kernel's protected_symlinks rule
// would not follow: a link in a sticky folder that others may write to, owned neither by this user
// nor by the folder's owner. Every part of the path is looked at, the last one too.
std::optional<std::string> foreign_link_on_the_way(const std::string& path) {
  const uid_t me = ::geteuid();
  std::size_t end = 0;
  while (end < path.size()) {
    end = path.find('/', end + 1);
    if (end == std::string::npos) end = path.size();
    const std::string prefix = path.substr(0, end);
    if (prefix.empty() || prefix.ends_with('/')) continue;
    struct stat link {};
    if (::lstat(prefix.c_str(), &link) != 0) return std::nullopt;  // the rest does not exist yet
    if (!S_ISLNK(link.st_mode) || link.st_uid == me) continue;
    struct stat folder {};
    if (::stat(folder_of(prefix).c_str(), &folder) != 0) return os_error_text(errno);
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    if (shared && link.st_uid != folder.st_uid) return std::string(MSG_FOREIGN_LINK);
  }
  return std::nullopt;
}

}  // namespace

tl::expected<ReplacingFile, std::string> ReplacingFile::open(const std::string& path) {
  if (path.empty()) return tl::unexpected(os_error_text(ENOENT));
  if (path_has_nul(path)) return tl::unexpected(std::string(MSG_PATH_HAS_NUL));
  if (auto refused = foreign_link_on_the_way(path)) return tl::unexpected(std::move(*refused));
  std::string target = path;
  ReplacingFile file;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return tl::unexpected(os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return tl::unexpected(not_regular_file_text(st.st_mode));
    if (::access(path.c_str(), W_OK) != 0) return tl::unexpected(os_error_text(errno));
    file.mode_ = st.st_mode & 07777;
    file.keep_mode_ = true;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      // Replace the file the link points to, keeping the link.
      std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
      if (!resolved) return tl::unexpected(os_error_text(errno));
      target = resolved.get();
    }
  } else if (errno != ENOENT) {
    return tl::unexpected(os_error_text(errno));
  } else if (auto dangling = dangling_link_text(path)) {
    return tl::unexpected(std::move(*dangling));
  }

  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.empty()) return tl::unexpected(os_error_text(EISDIR));
  file.folder_ = folder;
  file.base_ = base;
  file.target_ = std::move(target);

  remove_stale_temp_files(folder);
  file.fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (file.fd_ >= 0) return file;
  // Only a file system without unnamed files goes on to a named one; other failures (a missing
  // or unwritable folder) are the answer.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return tl::unexpected(os_error_text(errno));
  if (auto named = file.create_named(); !named) return tl::unexpected(std::move(named.error()));
  return file;
}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept { *this = std::move(other); }

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = std::exchange(other.fd_, -1);
    temp_ = std::move(other.temp_);
    folder_ = std::move(other.folder_);
    base_ = std::move(other.base_);
    target_ = std::move(other.target_);
    mode_ = other.mode_;
    keep_mode_ = other.keep_mode_;
    written_ = other.written_;
    flushed_ = other.flushed_;
  }
  return *this;
}

ReplacingFile::~ReplacingFile() { discard(); }

tl::expected<void, std::string> ReplacingFile::write(std::string_view bytes) {
  if (const int error = write_all(fd_, bytes)) return tl::unexpected(os_error_text(error));
  written_ += bytes.size();
  if (written_ - flushed_ >= WRITEBACK_STEP) {
    // Only a head start for the fsync in commit(); a refusal here changes nothing.
    (void)::sync_file_range(fd_, static_cast<off_t>(flushed_), static_cast<off_t>(written_ - flushed_),
                            SYNC_FILE_RANGE_WRITE);
    flushed_ = written_;
  }
  return {};
}

// An unnamed file gets its temporary name only now, for the rename: linkat cannot replace an
// existing file.
tl::expected<void, std::string> ReplacingFile::commit() {
  if (keep_mode_ && ::fchmod(fd_, mode_) != 0) return tl::unexpected(os_error_text(errno));
  if (::fsync(fd_) != 0) return tl::unexpected(os_error_text(errno));
  if (temp_.empty()) {
    if (auto named = link_unnamed(); !named) return named;
  }
  const int closed = ::close(std::exchange(fd_, -1));
  if (closed != 0) return tl::unexpected(os_error_text(errno));
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return tl::unexpected(os_error_text(errno));
  temp_.clear();
  return {};
}

// A name beside the target no other file has; the name is kept in temp_ for the rename.
template <typename MakeAt>
tl::expected<void, std::string> ReplacingFile::take_temp_name(MakeAt&& make_at) {
  static std::atomic<unsigned> sequence{0};
  for (int attempt = 0; attempt < 16; ++attempt) {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::string name = folder_ + "." + base_.substr(0, 96) + std::string(TEMP_INFIX) + std::to_string(::getpid()) +
                       "-" + std::to_string(sequence++) + "-" +
                       std::to_string(static_cast<unsigned long long>(stamp) % 1000000);
    if (make_at(name)) {
      temp_ = std::move(name);
      return {};
    }
    if (errno != EEXIST) return tl::unexpected(os_error_text(errno));
  }
  return tl::unexpected(os_error_text(EEXIST));
}

tl::expected<void, std::string> ReplacingFile::create_named() {
  return take_temp_name([this](const std::string& name) {
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return fd_ >= 0;
  });
}

// Linking a descriptor directly needs a privilege; its /proc entry does not.
tl::expected<void, std::string> ReplacingFile::link_unnamed() {
  const std::string proc_entry = "/proc/self/fd/" + std::to_string(fd_);
  return take_temp_name([&](const std::string& name) {
    if (::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) return false;
    return ::linkat(AT_FDCWD, proc_entry.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  });
}

void ReplacingFile::discard() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

tl::expected<void, std::string> write_file_replacing(const std::string& path, std::string_view bytes) {
  auto file = ReplacingFile::open(path);
  if (!file) return tl::unexpected(std::move(file.error()));
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

}  // namespace fl_base
