// Scan runs: start_scan, cancel_scan, the worker thread, and the runtime status probe.
//
// The worker publishes partial trees with a lock attempt that gives up when a reader holds
// `live_tree`, and installs the result one field at a time, except that the tree, its file total
// and its source change together. It holds two state locks only there, in the readers' order.
#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>

#include "core/commands.hpp"
#include "fl_base/mount_table.hpp"
#include "fl_base/utf8.hpp"
#include "fl_catalog/catalog.hpp"
#include "fl_catalog/history.hpp"
#include "fl_core/numeric.hpp"
#include "fl_core/provenance.hpp"
#include "fl_core/scanner.hpp"
#include "fl_ipc/progress.hpp"
#include "platform/memory.hpp"
#include "platform/scan_roots.hpp"
#include "product/version.hpp"

namespace ferrolune_app {
namespace {

constexpr std::size_t ERROR_SAMPLES_KEPT = 500;
constexpr std::string_view SCAN_OUT_OF_MEMORY =
    "scan stopped: out of memory. The results on show are those from before this scan. Set a lower "
    "item limit on the start screen, or scan a smaller folder.";
constexpr std::uint64_t SCAN_PROGRESS_EVERY = 4096;
constexpr std::size_t LIVE_TREE_MAX_NODES = 1'500'000;

bool is_filesystem_root(std::string_view root) {
  // "/" compared component by component: any run of separators (and "." parts) alone.
  if (root.empty() || root.front() != '/') return false;
  std::size_t i = 0;
  while (i < root.size()) {
    if (root[i] == '/') {
      ++i;
    } else if (root[i] == '.' && (i + 1 == root.size() || root[i + 1] == '/')) {
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return ms.count() < 0 ? 0 : static_cast<std::uint64_t>(ms.count());
}

// A completion for a scan that produced no tree: one sample with an empty path.
ScanCompletion failed_completion(const std::string& root, std::uint64_t elapsed_ms, std::string message) {
  ScanCompletion c;
  c.root_path = root;
  c.errors = 1;
  c.elapsed_ms = elapsed_ms;
  c.error_samples.push_back({"", std::move(message)});
  return c;
}

// True when the history setting is on; marks a record as under way.
bool history_wanted(AppState& state) {
  auto history = state.history.lock();
  if (!history) return false;
  if (!(*history)->loaded) load_history_settings(**history);
  if (!(*history)->enabled) return false;
  (*history)->recording = true;
  return true;
}

void record_in_history(AppState& state, const fl_core::Tree& tree, const fl_core::Provenance& facts) {
  fl_catalog::RetentionRule rule;
  if (auto history = state.history.lock()) rule = (*history)->rule;
  const fl_catalog::RecordOutcome done =
      fl_catalog::record_history(fl_catalog::catalog_location(std::nullopt), tree, facts, rule);
  if (auto history = state.history.lock()) {
    (*history)->recording = false;
    (*history)->last_problem = done.recorded ? std::string() : done.error->message;
    if (done.recorded) (*history)->last_recorded = *done.recorded;
  }
}

void run_scan_worker(const std::shared_ptr<Core>& core, const std::string& root, bool cross_file_systems,
                     const CancelFlag& flag, std::uint64_t node_limit) {
  AppState& state = core->state;
  const std::string root_text = fl_base::lossy_utf8(root);
  const auto start = std::chrono::steady_clock::now();

  fl_ipc::LockedProgressThrottler throttler;

  fl_core::Scanner scanner;
  scanner.max_nodes = node_limit;
  scanner.progress_every = SCAN_PROGRESS_EVERY;
  scanner.live_interval = std::chrono::seconds(2);
  // The board of biggest folders fills within a second: a fast walk has passed the copy limit
  // below by the time a full interval is over.
  scanner.first_live_after = std::chrono::milliseconds(400);
  // Other file systems mounted below the root are left out unless the user asked for them, as
  // the command line's --cross-file-systems does.
  scanner.one_file_system = !cross_file_systems;
  scanner.keep_apparent_sizes = true;
  scanner.cancel_flag = flag;
  scanner.threads = fl_core::default_scan_threads(root);
  if (is_filesystem_root(root)) {
    scanner.skip_dirs = {"/System/Volumes/Data", "/Volumes", "/dev"};
    if (auto device = fl_core::device_of("/System/Volumes/Data")) scanner.same_device_ids.push_back(*device);
  }
  scanner.on_progress = [&](const fl_core::ProgressEvent& event) {
    throttler.emit_if_due(std::chrono::steady_clock::now(), [&] {
      core->emit("scan://progress", fl_ipc::to_json(fl_ipc::progress_batch_from_event(event)));
    });
  };
  scanner.on_live_tree = [&](const fl_core::Tree& partial, const fl_core::ScanStats&) {
    if (partial.node_count() > LIVE_TREE_MAX_NODES) return;
    fl_core::Tree copy = partial;
    copy.recompute_subtree_bytes();
    auto live = state.live_tree.try_lock();
    if (!live) return;
    **live = std::move(copy);
    live.reset();
    state.tree_version.fetch_add(1, std::memory_order_release);
  };

  fl_core::Provenance facts = fl_core::scan_start_facts(root, VERSION);
  const std::string resolved_root = facts.root_path.value_or(root);
  const platform::RootIdentity described = platform::describe_root(resolved_root);
  TreeRoot identity{resolved_root, described.name, described.kind == platform::RootKind::Drive};
  facts.options = {scanner.threads, scanner.one_file_system, scanner.exclude_names};
  std::optional<tl::expected<fl_core::ScanResult, fl_core::RootError>> outcome;
  std::string failure;
  try {
    // btrfs subvolumes of the root's own btrfs (/home on Fedora and openSUSE) count as its file
    // system. Read here, where running out of memory fails the scan rather than the process.
    if (scanner.one_file_system) {
      for (const std::uint64_t device : fl_base::same_file_system_devices(fl_base::read_mount_table().entries, root)) {
        scanner.same_device_ids.push_back(device);
      }
    }
    outcome = scanner.scan(root);
  } catch (const std::bad_alloc&) {
    // What was read so far is dropped with the scanner's stack; the tree on show stays.
    failure = std::string(SCAN_OUT_OF_MEMORY);
  } catch (const std::exception& e) {
    failure = std::string("scan stopped unexpectedly: ") + (*e.what() != '\0' ? e.what() : "scanner worker panic");
  } catch (...) {
    failure = "scan stopped unexpectedly: scanner worker panic";
  }
  const std::uint64_t elapsed_ms = elapsed_ms_since(start);

  if (auto running = state.scan_cancel.lock()) **running = {};

  if (outcome && outcome->has_value()) {
    // A root folder that could not be listed is a failed scan too: an empty tree would read as a
    // tidy folder.
    if (const fl_core::ScanError* unlisted = fl_core::unlisted_root_error(**outcome, root)) {
      failure = "scan root failed: " + unlisted->message;
      outcome.reset();
    }
  }
  if (!outcome || !outcome->has_value()) {
    if (outcome) failure = "scan root failed: " + outcome->error().message;
    ScanCompletion completion = failed_completion(root, elapsed_ms, std::move(failure));
    completion.node_limit = node_limit;
    if (auto last = state.last_scan.lock()) **last = completion;
    core->emit("scan://done", fl_ipc::to_json(completion));
    return;
  }

  fl_core::ScanResult& result = **outcome;
  fl_core::add_scan_end_facts(facts, root, result);
  ScanCompletion completion;
  completion.root_path = root;
  static_cast<fl_core::ScanStats&>(completion) = result.stats;
  completion.canceled = result.canceled;
  completion.limit_reached = result.limit_reached;
  completion.node_limit = node_limit;
  const std::size_t kept = std::min(result.error_list.size(), ERROR_SAMPLES_KEPT);
  completion.error_samples.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    completion.error_samples.push_back({std::move(result.error_list[i].path), std::move(result.error_list[i].message)});
  }

  // With the history on, the scan is recorded once its result is shown, from a copy of its tree.
  std::optional<fl_core::Tree> to_record;
  fl_core::Provenance recorded_facts;
  if (history_wanted(state)) {
    to_record = result.tree;
    recorded_facts = facts;
  }

  // The file total and the source change with the tree, under its lock and in the order
  // get_tree_summary takes them, so that a summary never mixes the old tree with the new one.
  std::shared_ptr<const fl_ipc::TreeSums> sums = sums_for(result.tree, core->platform);
  if (auto tree = state.tree.lock()) {
    **tree = std::move(result.tree);
    if (auto installed = state.tree_sums.lock()) **installed = std::move(sums);
    if (auto files = state.file_total.lock()) **files = result.stats.files;
    if (auto source = state.tree_source.lock()) **source = "scan";
    if (auto provenance = state.tree_provenance.lock()) **provenance = std::move(facts);
    if (auto left_out = state.tree_left_out.lock()) **left_out = std::move(result.other_devices_left_out);
    if (auto tree_root = state.tree_root.lock()) **tree_root = std::move(identity);
    if (auto apparent = state.tree_apparent.lock())
      **apparent = fl_ipc::roll_up_apparent_sizes(**tree, std::move(result.apparent_sizes));
    if (auto tree_scan = state.tree_scan.lock()) **tree_scan = completion;
  }
  if (auto live = state.live_tree.lock()) (*live)->reset();
  if (auto cache = state.live_leaderboard_cache.lock()) (*cache)->reset();
  state.tree_version.fetch_add(1, std::memory_order_release);
  if (auto last = state.last_scan.lock()) **last = completion;
  if (auto basket = state.basket.lock()) basket_clear(**basket);

  core->emit("scan://progress", fl_ipc::to_json(fl_ipc::final_progress_batch(result.stats, root)));
  core->emit("scan://done", fl_ipc::to_json(completion));
  if (to_record) record_in_history(state, *to_record, recorded_facts);
}

enum class ProbeOutcome { Readable, Missing, Denied, Other };

ProbeOutcome probe_directory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir != nullptr) {
    ::closedir(dir);
    return ProbeOutcome::Readable;
  }
  if (errno == ENOENT) return ProbeOutcome::Missing;
  if (errno == EACCES || errno == EPERM) return ProbeOutcome::Denied;
  return ProbeOutcome::Other;
}

}  // namespace

