#include "read_ahead.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <limits>

namespace fl_core {
namespace {

// Entries per published chunk: small enough that the walk starts on a directory soon after a
// worker does, large enough that the lock is taken rarely.
constexpr std::size_t CHUNK_ENTRIES = 128;
// Listed entries that may wait for the walk before workers stop starting directories.
constexpr std::size_t LISTED_ENTRY_WINDOW = std::size_t{1} << 15;
// How often a waiting walk looks at the cancel flag.
constexpr auto CANCEL_POLL = std::chrono::milliseconds(5);

bool lists_as_directory(const os::EntryType type, const tl::expected<os::Metadata, int>& meta) noexcept {
  return type == os::EntryType::Dir || (type == os::EntryType::Unknown && meta && meta->kind == NodeKind::Dir);
}

}  // namespace

DirTask::~DirTask() {
  std::shared_ptr<DirTask> up = std::move(parent);
  while (up && up.use_count() == 1) up = std::move(up->parent);
}

// A thread's listing buffer and its memory of each device's size measure.
struct ReadAhead::Reader {
  std::unique_ptr<std::uint64_t[]> buffer{new std::uint64_t[os::LISTING_BUFFER_BYTES / sizeof(std::uint64_t)]};
  std::vector<std::pair<std::uint64_t, os::SizeMeasure>> measures;

  // Decided by the first entry this thread meets on the device; every entry of one file system
  // gives the same answer.
  os::SizeMeasure measure_for(std::uint64_t device, int fd, const char* name) {
    for (const auto& [known, measure] : measures) {
      if (known == device) return measure;
    }
    measures.emplace_back(device, os::size_measure_at(fd, name));
    return measures.back().second;
  }
};

ReadAhead::ReadAhead(ReadAheadSettings settings, unsigned workers)
    : settings_(std::move(settings)), own_reader_(std::make_unique<Reader>()) {
  root_ = std::make_shared<DirTask>();
  root_->name = settings_.root;
  planned_.push_back(root_);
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
}

bool ReadAhead::stopping() const noexcept {
  return stop_flag_.load(std::memory_order_relaxed) ||
         (settings_.cancel != nullptr && settings_.cancel->load(std::memory_order_relaxed));
}

void ReadAhead::work() {
  Reader reader;
  for (;;) {
    std::shared_ptr<DirTask> task;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (stop_) return;
        while (!planned_.empty() && planned_.back()->state != DirTask::State::Waiting) planned_.pop_back();
        if (!planned_.empty() && waiting_entries_ < LISTED_ENTRY_WINDOW && !stopping()) break;
        work_ready_.wait(lock);
      }
      task = std::move(planned_.back());
      planned_.pop_back();
      task->state = DirTask::State::Reading;
    }
    read(reader, task);
  }
}

std::shared_ptr<DirTask> ReadAhead::plan(const std::shared_ptr<DirTask>& parent, std::string_view name) {
  auto task = std::make_shared<DirTask>();
  task->parent = parent;
  task->name = name;
  task->depth = parent->depth + 1;
  {
    const std::lock_guard lock(mutex_);
    parent->unopened_children += 1;
    planned_.push_back(task);
  }
  work_ready_.notify_one();
  return task;
}

int ReadAhead::open(const std::shared_ptr<DirTask>& task) {
  std::unique_lock lock(mutex_);
  if (task->state == DirTask::State::Waiting) {
    task->state = DirTask::State::Reading;
    lock.unlock();
    read(*own_reader_, task);
    lock.lock();
  }
  while (task->chunks.empty() && task->state != DirTask::State::Done) {
    if (settings_.cancel != nullptr && settings_.cancel->load(std::memory_order_relaxed)) return CANCELED;
    listing_ready_.wait_for(lock, CANCEL_POLL);
  }
  return task->open_error;
}

const ListingChunk* ReadAhead::next_chunk(DirTask& task) {
  std::unique_lock lock(mutex_);
  if (task.front_taken) {
    task.chunks.pop_front();
    task.front_taken = false;
  }
  while (task.chunks.empty() && task.state != DirTask::State::Done) {
    if (settings_.cancel != nullptr && settings_.cancel->load(std::memory_order_relaxed)) return nullptr;
    listing_ready_.wait_for(lock, CANCEL_POLL);
  }
  if (task.chunks.empty()) return nullptr;
  task.front_taken = true;
  const bool was_full = waiting_entries_ >= LISTED_ENTRY_WINDOW;
  waiting_entries_ -= task.chunks.front().entries.size();
  if (was_full && waiting_entries_ < LISTED_ENTRY_WINDOW) work_ready_.notify_all();
  return &task.chunks.front();
}

