#include "read_ahead.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <limits>

namespace fl_core {
namespace {

// Entries per chunk: a unit of metadata work small enough to share a folder among threads and to
// let the walk start soon, large enough that the lock is taken rarely.
constexpr std::size_t CHUNK_ENTRIES = 128;
// Room reserved at once for a chunk's entries and names: most folders hold fewer entries than
// this, and growing one step at a time would allocate several times per folder.
constexpr std::size_t FIRST_CHUNK_ENTRIES = 16;
constexpr std::size_t CHUNK_NAME_BYTES = 512;
// Emptied chunks kept for the readers: each one keeps the room its entries and names took, so most
// folders are read without allocating.
constexpr std::size_t SPARE_CHUNKS = 16;
// Only chunks that stayed this small are kept: the room of a large folder's chunk is given back.
constexpr std::size_t SPARE_CHUNK_ENTRIES = 32;
// Listed entries that may wait for the walk before workers stop starting directories.
constexpr std::size_t LISTED_ENTRY_WINDOW = std::size_t{1} << 13;
// How often a waiting walk looks at the cancel flag.
constexpr auto CANCEL_POLL = std::chrono::milliseconds(5);
// A thread with nothing to do first watches for progress this long before it sleeps: most folders
// are read in a few microseconds, and a sleep costs a wake-up on both sides.
constexpr auto SPIN_BEFORE_SLEEP = std::chrono::microseconds(50);

bool lists_as_directory(const os::EntryType type, const tl::expected<os::Metadata, int>& meta) noexcept {
  return type == os::EntryType::Dir || (type == os::EntryType::Unknown && meta && meta->kind == NodeKind::Dir);
}

// Descriptors closed while the lock is held wait here and are closed after it is released, so that
// no thread holds the lock through a system call.
thread_local std::vector<int> closes_after_unlock;

// Closes what this thread set aside; called with the lock released.
void close_set_aside() noexcept {
  for (const int fd : closes_after_unlock) os::close_dir(fd);
  closes_after_unlock.clear();
}

// Declared before a function's lock, so that it runs after the lock is released.
struct CloseAfterUnlock {
  CloseAfterUnlock() = default;
  CloseAfterUnlock(const CloseAfterUnlock&) = delete;
  CloseAfterUnlock& operator=(const CloseAfterUnlock&) = delete;
  ~CloseAfterUnlock() { close_set_aside(); }
};

// True when the directory open as `fd` has no name left: it was removed after it was opened.
bool removed_since_opened(int fd) noexcept {
  struct stat st;
  return ::fstat(fd, &st) == 0 && st.st_nlink == 0;
}

}  // namespace

DirVerdict ChildRules::verdict(const std::vector<std::uint32_t>& skip_list, std::uint32_t depth,
                               std::string_view folder, std::string_view name, const os::Metadata* meta) const {
  if (excluded(folder, name)) return DirVerdict::Skip;
  if (skips != nullptr && !skips->empty() && skips->names_child(skip_list, depth, name)) return DirVerdict::Skip;
  if (one_file_system && meta != nullptr && meta->device != root_device &&
      std::find(same_device_ids.begin(), same_device_ids.end(), meta->device) == same_device_ids.end()) {
    return DirVerdict::OtherDevice;
  }
  return DirVerdict::Read;
}

bool ChildRules::excluded(std::string_view folder, std::string_view name) const {
  return excludes != nullptr && excludes->excludes(folder, name);
}

namespace {

// The path below the root of the folder `task` reads, as exclude patterns with '/' read it.
std::string path_below_root(const DirTask& task) {
  std::vector<const std::string*> names;
  for (const DirTask* t = &task; t->parent; t = t->parent.get()) names.push_back(&t->name);
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!out.empty()) out += '/';
    out += **it;
  }
  return out;
}

}  // namespace

