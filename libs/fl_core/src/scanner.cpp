#include "fl_core/scanner.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <limits>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "dir_reader.hpp"
#include "fl_base/os_error.hpp"
#include "fl_core/ncdu_export.hpp"
#include "fl_core/numeric.hpp"
#include "inode_key.hpp"
#include "read_ahead.hpp"
#include "skip_paths.hpp"

namespace fl_core {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t TOP_LIST_SIZE = 12;
// Past this many readers a scan gains nothing more: the file system's own locks and the walk that
// builds the tree in order set the pace (see bench/scan_compare.sh).
constexpr unsigned MAX_DEFAULT_THREADS = 12;
// On a spinning disk parallel reads seek; two keep the drive's queue busy without scattering it.
constexpr unsigned ROTATIONAL_DEFAULT_THREADS = 2;
// Readers in flight on a cold cache, per processor and at most: the virtual disk we measure on
// stops gaining between 48 and 96 of them on 15 processors (see bench/scan_compare.sh).
constexpr unsigned DISK_BOUND_THREADS_PER_PROCESSOR = 3;
constexpr unsigned MAX_DISK_BOUND_THREADS = 64;
// No device has this id; it marks "no device met yet".
constexpr std::uint64_t NO_DEVICE = U64_MAX;
constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(33);
// A live-tree consumer may take at most about one ninth of the walk.
constexpr std::int64_t LIVE_SLOWDOWN_FACTOR = 8;

std::chrono::nanoseconds saturating_times(std::chrono::nanoseconds d, std::int64_t factor) noexcept {
  const std::int64_t count = d.count();
  if (count > std::numeric_limits<std::int64_t>::max() / factor) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(count * factor);
}

std::uint64_t nanoseconds_since(Clock::time_point start) noexcept {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// One walk. Directories are read one at a time; their child directories wait on `stack_`. The
// directories whose listings still have children waiting form `chain_` (one level per depth, the
// ancestors of whatever is read next), and each level may keep its descriptor open so the next
// child opens relative to it. At most `fd_budget_` of them stay open: past that, a level closes and
// is reopened later step by step from the nearest open ancestor, so absurd depths run out of
// neither descriptors nor path length.
class Walk {
 public:
  Walk(const Scanner& config, std::string root, std::uint64_t root_device, Tree tree, Clock::time_point start)
      : config_(config),
        root_(std::move(root)),
        start_(start),
        tree_(std::move(tree)),
        cancel_(config.cancel_flag.get()),
        export_(config.export_stream),
        fd_budget_(os::dir_descriptor_budget()),
        listing_buffer_(new std::uint64_t[os::LISTING_BUFFER_BYTES / sizeof(std::uint64_t)]),
        skips_(config.skip_dirs, root_),
        excludes_(config.exclude_names),
        rules_{config.one_file_system, root_device, config.same_device_ids, &skips_, &excludes_},
        last_event_(start),
        last_live_(start),
        live_interval_(config.first_live_after.value_or(config.live_interval)) {
    skip_list_of_.push_back(skips_.for_root());
  }

  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  ~Walk() {
    for (const std::uint32_t level : open_levels_) os::close_dir(chain_[level].fd);
  }

  ScanStats& stats() noexcept { return stats_; }
  Tree& tree() noexcept { return tree_; }
  std::vector<ScanError>& errors() noexcept { return errors_; }
  std::vector<std::string>& other_devices() noexcept { return other_devices_; }
  std::vector<LinkedFile>& linked() noexcept { return linked_; }
  NodeLengths& apparent_sizes() noexcept { return apparent_; }

  // The apparent size of the node added last, when asked for: its length (0 for a folder, for an
  // entry whose metadata could not be read and for a hard link whose file was met before).
  void keep_apparent(std::uint64_t length) {
    if (config_.keep_apparent_sizes) apparent_.push_back(length);
  }

  void export_root_alone() {
    export_folder(0, 0);
    export_->folder_done(false);
  }

  // Facts of the root for the export, when one is written.
  void set_root_facts(const os::Metadata& meta, std::uint64_t disk_bytes) {
    if (export_ != nullptr) folder_facts_[0] = export_facts(meta, disk_bytes);
  }
  bool canceled() const noexcept { return canceled_; }
  bool limit_reached() const noexcept { return limit_reached_; }

  // A progress event with the current counters; `with_top_list` false leaves the list empty.
  ProgressEvent progress_event(std::string current_path, bool with_top_list) const {
    ProgressEvent event;
    event.elapsed_ns = nanoseconds_since(start_);
    event.current_path = std::move(current_path);
    if (with_top_list) {
      event.largest_so_far.reserve(top_count_);
      for (std::size_t i = 0; i < top_count_; ++i) {
        const NodeId id = top_[i].id;
        event.largest_so_far.push_back(
            ProgressLargestItem{std::string(tree_.name(id)), tree_.path_of(id), top_[i].bytes, tree_.kind(id)});
      }
    }
    static_cast<ScanCounters&>(event) = stats_;
    return event;
  }

  // Reads the root directory and everything below it, until done, canceled or limited: on this
  // thread alone, or with workers reading ahead and this thread building the tree from them.
  void run(unsigned threads) {
    if (threads > 1) {
      // The walk is a thread too: when the readers would fill every processor, it takes one's place,
      // for a walk waiting for its turn on a processor holds up every listing behind it.
      const unsigned workers = threads < os::available_processors() ? threads : threads - 1;
      // The walk is one of the disk-bound threads too.
      const unsigned disk_bound_workers = std::min(config_.disk_bound_threads, MAX_DISK_BOUND_THREADS);
      run_with_read_ahead(workers, std::max(workers, disk_bound_workers > 0 ? disk_bound_workers - 1 : 0));
    } else {
      run_on_this_thread();
    }
  }

 private:
  void run_on_this_thread() {
    stack_.push_back(Item{0, 0});
    walk_stack();
  }

  // Reads what is on the stack and everything below it; false when the walk must stop.
  bool walk_stack() {
    while (!stack_.empty()) {
      if (cancel_requested()) {
        canceled_ = true;
        return false;
      }
      const Item item = stack_.back();
      stack_.pop_back();
      const int fd = open_item(item);
      if (fd < 0) {
        record_error(tree_.path_of(item.node), -fd);
        export_unreadable_folder(item.depth, item.node);
        continue;
      }
      chain_.push_back(Level{item.node, fd, 0});
      open_levels_.push_back(item.depth);
      listing_failed_ = false;
      const bool go_on = read_directory(item.depth);
      if (go_on && export_ != nullptr) export_->folder_done(listing_failed_);
      if (chain_[item.depth].pending == 0) {
        close_level(item.depth);
      } else {
        keep_within_budget(item.depth);
      }
      if (!go_on) return false;
    }
    return true;
  }

  // The directory `node` at `depth` and everything below it, read on this thread alone as the
  // one-thread walk reads them: its ancestors' descriptors are reopened from the root's path.
  bool walk_alone(NodeId node, std::uint32_t depth) {
    chain_.assign(depth, Level{0, -1, 0});
    NodeId ancestor = node;
    for (std::uint32_t level = depth; level-- > 0;) {
      ancestor = tree_.parent(ancestor);
      chain_[level].node = ancestor;
    }
    if (depth > 0) chain_[depth - 1].pending = 1;
    stack_.push_back(Item{node, depth});
    const bool go_on = walk_stack();
    stack_.clear();
    truncate_chain(0);
    return go_on;
  }

  struct TaskItem {
    NodeId node;
    std::uint32_t depth;
    std::shared_ptr<DirTask> task;
  };

  // The same walk, step for step: the stack, the order and every decision are the ones above; only
  // the listings and metadata come from the read-ahead.
  void run_with_read_ahead(unsigned workers, unsigned disk_bound_workers) {
    ReadAhead ahead(
        ReadAheadSettings{root_, rules_, cancel_, fd_budget_, keeps_facts(), config_.max_nodes.value_or(U64_MAX),
                          config_.read_ahead_min_bytes, disk_bound_workers},
        workers);
    read_ahead_ = &ahead;
    std::vector<TaskItem> stack;
    stack.push_back(TaskItem{0, 0, ahead.root()});
    const bool completed = walk_read_ahead(ahead, stack);
    read_ahead_ = nullptr;
    if (!completed && cancel_requested()) canceled_ = true;
  }

  bool walk_read_ahead(ReadAhead& ahead, std::vector<TaskItem>& stack) {
    // What the walk takes next: the top of its stack.
    const ReadAhead::Upcoming upcoming = [&stack](std::size_t i) {
      return i < stack.size() ? &stack[stack.size() - 1 - i].task : nullptr;
    };
    while (!stack.empty()) {
      if (cancel_requested()) return false;
      TaskItem item = std::move(stack.back());
      stack.pop_back();
      if (!ahead.wait(item.task, upcoming)) return false;
      DirTask& task = *item.task;
      if (task.state.load(std::memory_order_acquire) == DirTask::State::WalkReads || !as_read(ahead, task, item.node)) {
        ahead.drop(task);
        if (!walk_alone(item.node, item.depth)) return false;
        continue;
      }
      if (task.open_error != 0) {
        record_error(tree_.path_of(item.node), task.open_error);
        export_unreadable_folder(item.depth, item.node);
        continue;
      }
      listing_failed_ = false;
      if (!take_listing(item, stack)) return false;
      if (export_ != nullptr) export_->folder_done(listing_failed_);
    }
    return true;
  }

  // True when the listing a worker read is still the directory's: no callback ran since its reading
  // began (nothing that runs in step with the walk can have changed it), or the directory is still
  // the one that was listed. A directory that was removed, replaced or could not be opened is read
  // again, as the one-thread walk would read it now.
  bool as_read(const ReadAhead& ahead, const DirTask& task, NodeId node) const {
    if (task.read_generation == ahead.generation()) return true;
    if (task.open_error != 0) return false;
    const tl::expected<os::Metadata, int> now = os::stat_path(tree_.path_of(node).c_str());
    return now && now->kind == NodeKind::Dir && now->device == task.device && now->inode == task.inode;
  }

  // Adds the listing of `item`'s directory, pushing its child directories on `stack`; false when
  // the walk must stop.
  bool take_listing(const TaskItem& item, std::vector<TaskItem>& stack) {
    DirTask& task = *item.task;
    enter_directory(item.depth, item.node);
    std::size_t next_child = 0;
    EntryRecord record;
    while (task.next(record)) {
      if (must_stop()) return false;
      const std::optional<NodeId> child = add_record(item.node, record);
      if (!child) continue;
      if (next_child >= task.children.size()) fatal("read-ahead: a folder to read has no task");
      stack.push_back(TaskItem{*child, item.depth + 1, std::move(task.children[next_child++])});
    }
    task.release_records();
    if (task.read_error != 0) {
      if (must_stop()) return false;
      record_error(tree_.path_of(item.node), task.read_error);
      listing_failed_ = true;
    }
    return true;
  }

  struct Item {
    NodeId node;
    std::uint32_t depth;
  };
  struct Level {
    NodeId node;
    int fd;                 // -1 while closed
    std::uint32_t pending;  // child directories of this level still on the stack
  };

  // Whether entries keep the metadata an export or the apparent sizes need.
  bool keeps_facts() const noexcept { return export_ != nullptr || config_.keep_apparent_sizes; }

  bool cancel_requested() const noexcept { return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed); }

  // Cancel and node limit, checked before each entry.
  bool must_stop() noexcept {
    if (cancel_requested()) {
      canceled_ = true;
      return true;
    }
    if (config_.max_nodes && tree_.node_count() >= *config_.max_nodes) {
      limit_reached_ = true;
      return true;
    }
    return false;
  }

  void record_error(std::string path, int code) {
    errors_.push_back(ScanError{std::move(path), os::error_message(code)});
    stats_.errors += 1;
  }

  const char* c_name(NodeId node) {
    name_buffer_.assign(tree_.name(node));
    return name_buffer_.c_str();
  }

  // Opens the directory of `item`; returns its descriptor or -errno.
  int open_item(const Item& item) {
    if (item.depth == 0) return os::open_dir(root_.c_str());
    truncate_chain(item.depth);
    const std::uint32_t parent_level = item.depth - 1;
    const int parent_fd = ensure_open(parent_level);
    const int fd = parent_fd < 0 ? parent_fd : os::open_dir_at(parent_fd, c_name(item.node));
    if (--chain_[parent_level].pending == 0) close_level(parent_level);
    return fd;
  }

  // Levels at `depth` and below belong to directories that are finished.
  void truncate_chain(std::uint32_t depth) {
    while (chain_.size() > depth) {
      close_level(static_cast<std::uint32_t>(chain_.size() - 1));
      chain_.pop_back();
    }
  }

  void close_level(std::uint32_t level) {
    Level& l = chain_[level];
    if (l.fd < 0) return;
    os::close_dir(l.fd);
    l.fd = -1;
    const auto it = std::find(open_levels_.begin(), open_levels_.end(), level);
    *it = open_levels_.back();
    open_levels_.pop_back();
  }

  // The descriptor of `level`, reopened from its nearest open ancestor (or the root path) when it
  // was closed to stay within the budget. Returns -errno when a step fails.
  int ensure_open(std::uint32_t level) {
    if (chain_[level].fd >= 0) return chain_[level].fd;
    std::uint32_t from = level;
    while (from > 0 && chain_[from - 1].fd < 0) --from;
    if (from == 0) {
      const int fd = os::open_dir(root_.c_str());
      if (fd < 0) return fd;
      adopt(0, fd);
      from = 1;
    }
    for (std::uint32_t i = from; i <= level; ++i) {
      const int fd = os::open_dir_at(chain_[i - 1].fd, c_name(chain_[i].node));
      if (fd < 0) return fd;
      adopt(i, fd);
    }
    return chain_[level].fd;
  }

  void adopt(std::uint32_t level, int fd) {
    chain_[level].fd = fd;
    open_levels_.push_back(level);
    keep_within_budget(level);
  }

  // Closes open levels other than `keep` until the budget holds. The victim is the level with the
  // fewest trailing zero bits in its depth (the shallowest of those on a tie), so the levels left
  // open thin out geometrically towards the root: unwinding a very deep chain reopens few steps
  // per level. The root level is closed last of all.
  void keep_within_budget(std::uint32_t keep) {
    while (open_levels_.size() > fd_budget_) {
      std::uint32_t victim = keep;
      int victim_rank = std::numeric_limits<int>::max();
      for (const std::uint32_t level : open_levels_) {
        if (level == keep) continue;
        const int rank = level == 0 ? 64 : std::countr_zero(level);
        if (rank < victim_rank || (rank == victim_rank && level < victim)) {
          victim = level;
          victim_rank = rank;
        }
      }
      if (victim == keep) return;
      close_level(victim);
    }
  }

  // Lists the directory at `depth`; false when the walk must stop.
  bool read_directory(std::uint32_t depth) {
    const NodeId dir = chain_[depth].node;
    const int fd = chain_[depth].fd;
    enter_directory(depth, dir);
    os::DirReader reader(fd, reinterpret_cast<char*>(listing_buffer_.get()));
    os::DirEntry entry;
    for (;;) {
      const os::ReadStatus status = reader.next(entry);
      if (status == os::ReadStatus::End) return true;
      if (must_stop()) return false;
      if (status == os::ReadStatus::Error) {
        record_error(tree_.path_of(dir), reader.error());
        listing_failed_ = true;
        return true;
      }
      const tl::expected<os::Metadata, int> meta = os::stat_at(fd, entry.name);
      const std::string_view name(entry.name, entry.name_length);
      const std::optional<NodeId> child =
          add_record(dir, classify_entry(rules_, skip_list_at(depth), depth, current_folder_, name, entry.type, meta,
                                         keeps_facts(),
                                         [&](const os::Metadata& m) { return measure_for(m.device, fd, entry.name); }));
      if (child) {
        stack_.push_back(Item{*child, depth + 1});
        chain_[depth].pending += 1;
      }
    }
  }

  // The skip list of the directory at `depth` being read (see `skip_list_of_`).
  const std::vector<std::uint32_t>& skip_list_at(std::uint32_t depth) const noexcept {
    static const std::vector<std::uint32_t> none;
    return skips_.empty() ? none : skip_list_of_[depth];
  }

  void enter_directory(std::uint32_t depth, NodeId dir) {
    current_dir_ = dir;
    if (export_ != nullptr) export_folder(depth, dir);
    if (excludes_.has_path_patterns()) current_folder_ = path_below_root(tree_, dir);
    if (skips_.empty()) return;
    if (skip_list_of_.size() <= depth) skip_list_of_.resize(depth + 1);
    if (depth > 0) skip_list_of_[depth] = skips_.narrow(skip_list_of_[depth - 1], depth, tree_.name(dir));
  }

  // Adds one listed entry of `dir` as `record` decided. Returns the node of a directory the walk must
  // read, or nothing.
  std::optional<NodeId> add_record(NodeId dir, const EntryRecord& record) {
    const std::string_view name = record.name;
    switch (record.action) {
      case EntryAction::Error:
        record_error(entry_path(dir, name), record.error);
        if (export_ != nullptr) export_->entry(name, NodeKind::Other, nullptr);
        return std::nullopt;
      case EntryAction::Left: return std::nullopt;
      case EntryAction::Excluded:
        if (export_ != nullptr) export_excluded(record, ExportExclusion::Pattern, record.kind == NodeKind::Dir);
        return std::nullopt;
      case EntryAction::OtherDevice:
        stats_.mounts_skipped += 1;
        other_devices_.push_back(entry_path(dir, name));
        if (export_ != nullptr) export_excluded(record, ExportExclusion::OtherFileSystem, true);
        return std::nullopt;
      case EntryAction::Add: break;
    }
    if (record.kind == NodeKind::Dir) {
      const NodeId id = tree_.push_child(dir, name, NodeKind::Dir, 0, record.mtime);
      keep_apparent(0);
      if (export_ != nullptr && record.has_facts) folder_facts_[id] = export_facts(record, record.allocated);
      stats_.dirs += 1;
      after_added_entry();
      return id;
    }
    std::uint64_t size = record.size;
    const bool counted = !record.counts_once || first_link(record.device, record.inode);
    if (!counted) size = 0;
    const NodeId id = tree_.push_child(dir, name, record.kind, size, record.mtime);
    keep_apparent(counted ? record.length : 0);
    if (record.counts_once) linked_.push_back(LinkedFile{id, record.device, record.inode});
    if (export_ != nullptr) {
      // Every link of a file carries its size in the export; ncdu counts the file once.
      const ExportFacts facts = record.has_facts ? export_facts(record, record.size) : ExportFacts{};
      export_->entry(name, record.kind, record.has_facts ? &facts : nullptr);
    }
    if (record.kind == NodeKind::File) stats_.files += 1;
    if (record.kind == NodeKind::Symlink) stats_.symlinks_skipped += 1;
    stats_.bytes = sat_add(stats_.bytes, size);
    offer_to_top_list(id, size);
    after_added_entry();
    return std::nullopt;
  }

  static ExportFacts export_facts(const EntryRecord& r, std::uint64_t disk_bytes) {
    return ExportFacts{r.length, disk_bytes, r.device, r.inode, r.link_count, r.mtime.value_or(0)};
  }

  void export_excluded(const EntryRecord& r, ExportExclusion why, bool is_folder) {
    const ExportFacts facts = r.has_facts ? export_facts(r, r.allocated) : ExportFacts{};
    export_->excluded(r.name, why, is_folder, r.has_facts ? &facts : nullptr);
  }

  static ExportFacts export_facts(const os::Metadata& meta, std::uint64_t disk_bytes) {
    return ExportFacts{meta.length, disk_bytes, meta.device, meta.inode, meta.link_count, meta.mtime_unix_secs};
  }

  // Starts the export's folder `dir`, read now at `depth`, with the facts its listing gave.
  void export_folder(std::uint32_t depth, NodeId dir) {
    const auto facts = folder_facts_.find(dir);
    export_->folder(depth, tree_.name(dir), facts != folder_facts_.end() ? &facts->second : nullptr);
    if (facts != folder_facts_.end()) folder_facts_.erase(facts);
  }

  // A folder that could not be opened: its entry alone, marked.
  void export_unreadable_folder(std::uint32_t depth, NodeId dir) {
    if (export_ == nullptr) return;
    export_folder(depth, dir);
    export_->folder_done(true);
  }

  std::string entry_path(NodeId dir, std::string_view name) const {
    std::string path = tree_.path_of(dir);
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
  }

  // The size measure of `device`, decided by the first entry met on it (`name` inside `fd`) and kept
  // for the rest of the walk. Nearly every entry is on the device of the one before it, so that
  // case costs one comparison.
  os::SizeMeasure measure_for(std::uint64_t device, int fd, const char* name) {
    if (device == last_device_.device) return last_device_.measure;
    const auto known = std::find_if(device_measures_.begin(), device_measures_.end(),
                                    [device](const DeviceMeasure& d) { return d.device == device; });
    if (known != device_measures_.end()) {
      last_device_ = *known;
    } else {
      last_device_ = DeviceMeasure{device, os::size_measure_at(fd, name)};
      device_measures_.push_back(last_device_);
    }
    return last_device_.measure;
  }

  // True the first time a (device, inode) pair is met; used for files with several hard links.
  bool first_link(std::uint64_t device, std::uint64_t inode) {
    return linked_files_.insert(InodeKey{device, inode}).second;
  }

  // Keeps the 12 largest non-directory entries; an item equal to the twelfth is not taken, and
  // equal sizes keep the order they were found in.
  void offer_to_top_list(NodeId id, std::uint64_t bytes) {
    if (bytes == 0) return;
    if (top_count_ == TOP_LIST_SIZE && bytes <= top_[TOP_LIST_SIZE - 1].bytes) return;
    std::size_t pos = top_count_ < TOP_LIST_SIZE ? top_count_ : TOP_LIST_SIZE - 1;
    while (pos > 0 && top_[pos - 1].bytes < bytes) {
      top_[pos] = top_[pos - 1];
      --pos;
    }
    top_[pos] = TopItem{id, bytes};
    if (top_count_ < TOP_LIST_SIZE) ++top_count_;
  }

  // The progress step, then the live-tree step.
  void after_added_entry() {
    if (!config_.on_progress && !config_.on_live_tree) return;
    const Clock::time_point now = Clock::now();
    if (config_.on_progress) {
      ++since_event_;
      if (since_event_ >= config_.progress_every || now - last_event_ >= PROGRESS_INTERVAL) {
        config_.on_progress(progress_event(tree_.path_of(current_dir_), true));
        if (read_ahead_ != nullptr) read_ahead_->note_callback();
        since_event_ = 0;
        last_event_ = Clock::now();
      }
    }
    if (config_.on_live_tree && now - last_live_ >= live_interval_) {
      const Clock::time_point call_start = Clock::now();
      config_.on_live_tree(tree_, stats_);
      if (read_ahead_ != nullptr) read_ahead_->note_callback();
      const Clock::time_point call_end = Clock::now();
      last_live_ = call_end;
      live_interval_ = std::max(config_.live_interval, saturating_times(call_end - call_start, LIVE_SLOWDOWN_FACTOR));
    }
  }

  struct TopItem {
    NodeId id;
    std::uint64_t bytes;
  };

  const Scanner& config_;
  const std::string root_;
  const Clock::time_point start_;
  Tree tree_;
  ScanStats stats_;
  std::vector<ScanError> errors_;
  std::vector<std::string> other_devices_;
  std::vector<LinkedFile> linked_;
  NodeLengths apparent_;
  // Metadata of the folders added and not yet read, for their export entries.
  std::unordered_map<NodeId, ExportFacts> folder_facts_;
  bool listing_failed_ = false;  // the folder being read could not be listed to its end
  bool canceled_ = false;
  bool limit_reached_ = false;
  const std::atomic<bool>* const cancel_;
  ReadAhead* read_ahead_ = nullptr;  // while workers read ahead
  NcduExportStream* const export_;

  std::vector<Item> stack_;
  std::vector<Level> chain_;
  std::vector<std::uint32_t> open_levels_;
  const std::size_t fd_budget_;
  std::unique_ptr<std::uint64_t[]> listing_buffer_;
  std::string name_buffer_;
  NodeId current_dir_ = 0;

  const SkipPaths skips_;
  const ExcludePatterns excludes_;
  const ChildRules rules_;
  // The path below the root of the directory being read, kept only for patterns with '/'.
  std::string current_folder_;
  // Per depth of the directories being read: the skip paths that begin with that directory's
  // components. A level stays valid while its directory's descendants are read.
  std::vector<std::vector<std::uint32_t>> skip_list_of_;
  std::unordered_set<InodeKey, InodeKeyHash> linked_files_;

  struct DeviceMeasure {
    std::uint64_t device;
    os::SizeMeasure measure;
  };
  std::vector<DeviceMeasure> device_measures_;
  DeviceMeasure last_device_{NO_DEVICE, os::SizeMeasure::Allocated};

  std::array<TopItem, TOP_LIST_SIZE> top_{};
  std::size_t top_count_ = 0;

  std::uint64_t since_event_ = 0;
  Clock::time_point last_event_;
  Clock::time_point last_live_;
  std::chrono::nanoseconds live_interval_;
};

}  // namespace