void ReadAhead::finish(DirTask& task) {
  const std::lock_guard lock(mutex_);
  task.chunks.clear();
  task.front_taken = false;
  task.walk_done = true;
  close_if_idle_locked(task);
}

void ReadAhead::publish(DirTask& task, ListingChunk&& chunk) {
  {
    const std::lock_guard lock(mutex_);
    waiting_entries_ += chunk.entries.size();
    task.chunks.push_back(std::move(chunk));
  }
  listing_ready_.notify_one();
}

void ReadAhead::read(Reader& reader, const std::shared_ptr<DirTask>& task_ptr) {
  DirTask& task = *task_ptr;
  const int fd = open_task(task);
  if (fd < 0) {
    {
      const std::lock_guard lock(mutex_);
      task.open_error = -fd;
      task.state = DirTask::State::Done;
    }
    listing_ready_.notify_one();
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    task.pins += 1;
    adopt_locked(task_ptr, fd);
  }

  bool lists_directories = false;
  int read_error = 0;
  ListingChunk chunk;
  os::DirReader listing(fd, reinterpret_cast<char*>(reader.buffer.get()));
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
    ListedEntry listed{static_cast<std::uint32_t>(chunk.names.size()), static_cast<std::uint32_t>(entry.name_length),
                       entry.type, os::SizeMeasure::Allocated, os::stat_at(fd, entry.name)};
    chunk.names.append(entry.name, entry.name_length);
    if (lists_as_directory(entry.type, listed.meta)) {
      lists_directories = true;
    } else if (listed.meta) {
      listed.measure = reader.measure_for(listed.meta->device, fd, entry.name);
    }
    chunk.entries.push_back(std::move(listed));
    if (chunk.entries.size() == CHUNK_ENTRIES) {
      publish(task, std::move(chunk));
      chunk = ListingChunk();
    }
  }

  {
    const std::lock_guard lock(mutex_);
    task.read_error = read_error;
    if (!chunk.entries.empty()) {
      waiting_entries_ += chunk.entries.size();
      task.chunks.push_back(std::move(chunk));
    }
    task.lists_directories = lists_directories;
    task.state = DirTask::State::Done;
    task.pins -= 1;
    close_if_idle_locked(task);
  }
  listing_ready_.notify_one();
}

int ReadAhead::open_task(DirTask& task) {
  if (!task.parent) return os::open_dir(settings_.root.c_str());
  DirTask& parent = *task.parent;
  std::unique_lock lock(mutex_);
  if (parent.fd < 0) {
    const int error = reopen_parent(lock, task.parent);
    if (error != 0) {
      parent.unopened_children -= 1;
      close_if_idle_locked(parent);
      return -error;
    }
  }
  parent.pins += 1;
  const int parent_fd = parent.fd;
  lock.unlock();
  const int fd = os::open_dir_at(parent_fd, task.name.c_str());
  lock.lock();
  parent.unopened_children -= 1;
  parent.pins -= 1;
  close_if_idle_locked(parent);
  return fd;
}

// The parent's descriptor was closed to stay within the budget: opens it again step by step from
// the nearest open ancestor (or the root's path). Every directory on the way that still has
// children to open keeps its new descriptor, so the next reopening starts close by; at most two
// descriptors of the way are held at once. Returns 0 or the errno of the step that failed. Called
// and returns with `lock` held.
int ReadAhead::reopen_parent(std::unique_lock<std::mutex>& lock, const std::shared_ptr<DirTask>& parent) {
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
    const bool still_needed = &task == parent.get() || task.unopened_children > 0 ||
                              (task.lists_directories && !task.walk_done);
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

void ReadAhead::close_if_idle_locked(DirTask& task) {
  if (task.fd < 0 || task.pins > 0 || task.unopened_children > 0) return;
  if (task.lists_directories && !task.walk_done) return;
  close_locked(task);
}

void ReadAhead::close_locked(DirTask& task) {
  os::close_dir(task.fd);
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
      if (open == task.get() || open->pins > 0) continue;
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
