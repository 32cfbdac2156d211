#include "read_ahead.hpp"

#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace fl_core {
namespace {

// How often a waiting walk looks at the cancel flag.
constexpr auto CANCEL_POLL = std::chrono::milliseconds(5);
// A thread waiting for a listing or for work first watches for it this long before it sleeps: most
// folders are read in a few microseconds, and a sleep costs a wake-up on both sides.
constexpr auto SPIN_BEFORE_SLEEP = std::chrono::microseconds(50);
// How far ahead of the listing it waits for the walk looks for folders nobody has taken yet.
constexpr std::size_t WALK_LOOKAHEAD = 8;
// How often the walk, sleeping on a listing, looks at whether the readers wait for the disk.
constexpr auto DISK_CHECK_INTERVAL = std::chrono::milliseconds(10);

// A record: one flag byte, the name's length (two bytes) and bytes, then what the flags announce.
constexpr unsigned ACTION_MASK = 0x07;
constexpr unsigned KIND_SHIFT = 3;
constexpr unsigned KIND_MASK = 0x03;
constexpr unsigned HAS_MTIME = 0x20;
constexpr unsigned COUNTS_ONCE = 0x80;
constexpr unsigned HAS_FACTS = 0x40;

template <typename T>
void put(std::vector<unsigned char>& out, const T& value) {
  const std::size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &value, sizeof(T));
}

template <typename T>
T get(const unsigned char*& in) noexcept {
  T value;
  std::memcpy(&value, in, sizeof(T));
  in += sizeof(T);
  return value;
}

void append_record(std::vector<unsigned char>& out, const EntryRecord& r) {
  unsigned flags = static_cast<unsigned>(r.action) | (static_cast<unsigned>(r.kind) << KIND_SHIFT);
  if (r.mtime) flags |= HAS_MTIME;
  if (r.counts_once) flags |= COUNTS_ONCE;
  if (r.has_facts) flags |= HAS_FACTS;
  put(out, static_cast<std::uint8_t>(flags));
  put(out, static_cast<std::uint16_t>(r.name.size()));
  out.insert(out.end(), r.name.begin(), r.name.end());
  if (r.action == EntryAction::Error) put(out, static_cast<std::int32_t>(r.error));
  if (r.action == EntryAction::Add) put(out, r.size);
  if (r.mtime) put(out, *r.mtime);
  if (r.counts_once || r.has_facts) {
    put(out, r.device);
    put(out, r.inode);
  }
  if (r.has_facts) {
    put(out, r.length);
    put(out, r.allocated);
    put(out, r.link_count);
  }
}

const std::vector<std::uint32_t> NO_SKIPS;

constexpr std::size_t SLAB_BYTES = std::size_t{32} << 10;
// Empty slabs kept for reuse: a new slab's pages cost a fault each, and unmapping one interrupts
// every processor the workers run on. 2 MB: fewer made every thread of a 15-thread scan map and
// unmap a slab every few hundred folders.
constexpr std::size_t POOLED_SLABS = 64;
// Slabs are mapped this many at a time: every mmap takes the process's memory map for writing,
// which holds up the page faults of every other thread meanwhile. Pages never touched cost nothing.
constexpr std::size_t SLABS_PER_MAPPING = 64;
// Entries whose metadata one thread reads in one go: a folder with more is shared among threads.
constexpr std::size_t CHUNK_ENTRIES = 256;
// The listings waiting for the walk that make workers pause: 4 bytes per entry listed so far, a
// tenth of the tree's memory, and at least the settings' minimum, which a smaller tree needs for
// its workers to keep ahead of the walk (with 8 MiB, a scan of a million entries with 15 threads
// took 1.2 times as long as with 32 MiB).
constexpr std::int64_t WAITING_BYTES_PER_ENTRY = 4;
// Past twice the budget even the walk's next folders wait for it (a folder with many child folders
// can offer more than the budget at once).
constexpr std::int64_t WAITING_LIMIT_FACTOR = 2;
// What a child directory's task costs while it waits, besides its records: the task, its control
// block and its name.
constexpr std::size_t TASK_BYTES = sizeof(DirTask) + 64;
// A worker's room for the records of the folder it reads stays at most this large between folders.
constexpr std::size_t SCRATCH_KEPT_BYTES = std::size_t{64} << 10;
// Each block starts with the address of its slab (null for a block mapped on its own) and its size.
struct BlockHead {
  std::atomic<std::uint32_t>* slab_users;
  std::size_t bytes;
};
constexpr std::size_t HEAD_BYTES = (sizeof(BlockHead) + 15) / 16 * 16;
constexpr std::size_t SLAB_HEAD_BYTES = 64;  // the slab's count of users, alone on its cache line

