// The cleanup report: what the user could delete, in six groups, found in the scan tree alone.
//
//   fl_ipc::IpcResult<fl_ipc::CleanupReport> report =
//       fl_ipc::cleanup_report(tree, fl_ipc::cleanup_now(), fl_ipc::Platform::Linux);
//   // report->groups[0]: node_modules, Rust target folders, ~/.cargo/registry ... of 10 MiB or more
//
// One depth-first pre-order pass from the root. A folder that becomes an item (developer folder,
// cache, device backup, Trash folder) is not opened, so no item ever contains another, and the
// report's total never exceeds the bytes of the tree; a folder that a check picked but the guard
// protects is not opened either. Every item has passed fl_safety's `is_protected_path`, so a later
// move to the Trash never refuses it on those grounds, and nothing inside a Trash folder is ever
// offered. Names are compared on raw bytes after trimming ASCII white space, with A-Z folded;
// places are compared on the exact bytes of their full paths.
//
// The rules of each platform. Folders count from 10 MiB, installers from 25 MiB, large old files
// from 1 GiB and 180 days without a change.
//
// macOS
//   developer artifacts  folders named node_modules, DerivedData, .npm, .gradle, .pnpm-store, .m2,
//                        huggingface, CoreSimulator; a folder named target beside a Cargo.toml
//   caches               folders named cache, Caches, .cache, _cacache, CacheData
//   device backups       a folder named Backup directly inside a folder named MobileSync
//   installers           .dmg .pkg .iso .xip .ipsw below a folder named Downloads
//   large old files      anywhere but below a folder named System, Library, Applications,
//                        private, usr, Windows, Program Files, Program Files (x86), ProgramData,
//                        .git, Homebrew, Cellar (the scan's root excepted)
//   trash                folders named .Trash, .Trashes, $RECYCLE.BIN
//
// Linux: package managers keep their stores and caches at fixed places, so those are found where
// they are, not by a folder name that happens to match anywhere. Every item is something its tool
// makes again by itself (caches) or on the next build or install (developer artifacts).
//   developer artifacts  node_modules, __pycache__; target beside a Cargo.toml; a Python virtual
//                        environment (a folder holding pyvenv.cfg); a CMake build folder (holding
//                        CMakeCache.txt); dist and .next beside a package.json; what package
//                        managers download again on the next build: $CARGO_HOME/registry
//                        (~/.cargo/registry), Maven's ~/.m2/repository, $GRADLE_USER_HOME/caches
//                        (~/.gradle/caches), pnpm's store $XDG_DATA_HOME/pnpm/store
//                        (~/.local/share/pnpm/store), Yarn's ~/.yarn/berry/cache, Go's module cache
//                        $GOMODCACHE ($GOPATH/pkg/mod, ~/go/pkg/mod) and build cache $GOCACHE
//                        ($XDG_CACHE_HOME/go-build)
//   caches               each application's folder in $XDG_CACHE_HOME (~/.cache/pip,
//                        ~/.cache/mozilla, ...), one item each; npm's cache ~/.npm; folders named
//                        cache, Caches, .cache
//   device backups       as on macOS
//   installers           the macOS ones, and .deb .rpm .run .flatpak .flatpakref .snap, below a
//                        folder named Downloads; never an AppImage, which is the program itself
//   large old files      anywhere but inside the system places (/usr, /lib*, /bin, /sbin, /etc,
//                        /boot, /opt, /var/lib, /var/cache, /snap, /proc, /sys, /run but not
//                        /run/media, see categories.hpp), a scan rooted inside one included; inside
//                        programs' own places (Steam's ~/.steam and $XDG_DATA_HOME/Steam, Lutris's
//                        $XDG_DATA_HOME/lutris, the launchers' ~/Games and ~/.config/heroic,
//                        Flatpak's $XDG_DATA_HOME/flatpak and ~/.var/app, Snap's ~/snap); or below
//                        a folder named steamapps (a Steam library on any drive), drive_c (a Wine
//                        prefix), Windows, Program Files, Program Files (x86), ProgramData, .git,
//                        Homebrew, Cellar
//   trash                the home Trash ($XDG_DATA_HOME/Trash, ~/.local/share/Trash), a volume's
//                        .Trash-{uid} and .Trash (which holds .Trash/{uid}), and the macOS names,
//                        which Linux meets on drives formatted elsewhere
// The places follow HOME and the variables named, read when the report is made; a variable that
// does not hold an absolute path is ignored.
//
// Groups keep their 100 largest items; `total_bytes` and `item_count` still describe everything
// found. When the compact JSON of the report passes the reply cap (very long paths), the group
// with most items is halved until it fits, again without touching the totals.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "fl_core/arena.hpp"
#include "fl_ipc/error.hpp"
#include "fl_ipc/platform.hpp"
#include "fl_ipc/records.hpp"

