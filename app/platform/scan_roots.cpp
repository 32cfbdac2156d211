#include "platform/scan_roots.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <sstream>
#include <system_error>
#include <thread>

#include "fl_base/utf8.hpp"
#include "fl_core/numeric.hpp"

namespace ferrolune_app::platform {
namespace {

constexpr std::string_view ROOT_LABEL_FALLBACK = "Linux";
constexpr std::chrono::seconds PROBE_DEADLINE{2};

// Kernel and runtime file systems that hold no user data worth scanning. tmpfs and ramfs live in
// memory; squashfs is a read-only package image (snaps); overlay is a container layer.
constexpr std::array<std::string_view, 28> PSEUDO_FS_TYPES = {
    "autofs",   "binfmt_misc", "bpf",      "cgroup",  "cgroup2",         "configfs",    "debugfs",
    "devpts",   "devtmpfs",    "efivarfs", "fusectl", "hugetlbfs",       "mqueue",      "nsfs",
    "overlay",  "proc",        "pstore",   "ramfs",   "rpc_pipefs",      "securityfs",  "selinuxfs",
    "squashfs", "sysfs",       "tmpfs",    "tracefs", "fuse.gvfsd-fuse", "fuse.portal", "nfsd",
};

// Places where desktops and administrators mount data volumes: any real file system there counts,
// network and FUSE mounts included.
constexpr std::array<std::string_view, 3> VOLUME_PARENTS = {"/media/", "/run/media/", "/mnt/"};

// System trees whose block-device mounts are part of the operating system, not volumes.
constexpr std::array<std::string_view, 7> SYSTEM_TREES = {"/boot", "/efi", "/proc", "/sys", "/dev", "/run", "/snap"};

// Network file systems; FUSE ones that reach a server carry the "fuse." prefix of their daemon.
constexpr std::array<std::string_view, 13> NETWORK_FS_TYPES = {
    "nfs", "nfs4",      "cifs",       "smb3",        "smbfs", "9p",        "ceph",
    "afs", "glusterfs", "fuse.sshfs", "fuse.rclone", "davfs", "fuse.s3fs",
};

bool starts_with_any(std::string_view s, std::span<const std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return s.starts_with(p); });
}

bool in_tree(std::string_view path, std::string_view tree) {
  return path == tree || (path.starts_with(tree) && path.size() > tree.size() && path[tree.size()] == '/');
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_first_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  return line;
}

// A disk counts as removable when the kernel flags its media as removable (card readers, most
// USB sticks) or when it hangs off a USB bus (external drives, which report 0 for the flag).
// Partitions have no flag of their own; their disk is the parent folder in sysfs.
bool is_removable_device(const std::string& device) {
  std::error_code ec;
  const auto dir = std::filesystem::canonical("/sys/dev/block/" + device, ec);
  if (ec) return false;
  if (dir.native().find("/usb") != std::string::npos) return true;
  for (const auto& candidate : {dir / "removable", dir.parent_path() / "removable"}) {
    if (std::filesystem::exists(candidate, ec)) return read_first_line(candidate) == "1";
  }
  return false;
}

// What stat and statvfs tell about one mount point; absent when it is not a directory.
using VolumeProbe = std::optional<SpaceSizes>;

VolumeProbe probe_volume(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return measure_path(path);
}

