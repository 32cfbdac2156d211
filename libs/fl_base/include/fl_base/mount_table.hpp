// The mount table of this process (/proc/self/mountinfo) and the questions asked of it: which mount
// holds a path, which mounts lie inside a folder, and where a path reached through a bind mount
// really is.
//
//   fl_base::MountTable mounts = fl_base::read_mount_table();
//   const fl_base::MountEntry* inside = fl_base::first_mount_within(mounts.entries, "/home/me/proj");
//
// Paths given to the questions are absolute and already resolved (no link, ".", ".." or doubled
// "/" in them), as the kernel spells mount points. Folders are compared by whole components:
// "/mnt/a" lies within "/mnt" but not within "/mn". Safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fl_base {

// One line of /proc/self/mountinfo, with the octal escapes (\040 for a space, ...) decoded.
struct MountEntry {
  std::uint64_t id = 0;
  std::uint64_t parent_id = 0;
  std::string device;       // "major:minor"
  std::string root;         // folder of the file system that is mounted here ("/" for all of it)
  std::string mount_point;  // raw bytes
  std::string fs_type;      // "ext4", "proc", "fuse.sshfs", ...
  std::string source;       // "/dev/sda1", "server:/export", "proc", ...
  std::string subvolume;    // btrfs: the subvolume mounted (super option "subvol="), else ""
};

// The table at one moment. `error` is the errno of reading it (0 when it was read); the entries
// are then empty.
struct MountTable {
  std::vector<MountEntry> entries;
  int error = 0;
};

// Every well-formed line of a mountinfo text, in order. Malformed lines (too few fields, no "-"
// separator) are skipped; an empty text gives an empty list.
[[nodiscard]] std::vector<MountEntry> parse_mountinfo(std::string_view text);

// /proc/self/mountinfo now.
[[nodiscard]] MountTable read_mount_table();

// True when `path` is `folder` or lies below it.
[[nodiscard]] bool path_within(std::string_view path, std::string_view folder) noexcept;

// The mount that holds `path`: the one with the longest mount point at or above it, the last
// listed of several at one place (the one mounted on top). Nothing for a relative path or an
// empty table.
[[nodiscard]] const MountEntry* mount_holding(std::span<const MountEntry> mounts, std::string_view path);

// The first mount, in table order, whose mount point is `folder` or lies below it. Nothing when
// there is none.
[[nodiscard]] const MountEntry* first_mount_within(std::span<const MountEntry> mounts, std::string_view folder);

// Where `path` really is when the mount holding it shows only a part of its file system, or shows
// it a second time (a bind mount): the same place reached through the mount of that file system
// that shows the most of it (the shortest root; of several, the one mounted first). Nothing when
// that mount is the one holding the path already, or when no mount shows the place otherwise.
//   bind mount "/home/me/Library/Keychains" of "/" at /home/me/proj/keys:
//   "/home/me/proj/keys/login.keychain" -> "/home/me/Library/Keychains/login.keychain"
[[nodiscard]] std::optional<std::string> bind_source_location(std::span<const MountEntry> mounts,
                                                              std::string_view path);

// The device numbers (st_dev) that count as the file system of `root` for a scan that stays on
// it: those of the btrfs subvolumes mounted from the same btrfs as the mount that holds `root`
// (each subvolume has a device number of its own, so /home on a subvolume of its own, as Fedora
// and openSUSE mount it, would otherwise be left out of a scan of "/"). Empty for other file
// systems. Unlike the questions above, `root` may be relative or hold links: it is resolved first
// (as given when it cannot be).
[[nodiscard]] std::vector<std::uint64_t> same_file_system_devices(std::span<const MountEntry> mounts,
                                                                  std::string_view root);

}  // namespace fl_base