namespace fl_ipc {

class TreeSums;

// Folder size from which developer folders, caches and device backups count (10 MiB).
inline constexpr std::uint64_t CLEANUP_FOLDER_MIN_BYTES = 10'485'760;
// Installer size from which a file in Downloads counts (25 MiB).
inline constexpr std::uint64_t INSTALLER_MIN_BYTES = 26'214'400;
// A large old file: at least 1 GiB and not modified for at least 180 days.
inline constexpr std::uint64_t LARGE_FILE_MIN_BYTES = 1'073'741'824;
inline constexpr std::int64_t LARGE_FILE_MIN_AGE_SECS = 15'552'000;
// Items listed per group after sorting.
inline constexpr std::size_t CLEANUP_ITEMS_PER_GROUP = 100;

// What a folder passes to its children. inside_downloads and inside_system are inherited by all
// descendants; parent_is_mobilesync reaches only the direct children of a "mobilesync" folder.
struct WalkFlags {
  bool inside_downloads = false;
  bool inside_system = false;
  bool parent_is_mobilesync = false;
};

// The items found so far, one list per group, indexed by CleanupGroupKind, in walk order.
using CleanupLists = std::array<std::vector<CleanupItem>, CLEANUP_GROUP_COUNT>;

// The badge each group carries: redownloadable, safe, check_first, check_first, safe, trash.
[[nodiscard]] CleanupBadge cleanup_badge_of(CleanupGroupKind kind) noexcept;

// Seconds since the Unix epoch now: 0 for a clock set before the epoch.
[[nodiscard]] std::int64_t cleanup_now() noexcept;

// The report over the whole tree by the rules of `platform`, with `now` in seconds since the Unix
// epoch. Always six groups in CleanupGroupKind order, empty ones included. Errors only from the
// size guard: ResponseTooLarge "serialisation failed while sizing: ..." or "cleanup report is
// {length} bytes with no items left to trim".
// With the tree's sums (that describe it), the walk is replaced by their cleanup candidates.
[[nodiscard]] IpcResult<CleanupReport> cleanup_report(const fl_core::Tree& tree, std::int64_t now, Platform platform,
                                                      const TreeSums* sums = nullptr);

// Adds to `lists` the items at and below `id` by the rules of `platform`, which is visited with
// `flags` (node 0 as the root: never an item itself, always opened). Ids outside the tree are
// ignored. The walk keeps its own
// stack and stops after visiting as many nodes as the tree has, so even a malformed tree whose
// child lists loop back cannot make it run forever.
void walk(const fl_core::Tree& tree, fl_core::NodeId id, WalkFlags flags, CleanupLists& lists, std::int64_t now,
          Platform platform);

// Sorts `items` by bytes, largest first (stable: equal sizes keep walk order), totals all of them
// (saturating; count saturated to u32) and keeps the first 100.
[[nodiscard]] CleanupGroup finish_group(std::vector<CleanupItem> items, CleanupGroupKind kind, CleanupBadge badge);

// True when the guard does not protect the node's full path. False for an id outside the tree
// (its path is empty, which the guard protects).
[[nodiscard]] bool deletable(const fl_core::Tree& tree, fl_core::NodeId id);

// The item for `id` with `bytes` as its size; nothing for an id outside the tree.
[[nodiscard]] std::optional<CleanupItem> item_from(const fl_core::Tree& tree, fl_core::NodeId id, std::uint64_t bytes);

// True when the trimmed name's extension (after the last dot, which must be neither the first nor
// the last byte) is one of the platform's installer extensions in any ASCII case: dmg, pkg, iso,
// xip, ipsw, and on Linux also deb, rpm, run, flatpak, flatpakref, snap. False for "",
// ".dmg" and "a.".
[[nodiscard]] bool installer_ext(std::string_view name, Platform platform) noexcept;

// True when `folder` has a child whose name is one of `names` (compared as everywhere here).
// False for an id outside the tree.
[[nodiscard]] bool holds_child_named(const fl_core::Tree& tree, fl_core::NodeId folder,
                                     std::span<const std::string_view> names) noexcept;

// True for a folder named "target" whose parent also holds a child named "cargo.toml". False for
// the root, which has no parent, and for an id outside the tree.
[[nodiscard]] bool is_rust_target_dir(const fl_core::Tree& tree, fl_core::NodeId id) noexcept;

}  // namespace fl_ipc