DirTask::~DirTask() {
  std::shared_ptr<DirTask> up = std::move(parent);
  while (up && up.use_count() == 1) up = std::move(up->parent);
}

// A thread's listing buffer and its memory of each device's file system.
struct ReadAhead::Reader {
  std::unique_ptr<std::uint64_t[]> buffer{new std::uint64_t[os::LISTING_BUFFER_BYTES / sizeof(std::uint64_t)]};
  std::vector<std::pair<std::uint64_t, os::FileSystemFacts>> devices;
  std::size_t last_device = 0;  // index in `devices` of the one met last

  [[nodiscard]] char* listing_buffer() const noexcept { return reinterpret_cast<char*>(buffer.get()); }

  // Decided by the first entry this thread meets on the device; every entry of one file system
  // gives the same answer. Nearly every entry is on the device of the one before it.
  os::FileSystemFacts facts_for(std::uint64_t device, int fd, const char* name) {
    if (last_device < devices.size() && devices[last_device].first == device) return devices[last_device].second;
    for (last_device = 0; last_device < devices.size(); ++last_device) {
      if (devices[last_device].first == device) return devices[last_device].second;
    }
    devices.emplace_back(device, os::file_system_facts_at(fd, name));
    return devices.back().second;
  }
};

bool ReadAhead::Later::operator()(const std::shared_ptr<DirTask>& a, const std::shared_ptr<DirTask>& b) const noexcept {
  // The queue's top is its largest element: answer "a is taken after b".
  const std::uint32_t common = std::min({a->depth, b->depth, static_cast<std::uint32_t>(DirTask::KEY_LEVELS)});
  for (std::uint32_t level = 0; level < common; ++level) {
    if (a->order_key[level] != b->order_key[level]) return a->order_key[level] > b->order_key[level];
  }
  // Same branch: an ancestor comes first. Past the key the newest comes first, as on a stack.
  if (std::min(a->depth, b->depth) < DirTask::KEY_LEVELS && a->depth != b->depth) return a->depth > b->depth;
  return a->sequence < b->sequence;
}

ReadAhead::ReadAhead(ReadAheadSettings settings, unsigned workers)
    : settings_(std::move(settings)),
      ahead_limit_(std::max<std::size_t>(settings_.fd_budget / 2, 4)),
      own_reader_(std::make_unique<Reader>()) {
  root_ = std::make_shared<DirTask>();
  root_->name = settings_.root;
  root_->read_by_walk = true;
  if (settings_.rules.skips != nullptr) root_->skip_list = settings_.rules.skips->for_root();
  queue_.push(root_);
  const unsigned count = std::max(workers, 1u);
  threads_.reserve(count);
  for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
}

ReadAhead::~ReadAhead() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
    stop_flag_.store(true, std::memory_order_relaxed);
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  for (const std::shared_ptr<DirTask>& task : open_tasks_) os::close_dir(task->fd);
  for (const std::shared_ptr<DirTask>& task : unfinished_) task->chunks.clear();
}

bool ReadAhead::stopping() const noexcept {
  return stop_flag_.load(std::memory_order_relaxed) ||
         (settings_.cancel != nullptr && settings_.cancel->load(std::memory_order_relaxed));
}

// One unit of work, `lock` held before and after: the metadata of a listed chunk first (the walk
// may be waiting for it), else the next directory in the walk's order, unless the window is full.
// `chain`: a worker goes on with the next directory in the same hold of the lock that publishes
// one, for as long as there is one. False when there was nothing to do.
bool ReadAhead::do_work(std::unique_lock<SpinningMutex>& lock, Reader& reader, bool chain) {
  if (!stat_work_.empty()) {
    const std::shared_ptr<DirTask> task = std::move(stat_work_.front());
    stat_work_.pop_front();
    if (const auto [chunk, number] = claim_chunk_locked(*task); chunk != nullptr) {
      lock.unlock();
      stat_chunk(reader, task, *chunk, number * CHUNK_ENTRIES);
      lock.lock();
    }
    return true;
  }
  std::shared_ptr<DirTask> task = claim_next_locked(lock);
  if (!task) return false;
  while (task) task = read(reader, std::move(task), lock, chain);
  return true;
}

