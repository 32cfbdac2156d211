// The application state shared by every command and the scan worker.
//
//   auto tree = core.state.tree.lock();          // nothing when poisoned → "state poisoned"
//   core.state.tree_version.fetch_add(1, std::memory_order_release);
//
// Each field has its own lock; at most two are held together and then `tree` is taken first
// (get_tree_summary; the queries take tree then tree_sums or tree_apparent; basket_add takes tree, tree_left_out,
// then basket; saving a snapshot takes tree then tree_provenance, and commit_log alone), except that
// a commit takes commit_log while it holds basket, which nothing else takes with commit_log. The
// scan worker holds tree while it sets each field that describes it (file_total, tree_source,
// tree_provenance, tree_left_out, tree_root, tree_apparent, tree_scan, tree_sums) in turn, the
// others one at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_records.hpp"
#include "core/backend.hpp"
#include "core/basket.hpp"
#include "core/guarded.hpp"
#include "core/history.hpp"
#include "core/snapshot_slots.hpp"
#include "fl_core/arena.hpp"
#include "fl_core/provenance.hpp"
#include "fl_ipc/apparent_sizes.hpp"
#include "fl_ipc/platform.hpp"
#include "fl_ipc/records.hpp"
#include "fl_ipc/tree_sums.hpp"
#include "fl_safety/trash.hpp"
#include "platform/system_runner.hpp"

namespace ferrolune_app {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct LeaderboardCache {
  std::uint64_t tree_version = 0;
  std::uint32_t limit = 0;
  std::vector<fl_ipc::LiveFolder> folders;
};

// A scan in progress: the flag that stops it and the root it walks, so that a page opened during
// the scan can say what is being scanned. A null flag: no scan in progress.
struct RunningScan {
  CancelFlag flag;
  std::string root;
};

struct AppState {
  Guarded<fl_core::Tree> tree;
  Guarded<std::uint64_t> file_total;
  Guarded<RunningScan> scan_cancel;
  Guarded<std::optional<ScanCompletion>> last_scan;
  // The completion of the scan that made `tree` (unset for the synthetic and review trees); set with
  // it, so that after a failed scan the page can go back to the results still on show.
  Guarded<std::optional<ScanCompletion>> tree_scan;
  Guarded<Basket> basket;
  Guarded<SnapshotSlots> snapshot_slots;
  // The facts of the scan that made `tree`, set and cleared with it (the review tree has none);
  // taken only while `tree` is held.
  Guarded<std::optional<fl_core::Provenance>> tree_provenance;
  // The per-folder sums of `tree`, set with it, for the queries; taken only while `tree` is held.
  // Null while the tree has none (a tree the sums cannot describe).
  Guarded<std::shared_ptr<const fl_ipc::TreeSums>> tree_sums;
  // The folders on other devices the scan that made `tree` left out (raw paths), set with it;
  // taken only while `tree` is held.
  Guarded<std::vector<std::string>> tree_left_out;
  // What `tree` is a scan of (unset for the synthetic and the review trees); set with it.
  Guarded<std::optional<TreeRoot>> tree_root;
  // The apparent sizes of `tree` (fl_ipc/apparent_sizes.hpp), none for a tree no scan made here;
  // set and cleared with it, taken only while `tree` is held.
  Guarded<fl_ipc::ApparentSizes> tree_apparent;
  // Every basket commit of this session that moved or failed something, oldest first.
  Guarded<std::vector<CommitLogEntry>> commit_log;
  Guarded<std::string_view> tree_source{std::string_view("mock")};
  Guarded<std::optional<fl_core::Tree>> live_tree;
  Guarded<std::optional<LeaderboardCache>> live_leaderboard_cache;
  // The history setting and the state of the latest record (core/history.hpp).
  Guarded<HistoryState> history;
  std::atomic<std::uint64_t> tree_version{0};
};

// What outlives a single command: the state, the event sink and the threads started for it.
// Scan workers hold a shared reference, so a worker that is still installing its result after
// the backend went away touches nothing freed and emits nothing.
struct Core : std::enable_shared_from_this<Core> {
  AppState state;

  // Emits unless the backend has been shut down. Failed emissions are the caller's to ignore.
  bool emit(std::string_view name, std::string payload_json);
  void close_events();

  // Bookkeeping of detached threads (scan workers, the synthetic progress player) so that a
  // backend can wait for them when it is destroyed.
  void thread_started();
  void thread_finished();
  bool wait_for_threads(std::chrono::milliseconds timeout);

  // Starts system programs; the Trash facility; the hand-over to the main thread, which is inline
  // because every command already runs on the command lane.
  // Whose rules the queries follow: the platform this program runs on, unless a test chose one.
  fl_ipc::Platform platform = fl_ipc::native_platform();
  // The node limit the user set for every scan, if any.
  std::optional<std::uint64_t> max_entries;
  platform::SystemRunner* runner = nullptr;
  fl_safety::SystemTrash* system_trash = nullptr;
  fl_safety::InlineRunner inline_main_thread;
  fl_safety::MainThreadRunner* main_thread = &inline_main_thread;
  platform::SpawnRunner spawn_runner;

  // Set when a real scan starts: the synthetic start-up sequence stops then, so that its made-up
  // counters never land after (and overwrite) those of a real scan.
  std::atomic<bool> synthetic_progress_stopped{false};

  EventSink* events = nullptr;
  std::mutex events_mutex;
  std::mutex threads_mutex;
  std::condition_variable threads_idle;
  int running_threads = 0;
};

}  // namespace ferrolune_app
