// Directory read-ahead for the parallel walk: worker threads open, list and read the metadata of
// directories ahead of the walk, in the order the walk will take them, and the walk (one consumer
// thread) turns their listings into nodes exactly as the one-thread walk does.
//
//   ReadAhead ahead(settings, 3);                              // starts 3 workers on the root
//   std::shared_ptr<DirTask> task = ahead.root();
//   int error = ahead.open(task);                              // waits for (or reads) it
//   while (const ListingChunk* chunk = ahead.next_chunk(task)) { ... }    // then the next task
//
// A thread reads a directory (open, getdents, fstatat per entry) and publishes it in one hold of
// the lock, which also takes the thread's next directory: most folders hold a few entries, and
// each hand-over between threads costs more than reading one. A folder larger than a chunk of
// names is published chunk by chunk instead, and any thread reads the metadata of a chunk, the
// walk included when it would otherwise wait, so one large folder is shared by every thread. The
// child directories a chunk holds become tasks at once, judged by the walk's own rules (skip
// paths, other devices), so a worker never reads what the walk leaves out. Threads take the
// earliest unread directory in the walk's order (a folder's children last first, depth first).
//
// A directory read ahead was opened before the walk added its entry; the walk checks that it was
// not removed since. On a file system that fills its listing reads, a reader stops at a short read
// and the walk's check is the read that confirms the end: it finds nothing more, or the system
// refuses to list a removed directory. Elsewhere the check is that the open descriptor still has
// links. When the directory was removed, its listing goes on, or a worker could not open it, the
// walk opens it again by name, as the one-thread walk would at that moment.
//
// Memory: workers start no new directory while LISTED_ENTRY_WINDOW listed entries or half the
// descriptor budget's worth of directories wait for the walk. Descriptors: a listed directory keeps
// its descriptor until the walk has checked it and its children are opened, within the budget; past
// the budget a checked one is closed and its children reopen step by step from the nearest open
// ancestor, so any depth works.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

#include "dir_reader.hpp"
#include "fl_core/exclude.hpp"
#include "skip_paths.hpp"

namespace fl_core {

struct DirTask;

// What the walk does with a child directory.
enum class DirVerdict : std::uint8_t { Read, Skip, OtherDevice };

// The walk's rules for child directories, shared by the walk and the workers so that both leave
// out exactly the same ones.
struct ChildRules {
  bool one_file_system = false;
  std::uint64_t root_device = 0;
  std::vector<std::uint64_t> same_device_ids;
  const SkipPaths* skips = nullptr;
  const ExcludePatterns* excludes = nullptr;

  // The verdict on the child directory `name` of the directory at `depth` whose skip list is
  // `skip_list` and whose path below the root is `folder` (read only for patterns with '/');
  // `meta` is null when its metadata could not be read (it is then read).
  [[nodiscard]] DirVerdict verdict(const std::vector<std::uint32_t>& skip_list, std::uint32_t depth,
                                   std::string_view folder, std::string_view name, const os::Metadata* meta) const;
  // True when the entry `name` of `folder` matches an exclude pattern: it is left out, whatever its type.
  [[nodiscard]] bool excluded(std::string_view folder, std::string_view name) const;
};

// One entry of a listing, with everything the walk needs to add it without a system call.
struct ListedEntry {
  std::uint32_t name_offset;  // into the chunk's `names`
  std::uint16_t name_length;  // a listed name is at most NAME_MAX bytes
  os::EntryType type;
  os::SizeMeasure measure;  // of the entry's device, when `meta` holds and it is no directory
  tl::expected<os::Metadata, int> meta;
  std::shared_ptr<DirTask> child;  // the task of a child directory the walk will read
};

struct ListingChunk {
  std::vector<ListedEntry> entries;
  std::string names;    // each name followed by a NUL byte
  bool stated = false;  // every entry's metadata is read; guarded by the read-ahead's mutex
};

// One directory to read, made by whoever read its entry's metadata.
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
  // The walk's order from the root, level by level: smaller first. Past KEY_LEVELS the order is
  // approximated by `sequence`.
  static constexpr std::size_t KEY_LEVELS = 16;
  std::uint32_t order_key[KEY_LEVELS] = {};
  std::uint64_t sequence = 0;
  std::vector<std::uint32_t> skip_list;
  // Its file system fills each listing read: a reader may stop at a short read and leave the read
  // that confirms the end to the walk's check.
  bool end_at_short_read = false;

