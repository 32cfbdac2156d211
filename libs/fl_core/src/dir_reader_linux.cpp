// Linux: getdents64 with the caller's 64 KiB buffer (d_type comes with every entry on the common
// file systems), fstatat(AT_SYMLINK_NOFOLLOW) for metadata, openat for each directory. The
// records getdents64 writes have the layout of glibc's struct dirent64.
//
// A file system keeps no block counts when statfs reports no blocks for it at all (f_blocks 0):
// proc, sysfs, debugfs and their kind, whose files report st_blocks 0 whatever their length. Every
// other one, tmpfs and network file systems included, counts st_blocks × 512, so a file with holes
// counts only what it occupies, as du shows it.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "dir_reader.hpp"
#include "fl_base/os_error.hpp"
#include "fl_core/numeric.hpp"

namespace fl_core::os {
namespace {

constexpr int DIR_OPEN_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// Block counts this large would overflow 64 bits once multiplied by 512.
constexpr std::uint64_t SATURATING_BLOCKS = std::uint64_t{1} << 55;

NodeKind kind_of_mode(mode_t mode) noexcept {
  if (S_ISDIR(mode)) return NodeKind::Dir;
  if (S_ISREG(mode)) return NodeKind::File;
  if (S_ISLNK(mode)) return NodeKind::Symlink;
  return NodeKind::Other;
}

Metadata from_stat(const struct stat& st) noexcept {
  Metadata m{};
  m.kind = kind_of_mode(st.st_mode);
  // A folder's own sizes too: the tree counts it 0, an export shows them.
  const auto blocks = static_cast<std::uint64_t>(st.st_blocks);
  m.allocated = blocks >= SATURATING_BLOCKS ? U64_MAX : blocks * 512;
  m.length = static_cast<std::uint64_t>(st.st_size);
  m.mtime_unix_secs = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  m.device = static_cast<std::uint64_t>(st.st_dev);
  m.inode = static_cast<std::uint64_t>(st.st_ino);
  m.link_count = static_cast<std::uint64_t>(st.st_nlink);
  return m;
}

// f_type of the file systems whose listing code fills each read until the next entry would not fit
// (linux/magic.h).
constexpr std::array<__fsword_t, 4> FILLING_FILE_SYSTEMS = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // XFS
    0x9123683E,  // Btrfs
    0x01021994,  // tmpfs
};

// The longest record getdents64 writes: its header, a name of NAME_MAX bytes and the NUL, padded
// to 8 bytes.
constexpr std::size_t LONGEST_RECORD = (offsetof(struct dirent64, d_name) + NAME_MAX + 1 + 7) / 8 * 8;

FileSystemFacts facts_of_statfs(int rc, const struct statfs& fs) noexcept {
  if (rc != 0) return FileSystemFacts{SizeMeasure::Allocated, false};
  return FileSystemFacts{
      fs.f_blocks == 0 ? SizeMeasure::Length : SizeMeasure::Allocated,
      std::find(FILLING_FILE_SYSTEMS.begin(), FILLING_FILE_SYSTEMS.end(), fs.f_type) != FILLING_FILE_SYSTEMS.end()};
}

EntryType type_of_dirent(unsigned char d_type) noexcept {
  switch (d_type) {
    case DT_DIR: return EntryType::Dir;
    case DT_REG: return EntryType::File;
    case DT_LNK: return EntryType::Symlink;
    case DT_UNKNOWN: return EntryType::Unknown;
    default: return EntryType::Other;
  }
}

}  // namespace

tl::expected<Metadata, int> stat_path(const char* path) noexcept {
  struct stat st;
  if (::lstat(path, &st) != 0) return tl::unexpected(errno);
  return from_stat(st);
}

tl::expected<Metadata, int> stat_at(int dir_fd, const char* name) noexcept {
  struct stat st;
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return tl::unexpected(errno);
  return from_stat(st);
}

FileSystemFacts file_system_facts_at(int dir_fd, const char* name) noexcept {
  // An O_PATH descriptor opens anything, a FIFO or a link included, without reading it.
  const int fd = ::openat(dir_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return FileSystemFacts{SizeMeasure::Allocated, false};
  struct statfs fs;
  const int rc = ::fstatfs(fd, &fs);
  ::close(fd);
  return facts_of_statfs(rc, fs);
}

SizeMeasure size_measure_at(int dir_fd, const char* name) noexcept {
  return file_system_facts_at(dir_fd, name).measure;
}

SizeMeasure size_measure_of(const char* path) noexcept { return size_measure_at(AT_FDCWD, path); }

int open_dir(const char* path) noexcept {
  const int fd = ::open(path, DIR_OPEN_FLAGS);
  return fd < 0 ? -errno : fd;
}

int open_dir_at(int dir_fd, const char* name) noexcept {
  const int fd = ::openat(dir_fd, name, DIR_OPEN_FLAGS);
  return fd < 0 ? -errno : fd;
}

void close_dir(int fd) noexcept { ::close(fd); }

std::size_t dir_descriptor_budget() noexcept {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 256;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 4), 16, 256);
}