bool ReadAhead::window_full_locked() const noexcept {
  return ahead_ >= ahead_limit_ || waiting_entries_ >= LISTED_ENTRY_WINDOW;
}

// While the walk waits for a listing or chunk that another thread is reading, it does a unit of
// the work it will need soon after, rather than spin.
bool ReadAhead::walk_helps(std::unique_lock<SpinningMutex>& lock) { return do_work(lock, *own_reader_, false); }

void ReadAhead::work() {
  Reader reader;
  bool spun = false;
  const CloseAfterUnlock closes;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stop_) return;
    if (do_work(lock, reader, true)) {
      spun = false;
      continue;
    }
    const bool window_full = window_full_locked();
    // Work that is about to appear is worth watching for; a full window empties at the walk's pace.
    if (!spun && !window_full) {
      spun = true;
      spin_until_progress(lock);
    } else {
      idle_workers_ += 1;
      work_ready_.wait(lock);
      idle_workers_ -= 1;
    }
  }
}

int ReadAhead::open(std::shared_ptr<DirTask>& task) {
  const CloseAfterUnlock closes;
  std::unique_lock lock(mutex_);
  if (task->state == DirTask::State::Waiting) {
    task->read_by_walk = true;
    ahead_ += 1;
    begin_reading_locked(lock, task);
    read(*own_reader_, task, lock, false);
  }
  int rounds = 0;
  while (task->chunks.empty() && task->state != DirTask::State::Listed) {
    if (settings_.cancel != nullptr && settings_.cancel->load(std::memory_order_relaxed)) return CANCELED;
    if (!walk_helps(lock)) pause_walk(lock, rounds);
  }
  if (task->read_by_walk) return task->open_error;
  if (task->open_error == 0) {
    // The descriptor stays open until the walk is done with the listing. A listing that stopped at
    // a short read is confirmed now, and that read also fails if the directory was removed.
    const int fd = task->fd;
    const bool end_unconfirmed = task->end_unconfirmed;
    lock.unlock();
    const bool as_read =
        end_unconfirmed ? os::listing_ended(fd, own_reader_->listing_buffer()) : !removed_since_opened(fd);
    if (as_read) return 0;
    lock.lock();
  }

  // A worker could not open it, it was removed after a worker opened it, or its listing goes on
  // past where the worker stopped: read it again, by name, as it is now. Whatever was read below
  // it is left to the workers' window; the walk never looks at it.
  auto again = std::make_shared<DirTask>();
  again->parent = task->parent;
  again->name = task->name;
  again->depth = task->depth;
  std::copy(std::begin(task->order_key), std::end(task->order_key), std::begin(again->order_key));
  again->skip_list = task->skip_list;
  again->read_by_walk = true;
  again->parent->unopened_children += 1;
  // The new reading takes the old one's place in the count of directories ahead: the old one is
  // never finished, the new one is.
  task->walk_done = true;
  drop_chunks_locked(*task);
  close_if_idle_locked(*task);
  task = std::move(again);
  begin_reading_locked(lock, task);
  read(*own_reader_, task, lock, false);
  return task->open_error;
}