  // Guarded by the read-ahead's mutex. The descriptor stays open while a reader, a chunk's
  // metadata or an opening uses it (`pins`), while chunks wait for their metadata, until the walk
  // is done with the listing and, unless the budget needs it, while children remain to be opened.
  State state = State::Waiting;
  bool read_by_walk = false;  // opened after the walk added its entry: nothing to check
  int fd = -1;
  std::uint32_t pins = 0;
  std::uint32_t unopened_children = 0;
  bool walk_done = false;
  int open_error = 0;
  int read_error = 0;
  bool end_unconfirmed = false;  // the listing stopped at a short read
  // Chunk n is chunks[n]; those before `chunks_taken` were taken by the walk (null). Each chunk
  // stays where it is while the vector grows, so the metadata readers hold plain pointers.
  std::vector<std::unique_ptr<ListingChunk>> chunks;
  std::size_t chunks_taken = 0;
  std::size_t next_to_stat = 0;                  // number of the first chunk whose metadata nobody reads yet
  std::size_t unfinished_slot = NOT_UNFINISHED;  // index in the read-ahead's `unfinished_`
  static constexpr std::size_t NOT_UNFINISHED = static_cast<std::size_t>(-1);
};

// A mutex whose waiters try again for a short while before they sleep: the read-ahead's critical
// sections take well under a microsecond, much less than a sleep and a wake-up, which on a virtual
// machine also costs an exit to the host.
class SpinningMutex {
 public:
  void lock() noexcept {
    for (int attempt = 0; attempt < SPIN_ATTEMPTS; ++attempt) {
      if (mutex_.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    mutex_.lock();
  }
  [[nodiscard]] bool try_lock() noexcept { return mutex_.try_lock(); }
  void unlock() noexcept { mutex_.unlock(); }

 private:
  static constexpr int SPIN_ATTEMPTS = 200;
  std::mutex mutex_;
};

struct ReadAheadSettings {
  std::string root;
  ChildRules rules;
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

  // Waits until `task` is opened and has entries or is done, reading it on this thread when no
  // worker has taken it. A directory read ahead that was removed since is read again by name, and
  // `task` then names the new reading. Returns the errno of opening it, 0 when it opened,
  // CANCELED when the cancel flag was set while waiting.
  static constexpr int CANCELED = -1;
  [[nodiscard]] int open(std::shared_ptr<DirTask>& task);

  // The next chunk of `task`'s listing, its metadata read; the walk's until the next call. Nothing
  // when the cancel flag is set while waiting, or at the end of the listing; taking the last chunk
  // finishes the task.
  [[nodiscard]] ListingChunk* next_chunk(const std::shared_ptr<DirTask>& task);

  // The walk is done with `task` without taking a listing (it could not be opened).
  void finish(DirTask& task);

 private:
  struct Reader;
  struct Later {
    bool operator()(const std::shared_ptr<DirTask>& a, const std::shared_ptr<DirTask>& b) const noexcept;
  };

  void work();
  [[nodiscard]] bool do_work(std::unique_lock<SpinningMutex>& lock, Reader& reader, bool chain);
  [[nodiscard]] bool window_full_locked() const noexcept;
  [[nodiscard]] bool walk_helps(std::unique_lock<SpinningMutex>& lock);
  // The earliest waiting directory in the walk's order, claimed for this thread and its parent
  // pinned; null when there is none or the window is full.
  [[nodiscard]] std::unique_ptr<ListingChunk> spare_chunk_locked();
  [[nodiscard]] std::shared_ptr<DirTask> claim_next_locked(std::unique_lock<SpinningMutex>& lock);
  void begin_reading_locked(std::unique_lock<SpinningMutex>& lock, const std::shared_ptr<DirTask>& task);
  void release_parent_locked(DirTask& task);
  // Opens, lists and (unless other threads share it) reads the metadata of `task`, claimed by this
  // thread; called and returns with `lock` held. Returns the next directory this thread claimed
  // when `chain` is set, else null.
  std::shared_ptr<DirTask> read(Reader& reader, std::shared_ptr<DirTask> task, std::unique_lock<SpinningMutex>& lock,
                                bool chain);
  // The next chunk of `task` whose metadata nobody reads yet, now claimed, and its number.
  [[nodiscard]] std::pair<ListingChunk*, std::size_t> claim_chunk_locked(DirTask& task);
  // Reads the metadata of `chunk`'s entries inside `fd` and makes the tasks of the child
  // directories the walk will read; returns how many.
  [[nodiscard]] std::size_t stat_entries(Reader& reader, const std::shared_ptr<DirTask>& task, int fd,
                                         ListingChunk& chunk, std::size_t first_position);
  void queue_children_locked(DirTask& task, ListingChunk& chunk, std::size_t children);
  void stat_chunk(Reader& reader, const std::shared_ptr<DirTask>& task, ListingChunk& chunk,
                  std::size_t first_position);
  [[nodiscard]] std::shared_ptr<DirTask> make_child(const std::shared_ptr<DirTask>& parent, std::string_view name,
                                                    std::size_t position, std::vector<std::uint32_t> skip_list);
  void pause_walk(std::unique_lock<SpinningMutex>& lock, int& rounds);
  void spin_until_progress(std::unique_lock<SpinningMutex>& lock);
  void publish_locked(const std::shared_ptr<DirTask>& task, std::unique_ptr<ListingChunk> chunk);
  void drop_chunks_locked(DirTask& task);
  void finish_locked(DirTask& task);
  [[nodiscard]] int reopen_parent(std::unique_lock<SpinningMutex>& lock, const std::shared_ptr<DirTask>& parent);
  void adopt_locked(const std::shared_ptr<DirTask>& task, int fd);
  [[nodiscard]] static bool metadata_pending(const DirTask& task) noexcept;
  [[nodiscard]] static bool evictable(const DirTask& task) noexcept;
  void close_if_idle_locked(DirTask& task);
  void close_locked(DirTask& task);
  [[nodiscard]] bool stopping() const noexcept;

  const ReadAheadSettings settings_;
  const std::size_t ahead_limit_;  // directories read ahead and not yet finished by the walk
  std::shared_ptr<DirTask> root_;

  SpinningMutex mutex_;
  std::condition_variable_any work_ready_;
  std::condition_variable_any listing_ready_;
  std::priority_queue<std::shared_ptr<DirTask>, std::vector<std::shared_ptr<DirTask>>, Later> queue_;
  std::deque<std::shared_ptr<DirTask>> stat_work_;  // one per chunk published unread, oldest first
  std::size_t waiting_entries_ = 0;
  std::size_t ahead_ = 0;
  std::uint64_t next_sequence_ = 0;
  std::uint32_t idle_workers_ = 0;  // asleep on work_ready_
  bool walk_sleeping_ = false;      // asleep on listing_ready_
  // Counts every change a waiting thread may be waiting for; spinning threads watch it unlocked.
  std::atomic<std::uint64_t> progress_{0};
  std::vector<std::shared_ptr<DirTask>> open_tasks_;  // every task holding a descriptor
  // Every task holding chunks the walk has not finished. A chunk owns the tasks of the folders it
  // lists and each task owns its parent, so such a task may sit in a loop of owners that only
  // clearing its chunks breaks: `finish` does, and the destructor for the ones a stopped walk left.
  std::vector<std::shared_ptr<DirTask>> unfinished_;
  bool stop_ = false;
  std::atomic<bool> stop_flag_{false};
  std::unique_ptr<Reader> own_reader_;                  // the walk's, for what it reads itself
  std::unique_ptr<ListingChunk> taken_;                 // the chunk the walk took last
  std::vector<std::unique_ptr<ListingChunk>> emptied_;  // the walk's, until it next holds the lock
  std::vector<std::unique_ptr<ListingChunk>> spare_chunks_;
  std::vector<std::thread> threads_;
};

}  // namespace fl_core
