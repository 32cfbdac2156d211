// The cleanup report: what the user could delete, in six groups, found in the scan tree alone.
//
//   fl_ipc::IpcResult<fl_ipc::CleanupReport> report = fl_ipc::cleanup_report(tree, fl_ipc::cleanup_now());
//   // report->groups[0]: node_modules, DerivedData, Rust target folders ... of 10 MiB or more
//
// One depth-first pre-order pass from the root. A folder that becomes an item (developer folder,
// cache, device backup, Trash folder) is not opened, so no item ever contains another; a folder
// that a check picked but the guard protects is not opened either. Every item has passed
// fl_safety's `is_protected_path`, so a later move to the Trash never refuses it on those grounds.
// Names are compared on raw bytes after trimming ASCII white space, with A-Z folded.
//
// Groups keep their 100 largest items; `total_bytes` and `item_count` still describe everything
// found. When the compact JSON of the report passes the reply cap (very long paths), the group
// with most items is halved until it fits, again without touching the totals.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "fl_core/arena.hpp"
#include "fl_ipc/error.hpp"
#include "fl_ipc/records.hpp"

namespace fl_ipc {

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

// The report over the whole tree, with `now` in seconds since the Unix epoch. Always six groups in
// CleanupGroupKind order, empty ones included. Errors only from the size guard: ResponseTooLarge
// "serialisation failed while sizing: ..." or "cleanup report is {length} bytes with no items left
// to trim".
[[nodiscard]] IpcResult<CleanupReport> cleanup_report(const fl_core::Tree& tree, std::int64_t now);

// Adds to `lists` the items at and below `id`, which is visited with `flags` (node 0 as the root:
// never an item itself, always opened). Ids outside the tree are ignored. The walk keeps its own
// stack and stops after visiting as many nodes as the tree has, so even a malformed tree whose
// child lists loop back cannot make it run forever.
void walk(const fl_core::Tree& tree, fl_core::NodeId id, WalkFlags flags, CleanupLists& lists, std::int64_t now);

// Sorts `items` by bytes, largest first (stable: equal sizes keep walk order), totals all of them
// (saturating; count saturated to u32) and keeps the first 100.
[[nodiscard]] CleanupGroup finish_group(std::vector<CleanupItem> items, CleanupGroupKind kind, CleanupBadge badge);

// True when the guard does not protect the node's full path. False for an id outside the tree
// (its path is empty, which the guard protects).
[[nodiscard]] bool deletable(const fl_core::Tree& tree, fl_core::NodeId id);

// The item for `id` with `bytes` as its size; nothing for an id outside the tree.
[[nodiscard]] std::optional<CleanupItem> item_from(const fl_core::Tree& tree, fl_core::NodeId id, std::uint64_t bytes);

// True when the trimmed name's extension (after the last dot, which must be neither the first nor
// the last byte) is dmg, pkg, iso, xip or ipsw in any ASCII case. False for "", ".dmg" and "a.".
[[nodiscard]] bool installer_ext(std::string_view name) noexcept;

// True for a folder named "target" whose parent also holds a child named "cargo.toml". False for
// the root, which has no parent, and for an id outside the tree.
[[nodiscard]] bool is_rust_target_dir(const fl_core::Tree& tree, fl_core::NodeId id) noexcept;

}  // namespace fl_ipc