unsigned default_scan_threads() noexcept { return std::clamp(os::available_processors(), 1u, MAX_DEFAULT_THREADS); }

unsigned default_scan_threads(std::string_view root) {
  const unsigned threads = default_scan_threads();
  if (fl_base::path_has_nul(root)) return threads;
  const std::string path(root);
  return os::on_rotational_disk(path.c_str()) ? std::min(threads, ROTATIONAL_DEFAULT_THREADS) : threads;
}

unsigned default_disk_bound_threads(std::string_view root) {
  const std::string path(root);
  if (!fl_base::path_has_nul(root) && os::on_rotational_disk(path.c_str())) return default_scan_threads(root);
  return std::min(os::available_processors() * DISK_BOUND_THREADS_PER_PROCESSOR, MAX_DISK_BOUND_THREADS);
}

tl::expected<ScanResult, RootError> Scanner::scan(std::string_view root) const {
  const Clock::time_point start = Clock::now();
  // A path cannot hold a NUL byte; the system would silently read a shorter one.
  if (fl_base::path_has_nul(root)) return tl::unexpected(RootError{EINVAL, std::string(fl_base::MSG_PATH_HAS_NUL)});
  std::string root_path(root);
  const tl::expected<os::Metadata, int> meta = os::stat_path(root_path.c_str());
  if (!meta) return tl::unexpected(RootError{meta.error(), os::error_message(meta.error())});

  // A folder counts 0 of its own, as every folder of the tree does.
  const std::uint64_t root_size =
      meta->kind == NodeKind::Dir ? 0 : measured_size(*meta, os::size_measure_of(root_path.c_str()));
  Tree tree = Tree::with_root(root, meta->kind);
  tree.set_logical_size(0, root_size);
  tree.set_subtree_bytes(0, root_size);
  tree.set_mtime(0, meta->mtime_unix_secs);

  Walk walk(*this, std::move(root_path), meta->device, std::move(tree), start);
  walk.set_root_facts(*meta, meta->kind == NodeKind::Dir ? meta->allocated : root_size);
  walk.keep_apparent(meta->kind == NodeKind::Dir ? 0 : meta->length);
  ScanStats& stats = walk.stats();
  switch (meta->kind) {
    case NodeKind::File:
      stats.files = 1;
      stats.bytes = root_size;
      break;
    case NodeKind::Symlink: stats.symlinks_skipped = 1; break;
    case NodeKind::Other: break;
    case NodeKind::Dir:
      stats.dirs = 1;
      walk.run(threads);
      break;
  }
  // A root that is not a folder is exported as a folder entry alone, the only layout ncdu reads.
  if (export_stream != nullptr && meta->kind != NodeKind::Dir) walk.export_root_alone();

  walk.tree().recompute_subtree_bytes();
  stats.elapsed_ms = nanoseconds_since(start) / 1'000'000;
  if (on_progress) on_progress(walk.progress_event(std::string(root), false));

  ScanResult result;
  result.stats = stats;
  result.tree = std::move(walk.tree());
  result.error_list = std::move(walk.errors());
  result.other_devices_left_out = std::move(walk.other_devices());
  result.linked_files = std::move(walk.linked());
  result.apparent_sizes = std::move(walk.apparent_sizes());
  result.canceled = walk.canceled();
  result.limit_reached = walk.limit_reached();
  return result;
}

std::optional<std::uint64_t> device_of(std::string_view path) {
  if (fl_base::path_has_nul(path)) return std::nullopt;
  const std::string p(path);
  const tl::expected<os::Metadata, int> meta = os::stat_path(p.c_str());
  if (!meta) return std::nullopt;
  return meta->device;
}

const ScanError* unlisted_root_error(const ScanResult& result, std::string_view root) {
  if (result.tree.node_count() == 0 || result.tree.kind(0) != NodeKind::Dir || !result.tree.children(0).empty() ||
      result.error_list.empty() || result.error_list.front().path != root) {
    return nullptr;
  }
  return &result.error_list.front();
}

}  // namespace fl_core