void* map_or_throw(std::size_t bytes) {
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  return memory;
}

}  // namespace

class SlabPool {
 public:
  SlabPool() = default;
  SlabPool(const SlabPool&) = delete;
  SlabPool& operator=(const SlabPool&) = delete;
  ~SlabPool() {
    for (unsigned char* slab : empty_) ::munmap(slab, SLAB_BYTES);
  }

  unsigned char* take() {
    {
      const std::lock_guard lock(mutex_);
      if (!empty_.empty()) {
        unsigned char* slab = empty_.back();
        empty_.pop_back();
        return slab;
      }
    }
    auto* mapped = static_cast<unsigned char*>(map_or_throw(SLABS_PER_MAPPING * SLAB_BYTES));
    {
      // The rest of the mapping goes to the pool (each slab is unmapped on its own later).
      const std::lock_guard lock(mutex_);
      for (std::size_t i = 1; i < SLABS_PER_MAPPING; ++i) empty_.push_back(mapped + i * SLAB_BYTES);
    }
    return mapped;
  }

  static SlabPool* of(unsigned char* slab) noexcept {
    SlabPool* pool;
    std::memcpy(&pool, slab + sizeof(std::atomic<std::uint32_t>) + 4, sizeof(pool));
    return pool;
  }

  std::mutex mutex_;
  std::vector<unsigned char*> empty_;
};

namespace {

// A slab's header: its count of users (one per live block, one for the cursor that fills it) and
// its pool.
std::atomic<std::uint32_t>* users_of(unsigned char* slab) noexcept {
  return reinterpret_cast<std::atomic<std::uint32_t>*>(slab);
}

void release_slab(std::atomic<std::uint32_t>* users) noexcept {
  if (users->fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  auto* slab = reinterpret_cast<unsigned char*>(users);
  SlabPool* pool = SlabPool::of(slab);
  {
    const std::lock_guard lock(pool->mutex_);
    if (pool->empty_.size() < POOLED_SLABS) {
      pool->empty_.push_back(slab);
      return;
    }
  }
  ::munmap(slab, SLAB_BYTES);
}

}  // namespace

void* SlabCursor::allocate(std::size_t bytes) {
  const std::size_t size = HEAD_BYTES + (bytes + 15) / 16 * 16;
  if (size > SLAB_BYTES - SLAB_HEAD_BYTES) {
    auto* block = static_cast<unsigned char*>(map_or_throw(size));
    new (block) BlockHead{nullptr, size};
    return block + HEAD_BYTES;
  }
  if (slab_ == nullptr || used_ + size > SLAB_BYTES) {
    if (slab_ != nullptr) release_slab(users_of(slab_));
    slab_ = pool_->take();
    new (slab_) std::atomic<std::uint32_t>(1);
    std::memcpy(slab_ + sizeof(std::atomic<std::uint32_t>) + 4, &pool_, sizeof(pool_));
    used_ = SLAB_HEAD_BYTES;
  }
  unsigned char* block = slab_ + used_;
  used_ += size;
  users_of(slab_)->fetch_add(1, std::memory_order_relaxed);
  new (block) BlockHead{users_of(slab_), size};
  return block + HEAD_BYTES;
}

SlabCursor::~SlabCursor() {
  if (slab_ != nullptr) release_slab(users_of(slab_));
}

void slab_free(void* memory) noexcept {
  if (memory == nullptr) return;
  auto* block = static_cast<unsigned char*>(memory) - HEAD_BYTES;
  BlockHead head;
  std::memcpy(&head, block, sizeof(head));
  if (head.slab_users == nullptr) {
    ::munmap(block, head.bytes);
    return;
  }
  release_slab(head.slab_users);
}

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

DirTask::~DirTask() {
  if (fd >= 0) os::close_dir(fd);
  std::shared_ptr<DirTask> up = std::move(parent);
  while (up && up.use_count() == 1) up = std::move(up->parent);
}

bool DirTask::next(EntryRecord& out) noexcept {
  if (read_offset >= record_bytes) return false;
  const unsigned char* in = records.get() + read_offset;
  const unsigned flags = get<std::uint8_t>(in);
  const auto name_length = get<std::uint16_t>(in);
  out = EntryRecord{};
  out.action = static_cast<EntryAction>(flags & ACTION_MASK);
  out.kind = static_cast<NodeKind>((flags >> KIND_SHIFT) & KIND_MASK);
  out.name = std::string_view(reinterpret_cast<const char*>(in), name_length);
  in += name_length;
  if (out.action == EntryAction::Error) out.error = get<std::int32_t>(in);
  if (out.action == EntryAction::Add) out.size = get<std::uint64_t>(in);
  if ((flags & HAS_MTIME) != 0) out.mtime = get<std::int64_t>(in);
  out.counts_once = (flags & COUNTS_ONCE) != 0;
  out.has_facts = (flags & HAS_FACTS) != 0;
  if (out.counts_once || out.has_facts) {
    out.device = get<std::uint64_t>(in);
    out.inode = get<std::uint64_t>(in);
  }
  if (out.has_facts) {
    out.length = get<std::uint64_t>(in);
    out.allocated = get<std::uint64_t>(in);
    out.link_count = get<std::uint64_t>(in);
  }
  read_offset = static_cast<std::size_t>(in - records.get());
  return true;
}

void DirTask::release_records() noexcept {
  records.reset();
  record_bytes = 0;
  read_offset = 0;
  decltype(children) none{children.get_allocator()};
  children.swap(none);
}

// A thread's stack of directories, its listing buffer, its scratch room and its memory of each
// device's file system.
struct ReadAhead::Worker {
  std::mutex mutex;
  std::deque<std::shared_ptr<DirTask>> stack;  // guarded by `mutex`; the newest at the back

