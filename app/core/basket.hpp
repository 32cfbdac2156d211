// The deletion basket: the only road to the Trash.
//
//   auto item = basket_add(basket, tree, node_id, now);    // guard state, warnings, ticked if allowed
//   CommitReport report = basket_commit(basket, trash);    // every item accounted for exactly once
//
// Items keep the raw path bytes of the node they came from (the text form, with invalid UTF-8
// replaced, is only for display) and what was at that path when it was added: a commit moves an item
// only while it is still that file, folder or link. The tree is only read; a commit never changes it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "fl_core/arena.hpp"
#include "fl_core/provenance.hpp"
#include "fl_ipc/error.hpp"
#include "fl_ipc/json_writer.hpp"
#include "fl_safety/guard.hpp"
#include "fl_safety/trash.hpp"

namespace ferrolune_app {

struct BasketItem {
  std::uint64_t id = 0;
  fl_core::NodeId node_id = 0;
  std::string path;                                 // UTF-8 text, for display
  std::string raw_path;                             // the path's bytes, which name the file
  std::optional<fl_safety::ItemIdentity> identity;  // none when nothing was there when it was added
  fl_core::NodeKind kind = fl_core::NodeKind::File;
  std::uint64_t bytes = 0;
  fl_safety::GuardState guard = fl_safety::GuardState::Missing;
  // Why the guard holds the item back ("holds the mount point /home/me/proj/mnt (another file
  // system)"); empty when it is allowed or the reason is the path itself.
  std::string guard_reason;
  std::vector<std::string> warnings;  // "symlink", "large", "recent", "system_adjacent" in this order
  bool selected = false;
  // The folders on another device inside it that the scan left out (raw paths): its size does not
  // count them, and while any of them is still another device the item may not move.
  std::vector<std::string> left_out_inside;
};

struct Basket {
  std::vector<BasketItem> items;
  std::uint64_t next_id = 1;  // never reused within a run; stops at the largest value
};

// SkippedChanged: the item is not the one that was added any more (replaced, swapped, or gone
// from under a folder that became a link); nothing was done to it.
enum class CommitStatus { Trashed, TrashFailed, PreflightBlocked, SkippedUnselected, SkippedGuard, SkippedChanged };

struct CommitItemResult {
  std::uint64_t id = 0;
  std::string path;
  CommitStatus status = CommitStatus::SkippedUnselected;
  std::string message;
  std::string trashed_to;  // where a trashed item now lies (text), else empty
};

// An item a commit moved by itself (not along with a ticked folder around it): where it lies in
// the Trash now and what it was, so that a later look can tell whether it is still there.
struct TrashedEntry {
  std::string trashed_to;   // raw bytes
  std::uint64_t bytes = 0;  // its size in the tree (a folder's total)
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // Bytes of files moved with it that keep a hard link outside what was moved (the file itself, or
  // files inside a moved folder): their data stays where those links are, so emptying the Trash
  // frees none of it. Allocated blocks, whatever the tree counted for that link.
  std::uint64_t shared_bytes = 0;
};

// The space available to the user on one file system a commit moved items on, measured (as df's
// "Avail") just before and just after it. A move to the Trash stays on its file system, so the two
// differ only by what else changed meanwhile: the space comes back when the Trash is emptied.
struct FreeSpaceChange {
  std::string folder;  // raw bytes: the folder holding the topmost ticked item on that file system
  std::optional<std::uint64_t> available_before;
  std::optional<std::uint64_t> available_after;
};

struct CommitReport {
  std::uint32_t attempted = 0;
  std::uint32_t trashed = 0;
  std::uint32_t preflight_blocked = 0;
  std::uint32_t trash_failed = 0;
  std::uint32_t skipped_unselected = 0;
  std::uint32_t skipped_guard = 0;
  std::uint32_t skipped_changed = 0;
  std::vector<CommitItemResult> items;  // skipped items first, then the attempted ones
  bool trash_backend_available = false;
  std::vector<TrashedEntry> trashed_entries;  // for the commit log; not sent to the page
  std::vector<FreeSpaceChange> free_space;    // one per file system of the ticked items
};

// One commit as the session remembers it: its record for snapshots, and its entries, looked up
// again whenever a snapshot says how much of it is still in the Trash.
struct CommitLogEntry {
  fl_core::BasketCommitRecord record;
  std::vector<TrashedEntry> entries;
};

// Moves a batch of paths to the Trash (on the main thread, in the application).
using TrashBatch = std::function<fl_safety::BatchOutcome(const std::vector<fl_safety::TrashRequest>& items)>;

// The "large" warning threshold: 1 GiB and more.
inline constexpr std::uint64_t LARGE_ITEM_BYTES = 1ull << 30;
// The "recent" warning window: modified at most seven days ago.
inline constexpr std::int64_t RECENT_SECONDS = 604'800;

// Adds the node, or returns the item already staged for it. "unknown node id {id}" for NO_NODE and
// ids past the end. `now_unix_secs` decides "recent". `left_out` is what the scan that made the tree
// left out as other devices (raw paths): an item holding one of them is protected, as is one that
// is or holds a mount point in the mount table now.
[[nodiscard]] tl::expected<BasketItem, fl_ipc::IpcError> basket_add(Basket& basket, const fl_core::Tree& tree,
                                                                    fl_core::NodeId node_id, std::int64_t now_unix_secs,
                                                                    std::span<const std::string> left_out = {});
// True when an item was removed.
bool basket_remove(Basket& basket, std::uint64_t item_id);
void basket_clear(Basket& basket);
// True when the item was found; the guard is not consulted.
bool basket_set_selected(Basket& basket, std::uint64_t item_id, bool selected);
// Copies of the items with their guard checked again now.
[[nodiscard]] std::vector<BasketItem> basket_list(const Basket& basket);
// Re-checks ticked items (guard with the mount table read now, what the scan left out inside them,
// identity), hands the allowed ones to `trash`, removes moved items. An item inside a ticked folder goes with that
// folder and is reported trashed with it; it is handed over on its own only when the folder did not move.
[[nodiscard]] CommitReport basket_commit(Basket& basket, const TrashBatch& trash);

// The file systems of the ticked items, each with the space available now; the commit command
// measures them again afterwards with measure_free_space_after.
[[nodiscard]] std::vector<FreeSpaceChange> free_space_before(const Basket& basket);
void measure_free_space_after(std::vector<FreeSpaceChange>& changes);

// The log entry of a commit made at `time_unix_ms`: items moved (those that went along with a
// folder included) and failed, the bytes of what it moved by itself, those of files with other
// hard links, and the Trash folders it used. Nothing when it moved nothing and nothing failed.
[[nodiscard]] std::optional<CommitLogEntry> commit_log_entry(const CommitReport& report, std::int64_t time_unix_ms);

// The bytes of `entries` still in the Trash now: each entry whose path still names the same
// device and inode. An entry emptied from the Trash or restored from it counts nothing.
[[nodiscard]] std::uint64_t bytes_still_in_trash(const std::vector<TrashedEntry>& entries);

void write_json(fl_ipc::JsonWriter& w, const BasketItem& item);
void write_json(fl_ipc::JsonWriter& w, const std::vector<BasketItem>& items);
void write_json(fl_ipc::JsonWriter& w, const CommitReport& report);

}  // namespace ferrolune_app
