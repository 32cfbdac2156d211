// Directory read-ahead for the parallel walk: worker threads open, list and read the metadata of
// the directories waiting on the walk's stack, the next one first, and the walk (one consumer
// thread) turns their listings into nodes exactly as the one-thread walk does.
//
//   ReadAhead ahead(settings, 4);                             // starts 4 workers on the root
//   int error = ahead.open(ahead.root());                     // waits for (or reads) the root
//   while (const ListingChunk* chunk = ahead.next_chunk(*ahead.root())) { ... ahead.plan(...) ... }
//   ahead.finish(*ahead.root());
//
// Reading a directory is split in two: one thread lists it (open, getdents) into chunks of names,
// and any thread reads the metadata of a chunk (fstatat per entry), the walk included when it
// would otherwise wait for that chunk, so one large folder is shared by every thread.
//
// Only directories the walk has put on its stack are read (`plan`), so a directory is never opened
// before the walk has added its entry, and what the walk leaves out (skip paths, other devices) is
// never touched. Workers take the most recently planned directory first, which is the order the
// walk's stack takes them in; the walk keeps a folder's last child directory for itself, since it
// takes that one next, so it does not wait for a worker to start on it. Memory: workers start no new directory while LISTED_ENTRY_WINDOW
// listed entries wait for the walk, so read-ahead holds a window, not a copy of the tree.
// Descriptors: a listed directory keeps its descriptor while children may still be opened from it,
// within the walk's descriptor budget; past the budget one is closed and its children reopen step
// by step from the nearest open ancestor, so any depth works.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

#include "dir_reader.hpp"

namespace fl_core {

// One entry of a listing, with everything the walk needs to add it without a system call.
struct ListedEntry {
  std::uint32_t name_offset;  // into the chunk's `names`
  std::uint32_t name_length;
  os::EntryType type;
  os::SizeMeasure measure;  // of the entry's device, when `meta` holds and it is no directory
  tl::expected<os::Metadata, int> meta;
};

struct ListingChunk {
  std::vector<ListedEntry> entries;
  std::string names;  // each name followed by a NUL byte
  bool stated = false;  // every entry's metadata is read; guarded by the read-ahead's mutex
};

// One directory to read, planned by the walk when it added the directory's entry.
struct DirTask {
  // Listed: every chunk is published (or the open failed); their metadata may still be read.
  enum class State : std::uint8_t { Waiting, Reading, Listed };

  DirTask() = default;
  DirTask(const DirTask&) = delete;
  DirTask& operator=(const DirTask&) = delete;
  // Releases the chain of parents iteratively: a chain 100,000 folders deep would otherwise be
  // freed by as many nested destructor calls.
  ~DirTask();

  std::shared_ptr<DirTask> parent;  // null for the root
  std::string name;                 // the root's path for the root
  std::uint32_t depth = 0;

  // Guarded by the read-ahead's mutex. The descriptor stays open while a reader, a chunk's
  // metadata or an opening uses it (`pins`), while chunks wait for their metadata and, unless the
  // budget needs it, while children may still be opened from it.
  State state = State::Waiting;
  int fd = -1;
  std::uint32_t pins = 0;
  std::uint32_t unopened_children = 0;  // planned, not yet opened
  bool lists_directories = false;       // the walk may plan more children until it is done
  bool walk_done = false;
  int open_error = 0;
  int read_error = 0;
  std::deque<ListingChunk> chunks;  // the walk holds the front one while it is taken
  bool front_taken = false;
  std::size_t chunks_taken = 0;  // chunks the walk has taken and dropped: the front's number
  std::size_t next_to_stat = 0;  // number of the first chunk whose metadata nobody reads yet
};

struct ReadAheadSettings {
  std::string root;
  const std::atomic<bool>* cancel = nullptr;
  std::size_t fd_budget = 16;
};

class ReadAhead {
 public:
  // Starts `workers` threads (at least 1) on the root.
  ReadAhead(ReadAheadSettings settings, unsigned workers);
  // Stops and joins the workers, then closes every descriptor still open.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  [[nodiscard]] const std::shared_ptr<DirTask>& root() const noexcept { return root_; }

  // A task for the child directory `name` of `parent`, not planned yet.
  [[nodiscard]] static std::shared_ptr<DirTask> child_task(const std::shared_ptr<DirTask>& parent,
                                                           std::string_view name);

  // Children of `parent` (whose listing the walk is taking) that will be opened: `for_workers` go on
  // the workers' stack, in order, the last on top; `kept_by_walk` more are read by the walk itself.
  void plan(DirTask& parent, std::span<const std::shared_ptr<DirTask>> for_workers, std::uint32_t kept_by_walk);

  // Waits until `task` is opened and has entries or is done; reads it on this thread when no worker
  // has taken it. Returns the errno of opening it, 0 when it opened, CANCELED when the cancel flag
  // was set while waiting.
  static constexpr int CANCELED = -1;
  [[nodiscard]] int open(const std::shared_ptr<DirTask>& task);

  // The next chunk of `task`'s listing, waiting for it; nothing at the end of the listing or when the
  // cancel flag is set while waiting. The chunk stays valid until the next call for the same task.
  [[nodiscard]] const ListingChunk* next_chunk(DirTask& task);

  // The walk has taken all of `task`'s listing and planned its children.
  void finish(DirTask& task);

 private:
  struct Reader;

  void work();
  void read(Reader& reader, const std::shared_ptr<DirTask>& task);
  [[nodiscard]] ListingChunk* claim_chunk_locked(DirTask& task);
  void stat_chunk(Reader& reader, DirTask& task, ListingChunk& chunk);
  void pause_walk(std::unique_lock<std::mutex>& lock, int& rounds);
  void spin_until_progress(std::unique_lock<std::mutex>& lock);
  [[nodiscard]] int open_task(DirTask& task);
  [[nodiscard]] int reopen_parent(std::unique_lock<std::mutex>& lock, const std::shared_ptr<DirTask>& parent);
  void publish_locked(const std::shared_ptr<DirTask>& task, ListingChunk&& chunk);
  void adopt_locked(const std::shared_ptr<DirTask>& task, int fd);
  [[nodiscard]] static bool metadata_pending(const DirTask& task) noexcept;
  void close_if_idle_locked(DirTask& task);
  void close_locked(DirTask& task);
  [[nodiscard]] bool stopping() const noexcept;

  const ReadAheadSettings settings_;
  std::shared_ptr<DirTask> root_;

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable listing_ready_;
  std::vector<std::shared_ptr<DirTask>> planned_;  // the top is the next the walk takes
  std::deque<std::shared_ptr<DirTask>> stat_work_;  // one per published chunk, oldest first
  std::size_t waiting_entries_ = 0;
  std::uint32_t idle_workers_ = 0;  // asleep on work_ready_
  bool walk_sleeping_ = false;      // asleep on listing_ready_
  // Counts every change a waiting thread may be waiting for; spinning threads watch it unlocked.
  std::atomic<std::uint64_t> progress_{0};
  std::vector<std::shared_ptr<DirTask>> open_tasks_;  // every task holding a descriptor
  bool stop_ = false;
  std::atomic<bool> stop_flag_{false};
  std::unique_ptr<Reader> own_reader_;  // the walk's, for directories it reads itself
  std::vector<std::thread> threads_;
};

}  // namespace fl_core
