// Directory read-ahead for the parallel walk: worker threads open, list and read the metadata of
// directories in whatever order keeps them all busy, and the walk (one consumer thread) turns
// their listings into nodes in the one-thread walk's order.
//
//   ReadAhead ahead(settings, 14);                   // starts 14 workers on the root
//   std::shared_ptr<DirTask> task = ahead.root();
//   if (ahead.wait(task)) for (EntryRecord r; task->next(r);) { ... }   // then its children
//
// Each worker keeps its own stack of directories and reads depth first, like the one-thread walk,
// so what it reads is mostly what the walk takes next; a worker with nothing to do takes the newest
// directory of another worker's stack, the one the walk needs right after what that worker reads
// now. (Taking the oldest, the largest subtree, keeps threads apart longer but leaves more listings
// waiting for the walk at the end.) No lock is shared by all threads: a stack has its own, and a
// directory is handed over through its atomic state. A folder of more than CHUNK_ENTRIES entries
// is listed by one thread and its metadata read in chunks by every thread that comes by, the walk
// included while it waits for it.
//
// A listing is stored as compact records with every decision that does not depend on the walk's
// order already taken (the entry's kind, its measured size, whether the walk leaves it out, the
// verdict on a child directory), so the walk adds an entry without a system call. The records of
// a directory are freed as soon as the walk has added them, into slabs that go back to the system
// once empty: listings cost memory only while they wait. What waits is bounded in bytes, in
// proportion to the entries listed so far: past the budget the workers read only the child
// folders of what the walk takes (it offers them on its own stack, and their children stay there),
// the folders it needs soonest, until it has caught up.
//
// Descriptors: a directory's descriptor stays open until each of its child directories is opened
// from it. Past the budget a listed directory closes at once and the walk reads its children
// itself, one thread, as a one-thread walk would (any depth works that way).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include <tl/expected.hpp>

#include "dir_reader.hpp"
#include "fl_core/exclude.hpp"
#include "fl_core/scanner.hpp"
#include "skip_paths.hpp"