// stat and statvfs on a network mount whose server is gone block for minutes, and the roots are
// listed on the command lane, so every probe runs on a thread of its own and all of them share
// one deadline. A probe that misses it counts as unreadable; its thread is left to finish alone
// and owns everything it touches.
std::vector<VolumeProbe> probe_volumes(const std::vector<MountEntry>& volumes) {
  struct Pending {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    VolumeProbe probe;
  };
  std::vector<std::shared_ptr<Pending>> pending;
  for (const MountEntry& m : volumes) {
    auto p = std::make_shared<Pending>();
    try {
      std::thread([p, path = m.mount_point] {
        VolumeProbe probe = probe_volume(path);
        std::lock_guard lock(p->mutex);
        p->probe = std::move(probe);
        p->done = true;
        p->done_cv.notify_one();
      }).detach();
    } catch (const std::system_error&) {
      p->probe = probe_volume(m.mount_point);  // no thread to be had: probe here, unguarded
      p->done = true;
    }
    pending.push_back(std::move(p));
  }
  const auto deadline = std::chrono::steady_clock::now() + PROBE_DEADLINE;
  std::vector<VolumeProbe> probes;
  for (const auto& p : pending) {
    std::unique_lock lock(p->mutex);
    probes.push_back(p->done_cv.wait_until(lock, deadline, [&] { return p->done; }) ? p->probe : std::nullopt);
  }
  return probes;
}

}  // namespace

bool is_network_fs(std::string_view fs_type) {
  return std::find(NETWORK_FS_TYPES.begin(), NETWORK_FS_TYPES.end(), fs_type) != NETWORK_FS_TYPES.end();
}

namespace {

// A btrfs mount of one subvolume (its root is the subvolume named in its options), as Fedora and
// openSUSE mount /home; a bind mount of a folder inside one has a longer root.
bool is_subvolume_mount(const MountEntry& m) { return m.fs_type == "btrfs" && m.root != "/" && m.root == m.subvolume; }

}  // namespace

// A mount is offered as a volume when all of these hold:
//  - it is not "/" itself (the root entry covers that) and it mounts a whole file system (root
//    field "/") or one btrfs subvolume, so bind mounts of sub-folders and single files are left out;
//  - its type is not a kernel, memory or image file system (PSEUDO_FS_TYPES);
//  - it lies under /media, /run/media or /mnt, or it is a block device ("/dev/…" source), a btrfs
//    subvolume or a network file system mounted anywhere outside the system trees (/boot, /efi,
//    /proc, /sys, /dev, /run, /snap);
//  - it is not the same file system as "/" or a volume already taken (its device major:minor; for
//    a btrfs subvolume, its device and subvolume), so the same file system mounted twice is listed
//    once.
std::vector<MountEntry> select_volume_mounts(const std::vector<MountEntry>& mounts) {
  const auto key = [](const MountEntry& m) { return is_subvolume_mount(m) ? m.device + " " + m.root : m.device; };
  std::set<std::string> seen;
  for (const MountEntry& m : mounts) {
    if (m.mount_point == "/") seen.insert(key(m));
  }
  std::vector<MountEntry> volumes;
  for (const MountEntry& m : mounts) {
    if (m.mount_point == "/" || (m.root != "/" && !is_subvolume_mount(m))) continue;
    if (std::find(PSEUDO_FS_TYPES.begin(), PSEUDO_FS_TYPES.end(), m.fs_type) != PSEUDO_FS_TYPES.end()) continue;
    const bool under_volume_parent = starts_with_any(m.mount_point, VOLUME_PARENTS);
    const bool outside_system_trees = std::none_of(SYSTEM_TREES.begin(), SYSTEM_TREES.end(),
                                                   [&](std::string_view tree) { return in_tree(m.mount_point, tree); });
    const bool real_elsewhere =
        outside_system_trees && (m.source.starts_with("/dev/") || is_subvolume_mount(m) || is_network_fs(m.fs_type));
    if (!under_volume_parent && !real_elsewhere) continue;
    if (!seen.insert(key(m)).second) continue;
    volumes.push_back(m);
  }
  return volumes;
}

std::optional<std::string> root_fs_type(const std::vector<MountEntry>& mounts) {
  std::optional<std::string> type;
  for (const MountEntry& m : mounts) {
    if (m.mount_point == "/") type = m.fs_type;
  }
  return type;
}