ListingChunk* ReadAhead::next_chunk(const std::shared_ptr<DirTask>& task_ptr) {
  DirTask& task = *task_ptr;
  // The chunk taken last is the walk's own, emptied here and handed back to the readers at the next
  // hold of the lock. The walk alone finishes tasks.
  if (taken_) {
    taken_->entries.clear();
    taken_->names.clear();
    taken_->stated = false;
    emptied_.push_back(std::move(taken_));
  }
  if (task.walk_done) return nullptr;
  const CloseAfterUnlock closes;
  std::unique_lock lock(mutex_);
  for (std::unique_ptr<ListingChunk>& chunk : emptied_) {
    if (spare_chunks_.size() < SPARE_CHUNKS && chunk->entries.capacity() <= SPARE_CHUNK_ENTRIES) {
      spare_chunks_.push_back(std::move(chunk));
    }
  }
  emptied_.clear();
  int rounds = 0;
  for (;;) {
    if (settings_.cancel != nullptr && settings_.cancel->load(std::memory_order_relaxed)) return nullptr;
    const bool at_end = task.chunks_taken == task.chunks.size();
    if (!at_end && task.chunks[task.chunks_taken]->stated) break;
    if (at_end && task.state == DirTask::State::Listed) {
      finish_locked(task);
      return nullptr;
    }
    // Rather than wait, read the metadata of this folder's next unclaimed chunk: the front one when
    // nobody has it yet, else a later one that will be needed soon.
    if (const auto [chunk, number] = claim_chunk_locked(task); chunk != nullptr) {
      lock.unlock();
      stat_chunk(*own_reader_, task_ptr, *chunk, number * CHUNK_ENTRIES);
      lock.lock();
      continue;
    }
    if (!walk_helps(lock)) pause_walk(lock, rounds);
  }
  taken_ = std::move(task.chunks[task.chunks_taken]);
  task.chunks_taken += 1;
  const bool was_full = waiting_entries_ >= LISTED_ENTRY_WINDOW;
  waiting_entries_ -= taken_->entries.size();
  if (was_full && waiting_entries_ < LISTED_ENTRY_WINDOW) {
    progress_.fetch_add(1, std::memory_order_relaxed);
    work_ready_.notify_all();
  }
  // The last chunk of a listing finishes the task at once, sparing the walk a call with the lock.
  if (task.chunks_taken == task.chunks.size() && task.state == DirTask::State::Listed) finish_locked(task);
  return taken_.get();
}

void ReadAhead::finish(DirTask& task) {
  const CloseAfterUnlock closes;
  const std::lock_guard lock(mutex_);
  finish_locked(task);
}

void ReadAhead::finish_locked(DirTask& task) {
  drop_chunks_locked(task);
  task.walk_done = true;
  ahead_ -= 1;
  // Workers stopped by a full window resume once a quarter of it is free, not for every folder.
  if (ahead_ == ahead_limit_ - ahead_limit_ / 4 && idle_workers_ > 0) work_ready_.notify_all();
  close_if_idle_locked(task);
}

std::pair<ListingChunk*, std::size_t> ReadAhead::claim_chunk_locked(DirTask& task) {
  if (!metadata_pending(task)) return {nullptr, 0};
  const std::size_t number = task.next_to_stat;
  task.next_to_stat += 1;
  task.pins += 1;
  return {task.chunks[number].get(), number};
}

std::shared_ptr<DirTask> ReadAhead::make_child(const std::shared_ptr<DirTask>& parent, std::string_view name,
                                               std::size_t position, std::vector<std::uint32_t> skip_list) {
  auto child = std::make_shared<DirTask>();
  child->parent = parent;
  child->name = name;
  child->depth = parent->depth + 1;
  std::copy(std::begin(parent->order_key), std::end(parent->order_key), std::begin(child->order_key));
  // The walk takes a folder's children last first.
  if (parent->depth < DirTask::KEY_LEVELS) {
    child->order_key[parent->depth] = std::numeric_limits<std::uint32_t>::max() - static_cast<std::uint32_t>(position);
  }
  child->skip_list = std::move(skip_list);
  return child;
}