namespace fl_core {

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

// What the walk does with one listed entry, decided from its listed type and its metadata alone.
enum class EntryAction : std::uint8_t {
  Add,          // a node of `kind`; a directory is then read
  Error,        // its type could not be told: an error with the entry's path and `error`
  OtherDevice,  // a directory on another device: counted and named, not added
  Excluded,     // matched an exclude pattern: not added (an export names it)
  Left,         // a skip path: nothing at all (the walk still checks its limits)
};

struct EntryRecord {
  EntryAction action = EntryAction::Left;
  NodeKind kind = NodeKind::Other;
  std::string_view name;
  std::uint64_t size = 0;  // measured, for an added non-directory
  std::optional<std::int64_t> mtime;
  // A regular file with other links: only the first link the walk meets keeps `size`.
  bool counts_once = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  int error = 0;
  // What an export or the apparent sizes need besides (kept when the scan asks for either): the
  // metadata was read, and its length, allocated bytes and link count.
  bool has_facts = false;
  std::uint64_t length = 0;
  std::uint64_t allocated = 0;
  std::uint64_t link_count = 0;
};

// Decides what the walk does with the entry `name` (listed as `type`, `meta` its metadata or the
// errno of reading it) in the directory at `depth` whose skip list is `skip_list` and whose path
// below the root is `folder`. `measure_of` gives the size measure of a non-directory's device; it
// is called only for those.
template <typename MeasureOf>
[[nodiscard]] EntryRecord classify_entry(const ChildRules& rules, const std::vector<std::uint32_t>& skip_list,
                                         std::uint32_t depth, std::string_view folder, std::string_view name,
                                         os::EntryType type, const tl::expected<os::Metadata, int>& meta,
                                         bool keep_facts, MeasureOf&& measure_of) {
  EntryRecord r;
  r.name = name;
  switch (type) {
    case os::EntryType::Unknown:
      if (!meta) {
        r.action = EntryAction::Error;
        r.error = meta.error();
        return r;
      }
      r.kind = meta->kind;
      break;
    case os::EntryType::Dir: r.kind = NodeKind::Dir; break;
    case os::EntryType::File: r.kind = NodeKind::File; break;
    case os::EntryType::Symlink: r.kind = NodeKind::Symlink; break;
    case os::EntryType::Other: r.kind = NodeKind::Other; break;
  }
  r.action = EntryAction::Add;
  if (r.kind == NodeKind::Dir) {
    switch (rules.verdict(skip_list, depth, folder, name, meta ? &*meta : nullptr)) {
      case DirVerdict::Skip:
        // A skip path is left out silently; a pattern's match is an exclusion an export names.
        r.action = rules.excluded(folder, name) ? EntryAction::Excluded : EntryAction::Left;
        break;
      case DirVerdict::OtherDevice: r.action = EntryAction::OtherDevice; break;
      case DirVerdict::Read: break;
    }
  } else if (rules.excluded(folder, name)) {
    r.action = EntryAction::Excluded;
  }
  if (r.action == EntryAction::Left || !meta) return r;
  r.mtime = meta->mtime_unix_secs;
  r.device = meta->device;
  r.inode = meta->inode;
  if (keep_facts) {
    r.has_facts = true;
    r.length = meta->length;
    r.allocated = meta->allocated;
    r.link_count = meta->link_count;
  }
  if (r.action != EntryAction::Add || r.kind == NodeKind::Dir) return r;
  r.size = os::measured_size(*meta, measure_of(*meta));
  r.counts_once = r.kind == NodeKind::File && meta->kind == NodeKind::File && meta->link_count > 1;
  return r;
}

// Memory for the records and tasks of the read-ahead: each thread takes it from slabs of its own,
// and a slab goes back to the system (or to a small pool of empty slabs) as soon as everything in
// it is freed, by whichever thread frees last. So the listings waiting for the walk cost what is
// still waiting, not the most that ever waited: malloc would keep the room of its peak.
class SlabPool;

// One thread's current slab.
class SlabCursor {
 public:
  explicit SlabCursor(SlabPool& pool) noexcept : pool_(&pool) {}
  SlabCursor(const SlabCursor&) = delete;
  SlabCursor& operator=(const SlabCursor&) = delete;
  ~SlabCursor();

  // `bytes` of memory aligned to 16, freed with `slab_free`.
  [[nodiscard]] void* allocate(std::size_t bytes);

 private:
  SlabPool* pool_;
  unsigned char* slab_ = nullptr;
  std::size_t used_ = 0;
};

void slab_free(void* memory) noexcept;

template <typename T>
struct SlabAllocator {
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  SlabCursor* cursor;
  explicit SlabAllocator(SlabCursor* c) noexcept : cursor(c) {}
  template <typename U>
  SlabAllocator(const SlabAllocator<U>& other) noexcept : cursor(other.cursor) {}  // NOLINT: rebinding
  T* allocate(std::size_t n) { return static_cast<T*>(cursor->allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t) noexcept { slab_free(p); }
  template <typename U>
  bool operator==(const SlabAllocator<U>& other) const noexcept {
    return cursor == other.cursor;
  }
};

struct SlabDeleter {
  void operator()(unsigned char* memory) const noexcept { slab_free(memory); }
};

// One listed entry of a folder being read: its name in the reader's names, its listed type.
struct ListedName {
  std::uint32_t name_offset;
  std::uint16_t name_length;  // a listed name is at most NAME_MAX bytes
  os::EntryType type;
};

struct LargeListing;

// One directory to read, made by whoever listed its parent.
struct DirTask {
  // Waiting: on a stack. Reading: a thread has it. Listed: its records (or its open error) are
  // ready. WalkReads: the walk reads it itself (no descriptor left for it, or a worker's reading
  // may be out of date). Dropped: the walk will never take it.
  enum class State : std::uint8_t { Waiting, Reading, Listed, WalkReads, Dropped };

  DirTask() = default;
  DirTask(const DirTask&) = delete;
  DirTask& operator=(const DirTask&) = delete;
  // Releases the chain of parents iteratively: a chain 100,000 folders deep would otherwise be
  // freed by as many nested destructor calls.
  ~DirTask();