std::string error_message(int code) { return fl_base::os_error_text(code); }

namespace {

// The first line of a small text file under /proc or /sys; empty when it cannot be read.
std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The processors a quota of `quota` microseconds per `period` allows, rounded up; 0 for none.
unsigned processors_of_quota(long long quota, long long period) noexcept {
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<unsigned>(std::max<long long>(1, (quota + period - 1) / period));
}

// The tightest CPU quota on the way from this process's control group up to the root; 0 for none.
unsigned cgroup_quota_processors() {
  std::ifstream groups("/proc/self/cgroup");
  std::string line;
  unsigned tightest = 0;
  const auto take = [&tightest](unsigned limit) {
    if (limit != 0 && (tightest == 0 || limit < tightest)) tightest = limit;
  };
  while (std::getline(groups, line)) {
    // "0::/path" (v2) or "N:cpu,cpuacct:/path" (v1).
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string group = line.substr(second + 1);
    const bool v2 = controllers.empty();
    const bool v1_cpu = ("," + controllers + ",").find(",cpu,") != std::string::npos;
    if (!v2 && !v1_cpu) continue;
    for (;;) {
      if (v2) {
        std::istringstream max(first_line("/sys/fs/cgroup" + group + "/cpu.max"));
        std::string quota;
        long long period = 0;
        if (max >> quota >> period && quota != "max") take(processors_of_quota(std::atoll(quota.c_str()), period));
      } else {
        const std::string dir = "/sys/fs/cgroup/cpu" + group;
        take(processors_of_quota(std::atoll(first_line(dir + "/cpu.cfs_quota_us").c_str()),
                                 std::atoll(first_line(dir + "/cpu.cfs_period_us").c_str())));
      }
      if (group.empty() || group == "/") break;
      const std::size_t slash = group.rfind('/');
      group = slash == 0 || slash == std::string::npos ? "/" : group.substr(0, slash);
    }
  }
  return tightest;
}

}  // namespace

unsigned available_processors() noexcept {
  unsigned count = 0;
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) count = static_cast<unsigned>(CPU_COUNT(&set));
  if (count == 0) count = std::max(1u, std::thread::hardware_concurrency());
  try {
    const unsigned quota = cgroup_quota_processors();
    if (quota != 0) count = std::min(count, quota);
  } catch (...) {
    // Reading the control group's files failed: the affinity alone decides.
  }
  return count;
}

bool on_rotational_disk(const char* path) noexcept {
  struct stat st;
  if (::stat(path, &st) != 0 || ::major(st.st_dev) == 0) return false;
  try {
    // A partition has no queue of its own: its disk's is one level up.
    const std::string device =
        "/sys/dev/block/" + std::to_string(::major(st.st_dev)) + ":" + std::to_string(::minor(st.st_dev));
    // A virtio disk reports itself rotational whatever the host keeps it on: its flag tells nothing.
    char resolved[PATH_MAX];
    if (::realpath(device.c_str(), resolved) != nullptr && std::strstr(resolved, "/virtio") != nullptr) return false;
    std::string flag = first_line(device + "/queue/rotational");
    if (flag.empty()) flag = first_line(device + "/../queue/rotational");
    return flag == "1";
  } catch (...) {
    return false;
  }
}

ReadStatus DirReader::next(DirEntry& entry) noexcept {
  for (;;) {
    if (offset_ >= filled_) {
      if (last_read_short_ && end_ == ListingEnd::AtShortRead) {
        end_unconfirmed_ = true;
        return ReadStatus::End;
      }
      const long n = ::syscall(SYS_getdents64, fd_, buffer_, LISTING_BUFFER_BYTES);
      if (n < 0) {
        error_ = errno;
        return ReadStatus::Error;
      }
      if (n == 0) return ReadStatus::End;
      filled_ = static_cast<std::size_t>(n);
      offset_ = 0;
      last_read_short_ = filled_ + LONGEST_RECORD <= LISTING_BUFFER_BYTES;
    }
    const auto* d = reinterpret_cast<const struct dirent64*>(buffer_ + offset_);
    offset_ += d->d_reclen;
    const char* name = d->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    entry.name = name;
    entry.name_length = std::strlen(name);
    entry.type = type_of_dirent(d->d_type);
    return ReadStatus::Entry;
  }
}

bool listing_ended(int dir_fd, char* buffer) noexcept {
  DirReader rest(dir_fd, buffer);
  DirEntry entry;
  return rest.next(entry) == ReadStatus::End;
}

}  // namespace fl_core::os