SpaceSizes space_sizes(std::uint64_t blocks, std::uint64_t blocks_free, std::uint64_t blocks_available,
                       std::uint64_t fragment_size, std::uint64_t block_size) {
  const std::uint64_t unit = fragment_size != 0 ? fragment_size : block_size;
  const std::uint64_t used_blocks = blocks > blocks_free ? blocks - blocks_free : 0;
  return {fl_core::sat_mul(blocks, unit), fl_core::sat_mul(blocks_available, unit),
          fl_core::sat_mul(used_blocks, unit)};
}

SpaceSizes measure_path(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return {};
  return space_sizes(st.f_blocks, st.f_bfree, st.f_bavail, st.f_frsize, st.f_bsize);
}

std::string os_label(std::string_view os_release_text) {
  std::optional<std::string> pretty;
  std::optional<std::string> name;
  std::istringstream lines{std::string(os_release_text)};
  for (std::string line; std::getline(lines, line);) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string_view key = std::string_view(line).substr(0, eq);
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (value.empty()) continue;
    if (key == "PRETTY_NAME") pretty = value;
    if (key == "NAME") name = value;
  }
  return fl_base::lossy_utf8(pretty.value_or(name.value_or(std::string(ROOT_LABEL_FALLBACK))));
}

namespace {

std::string system_label() {
  std::string os_release = read_file("/etc/os-release");
  if (os_release.empty()) os_release = read_file("/usr/lib/os-release");
  return os_label(os_release);
}

}  // namespace

RootIdentity root_identity(std::string_view path, const std::vector<MountEntry>& mounts,
                           std::string_view system_label) {
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  if (trimmed == "/") return {RootKind::Drive, std::string(system_label)};
  const std::string name = fl_base::lossy_utf8(trimmed.substr(trimmed.find_last_of('/') + 1));
  const bool mounted =
      std::any_of(mounts.begin(), mounts.end(), [&](const MountEntry& m) { return m.mount_point == trimmed; });
  return {mounted ? RootKind::Drive : RootKind::Folder, name.empty() ? std::string(trimmed) : name};
}

RootIdentity describe_root(std::string_view path) {
  return root_identity(path, fl_base::read_mount_table().entries, system_label());
}

std::vector<ScanRoot> list_scan_roots() {
  const auto mounts = fl_base::read_mount_table().entries;

  std::vector<ScanRoot> roots;
  const SpaceSizes root_sizes = measure_path("/");
  roots.push_back(ScanRoot{
      .id = "root",
      .label = system_label(),
      .path = "/",
      .kind = "root",
      .filesystem = root_fs_type(mounts),
      .total_bytes = root_sizes.total_bytes,
      .available_bytes = root_sizes.available_bytes,
      .used_bytes = root_sizes.used_bytes,
      .is_system = true,
      .is_removable = false,
  });

  std::set<std::string> ids{"root"};
  const std::vector<MountEntry> volumes = select_volume_mounts(mounts);
  const std::vector<VolumeProbe> probes = probe_volumes(volumes);
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    const MountEntry& m = volumes[i];
    if (!probes[i]) continue;
    const SpaceSizes& sizes = *probes[i];
    const std::size_t slash = m.mount_point.find_last_of('/');
    const std::string label = fl_base::lossy_utf8(std::string_view(m.mount_point).substr(slash + 1));
    if (label.empty()) continue;
    // Two mounts may share a folder name (/media/a/USB, /mnt/USB); ids must stay unique.
    std::string id = "volume-" + label;
    for (int n = 2; !ids.insert(id).second; ++n) id = "volume-" + label + "-" + std::to_string(n);
    roots.push_back(ScanRoot{
        .id = std::move(id),
        .label = label,
        .path = fl_base::lossy_utf8(m.mount_point),
        .kind = "volume",
        .filesystem = std::nullopt,
        .total_bytes = sizes.total_bytes,
        .available_bytes = sizes.available_bytes,
        .used_bytes = sizes.used_bytes,
        .is_system = false,
        .is_removable = is_removable_device(m.device),
        .is_network = is_network_fs(m.fs_type),
    });
  }
  return roots;
}

}  // namespace ferrolune_app::platform