  // Decodes the next record into `out`; false at the end of the listing.
  bool next(EntryRecord& out) noexcept;
  // Frees the records (the walk is done with them).
  void release_records() noexcept;

  std::shared_ptr<DirTask> parent;  // until opened; null for the root
  // Its name inside the parent (NUL-terminated); null for the root, which opens by its path.
  std::unique_ptr<unsigned char[], SlabDeleter> name;
  std::uint32_t depth = 0;
  std::uint64_t device = 0;  // as its parent's listing saw it
  std::uint64_t inode = 0;
  std::unique_ptr<std::vector<std::uint32_t>> skip_list;  // null: no skip path goes below it
  std::unique_ptr<std::string> folder;                    // its path below the root, kept only for patterns with '/'

  std::atomic<State> state{State::Waiting};
  // On the walk's own stack: among what the walk needs soonest, and so are its child directories.
  std::atomic<bool> walk_lane{false};

  // One for the reading, one for each child directory not yet opened from `fd`.
  std::atomic<std::uint32_t> fd_users{0};
  int fd = -1;

  // Written by the reader before the state turns Listed.
  int open_error = 0;
  int read_error = 0;
  std::uint64_t read_generation = 0;  // the walk's callback count when the reading began
  std::unique_ptr<unsigned char[], SlabDeleter> records;
  std::size_t record_bytes = 0;
  std::size_t read_offset = 0;    // the walk's
  std::size_t waiting_bytes = 0;  // what the listing counts in ReadAhead's budget until the walk takes it
  // While the metadata of a large listing is read in chunks.
  std::shared_ptr<LargeListing> large;
  // The child directories to read, in listing order.
  std::vector<std::shared_ptr<DirTask>, SlabAllocator<std::shared_ptr<DirTask>>> children{
      SlabAllocator<std::shared_ptr<DirTask>>(nullptr)};
};

// A folder too large for one thread: its names, and the records and children of each chunk.
struct LargeListing {
  std::shared_ptr<DirTask> task;
  int fd = -1;
  std::string names;
  std::vector<ListedName> listed;
  std::size_t chunks = 0;
  std::atomic<std::size_t> next{0};  // the first chunk nobody has claimed
  std::atomic<std::size_t> done{0};
  std::vector<std::vector<unsigned char>> records;
  std::vector<std::vector<std::shared_ptr<DirTask>>> children;
};

struct ReadAheadSettings {
  std::string root;
  ChildRules rules;
  const std::atomic<bool>* cancel = nullptr;
  std::size_t fd_budget = 16;
  bool keep_facts = false;  // for an export or apparent sizes (see EntryRecord)
  // Workers start no directory once they have listed this many entries in all: the walk stops at
  // the node limit, and reads itself whatever it still needs.
  std::uint64_t entry_limit = UINT64_MAX;
  // The bytes of listings that may wait for the walk, at least (see `waiting_budget`).
  std::uint64_t waiting_bytes_min = DEFAULT_READ_AHEAD_MIN_BYTES;
  // Up to this many workers in all while the readers wait for the disk (see ReadAhead::wait);
  // no more than the workers started when not above their number.
  unsigned disk_bound_workers = 0;
};

class ReadAhead {
 public:
  // Starts `workers` threads (at least 1) on the root; more join while the readers wait for the
  // disk, up to `settings.disk_bound_workers`.
  ReadAhead(ReadAheadSettings settings, unsigned workers);
  // Stops and joins the workers, then closes every descriptor still open.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  [[nodiscard]] const std::shared_ptr<DirTask>& root() const noexcept { return root_; }

  // The directories the walk takes after the one it waits for, soonest first: `upcoming(i)` is the
  // i-th of them, null past the last.
  using Upcoming = std::function<const std::shared_ptr<DirTask>*(std::size_t)>;

  // Waits until `task` is Listed or WalkReads, reading it on this thread when no worker has taken
  // it, and while another thread reads it, reading the first few of `upcoming` that nobody has
  // taken. False when the cancel flag was set while waiting. Throws std::bad_alloc when a worker ran
  // out of memory: the scan fails as it does when the walk itself runs out.
  [[nodiscard]] bool wait(const std::shared_ptr<DirTask>& task, const Upcoming& upcoming);