std::size_t ReadAhead::stat_entries(Reader& reader, const std::shared_ptr<DirTask>& task, int fd, ListingChunk& chunk,
                                    std::size_t first_position) {
  const ChildRules& rules = settings_.rules;
  const bool narrow_skips = rules.skips != nullptr && !rules.skips->empty();
  // The folder's path below the root, for patterns that hold a '/'.
  const std::string folder =
      rules.excludes != nullptr && rules.excludes->has_path_patterns() ? path_below_root(*task) : std::string();
  std::size_t children = 0;
  for (std::size_t i = 0; i < chunk.entries.size(); ++i) {
    ListedEntry& listed = chunk.entries[i];
    // A canceled walk takes no more entries; on a cold disk each call may wait for the drive.
    if (stopping()) {
      listed.meta = tl::unexpected(ECANCELED);
      continue;
    }
    const char* name = chunk.names.data() + listed.name_offset;
    listed.meta = os::stat_at(fd, name);
    if (!lists_as_directory(listed.type, listed.meta)) {
      if (listed.meta) listed.measure = reader.facts_for(listed.meta->device, fd, name).measure;
      continue;
    }
    const std::string_view name_view(name, listed.name_length);
    if (rules.verdict(task->skip_list, task->depth, folder, name_view, listed.meta ? &*listed.meta : nullptr) !=
        DirVerdict::Read) {
      continue;
    }
    listed.child = make_child(
        task, name_view, first_position + i,
        narrow_skips ? rules.skips->narrow(task->skip_list, task->depth + 1, name_view) : std::vector<std::uint32_t>());
    listed.child->end_at_short_read =
        listed.meta && reader.facts_for(listed.meta->device, fd, name).fills_listing_reads;
    ++children;
  }
  return children;
}

void ReadAhead::queue_children_locked(DirTask& task, ListingChunk& chunk, std::size_t children) {
  for (ListedEntry& listed : chunk.entries) {
    if (!listed.child) continue;
    listed.child->sequence = next_sequence_++;
    queue_.push(listed.child);
  }
  task.unopened_children += static_cast<std::uint32_t>(children);
  chunk.stated = true;
  progress_.fetch_add(1, std::memory_order_relaxed);
}

void ReadAhead::stat_chunk(Reader& reader, const std::shared_ptr<DirTask>& task, ListingChunk& chunk,
                           std::size_t first_position) {
  const std::size_t children = stat_entries(reader, task, task->fd /* pinned by the claim */, chunk, first_position);
  bool wake_walk = false;
  bool wake_workers = false;
  {
    const CloseAfterUnlock closes;
    const std::lock_guard lock(mutex_);
    queue_children_locked(*task, chunk, children);
    task->pins -= 1;
    close_if_idle_locked(*task);
    wake_walk = walk_sleeping_;
    wake_workers = children > 0 && idle_workers_ > 0;
  }
  if (wake_walk) listing_ready_.notify_one();
  if (wake_workers) work_ready_.notify_all();
}

// One round of the walk's wait, `lock` held before and after: watching for progress at first, then
// sleeps of at most CANCEL_POLL until a listing or chunk is ready.
void ReadAhead::pause_walk(std::unique_lock<SpinningMutex>& lock, int& rounds) {
  if (rounds++ == 0) {
    spin_until_progress(lock);
    return;
  }
  walk_sleeping_ = true;
  listing_ready_.wait_for(lock, CANCEL_POLL);
  walk_sleeping_ = false;
}