  std::unique_ptr<std::uint64_t[]> buffer{new std::uint64_t[os::LISTING_BUFFER_BYTES / sizeof(std::uint64_t)]};
  std::string names;  // of the folder being read, each followed by a NUL byte
  std::vector<ListedName> listed;
  std::vector<unsigned char> records;
  std::vector<std::shared_ptr<DirTask>> children;
  std::vector<std::pair<std::uint64_t, os::FileSystemFacts>> devices;
  std::size_t last_device = 0;  // index in `devices` of the one met last
  std::size_t next_victim = 0;
  SlabCursor memory;

  explicit Worker(SlabPool& pool) : memory(pool) {}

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

ReadAhead::ReadAhead(ReadAheadSettings settings, unsigned workers)
    : settings_(std::move(settings)), slabs_(std::make_unique<SlabPool>()) {
  root_ = std::make_shared<DirTask>();
  if (settings_.rules.skips != nullptr && !settings_.rules.skips->empty()) {
    root_->skip_list = std::make_unique<std::vector<std::uint32_t>>(settings_.rules.skips->for_root());
  }
  const unsigned count = std::max(workers, 1u);
  const unsigned most = std::max(count, settings_.disk_bound_workers);
  // Stack 0 is the walk's: what it reads itself queues its children there, for the workers to take.
  for (unsigned i = 0; i <= most; ++i) workers_.push_back(std::make_unique<Worker>(*slabs_));
  workers_[1]->stack.push_back(root_);
  threads_.reserve(most);
  active_.store(1);
  start_workers(count);
  disk_check_at_ = std::chrono::steady_clock::now();
}

// Starts the next `count` workers, or as many as the system lets it; only the walk's thread (or the
// constructor) calls this.
void ReadAhead::start_workers(std::size_t count) {
  const std::size_t first = active_.load();
  std::size_t started = 0;
  try {
    for (; started < count; ++started) {
      const std::size_t i = first + started;
      threads_.emplace_back([this, i] { work(*workers_[i]); });
    }
  } catch (const std::system_error&) {
    // No room for another thread (memory for its stack, or the process's thread limit): the readers
    // already running carry on. Without any, nobody would read the root.
    if (first + started == 1) throw;
  }
  // Thieves look at the new stacks from now on.
  active_.store(first + started, std::memory_order_release);
}

// A cold cache: the readers spend their time waiting for block reads, the processors idle, and
// more reads in flight keep the drive's queue full (on the virtual disk we measure on, 48 readers
// list a cold 1M-entry tree in about half the time of 12). A warm scan never gets here: it reads
// no blocks. Looked at every few milliseconds while the walk sleeps on a listing.
void ReadAhead::add_workers_if_disk_bound() {
  const std::size_t running = active_.load() - 1;
  if (running >= workers_.size() - 1) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - disk_check_at_ < DISK_CHECK_INTERVAL) return;
  struct rusage usage;
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return;
  const std::chrono::nanoseconds cpu = std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                                       std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  const long blocks = usage.ru_inblock;
  const auto wall = now - disk_check_at_;
  const bool read_blocks = blocks > disk_check_blocks_;
  // Less than half the processors the readers could use were busy.
  const bool idle = (cpu - disk_check_cpu_) * 2 < wall * static_cast<long>(running + 1);
  disk_check_at_ = now;
  disk_check_blocks_ = blocks;
  disk_check_cpu_ = cpu;
  if (read_blocks && idle) start_workers(workers_.size() - 1 - running);
}

ReadAhead::~ReadAhead() {
  stop_.store(true);
  {
    const std::lock_guard lock(idle_mutex_);
    work_epoch_.fetch_add(1);
  }
  idle_cv_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  // A walk that stopped early (the node limit, cancel, an error) leaves tasks holding their children
  // while each child holds its parent, and large listings holding their task while it holds them.
  // Those links are cut here, without recursion, so that every task and the descriptor it may
  // still hold are freed with the stacks.
  std::vector<std::shared_ptr<DirTask>> pending{root_};
  while (!pending.empty()) {
    std::shared_ptr<DirTask> task = std::move(pending.back());
    pending.pop_back();
    if (!task) continue;
    for (std::shared_ptr<DirTask>& child : task->children) pending.push_back(std::move(child));
    task->children.clear();
    if (const std::shared_ptr<LargeListing> large = std::move(task->large)) {
      for (auto& chunk : large->children) {
        for (std::shared_ptr<DirTask>& child : chunk) pending.push_back(std::move(child));
      }
      large->task.reset();
    }
  }
}

bool ReadAhead::stopping() const noexcept {
  return stop_.load(std::memory_order_relaxed) ||
         (settings_.cancel != nullptr && settings_.cancel->load(std::memory_order_relaxed));
}

void ReadAhead::work(Worker& self) {
  try {
    work_until_stopped(self);
  } catch (const std::bad_alloc&) {
    // The walk fails the scan as out of memory at its next folder, as when it runs out itself.
    out_of_memory_.store(true);
    stop_.store(true);
    {
      const std::lock_guard lock(walk_mutex_);
      walk_cv_.notify_one();
    }
  }
}

void ReadAhead::work_until_stopped(Worker& self) {
  for (;;) {
    if (stop_.load(std::memory_order_relaxed)) return;
    const std::uint64_t epoch = work_epoch_.load();
    if (std::shared_ptr<DirTask> task = take(self)) {
      read(self, task);
      continue;
    }
    // Work often appears within microseconds: watch for it a little before sleeping.
    const auto spin_until = std::chrono::steady_clock::now() + SPIN_BEFORE_SLEEP;
    while (work_epoch_.load(std::memory_order_relaxed) == epoch && std::chrono::steady_clock::now() < spin_until) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (work_epoch_.load() != epoch) continue;
    idle_workers_.fetch_add(1);
    {
      std::unique_lock lock(idle_mutex_);
      idle_cv_.wait(lock, [&] { return work_epoch_.load() != epoch || stop_.load(); });
    }
    idle_workers_.fetch_sub(1);
  }
}

// The newest directory of this thread's own stack, else the newest of another's, claimed: the one
// the walk takes right after what that thread reads now, so every thread works close to the walk.
std::shared_ptr<DirTask> ReadAhead::take(Worker& self) {
  // A large folder being read holds up whoever waits for it: its chunks come first.
  while (help_large(self)) {
  }
  if (stopping() || entries_listed_.load(std::memory_order_relaxed) >= settings_.entry_limit) return nullptr;
  const std::int64_t budget = waiting_budget();
  if (waiting_bytes_.load() > budget) {
    // Marked before looking again, so that the walk, taking listings meanwhile, sees the mark.
    held_back_.store(true);
    const std::int64_t waiting = waiting_bytes_.load();
    if (waiting > budget) {
      // Only what the walk needs soonest, which it offers on its own stack, until it catches up.
      return waiting > WAITING_LIMIT_FACTOR * budget ? nullptr : claim_newest(*workers_[0]);
    }
  }
  if (std::shared_ptr<DirTask> task = claim_newest(self)) return task;
  return steal(self);
}

std::shared_ptr<DirTask> ReadAhead::claim_newest(Worker& owner) {
  const std::lock_guard lock(owner.mutex);
  while (!owner.stack.empty()) {
    std::shared_ptr<DirTask> task = std::move(owner.stack.back());
    owner.stack.pop_back();
    DirTask::State waiting = DirTask::State::Waiting;
    if (task->state.compare_exchange_strong(waiting, DirTask::State::Reading)) return task;
  }
  return nullptr;
}

std::shared_ptr<DirTask> ReadAhead::steal(Worker& self) {
  const std::size_t count = active_.load(std::memory_order_acquire);
  const std::size_t start = self.next_victim++;
  for (std::size_t i = 0; i < count; ++i) {
    Worker& victim = *workers_[(start + i) % count];
    if (&victim == &self) continue;
    if (std::shared_ptr<DirTask> task = claim_newest(victim)) return task;
  }
  return nullptr;
}

void ReadAhead::release_fd(DirTask& task) noexcept {
  if (task.fd_users.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  os::close_dir(task.fd);
  task.fd = -1;
  open_fds_.fetch_sub(1, std::memory_order_relaxed);
}

void ReadAhead::publish(DirTask& task, DirTask::State state) {
  task.state.store(state);
  // Only the listing the walk sleeps on wakes it: every other publisher passes by without the lock,
  // which all of them taking at once would make the most contended one of the scan.
  if (walk_waits_for_.load() == &task) {
    const std::lock_guard lock(walk_mutex_);
    walk_cv_.notify_one();
  }
}

void ReadAhead::read(Worker& self, const std::shared_ptr<DirTask>& task_ptr) {
  DirTask& task = *task_ptr;
  task.read_generation = generation();
  int fd = -1;
  if (task.parent) {
    DirTask& parent = *task.parent;
    // The walk went another way: nobody will take this listing.
    if (parent.state.load() == DirTask::State::Dropped) {
      release_fd(parent);
      task.parent.reset();
      publish(task, DirTask::State::Dropped);
      return;
    }
    fd = os::open_dir_at(parent.fd, reinterpret_cast<const char*>(task.name.get()));
    release_fd(parent);
    task.parent.reset();
  } else {
    fd = os::open_dir(settings_.root.c_str());
  }
  if (fd < 0) {
    task.open_error = -fd;
    publish(task, DirTask::State::Listed);
    return;
  }

  // The listing first: names and types only.
  self.names.clear();
  self.listed.clear();
  os::DirReader listing(fd, self.listing_buffer());
  os::DirEntry entry;
  for (;;) {
    const os::ReadStatus status = listing.next(entry);
    if (status == os::ReadStatus::End) break;
    if (status == os::ReadStatus::Error) {
      task.read_error = listing.error();
      break;
    }
    // A canceled walk takes no more entries; the listing just ends.
    if (stopping()) break;
    self.listed.push_back(ListedName{static_cast<std::uint32_t>(self.names.size()),
                                     static_cast<std::uint16_t>(entry.name_length), entry.type});
    self.names.append(entry.name, entry.name_length + 1);
  }
  entries_listed_.fetch_add(self.listed.size(), std::memory_order_relaxed);

  if (self.listed.size() <= CHUNK_ENTRIES) {
    self.records.clear();
    self.children.clear();
    stat_entries(self, task_ptr, fd, self.names.data(), self.listed.data(), self.listed.data() + self.listed.size(),
                 self.records, self.children);
    finish(self, task_ptr, fd, self.records, self.children);
    return;
  }
  // Too large to keep: each thread's room stays that of a small folder.
  const auto fresh_scratch = [&self] {
    std::string().swap(self.names);
    std::vector<ListedName>().swap(self.listed);
  };
  // A large folder: its metadata is read in chunks by every thread that comes by, the walk included.
  auto big = std::make_shared<LargeListing>();
  big->task = task_ptr;
  big->fd = fd;
  big->names.swap(self.names);
  big->listed.swap(self.listed);
  fresh_scratch();
  big->chunks = (big->listed.size() + CHUNK_ENTRIES - 1) / CHUNK_ENTRIES;
  big->records.resize(big->chunks);
  big->children.resize(big->chunks);
  task.large = big;
  {
    const std::lock_guard lock(large_mutex_);
    large_.push_back(big);
    large_count_.fetch_add(1);
  }
  work_epoch_.fetch_add(1);
  if (idle_workers_.load() > 0) {
    { const std::lock_guard lock(idle_mutex_); }
    idle_cv_.notify_all();
  }
  while (stat_chunk(self, *big)) {
  }
}

void ReadAhead::stat_entries(Worker& self, const std::shared_ptr<DirTask>& task_ptr, int fd, const char* names,
                             const ListedName* begin, const ListedName* end, std::vector<unsigned char>& records,
                             std::vector<std::shared_ptr<DirTask>>& children) {
  const DirTask& task = *task_ptr;
  const ChildRules& rules = settings_.rules;
  const bool narrow_skips = task.skip_list != nullptr;
  const std::vector<std::uint32_t>& skip_list = narrow_skips ? *task.skip_list : NO_SKIPS;
  const bool path_patterns = rules.excludes != nullptr && rules.excludes->has_path_patterns();
  const std::string_view folder = path_patterns && task.folder ? std::string_view(*task.folder) : std::string_view();
  for (const ListedName* listed = begin; listed != end; ++listed) {
    const char* c_name = names + listed->name_offset;
    const std::string_view name(c_name, listed->name_length);
    // A canceled walk takes no more entries; on a cold disk each call may wait for the drive.
    const tl::expected<os::Metadata, int> meta =
        stopping() ? tl::expected<os::Metadata, int>(tl::unexpect, ECANCELED) : os::stat_at(fd, c_name);
    const EntryRecord record =
        classify_entry(rules, skip_list, task.depth, folder, name, listed->type, meta, settings_.keep_facts,
                       [&](const os::Metadata& m) { return self.facts_for(m.device, fd, c_name).measure; });
    append_record(records, record);
    if (record.action != EntryAction::Add || record.kind != NodeKind::Dir) continue;
    auto child = std::allocate_shared<DirTask>(SlabAllocator<DirTask>(&self.memory));
    child->parent = task_ptr;
    child->name.reset(static_cast<unsigned char*>(self.memory.allocate(name.size() + 1)));
    std::memcpy(child->name.get(), c_name, name.size() + 1);
    child->depth = task.depth + 1;
    child->device = record.device;
    child->inode = record.inode;
    if (path_patterns) {
      child->folder = std::make_unique<std::string>(folder.empty() ? std::string(name)
                                                                   : std::string(folder) + '/' + std::string(name));
    }
    if (narrow_skips) {
      std::vector<std::uint32_t> below = rules.skips->narrow(skip_list, task.depth + 1, name);
      if (!below.empty()) child->skip_list = std::make_unique<std::vector<std::uint32_t>>(std::move(below));
    }
    children.push_back(std::move(child));
  }
}

// Claims and reads the next chunk of `big`; the thread that reads its last chunk finishes the
// folder. False when no chunk was left to claim.
bool ReadAhead::stat_chunk(Worker& self, LargeListing& big) {
  const std::size_t chunk = big.next.fetch_add(1);
  if (chunk >= big.chunks) return false;
  const std::size_t first = chunk * CHUNK_ENTRIES;
  const std::size_t last = std::min(first + CHUNK_ENTRIES, big.listed.size());
  stat_entries(self, big.task, big.fd, big.names.data(), big.listed.data() + first, big.listed.data() + last,
               big.records[chunk], big.children[chunk]);
  if (big.done.fetch_add(1, std::memory_order_acq_rel) + 1 != big.chunks) return true;
  // Keeps `big` alive past its removal from the list.
  const std::shared_ptr<LargeListing> keep = big.task->large;
  {
    const std::lock_guard lock(large_mutex_);
    large_.erase(std::find(large_.begin(), large_.end(), keep));
    large_count_.fetch_sub(1);
  }
  self.records.clear();
  self.children.clear();
  for (std::size_t i = 0; i < big.chunks; ++i) {
    self.records.insert(self.records.end(), big.records[i].begin(), big.records[i].end());
    for (std::shared_ptr<DirTask>& child : big.children[i]) self.children.push_back(std::move(child));
  }
  const std::shared_ptr<DirTask> task = big.task;
  task->large.reset();
  finish(self, task, big.fd, self.records, self.children);
  return true;
}

// Reads a chunk of any large folder that has one left; false when there was none.
bool ReadAhead::help_large(Worker& self) {
  if (large_count_.load(std::memory_order_relaxed) == 0) return false;
  std::shared_ptr<LargeListing> big;
  {
    const std::lock_guard lock(large_mutex_);
    for (const std::shared_ptr<LargeListing>& l : large_) {
      if (l->next.load(std::memory_order_relaxed) < l->chunks) {
        big = l;
        break;
      }
    }
  }
  return big && stat_chunk(self, *big);
}

// Stores the listing of `task` read from `fd` and publishes it; its children are queued first.
void ReadAhead::finish(Worker& self, const std::shared_ptr<DirTask>& task_ptr, int fd,
                       std::vector<unsigned char>& records, std::vector<std::shared_ptr<DirTask>>& children) {
  DirTask& task = *task_ptr;
  task.record_bytes = records.size();
  if (!records.empty()) {
    task.records.reset(static_cast<unsigned char*>(self.memory.allocate(records.size())));
    std::memcpy(task.records.get(), records.data(), records.size());
  }
  if (!children.empty()) {
    decltype(task.children) kept{SlabAllocator<std::shared_ptr<DirTask>>(&self.memory)};
    kept.reserve(children.size());
    for (std::shared_ptr<DirTask>& child : children) kept.push_back(std::move(child));
    task.children = std::move(kept);
  }
  children.clear();
  task.waiting_bytes = task.record_bytes + task.children.size() * TASK_BYTES;
  waiting_bytes_.fetch_add(static_cast<std::int64_t>(task.waiting_bytes));
  // A very large folder's room is given back rather than kept by every thread.
  if (records.capacity() > SCRATCH_KEPT_BYTES) std::vector<unsigned char>().swap(records);

  // The children open from this descriptor; past the budget it closes now and the walk reads them.
  bool keep = false;
  if (!task.children.empty()) {
    keep = open_fds_.fetch_add(1, std::memory_order_relaxed) < settings_.fd_budget;
    if (!keep) open_fds_.fetch_sub(1, std::memory_order_relaxed);
  }
  if (keep) {
    task.fd = fd;
    task.fd_users.store(static_cast<std::uint32_t>(task.children.size()), std::memory_order_relaxed);
  } else {
    os::close_dir(fd);
    for (const std::shared_ptr<DirTask>& child : task.children) {
      child->parent.reset();
      child->state.store(DirTask::State::WalkReads, std::memory_order_relaxed);
    }
  }
  // Queued before the listing is published: from then on the walk may take the children.
  if (keep) push_children(self, task);
  publish(task, DirTask::State::Listed);
}

// The children go on this thread's stack, the last listed on top: it is the one the walk reads first.
void ReadAhead::push_children(Worker& self, DirTask& task) {
  // What the walk needs soonest stays on its stack, where paused workers look.
  const bool lane = &self == workers_[0].get() || task.walk_lane.load(std::memory_order_relaxed);
  Worker& owner = lane ? *workers_[0] : self;
  {
    const std::lock_guard lock(owner.mutex);
    for (const std::shared_ptr<DirTask>& child : task.children) {
      child->walk_lane.store(lane, std::memory_order_relaxed);
      owner.stack.push_back(child);
    }
  }
  // This thread takes the last child itself next; the others are for idle threads.
  const std::size_t spare = task.children.size() - 1;
  if (spare == 0) return;
  work_epoch_.fetch_add(1);
  const std::uint32_t idle = idle_workers_.load();
  if (idle == 0) return;
  { const std::lock_guard lock(idle_mutex_); }
  if (spare >= idle) {
    idle_cv_.notify_all();
  } else {
    for (std::size_t i = 0; i < spare; ++i) idle_cv_.notify_one();
  }
}

bool ReadAhead::claim(DirTask& task) noexcept {
  DirTask::State waiting = DirTask::State::Waiting;
  return task.state.compare_exchange_strong(waiting, DirTask::State::Reading);
}

bool ReadAhead::wait(const std::shared_ptr<DirTask>& task_ptr, const Upcoming& upcoming) {
  if (out_of_memory_.load()) throw std::bad_alloc();
  DirTask& task = *task_ptr;
  // Found in the stacks, not yet taken: read here. The listing is current, so it is marked as read
  // after every callback so far.
  if (claim(task)) read(*workers_[0], task_ptr);
  DirTask::State state = task.state.load(std::memory_order_acquire);
  // Another thread reads it: the walk reads what it takes next rather than watch, so it is one
  // more reader, and the one that reads closest to where the tree is built.
  for (std::size_t i = 0; i < WALK_LOOKAHEAD && state == DirTask::State::Reading && !stopping(); ++i) {
    const std::shared_ptr<DirTask>* next = upcoming(i);
    if (next == nullptr) break;
    if (claim(**next)) read(*workers_[0], *next);
    state = task.state.load(std::memory_order_acquire);
  }
  const auto spin_until = std::chrono::steady_clock::now() + SPIN_BEFORE_SLEEP;
  while (state == DirTask::State::Reading && help_large(*workers_[0]))
    state = task.state.load(std::memory_order_acquire);
  while (state == DirTask::State::Reading && std::chrono::steady_clock::now() < spin_until) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    state = task.state.load(std::memory_order_acquire);
  }
  while (state == DirTask::State::Reading) {
    if (settings_.cancel != nullptr && settings_.cancel->load(std::memory_order_relaxed)) return false;
    if (out_of_memory_.load()) throw std::bad_alloc();
    add_workers_if_disk_bound();
    walk_waits_for_.store(&task);
    {
      std::unique_lock lock(walk_mutex_);
      walk_cv_.wait_for(lock, CANCEL_POLL, [&] { return task.state.load() != DirTask::State::Reading; });
    }
    walk_waits_for_.store(nullptr);
    state = task.state.load(std::memory_order_acquire);
  }
  taken(task);
  return true;
}

void ReadAhead::taken(DirTask& task) {
  if (task.waiting_bytes == 0) return;
  const auto bytes = static_cast<std::int64_t>(std::exchange(task.waiting_bytes, 0));
  if (waiting_bytes_.fetch_sub(bytes) - bytes > waiting_budget()) {
    // The child folders of what the walk takes are what it needs soonest: offered on its own stack
    // (where they may be twice: whoever claims one first reads it), for the paused workers.
    std::size_t offered = 0;
    {
      const std::lock_guard lock(workers_[0]->mutex);
      for (const std::shared_ptr<DirTask>& child : task.children) {
        if (child->state.load(std::memory_order_relaxed) != DirTask::State::Waiting) continue;
        child->walk_lane.store(true, std::memory_order_relaxed);
        workers_[0]->stack.push_back(child);
        ++offered;
      }
    }
    if (offered != 0) wake_workers(offered);
    return;
  }
  if (!held_back_.load()) return;
  // Workers paused over the budget: there is room again.
  held_back_.store(false);
  wake_workers(workers_.size());
}

std::int64_t ReadAhead::waiting_budget() const noexcept {
  const auto listed = static_cast<std::int64_t>(entries_listed_.load(std::memory_order_relaxed));
  const auto least = static_cast<std::int64_t>(std::min<std::uint64_t>(settings_.waiting_bytes_min, INT64_MAX / 2));
  return std::max(least, WAITING_BYTES_PER_ENTRY * listed);
}

void ReadAhead::wake_workers(std::size_t tasks) {
  work_epoch_.fetch_add(1);
  const std::uint32_t idle = idle_workers_.load();
  if (idle == 0) return;
  { const std::lock_guard lock(idle_mutex_); }
  if (tasks >= idle) {
    idle_cv_.notify_all();
  } else {
    for (std::size_t i = 0; i < tasks; ++i) idle_cv_.notify_one();
  }
}

void ReadAhead::drop(DirTask& task) {
  for (const std::shared_ptr<DirTask>& child : task.children) {
    DirTask::State waiting = DirTask::State::Waiting;
    if (child->state.compare_exchange_strong(waiting, DirTask::State::Dropped)) {
      child->parent.reset();
      release_fd(task);
    }
  }
  task.state.store(DirTask::State::Dropped);
  taken(task);
  task.release_records();
}

}  // namespace fl_core