  // The walk will not take the listing of `task`: its child directories are dropped too.
  void drop(DirTask& task);

  // The walk has run a callback: a directory whose reading began before it may be out of date.
  void note_callback() noexcept { generation_.fetch_add(1, std::memory_order_acq_rel); }
  [[nodiscard]] std::uint64_t generation() const noexcept { return generation_.load(std::memory_order_acquire); }

 private:
  struct Worker;

  void work(Worker& self);
  void work_until_stopped(Worker& self);
  [[nodiscard]] std::shared_ptr<DirTask> take(Worker& self);
  [[nodiscard]] std::shared_ptr<DirTask> steal(Worker& self);
  // The newest waiting directory of `owner`'s stack, claimed for reading; null when none waits.
  [[nodiscard]] std::shared_ptr<DirTask> claim_newest(Worker& owner);
  [[nodiscard]] static bool claim(DirTask& task) noexcept;
  void read(Worker& self, const std::shared_ptr<DirTask>& task);
  void stat_entries(Worker& self, const std::shared_ptr<DirTask>& task, int fd, const char* names,
                    const ListedName* begin, const ListedName* end, std::vector<unsigned char>& records,
                    std::vector<std::shared_ptr<DirTask>>& children);
  [[nodiscard]] bool stat_chunk(Worker& self, LargeListing& big);
  [[nodiscard]] bool help_large(Worker& self);
  void finish(Worker& self, const std::shared_ptr<DirTask>& task, int fd, std::vector<unsigned char>& records,
              std::vector<std::shared_ptr<DirTask>>& children);
  void push_children(Worker& self, DirTask& task);
  void publish(DirTask& task, DirTask::State state);
  void release_fd(DirTask& task) noexcept;
  // The walk takes (or drops) the listing of `task`: it no longer counts in the budget.
  void taken(DirTask& task);
  // Wakes as many sleeping workers as there are `tasks` for them.
  void wake_workers(std::size_t tasks);
  // The bytes of listings that may wait for the walk before workers pause.
  [[nodiscard]] std::int64_t waiting_budget() const noexcept;
  void add_workers_if_disk_bound();
  void start_workers(std::size_t count);
  [[nodiscard]] bool stopping() const noexcept;

  const ReadAheadSettings settings_;
  std::unique_ptr<SlabPool> slabs_;
  std::shared_ptr<DirTask> root_;
  // The walk's own first (for what it reads itself), then one per worker thread that may run; the
  // first `active_` of them are in use (the walk starts more, see add_workers_if_disk_bound).
  std::vector<std::unique_ptr<Worker>> workers_;
  std::atomic<std::size_t> active_{0};
  std::vector<std::thread> threads_;
  // The last look at whether the readers wait for the disk: when, the block reads and the CPU time
  // of the process until then.
  std::chrono::steady_clock::time_point disk_check_at_;
  long disk_check_blocks_ = 0;
  std::chrono::nanoseconds disk_check_cpu_{0};

  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::uint64_t> entries_listed_{0};
  std::atomic<std::size_t> open_fds_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> out_of_memory_{false};  // a worker could not allocate

  // Large folders with chunks left to read.
  std::mutex large_mutex_;
  std::vector<std::shared_ptr<LargeListing>> large_;
  std::atomic<std::size_t> large_count_{0};

  // Idle workers sleep here until a stack gets work.
  std::mutex idle_mutex_;
  std::condition_variable idle_cv_;
  std::atomic<std::uint64_t> work_epoch_{0};
  // Bytes of the listings published and not yet taken by the walk, and whether a worker found them
  // over the budget and waits for the walk to take some.
  std::atomic<std::int64_t> waiting_bytes_{0};
  std::atomic<bool> held_back_{false};

  std::atomic<std::uint32_t> idle_workers_{0};

  // The walk sleeps here until the listing it waits for, `walk_waits_for_`, is ready.
  std::mutex walk_mutex_;
  std::condition_variable walk_cv_;
  std::atomic<const DirTask*> walk_waits_for_{nullptr};
};

}  // namespace fl_core
