// The operating-system calls of the scanner, behind one small interface so that a port replaces
// one source file (dir_reader_linux.cpp here).
//
//   int fd = fl_core::os::open_dir("/data");                // or -errno
//   fl_core::os::DirReader reader(fd, buffer);  fl_core::os::DirEntry e;
//   while (reader.next(e) == fl_core::os::ReadStatus::Entry) { auto m = fl_core::os::stat_at(fd, e.name); }
//
// Directories are plain descriptors so that every open and every metadata call is relative to the
// directory just listed: no full path is ever built or resolved again by the kernel. Nothing here
// follows a symbolic link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "fl_core/arena.hpp"

namespace fl_core::os {

// The type of an entry as the directory listing reports it; Unknown when the file system does not
// say (the caller then asks for the entry's metadata).
enum class EntryType : std::uint8_t { Unknown, Dir, File, Symlink, Other };

struct DirEntry {
  const char* name;  // NUL-terminated, valid until the next call to `next`
  std::size_t name_length;
  EntryType type;
};

// Metadata of one entry, read without following a link. Both measures of its size are kept; the
// walk picks one per device (see SizeMeasure). Both are 0 for a directory.
struct Metadata {
  NodeKind kind;
  std::uint64_t allocated;  // 512-byte blocks × 512, saturated at U64_MAX from 2^55 blocks
  std::uint64_t length;
  std::int64_t mtime_unix_secs;
  std::uint64_t device;
  std::uint64_t inode;
  std::uint64_t link_count;
};

// How the sizes of one file system count: what its files occupy, or, on a file system that keeps
// no block counts at all, their length.
enum class SizeMeasure : std::uint8_t { Allocated, Length };

// The size `meta` counts under `measure`.
[[nodiscard]] constexpr std::uint64_t measured_size(const Metadata& meta, SizeMeasure measure) noexcept {
  return measure == SizeMeasure::Allocated ? meta.allocated : meta.length;
}

// What the walks need to know of one file system.
struct FileSystemFacts {
  SizeMeasure measure;
  // Each listing read is filled until the next entry would not fit (ext2/3/4, XFS, Btrfs, tmpfs),
  // so a short read is nearly always the last one (see ListingEnd).
  bool fills_listing_reads;
};

// The facts of the file system holding `name` inside `dir_fd` (the entry itself, a final link not
// followed, so a file mounted over another file is judged by its own file system). When they
// cannot be told: Allocated, the measure of every file system that keeps blocks, and no filling.
[[nodiscard]] FileSystemFacts file_system_facts_at(int dir_fd, const char* name) noexcept;
// Its measure alone.
[[nodiscard]] SizeMeasure size_measure_at(int dir_fd, const char* name) noexcept;

// The same for `path`.
[[nodiscard]] SizeMeasure size_measure_of(const char* path) noexcept;

// Metadata of `path` (not following a final link), or the errno value.
[[nodiscard]] tl::expected<Metadata, int> stat_path(const char* path) noexcept;

// Metadata of `name` inside the open directory `dir_fd`, or the errno value.
[[nodiscard]] tl::expected<Metadata, int> stat_at(int dir_fd, const char* name) noexcept;

// Opens the directory `path` for listing; returns the descriptor or -errno. A final symbolic link
// is not followed (the open fails instead).
[[nodiscard]] int open_dir(const char* path) noexcept;

// Opens the directory `name` inside `dir_fd`; returns the descriptor or -errno.
[[nodiscard]] int open_dir_at(int dir_fd, const char* name) noexcept;

void close_dir(int fd) noexcept;

// How many directory descriptors one walk may keep open at once: a quarter of the process's
// descriptor limit, between 16 and 256.
[[nodiscard]] std::size_t dir_descriptor_budget() noexcept;

// The processors this process may run on: those of its CPU affinity, fewer when its control
// group's CPU quota (cgroup v2 cpu.max, or v1 cpu.cfs_quota_us, at any level of its group) allows
// less. At least 1.
[[nodiscard]] unsigned available_processors() noexcept;

// True when `path` lies on a block device that reports itself rotational (a spinning disk, where
// parallel reads seek); false when it does not, when there is no block device to ask (tmpfs,
// network file systems), when the device is a virtio disk (which reports itself rotational
// whatever the host stores it on), or when it cannot be told.
[[nodiscard]] bool on_rotational_disk(const char* path) noexcept;

// The system's description of `code` followed by " (os error N)".
[[nodiscard]] std::string error_message(int code);

enum class ReadStatus : std::uint8_t { Entry, End, Error };

// Where a listing is taken to end. Confirmed: at a read that returns nothing, the only proof that
// a listing is complete. AtShortRead: once a read leaves room for the longest possible entry, which
// on a file system that fills its reads is nearly always the last one; a pending signal or an
// entry added meanwhile can also cut a read short, so such a listing is complete only once
// `listing_ended` confirms it.
enum class ListingEnd : std::uint8_t { Confirmed, AtShortRead };

// Reads one directory listing entry by entry, skipping "." and "..". Error leaves the errno value
// in `error()`; the listing cannot continue after it. The reader owns neither the descriptor nor
// the buffer; the buffer (LISTING_BUFFER_BYTES, 8-byte aligned) is the caller's so that a walk
// reuses one for every directory.
inline constexpr std::size_t LISTING_BUFFER_BYTES = 64 * 1024;

class DirReader {
 public:
  DirReader(int dir_fd, char* buffer, ListingEnd end = ListingEnd::Confirmed) noexcept
      : fd_(dir_fd), buffer_(buffer), end_(end) {}
  [[nodiscard]] ReadStatus next(DirEntry& entry) noexcept;
  [[nodiscard]] int error() const noexcept { return error_; }
  // From here on the listing is read to a confirmed end.
  void confirm_end() noexcept { end_ = ListingEnd::Confirmed; }
  // True when `next` returned End at a short read, without the read that would confirm it.
  [[nodiscard]] bool end_unconfirmed() const noexcept { return end_unconfirmed_; }

 private:
  int fd_;
  char* buffer_;
  ListingEnd end_;
  int error_ = 0;
  std::size_t offset_ = 0;
  std::size_t filled_ = 0;
  bool last_read_short_ = false;
  bool end_unconfirmed_ = false;
};

// Confirms the end of a listing that stopped at a short read: true when reading on finds nothing,
// so no entry was added since and the directory was not removed since it was opened (the system
// refuses to list a removed directory). `buffer` as for DirReader.
[[nodiscard]] bool listing_ended(int dir_fd, char* buffer) noexcept;

}  // namespace fl_core::os