// Waits, `lock` released, until another thread reports progress or SPIN_BEFORE_SLEEP has passed.
void ReadAhead::spin_until_progress(std::unique_lock<SpinningMutex>& lock) {
  const std::uint64_t seen = progress_.load(std::memory_order_relaxed);
  lock.unlock();
  close_set_aside();
  const auto until = std::chrono::steady_clock::now() + SPIN_BEFORE_SLEEP;
  while (progress_.load(std::memory_order_relaxed) == seen && std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  lock.lock();
}

void ReadAhead::drop_chunks_locked(DirTask& task) {
  task.chunks.clear();
  task.chunks.shrink_to_fit();
  if (task.unfinished_slot == DirTask::NOT_UNFINISHED) return;
  const std::size_t slot = task.unfinished_slot;
  std::swap(unfinished_[slot], unfinished_.back());
  unfinished_[slot]->unfinished_slot = slot;
  task.unfinished_slot = DirTask::NOT_UNFINISHED;
  unfinished_.pop_back();  // the caller holds its own reference to `task`
}

void ReadAhead::publish_locked(const std::shared_ptr<DirTask>& task, std::unique_ptr<ListingChunk> chunk) {
  if (task->unfinished_slot == DirTask::NOT_UNFINISHED) {
    task->unfinished_slot = unfinished_.size();
    unfinished_.push_back(task);
  }
  waiting_entries_ += chunk->entries.size();
  // A chunk read before it was published is a folder's only one: there is nothing left to claim.
  if (chunk->stated) {
    task->next_to_stat += 1;
  } else {
    stat_work_.push_back(task);
  }
  task->chunks.push_back(std::move(chunk));
  progress_.fetch_add(1, std::memory_order_relaxed);
}

std::unique_ptr<ListingChunk> ReadAhead::spare_chunk_locked() {
  if (spare_chunks_.empty()) return std::make_unique<ListingChunk>();
  std::unique_ptr<ListingChunk> chunk = std::move(spare_chunks_.back());
  spare_chunks_.pop_back();
  return chunk;
}

std::shared_ptr<DirTask> ReadAhead::claim_next_locked(std::unique_lock<SpinningMutex>& lock) {
  while (!queue_.empty() && queue_.top()->state != DirTask::State::Waiting) queue_.pop();
  if (queue_.empty() || window_full_locked() || stopping()) return nullptr;
  std::shared_ptr<DirTask> task = queue_.top();
  queue_.pop();
  ahead_ += 1;
  begin_reading_locked(lock, task);
  return task;
}

void ReadAhead::begin_reading_locked(std::unique_lock<SpinningMutex>& lock, const std::shared_ptr<DirTask>& task) {
  task->state = DirTask::State::Reading;
  if (!task->parent) return;  // the root opens by its path
  DirTask& parent = *task->parent;
  if (parent.fd < 0) {
    const int error = reopen_parent(lock, task->parent);
    if (error != 0) {
      task->open_error = error;
      parent.unopened_children -= 1;
      close_if_idle_locked(parent);
      return;
    }
  }
  parent.pins += 1;
}

// The parent's descriptor, pinned for the opening, is released once the directory is open.
void ReadAhead::release_parent_locked(DirTask& task) {
  DirTask& parent = *task.parent;
  parent.unopened_children -= 1;
  parent.pins -= 1;
  close_if_idle_locked(parent);
}

std::shared_ptr<DirTask> ReadAhead::read(Reader& reader, std::shared_ptr<DirTask> task_ptr,
                                         std::unique_lock<SpinningMutex>& lock, bool chain) {
  DirTask& task = *task_ptr;
  const bool parent_pinned = task.parent && task.open_error == 0;
  const int parent_fd = parent_pinned ? task.parent->fd : -1;
  // A directory the walk reads after adding its entry needs no check, and its listing is read to
  // the end; for any other, the walk's check confirms the end (see `open`).
  const os::ListingEnd listing_end =
      !task.read_by_walk && task.end_at_short_read ? os::ListingEnd::AtShortRead : os::ListingEnd::Confirmed;
  bool end_unconfirmed = false;
  int fd = -1;
  int open_error = task.open_error;
  int read_error = 0;
  // Until a chunk is published, the directory is this thread's alone: its descriptor joins the
  // shared ones and the parent is released only then, in the same hold of the lock.
  bool shared = false;
  std::unique_ptr<ListingChunk> chunk = spare_chunk_locked();
  lock.unlock();
  close_set_aside();

  if (open_error == 0) {
    fd = task.parent ? os::open_dir_at(parent_fd, task.name.c_str()) : os::open_dir(settings_.root.c_str());
    if (fd < 0) open_error = -fd;
  }
  if (fd >= 0) {
    // The listing: names and types only. A folder larger than a chunk is published chunk by chunk,
    // and any thread reads their metadata; a smaller one is read whole here before anyone sees it.
    os::DirReader listing(fd, reader.listing_buffer(), listing_end);
    os::DirEntry entry;
    for (;;) {
      const os::ReadStatus status = listing.next(entry);
      if (status == os::ReadStatus::End) break;
      if (status == os::ReadStatus::Error) {
        read_error = listing.error();
        break;
      }
      // A canceled walk takes no more entries; the listing just ends.
      if (stopping()) break;
      ListingChunk& c = *chunk;
      if (c.entries.empty()) {
        c.entries.reserve(FIRST_CHUNK_ENTRIES);
        c.names.reserve(CHUNK_NAME_BYTES);
      }
      c.entries.push_back(ListedEntry{static_cast<std::uint32_t>(c.names.size()),
                                      static_cast<std::uint16_t>(entry.name_length), entry.type,
                                      os::SizeMeasure::Allocated, tl::unexpected(0), nullptr});
      c.names.append(entry.name, entry.name_length + 1);
      if (c.entries.size() < CHUNK_ENTRIES) continue;
      bool wake_walk = false;
      bool wake_worker = false;
      {
        const CloseAfterUnlock closes;
        const std::lock_guard hold(mutex_);
        if (!shared) {
          shared = true;
          // Other threads read its chunks as they come: the walk's check does not wait for the end.
          listing.confirm_end();
          if (parent_pinned) release_parent_locked(task);
          task.pins += 1;  // this reader's, until the listing ends
          adopt_locked(task_ptr, fd);
        }
        publish_locked(task_ptr, std::move(chunk));
        chunk = spare_chunk_locked();
        wake_walk = walk_sleeping_;
        wake_worker = idle_workers_ > 0;
      }
      if (wake_worker) work_ready_.notify_one();
      if (wake_walk) listing_ready_.notify_one();
    }
    end_unconfirmed = listing.end_unconfirmed();
  }
  std::size_t children = 0;
  const bool read_here = fd >= 0 && !shared && !chunk->entries.empty();
  if (read_here) children = stat_entries(reader, task_ptr, fd, *chunk, 0);

  lock.lock();
  if (!shared) {
    if (parent_pinned) release_parent_locked(task);
    if (fd >= 0) adopt_locked(task_ptr, fd);
  }
  task.open_error = open_error;
  task.read_error = read_error;
  task.end_unconfirmed = end_unconfirmed;
  if (!chunk->entries.empty()) {
    if (read_here) queue_children_locked(task, *chunk, children);
    publish_locked(task_ptr, std::move(chunk));
  }
  task.state = DirTask::State::Listed;
  progress_.fetch_add(1, std::memory_order_relaxed);
  if (shared) task.pins -= 1;
  // Help with this folder's metadata until every chunk is claimed.
  for (;;) {
    const auto [claimed, number] = claim_chunk_locked(task);
    if (claimed == nullptr) break;
    lock.unlock();
    stat_chunk(reader, task_ptr, *claimed, number * CHUNK_ENTRIES);
    lock.lock();
  }
  close_if_idle_locked(task);
  const bool wake_walk = walk_sleeping_;
  // A chaining worker takes one of the children itself.
  const bool wake_workers = children > (chain ? 1u : 0u) && idle_workers_ > 0;
  std::shared_ptr<DirTask> next = chain && stat_work_.empty() ? claim_next_locked(lock) : nullptr;
  if (wake_walk) listing_ready_.notify_one();
  if (wake_workers) work_ready_.notify_all();
  return next;
}

// The parent's descriptor was closed to stay within the budget: opens it again step by step from
// the nearest open ancestor (or the root's path). Every directory on the way that still has
// children to open keeps its new descriptor, so the next reopening starts close by; at most two
// descriptors of the way are held at once. Returns 0 or the errno of the step that failed. Called
// and returns with `lock` held.
int ReadAhead::reopen_parent(std::unique_lock<SpinningMutex>& lock, const std::shared_ptr<DirTask>& parent) {
  std::vector<std::shared_ptr<DirTask>> steps;  // from the parent up
  std::shared_ptr<DirTask> from_task = parent;
  while (from_task && from_task->fd < 0) {
    steps.push_back(from_task);
    from_task = from_task->parent;
  }
  // `from` is either the pinned descriptor of `from_task` or a descriptor of our own.
  int from = -1;
  if (from_task) {
    from_task->pins += 1;
    from = from_task->fd;
  }
  int error = 0;
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    DirTask& task = **step;
    lock.unlock();
    int fd = task.parent ? os::open_dir_at(from, task.name.c_str()) : os::open_dir(settings_.root.c_str());
    lock.lock();
    if (from_task) {
      from_task->pins -= 1;
      close_if_idle_locked(*from_task);
    } else if (from >= 0) {
      os::close_dir(from);
    }
    from_task.reset();
    if (fd < 0) {
      error = -fd;
      break;
    }
    const bool still_needed = &task == parent.get() || task.unopened_children > 0 || !task.walk_done;
    if (task.fd >= 0) {
      os::close_dir(fd);  // another opening reopened it meanwhile
      fd = task.fd;
    } else if (still_needed) {
      adopt_locked(*step, fd);
    }
    if (task.fd >= 0) {
      task.pins += 1;
      from_task = *step;
    }
    from = fd;
  }
  if (from_task) {
    from_task->pins -= 1;
    close_if_idle_locked(*from_task);
  } else if (error == 0 && from >= 0) {
    os::close_dir(from);
  }
  return error;
}