std::uint64_t node_limit_for(fl_ipc::Platform platform, std::optional<std::uint64_t> available_bytes) {
  if (platform == fl_ipc::Platform::MacOs || !available_bytes) return SCAN_DEFAULT_MAX_NODES;
  const std::uint64_t held = *available_bytes / 4 / SCAN_PEAK_BYTES_PER_ENTRY;
  return std::clamp(held, SCAN_DEFAULT_MAX_NODES, SCAN_MAX_NODES_CEILING);
}

Reply cmd_start_scan(Core& core, const ArgReader& args) {
  auto root = args.string("root");
  if (!root) return rejected(root.error());
  auto cross_file_systems = args.optional_boolean("crossFileSystems");
  if (!cross_file_systems) return rejected(cross_file_systems.error());
  auto max_entries = args.optional_u32("maxEntries");
  if (!max_entries) return rejected(max_entries.error());
  if (*max_entries && (**max_entries == 0 || **max_entries > SCAN_MAX_NODES_CEILING)) {
    return error_reply(fl_ipc::invalid_argument("maxEntries must be in 1..=" + std::to_string(SCAN_MAX_NODES_CEILING) +
                                                " (was " + std::to_string(**max_entries) + ")"));
  }
  if (fl_base::trim_unicode_space(*root).empty()) {
    return error_reply(fl_ipc::invalid_argument("scan root must not be empty"));
  }
  *root = path_from_home(*root);
  // The system refuses such a path in every call, and the root is repeated in the progress and
  // completion events, so it is refused here, before any of them.
  if (root->size() >= PATH_MAX) {
    return error_reply(fl_ipc::invalid_argument("scan root is too long: " + std::to_string(root->size()) +
                                                " bytes, the system takes at most " + std::to_string(PATH_MAX - 1)));
  }
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    auto running = core.state.scan_cancel.lock();
    if (!running) return state_poisoned();
    if ((*running)->flag) return error_reply(fl_ipc::invalid_argument("scan already in progress"));
    **running = {flag, *root};
  }
  core.synthetic_progress_stopped.store(true, std::memory_order_relaxed);
  if (auto live = core.state.live_tree.lock()) (*live)->reset();
  if (auto cache = core.state.live_leaderboard_cache.lock()) (*cache)->reset();
  core.state.tree_version.fetch_add(1, std::memory_order_release);

  // The scan's own limit, else the user's, else what the memory available now holds.
  const std::uint64_t node_limit =
      max_entries->has_value()
          ? std::uint64_t{**max_entries}
          : core.max_entries.value_or(node_limit_for(core.platform, platform::available_memory_bytes()));

  std::shared_ptr<Core> shared = core.shared_from_this();
  core.thread_started();
  try {
    std::thread([shared, root = std::move(*root), cross = cross_file_systems->value_or(false), flag, node_limit] {
      run_scan_worker(shared, root, cross, flag, node_limit);
      shared->thread_finished();
    }).detach();
  } catch (const std::system_error& e) {
    // No worker: take the flag back so that the next start_scan is not refused forever.
    core.thread_finished();
    if (auto running = core.state.scan_cancel.lock()) **running = {};
    return error_reply(fl_ipc::invalid_argument(std::string("failed to spawn thread: ") + e.what()));
  }
  return result_json("null");
}

