// The places a scan can start from: the root file system and every mounted volume.
//
//   for (const ScanRoot& r : ferrolune_app::platform::list_scan_roots())
//     std::printf("%s %s\n", r.id.c_str(), r.path.c_str());   // "root /", "volume-usb /media/usb"
//
// On Linux the volumes are the real file systems of the mount table (/proc/self/mountinfo); the
// root entry is labelled with the distribution's name and carries the file-system type of "/".
// The parsing and selection steps are pure functions of the file texts so tests can feed fixtures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fl_base/mount_table.hpp"

namespace ferrolune_app::platform {

// One scannable root offered to the UI. Texts are valid UTF-8 (bad bytes became U+FFFD).
struct ScanRoot {
  std::string id;                         // "root", or "volume-" + label (+ "-2"… if repeated)
  std::string label;                      // distribution name for "/", the volume's folder name
  std::string path;                       // "/" or the mount point
  std::string kind;                       // "root" or "volume"
  std::optional<std::string> filesystem;  // type of "/" ("ext4", "btrfs", …); null for volumes
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::uint64_t> available_bytes;
  std::optional<std::uint64_t> used_bytes;
  bool is_system = false;
  bool is_removable = false;
  bool is_network = false;  // NFS, SMB, SSHFS, …: slower to walk, and the space is another machine's
};

// The mount table's lines (fl_base/mount_table.hpp).
using fl_base::MountEntry;
using fl_base::parse_mountinfo;

// Whether a file-system type reaches another machine over the network.
[[nodiscard]] bool is_network_fs(std::string_view fs_type);

// Capacity of one file system as reported to the UI; all three absent when it cannot be measured.
struct SpaceSizes {
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::uint64_t> available_bytes;
  std::optional<std::uint64_t> used_bytes;
};

// The mounts that are offered as volumes, in mount-table order, one per file system (see the rule
// in the source). An empty table, or one with nothing but pseudo file systems, gives an empty list.
[[nodiscard]] std::vector<MountEntry> select_volume_mounts(const std::vector<MountEntry>& mounts);

// The file-system type mounted at "/" (the topmost mount there wins); absent when none is listed.
[[nodiscard]] std::optional<std::string> root_fs_type(const std::vector<MountEntry>& mounts);

// Sizes from file-system statistics, as df shows them: unit = fragment size, or block size when
// that is 0; total = blocks × unit; used = (blocks − free blocks) × unit (0 when negative);
// available = blocks available to unprivileged users × unit. The blocks the file system reserves
// for root are neither used nor available, so used + available may fall short of total; counting
// them as used would put the drive's "used" above what any scan of it can find. Products saturate
// at 2^64 − 1.
[[nodiscard]] SpaceSizes space_sizes(std::uint64_t blocks, std::uint64_t blocks_free, std::uint64_t blocks_available,
                                     std::uint64_t fragment_size, std::uint64_t block_size);

// statvfs of `path` turned into sizes; all absent when the call fails.
[[nodiscard]] SpaceSizes measure_path(const std::string& path);

// PRETTY_NAME (else NAME) from an os-release text, unquoted; "Linux" when neither is present.
[[nodiscard]] std::string os_label(std::string_view os_release_text);

// What a scanned root is, as the page names it: a drive (the root file system or any other mount
// point) or a folder.
enum class RootKind { Drive, Folder };

struct RootIdentity {
  RootKind kind = RootKind::Folder;
  std::string name;  // the system's label for "/", else the last path component (UTF-8)
};

// The identity of `path` (a full path without links) given the mount table and the system's
// label; "/" is always a drive.
[[nodiscard]] RootIdentity root_identity(std::string_view path, const std::vector<MountEntry>& mounts,
                                         std::string_view system_label);

// The same for this system, from /proc/self/mountinfo and os-release.
[[nodiscard]] RootIdentity describe_root(std::string_view path);

// The root entry first, then one entry per selected volume. Never fails: an unreadable mount
// table gives the root entry alone, an unmeasurable path has null sizes, and a volume that is not
// a directory or does not answer within 2 seconds (a network mount whose server is gone) is left
// out.
[[nodiscard]] std::vector<ScanRoot> list_scan_roots();

}  // namespace ferrolune_app::platform