bool ReadAhead::metadata_pending(const DirTask& task) noexcept { return task.next_to_stat < task.chunks.size(); }

// The walk checks a listed directory through its descriptor, and children are opened from it.
bool ReadAhead::evictable(const DirTask& task) noexcept {
  return task.pins == 0 && !metadata_pending(task) && task.walk_done;
}

void ReadAhead::close_if_idle_locked(DirTask& task) {
  if (task.fd >= 0 && evictable(task) && task.unopened_children == 0) close_locked(task);
}

void ReadAhead::close_locked(DirTask& task) {
  closes_after_unlock.push_back(task.fd);
  task.fd = -1;
  const auto it = std::find_if(open_tasks_.begin(), open_tasks_.end(),
                               [&task](const std::shared_ptr<DirTask>& open) { return open.get() == &task; });
  std::swap(*it, open_tasks_.back());
  open_tasks_.pop_back();
}

// Keeps `fd` as `task`'s descriptor, then closes others until the budget holds. The victim is the
// unpinned task with the fewest trailing zero bits in its depth (the shallowest on a tie), so the
// descriptors left open thin out geometrically towards the root and a reopening takes few steps.
void ReadAhead::adopt_locked(const std::shared_ptr<DirTask>& task, int fd) {
  task->fd = fd;
  open_tasks_.push_back(task);
  while (open_tasks_.size() > settings_.fd_budget) {
    DirTask* victim = nullptr;
    int victim_rank = std::numeric_limits<int>::max();
    for (const std::shared_ptr<DirTask>& open_task : open_tasks_) {
      DirTask* open = open_task.get();
      if (open == task.get() || !evictable(*open)) continue;
      const int rank = open->depth == 0 ? 64 : std::countr_zero(open->depth);
      if (victim == nullptr || rank < victim_rank || (rank == victim_rank && open->depth < victim->depth)) {
        victim = open;
        victim_rank = rank;
      }
    }
    if (victim == nullptr) return;
    close_locked(*victim);
  }
}

}  // namespace fl_core