Reply cmd_cancel_scan(Core& core, const ArgReader&) {
  auto running = core.state.scan_cancel.lock();
  if (!running) return state_poisoned();
  if (!(*running)->flag) return result_json("false");
  (*running)->flag->store(true, std::memory_order_relaxed);
  return result_json("true");
}

Reply cmd_get_runtime_status(Core& core, const ArgReader&) {
  static constexpr std::array<std::string_view, 7> PROBES = {
      "Library/Mail",
      "Library/Messages",
      "Library/Safari",
      "Library/Cookies",
      "Library/Application Support/AddressBook",
      "Library/Application Support/CallHistoryDB",
      "Library/Application Support/com.apple.TCC",
  };
  RuntimeStatus status;
  status.elevated = ::geteuid() == 0;
  status.platform = std::string(fl_ipc::platform_name(core.platform));
  std::optional<std::string> first_readable, first_other, first_denied;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') status.home = path_from_home("~");
  if (const char* home = std::getenv("HOME")) {
    for (std::string_view probe : PROBES) {
      std::string path = home;
      if (!path.empty() && path.back() != '/') path += '/';
      path += probe;
      const ProbeOutcome outcome = probe_directory(path);
      std::string text = fl_base::lossy_utf8(path);
      if (outcome == ProbeOutcome::Denied && !first_denied) first_denied = text;
      if (outcome == ProbeOutcome::Readable && !first_readable) first_readable = text;
      if (outcome == ProbeOutcome::Other && !first_other) first_other = text;
    }
  }
  if (first_denied) {
    status.full_disk_access = FullDiskAccess::Limited;
    status.probe_path = first_denied;
  } else if (first_readable) {
    status.full_disk_access = FullDiskAccess::Likely;
    status.probe_path = first_readable;
  } else {
    status.full_disk_access = FullDiskAccess::Unknown;
    status.probe_path = first_other;
  }
  return result_of(status);
}

}  // namespace ferrolune_app
