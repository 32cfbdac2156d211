/*
 * Stages nodes of a scanned tree for deletion, moves the ticked ones to the Trash in rounds, and
 * accounts for the outcome. A staged item carries its raw path and the identity read at staging
 * time; listing and committing judge the guard afresh, so the stored guard state never decides a
 * move. A commit turns the items that pass into attempts, hands these to the caller's batch
 * function and sorts its answer into one report. The log entry, the count of bytes still in the
 * Trash and the JSON are all derived from that report. free_space_before reads the ticked items,
 * so it has to run before basket_commit removes the moved ones.
 */
#include "core/basket.hpp"

#include <ftw.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <unordered_map>

#include "fl_base/ascii.hpp"
#include "fl_base/mount_table.hpp"
#include "fl_base/utf8.hpp"
#include "fl_core/numeric.hpp"
#include "fl_core/provenance.hpp"
#include "fl_core/scanner.hpp"

namespace ferrolune_app {
namespace {

// Compared with path parts that are already folded, so a new entry must be in lower case and must
// be one whole part, without a slash.
constexpr std::array<std::string_view, 12> SYSTEM_ADJACENT_NAMES = {
    "system",
    "windows",
    "appdata",
    "library",
    "system32",
    "syswow64",
    "microsoft",
    "programdata",
    "$recycle.bin",
    "program files",
    "program files (x86)",
    "system volume information",
};

// Folds the path first (backslash to slash, ASCII letters to lower case), then compares whole
// parts: "/home/me/Library/x" matches through "library", "/home/me/mylibrary" does not. The result
// only adds a warning; it does not hold an item back.
bool is_system_adjacent(std::string_view path) {
  std::string folded(path);
  for (char& c : folded) c = c == '\\' ? '/' : fl_base::ascii_lower(c);
  std::size_t start = 0;
  // With start equal to the size (an empty path, or one ending in a slash) the last part is empty
  // and matches nothing; the step past the end then stops the loop.
  while (start <= folded.size()) {
    const std::size_t end = std::min(folded.find('/', start), folded.size());
    const std::string_view part(folded.data() + start, end - start);
    if (std::find(SYSTEM_ADJACENT_NAMES.begin(), SYSTEM_ADJACENT_NAMES.end(), part) != SYSTEM_ADJACENT_NAMES.end()) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// Keeps a report count at its largest value instead of wrapping to 0.
std::uint32_t saturating_increment(std::uint32_t n) {
  return n == std::numeric_limits<std::uint32_t>::max() ? n : n + 1;
}

// These strings go into the JSON report as the status of an item. The switch has no default, so a
// compiler can warn about a new status; the return after it serves only values outside the enum.
std::string_view status_name(CommitStatus status) {
  switch (status) {
    case CommitStatus::Trashed: return "trashed";
    case CommitStatus::TrashFailed: return "trash_failed";
    case CommitStatus::PreflightBlocked: return "preflight_blocked";
    case CommitStatus::SkippedUnselected: return "skipped_unselected";
    case CommitStatus::SkippedGuard: return "skipped_guard";
    case CommitStatus::SkippedChanged: return "skipped_changed";
  }
  return "trash_failed";
}

// True when `inner` lies below the folder `outer` (raw paths of one tree).
bool lies_inside(std::string_view inner, std::string_view outer) {
  // The size test comes first because it keeps the index on the next line in range, and it means a
  // path never lies inside itself. That next character keeps siblings apart: "/a/bc" starts with
  // "/a/b", but has 'c' where a slash would be.
  if (inner.size() <= outer.size() || !inner.starts_with(outer)) return false;
  return outer.ends_with('/') || inner[outer.size()] == '/';
}

// The first folder the scan left out inside the item that is still on another device than the
// item: a mount point, or a btrfs subvolume, which has no mount of its own for the mount table to
// show. One that is gone, or is on the item's device now, no longer counts.
const std::string* other_device_inside(const BasketItem& item) {
  // Without a recorded identity there is no device to compare with. The pointer returned further
  // down points into the item's own list, so it is good only while the item stays unchanged.
  if (item.left_out_inside.empty() || !item.identity) return nullptr;
  for (const std::string& folder : item.left_out_inside) {
    struct stat st {};
    // lstat looks at the path itself, so a link now lying there is judged by its own device and
    // not by its target's.
    if (::lstat(folder.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) != item.identity->device) {
      return &folder;
    }
  }
  return nullptr;
}

// The guard's verdict on the item now (with `mounts`, or the mount table read now), protected
// also while it holds another device the scan left out.
fl_safety::GuardVerdict current_verdict(const BasketItem& item, const fl_base::MountTable* mounts) {
  // The guard's own refusal and reason stand as they are; the left-out folders can only turn an
  // allowed item into a protected one.
  fl_safety::GuardVerdict verdict = fl_safety::guard_verdict(item.raw_path, mounts);
  if (verdict.state != fl_safety::GuardState::Allowed) return verdict;
  if (const std::string* other = other_device_inside(item)) {
    return {fl_safety::GuardState::Protected,
            fl_safety::Protection{fl_safety::ProtectionKind::HoldsOtherDevice, *other, false}};
  }
  return verdict;
}

// Empty when the verdict carries no protection record, which callers take as nothing more to say.
std::string reason_of(const fl_safety::GuardVerdict& verdict) {
  return verdict.protection ? fl_safety::protection_reason(*verdict.protection) : std::string();
}

}  // namespace

tl::expected<BasketItem, fl_ipc::IpcError> basket_add(Basket& basket, const fl_core::Tree& tree,
                                                      fl_core::NodeId node_id, std::int64_t now_unix_secs,
                                                      std::span<const std::string> left_out) {
  // Must precede tree.node and tree.path_of, which are given the id below.
  if (node_id == fl_core::NO_NODE || node_id >= tree.node_count()) {
    return tl::unexpected(fl_ipc::invalid_argument("unknown node id " + std::to_string(node_id)));
  }
  const auto existing =
      std::find_if(basket.items.begin(), basket.items.end(), [&](const BasketItem& i) { return i.node_id == node_id; });
  // Staging a node twice gives a copy of the first item with the guard, warnings and tick it has
  // in the basket; nothing is read again.
  if (existing != basket.items.end()) return *existing;

  const fl_core::NodeView node = tree.node(node_id);
  BasketItem item;
  item.node_id = node_id;
  item.raw_path = tree.path_of(node_id);
  item.path = fl_base::lossy_utf8(item.raw_path);
  // Identity and left_out_inside must both be filled before current_verdict runs below, since it
  // compares the left-out folders with the recorded device. A path that cannot be identified is
  // still staged, but basket_commit will skip it as changed.
  if (auto identity = fl_safety::identity_of(item.raw_path)) item.identity = *identity;
  item.kind = node.kind;
  item.bytes = node.subtree_bytes;
  // The item may itself be one of the left-out folders; it is then compared with its own recorded
  // device. Folders elsewhere in the tree are dropped, so each item checks only what it holds.
  for (const std::string& folder : left_out) {
    if (folder == item.raw_path || lies_inside(folder, item.raw_path)) item.left_out_inside.push_back(folder);
  }
  const fl_safety::GuardVerdict verdict = current_verdict(item, nullptr);
  item.guard = verdict.state;
  item.guard_reason = reason_of(verdict);
  if (node.kind == fl_core::NodeKind::Symlink) item.warnings.emplace_back("symlink");
  if (node.subtree_bytes >= LARGE_ITEM_BYTES) item.warnings.emplace_back("large");
  if (node.mtime_unix_secs) {
    // A time so far in the past that the age overflows is not recent; it must not wrap into the window.
    std::int64_t age = 0;
    // A time in the future gives a negative age and is not recent. The window includes its end:
    // with now at 1,000,000, a file modified at 395,200 has age 604,800 and is recent, one
    // modified at 395,199 is not.
    if (!__builtin_sub_overflow(now_unix_secs, *node.mtime_unix_secs, &age) && age >= 0 && age <= RECENT_SECONDS) {
      item.warnings.emplace_back("recent");
    }
  }
  if (is_system_adjacent(item.path)) item.warnings.emplace_back("system_adjacent");
  // Only the starting tick. basket_set_selected may change it later whatever the guard says.
  item.selected = item.guard == fl_safety::GuardState::Allowed;
  item.id = basket.next_id;
  // Stops at the largest value, since wrapping would lead back to 0 and the small ids that earlier
  // items hold.
  if (basket.next_id != std::numeric_limits<std::uint64_t>::max()) ++basket.next_id;
  basket.items.push_back(item);
  return item;
}

// Ids are looked up by value and an unknown one changes nothing; the change in size is what tells
// the caller.
bool basket_remove(Basket& basket, std::uint64_t item_id) {
  const auto before = basket.items.size();
  std::erase_if(basket.items, [&](const BasketItem& i) { return i.id == item_id; });
  return basket.items.size() != before;
}

void basket_clear(Basket& basket) { basket.items.clear(); }

// Ticking a protected item is accepted here and has no effect on disk: basket_commit asks the
// guard again and reports the item as skipped_guard.
bool basket_set_selected(Basket& basket, std::uint64_t item_id, bool selected) {
  for (BasketItem& item : basket.items) {
    if (item.id == item_id) {
      item.selected = selected;
      return true;
    }
  }
  return false;
}

// Works on copies, so the basket keeps the guard state from staging and the ticks stay as they
// were. One reading of the mount table serves the whole list, so all items are judged against the
// same mounts.
std::vector<BasketItem> basket_list(const Basket& basket) {
  std::vector<BasketItem> items = basket.items;
  const fl_base::MountTable mounts = fl_base::read_mount_table();
  for (BasketItem& item : items) {
    const fl_safety::GuardVerdict verdict = current_verdict(item, &mounts);
    item.guard = verdict.state;
    item.guard_reason = reason_of(verdict);
  }
  return items;
}

namespace {

constexpr std::string_view CHANGED_MESSAGE = "changed since it was added";

// Gives "guard=" and the state's name, followed by ": " and the reason only when there is one.
std::string guard_message(const fl_safety::GuardVerdict& verdict) {
  std::string message = "guard=" + std::string(fl_safety::guard_state_name(verdict.state));
  if (const std::string reason = reason_of(verdict); !reason.empty()) message.append(": ").append(reason);
  return message;
}

// st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are 4096
// bytes.
std::uint64_t allocated_bytes(const struct stat& st) { return static_cast<std::uint64_t>(st.st_blocks) * 512; }

// Links met inside a moved folder, per hard-linked file, while nftw walks it (nftw passes no
// context of its own).
struct LinkedInside {
  // Names of this file the walk came across.
  std::uint64_t links_met = 0;
  // All names the file has on its file system, as the latest lstat in the walk gave it.
  std::uint64_t link_count = 0;
  std::uint64_t bytes = 0;
};
// Keyed by device, then inode, because inode numbers are unique only within one device. The
// callback uses the pointer unchecked, so it may run only while bytes_linked_from_outside has it
// set.
thread_local std::unordered_map<std::uint64_t, std::unordered_map<std::uint64_t, LinkedInside>>* linked_inside =
    nullptr;

// Returning 0 keeps nftw going; any other value would end the walk early.
extern "C" int note_linked_file(const char*, const struct stat* st, int type, struct FTW*) {
  // FTW_F also covers sockets, devices and the like, hence the test for a regular file. A file
  // with a single link cannot have another one outside, so it takes no room in the map.
  if (type == FTW_F && S_ISREG(st->st_mode) && st->st_nlink > 1) {
    LinkedInside& f = (*linked_inside)[st->st_dev][st->st_ino];
    f.links_met += 1;
    f.link_count = st->st_nlink;
    f.bytes = allocated_bytes(*st);
  }
  return 0;
}

// Bytes of the files at `path` (a file, or everything in a folder) that have a hard link outside
// it: a link count above the links found inside.
std::uint64_t bytes_linked_from_outside(const std::string& path, const struct stat& st) {
  // For a lone file any second link is by definition outside what was moved. Other kinds, such as
  // links, count nothing.
  if (S_ISREG(st.st_mode)) return st.st_nlink > 1 ? allocated_bytes(st) : 0;
  if (!S_ISDIR(st.st_mode)) return 0;
  std::unordered_map<std::uint64_t, std::unordered_map<std::uint64_t, LinkedInside>> found;
  // FTW_PHYS in the walk below keeps it from following symbolic links out of the folder, and
  // FTW_MOUNT keeps it on the folder's file system; 16 caps the directories held open at once.
  linked_inside = &found;
  ::nftw(path.c_str(), note_linked_file, 16, FTW_PHYS | FTW_MOUNT);
  linked_inside = nullptr;
  std::uint64_t bytes = 0;
  for (const auto& [device, files] : found) {
    for (const auto& [inode, f] : files) {
      // A file with 3 links of which 2 were met still has one outside, so its bytes count, once
      // and not per link. With 2 of 2 met, emptying the Trash frees it and it adds nothing.
      if (f.links_met < f.link_count) bytes = fl_core::sat_add(bytes, f.bytes);
    }
  }
  return bytes;
}

// What a moved item is where it lies now; the staged identity when it cannot be looked at.
TrashedEntry trashed_entry(const BasketItem& item, const std::string& trashed_to) {
  // Dereferences the item's identity without a test; basket_commit lets only items with one become
  // attempts.
  TrashedEntry entry{trashed_to, item.bytes, item.identity->device, item.identity->inode, 0};
  struct stat st {};
  // Device and inode are read at the new place because bytes_still_in_trash later compares against
  // exactly these. If the lookup fails, shared_bytes stays 0.
  if (::lstat(trashed_to.c_str(), &st) == 0) {
    entry.device = st.st_dev;
    entry.inode = st.st_ino;
    entry.shared_bytes = bytes_linked_from_outside(trashed_to, st);
  }
  return entry;
}

// The Trash folder an entry lies in: the parent of its "files" folder in a freedesktop Trash,
// else the folder holding it (as $HOME/.Trash does).
std::string trash_folder_of(std::string_view trashed_to) {
  const std::size_t slash = trashed_to.rfind('/');
  if (slash == std::string_view::npos) return {};
  const std::string_view folder = trashed_to.substr(0, slash);
  // Drops the 6 characters of "/files": "/home/me/.local/share/Trash/files/a" gives
  // "/home/me/.local/share/Trash", while "/home/me/.Trash/a" gives "/home/me/.Trash".
  if (folder.ends_with("/files")) return std::string(folder.substr(0, folder.size() - 6));
  return std::string(folder);
}

// A ticked item that passed the checks, and what became of it.
struct Attempt {
  // Points into basket.items, so nothing may add or remove basket items, the batch function
  // included, until the attempts are done with.
  const BasketItem* item;
  // Empty while undecided; the rounds go on until every attempt has one.
  std::optional<CommitItemResult> result;
  // Raw bytes, unlike the text in the result, because the new paths of items inside a moved folder
  // are built from it.
  std::string trashed_to_raw;
};

}  // namespace

// Sorts out the items that may not move, hands the rest over in rounds, then writes the results
// and drops what moved. Items that failed, were blocked or were skipped stay in the basket with
// their tick.
CommitReport basket_commit(Basket& basket, const TrashBatch& trash) {
  CommitReport report;
  std::vector<Attempt> attempts;
  // Read again now: a mount made since an item was added keeps it where it is.
  const fl_base::MountTable mounts = fl_base::read_mount_table();
  for (const BasketItem& item : basket.items) {
    if (!item.selected) {
      report.skipped_unselected = saturating_increment(report.skipped_unselected);
      report.items.push_back({item.id, item.path, CommitStatus::SkippedUnselected, "", ""});
      continue;
    }
    const fl_safety::GuardVerdict verdict = current_verdict(item, &mounts);
    if (verdict.state != fl_safety::GuardState::Allowed) {
      report.skipped_guard = saturating_increment(report.skipped_guard);
      report.items.push_back({item.id, item.path, CommitStatus::SkippedGuard, guard_message(verdict), ""});
      continue;
    }
    const auto now = fl_safety::identity_of(item.raw_path);
    // An item that had no identity when it was staged ends here too, which is what makes the later
    // dereferences of identity valid.
    if (!item.identity || !now || *now != *item.identity) {
      report.skipped_changed = saturating_increment(report.skipped_changed);
      report.items.push_back({item.id, item.path, CommitStatus::SkippedChanged, std::string(CHANGED_MESSAGE), ""});
      continue;
    }
    attempts.push_back({&item, std::nullopt, {}});
  }
  // With nothing to move the batch function is not called, and trash_backend_available stays
  // false.
  if (attempts.empty()) return report;

  // Items that passed the check above but were found changed by the batch function. They count as
  // skipped_changed and are taken out of attempted: 5 attempts with 1 such item give attempted 4.
  std::uint32_t in_flight_changes = 0;
  // The one place where an attempt gets its result, so that count and result stay in step. Only
  // undecided attempts may be passed, or an item would be counted twice.
  const auto decide = [&](Attempt& a, CommitStatus status, std::string message, std::string trashed_to_raw) {
    switch (status) {
      case CommitStatus::Trashed: report.trashed = saturating_increment(report.trashed); break;
      case CommitStatus::TrashFailed: report.trash_failed = saturating_increment(report.trash_failed); break;
      case CommitStatus::PreflightBlocked:
        report.preflight_blocked = saturating_increment(report.preflight_blocked);
        break;
      default:
        report.skipped_changed = saturating_increment(report.skipped_changed);
        ++in_flight_changes;
        break;
    }
    a.result =
        CommitItemResult{a.item->id, a.item->path, status, std::move(message), fl_base::lossy_utf8(trashed_to_raw)};
    // Moves the raw path away, so it has to follow the text copy made from it just above.
    a.trashed_to_raw = std::move(trashed_to_raw);
  };

  // Rounds: first every item with no ticked folder around it. An item inside a folder that moved
  // went with it; one inside a folder that did not move is handed over in the next round.
  for (;;) {
    std::vector<Attempt*> round;
    bool went_along = false;
    for (Attempt& a : attempts) {
      if (a.result) continue;
      const Attempt* moved_with = nullptr;
      bool waits = false;
      for (const Attempt& outer : attempts) {
        if (&outer == &a || !lies_inside(a.item->raw_path, outer.item->raw_path)) continue;
        // One undecided folder around the item is enough to make it wait, but a folder that moved
        // takes precedence below, since the item is then already gone from its old path.
        if (!outer.result)
          waits = true;
        else if (outer.result->status == CommitStatus::Trashed)
          moved_with = &outer;
      }
      if (moved_with != nullptr) {
        // The new path is the folder's new place plus the rest of the item's path: with
        // "/home/me/proj" moved to "/T/files/proj.2", "/home/me/proj/a.txt" is reported at
        // "/T/files/proj.2/a.txt". It gets no TrashedEntry, because the folder's size already
        // includes it.
        decide(a, CommitStatus::Trashed, "moved with " + moved_with->item->path,
               moved_with->trashed_to_raw + a.item->raw_path.substr(moved_with->item->raw_path.size()));
        went_along = true;
      } else if (!waits) {
        round.push_back(&a);
      }
    }
    // Each pass decides at least one attempt or ends the loop. The shortest undecided path has no
    // undecided folder around it and so never waits; an empty round with nothing gone along
    // therefore means that all are decided.
    if (round.empty()) {
      if (went_along) continue;
      break;
    }

    std::vector<fl_safety::TrashRequest> requests;
    requests.reserve(round.size());
    // The identity travels with the path, so a change after the check above can still come back as
    // a failure of kind Changed.
    for (const Attempt* a : round) requests.push_back({a->item->raw_path, *a->item->identity});
    const fl_safety::BatchOutcome outcome = trash(requests);
    if (!outcome.has_value()) {
      // The preflight refused the round: nothing of it moved, and nothing still waiting will.
      std::map<std::string, std::string, std::less<>> blocked;
      // emplace keeps the first error when a path is reported more than once.
      for (const fl_safety::SafetyError& e : outcome.error()) blocked.emplace(e.path, fl_safety::to_string(e));
      for (Attempt& a : attempts) {
        if (a.result) continue;
        const auto it = blocked.find(a.item->raw_path);
        decide(a, CommitStatus::PreflightBlocked, it != blocked.end() ? it->second : "preflight blocked by peer path",
               {});
      }
      // What earlier rounds moved keeps its Trashed result; only undecided attempts were marked as
      // blocked.
      break;
    }
    // Set once a batch has run, even if every path in it failed. A refusal in the first round
    // leaves it false.
    report.trash_backend_available = true;
    // Keys and pointers in both maps refer to data inside outcome and last only as long as this
    // round.
    std::map<std::string_view, const fl_safety::MovedPath*> moved;
    for (const fl_safety::MovedPath& m : outcome->moved) moved.emplace(m.path, &m);
    std::map<std::string_view, const fl_safety::SafetyError*> failed;
    for (const fl_safety::FailedPath& f : outcome->failed) failed.emplace(f.path, &f.error);
    for (Attempt* a : round) {
      // A path listed as moved counts as moved even if it is also listed as failed. One in neither
      // list is reported as trash_failed, so no item drops out of the report.
      if (const auto m = moved.find(a->item->raw_path); m != moved.end()) {
        report.trashed_entries.push_back(trashed_entry(*a->item, m->second->trashed_to));
        decide(*a, CommitStatus::Trashed, "", m->second->trashed_to);
      } else if (const auto f = failed.find(a->item->raw_path); f == failed.end()) {
        decide(*a, CommitStatus::TrashFailed, "unknown post-batch state", {});
      } else if (f->second->kind == fl_safety::SafetyErrorKind::Changed) {
        decide(*a, CommitStatus::SkippedChanged, std::string(CHANGED_MESSAGE), {});
      } else {
        decide(*a, CommitStatus::TrashFailed, fl_safety::to_string(*f->second), {});
      }
    }
  }

  report.attempted = static_cast<std::uint32_t>(
      std::min<std::size_t>(attempts.size() - in_flight_changes, std::numeric_limits<std::uint32_t>::max()));
  // Ids are collected before the erase because the attempts point into the vector being erased
  // from; after it their item pointers must not be used.
  std::vector<std::uint64_t> moved_ids;
  for (Attempt& a : attempts) {
    if (a.result->status == CommitStatus::Trashed) moved_ids.push_back(a.item->id);
    report.items.push_back(std::move(*a.result));
  }
  std::erase_if(basket.items, [&](const BasketItem& i) {
    return std::find(moved_ids.begin(), moved_ids.end(), i.id) != moved_ids.end();
  });
  return report;
}

std::vector<FreeSpaceChange> free_space_before(const Basket& basket) {
  // Per device, the shortest path's folder: no other ticked item lies above it, so the commit
  // leaves that folder where it is and it can be measured again.
  std::map<std::uint64_t, std::string> folders;
  for (const BasketItem& item : basket.items) {
    if (!item.selected) continue;
    const std::size_t slash = item.raw_path.find_last_of('/');
    if (slash == std::string::npos) continue;
    // "/home/me/a" gives "/home/me"; an item directly under the root gives "/" rather than an
    // empty string.
    std::string folder = slash == 0 ? std::string("/") : item.raw_path.substr(0, slash);
    const std::optional<std::uint64_t> device = fl_core::device_of(folder);
    if (!device) continue;
    auto [it, added] = folders.emplace(*device, folder);
    // With "/home/me/proj" and "/home/me/proj/sub/x" ticked on one device, "/home/me/proj/sub"
    // gives way to "/home/me", which is still there after the commit. On equal length the first
    // one found stays.
    if (!added && folder.size() < it->second.size()) it->second = std::move(folder);
  }
  std::vector<FreeSpaceChange> changes;
  for (auto& [device, folder] : folders) {
    // A folder whose space cannot be read is still listed, with no value, and shows up as null in
    // the JSON.
    const auto space = fl_core::volume_space(folder);
    changes.push_back({std::move(folder), space ? std::optional(space->available) : std::nullopt, std::nullopt});
  }
  return changes;
}

// Measures the very folders chosen before the commit, so that both numbers describe the same file
// system. A failed reading leaves available_after empty.
void measure_free_space_after(std::vector<FreeSpaceChange>& changes) {
  for (FreeSpaceChange& change : changes) {
    if (const auto space = fl_core::volume_space(change.folder)) change.available_after = space->available;
  }
}

std::optional<CommitLogEntry> commit_log_entry(const CommitReport& report, std::int64_t time_unix_ms) {
  CommitLogEntry entry;
  fl_core::BasketCommitRecord& r = entry.record;
  r.time_unix_ms = time_unix_ms;
  r.items_moved = report.trashed;
  // Widened to 64 bits before adding, as the two 32-bit counts together may exceed 32 bits.
  // Skipped items are no failures, so a commit that only skipped leaves no log entry.
  r.items_failed = std::uint64_t{report.trash_failed} + report.preflight_blocked;
  if (r.items_moved == 0 && r.items_failed == 0) return std::nullopt;
  // Items that went along with a folder count in items_moved but have no entry here, so their
  // bytes are not added on top of the folder's total.
  for (const TrashedEntry& moved : report.trashed_entries) {
    r.bytes_moved = fl_core::sat_add(r.bytes_moved, moved.bytes);
    r.shared_link_bytes = fl_core::sat_add(r.shared_link_bytes, moved.shared_bytes);
    std::string folder = fl_base::lossy_utf8(trash_folder_of(moved.trashed_to));
    if (std::find(r.trash_dirs.begin(), r.trash_dirs.end(), folder) == r.trash_dirs.end()) {
      r.trash_dirs.push_back(std::move(folder));
    }
  }
  entry.entries = report.trashed_entries;
  return entry;
}

// Adds the size recorded at commit time and does not measure again, so a folder partly emptied
// inside the Trash still counts in full. Device and inode must both match, or another file now at
// that path would be counted.
std::uint64_t bytes_still_in_trash(const std::vector<TrashedEntry>& entries) {
  std::uint64_t bytes = 0;
  for (const TrashedEntry& e : entries) {
    struct stat st {};
    if (::lstat(e.trashed_to.c_str(), &st) == 0 && st.st_dev == e.device && st.st_ino == e.inode) {
      bytes = fl_core::sat_add(bytes, e.bytes);
    }
  }
  return bytes;
}

// Leaves out the raw path, the identity and the left-out folders; the reader gets the display text
// and refers to an item by its id.
void write_json(fl_ipc::JsonWriter& w, const BasketItem& item) {
  w.begin_object();
  w.key("id");
  w.uint(item.id);
  w.key("node_id");
  w.uint(item.node_id);
  w.key("path");
  w.string(item.path);
  w.key("kind");
  w.string(fl_core::kind_name(item.kind));
  w.key("bytes");
  w.uint(item.bytes);
  w.key("guard");
  w.string(fl_safety::guard_state_name(item.guard));
  w.key("guard_reason");
  w.string(item.guard_reason);
  w.key("warnings");
  w.begin_array();
  for (const std::string& warning : item.warnings) w.string(warning);
  w.end_array();
  w.key("selected");
  w.boolean(item.selected);
  w.end_object();
}

void write_json(fl_ipc::JsonWriter& w, const std::vector<BasketItem>& items) {
  w.begin_array();
  for (const BasketItem& item : items) write_json(w, item);
  w.end_array();
}

// The trashed entries appear only as one sum, shared_link_bytes, and not as a list.
void write_json(fl_ipc::JsonWriter& w, const CommitReport& r) {
  w.begin_object();
  w.key("attempted");
  w.uint(r.attempted);
  w.key("trashed");
  w.uint(r.trashed);
  w.key("preflight_blocked");
  w.uint(r.preflight_blocked);
  w.key("trash_failed");
  w.uint(r.trash_failed);
  w.key("skipped_unselected");
  w.uint(r.skipped_unselected);
  w.key("skipped_guard");
  w.uint(r.skipped_guard);
  w.key("skipped_changed");
  w.uint(r.skipped_changed);
  w.key("items");
  w.begin_array();
  for (const CommitItemResult& item : r.items) {
    w.begin_object();
    w.key("id");
    w.uint(item.id);
    w.key("path");
    w.string(item.path);
    w.key("status");
    w.string(status_name(item.status));
    w.key("message");
    w.string(item.message);
    w.key("trashed_to");
    w.string(item.trashed_to);
    w.end_object();
  }
  w.end_array();
  w.key("trash_backend_available");
  w.boolean(r.trash_backend_available);
  // Bytes of moved files with other hard links, which emptying the Trash does not free.
  std::uint64_t shared = 0;
  for (const TrashedEntry& e : r.trashed_entries) {
    shared = fl_core::sat_add(shared, e.shared_bytes);
  }
  w.key("shared_link_bytes");
  w.uint(shared);
  w.key("free_space");
  w.begin_array();
  for (const FreeSpaceChange& change : r.free_space) {
    w.begin_object();
    w.key("folder");
    w.string(change.folder);
    w.key("available_before");
    // null stands for a reading that failed, which keeps it apart from a full file system with 0
    // bytes available.
    if (change.available_before)
      w.uint(*change.available_before);
    else
      w.null();
    w.key("available_after");
    if (change.available_after)
      w.uint(*change.available_after);
    else
      w.null();
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

}  // namespace ferrolune_app
