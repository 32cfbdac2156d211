/*
 * Runs the application's commands against one shared core and looks after that core's life.
 * Construction installs a synthetic tree with its sums and file count, and may start a detached
 * thread that plays made-up progress. A dispatched command is looked up by name, has its arguments
 * parsed, and then runs with the core; each outcome, failures included, becomes a Reply of a
 * fitting kind. Destruction cuts off events first, then asks a running scan to stop, and then
 * waits a limited time for the counted threads.
 */
#include "core/backend.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>

#include "core/app_state.hpp"
#include "core/commands.hpp"
#include "fl_ipc/mock_tree.hpp"

namespace ferrolune_app {

// ---- Core ----------------------------------------------------------------------------------

bool Core::emit(std::string_view name, std::string payload_json) {
  // Held during the sink's own emit as well, so close_events() waits for an emission under way. A
  // sink must therefore not call back into emit() or close_events() from there, as the mutex is
  // not recursive.
  std::lock_guard<std::mutex> lock(events_mutex);
  if (events == nullptr) return false;
  return events->emit(name, std::move(payload_json));
}

// Once this returns, no emission can reach the sink any more, and its owner may destroy it.
void Core::close_events() {
  std::lock_guard<std::mutex> lock(events_mutex);
  events = nullptr;
}

// Call this before the thread is started, and balance it with one thread_finished(), also when the
// start fails; otherwise waiting sees a wrong count.
void Core::thread_started() {
  std::lock_guard<std::mutex> lock(threads_mutex);
  ++running_threads;
}

void Core::thread_finished() {
  std::lock_guard<std::mutex> lock(threads_mutex);
  --running_threads;
  threads_idle.notify_all();
}

// Returns at once when no thread is counted, and false when the time runs out with some still
// running.
bool Core::wait_for_threads(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(threads_mutex);
  return threads_idle.wait_for(lock, timeout, [&] { return running_threads == 0; });
}

// ---- The command table ------------------------------------------------------------------------

namespace {

// Lookup walks this array and takes the first match, so a name must appear once. A command that is
// not listed cannot be dispatched, and command_names() follows the order here.
constexpr std::array COMMANDS = {
    Command{"get_children", cmd_get_children},
    Command{"search_nodes", cmd_search_nodes},
    Command{"get_node_details", cmd_get_node_details},
    Command{"get_treemap_slice", cmd_get_treemap_slice},
    Command{"get_treemap_detail", cmd_get_treemap_detail},
    Command{"get_largest_items", cmd_get_largest_items},
    Command{"get_category_totals", cmd_get_category_totals},
    Command{"get_cleanup_report", cmd_get_cleanup_report},
    Command{"get_tree_summary", cmd_get_tree_summary},
    Command{"get_live_leaderboard", cmd_get_live_leaderboard},
    Command{"get_last_scan_summary", cmd_get_last_scan_summary},
    Command{"get_tree_scan_summary", cmd_get_tree_scan_summary},
    Command{"get_link_target", cmd_get_link_target},
    Command{"list_scan_roots", cmd_list_scan_roots},
    Command{"get_runtime_status", cmd_get_runtime_status},
    Command{"open_full_disk_access_settings", cmd_open_full_disk_access_settings},
    Command{"reveal_path", cmd_reveal_path},
    Command{"open_trash", cmd_open_trash},
    Command{"create_review_fixture", cmd_create_review_fixture},
    Command{"start_scan", cmd_start_scan},
    Command{"cancel_scan", cmd_cancel_scan},
    Command{"basket_add", cmd_basket_add},
    Command{"basket_remove", cmd_basket_remove},
    Command{"basket_clear", cmd_basket_clear},
    Command{"basket_set_selected", cmd_basket_set_selected},
    Command{"basket_list", cmd_basket_list},
    Command{"basket_commit", cmd_basket_commit},
    Command{"save_current_snapshot", cmd_save_current_snapshot},
    Command{"load_snapshot_into_slot", cmd_load_snapshot_into_slot},
    Command{"snapshot_current_into_slot", cmd_snapshot_current_into_slot},
    Command{"clear_snapshot_slot", cmd_clear_snapshot_slot},
    Command{"get_snapshot_slots", cmd_get_snapshot_slots},
    Command{"get_history_settings", cmd_get_history_settings},
    Command{"set_history_settings", cmd_set_history_settings},
    Command{"list_recorded_scans", cmd_list_recorded_scans},
    Command{"load_recorded_scan_into_slot", cmd_load_recorded_scan_into_slot},
    Command{"get_growth", cmd_get_growth},
    Command{"get_folder_history", cmd_get_folder_history},
    Command{"open_fleet", cmd_open_fleet},
    Command{"get_fleet_growth", cmd_get_fleet_growth},
    Command{"load_fleet_scan_into_slot", cmd_load_fleet_scan_into_slot},
    Command{"browse_fleet_scan", cmd_browse_fleet_scan},
    Command{"generate_diff_report", cmd_generate_diff_report},
    Command{"save_report_html", cmd_save_report_html},
    Command{"get_pdf_hint", cmd_get_pdf_hint},
};

// Built at compile time from the table, so the two lists cannot drift apart, and with static
// storage, so command_names() can return a view of it.
constexpr auto COMMAND_NAMES = [] {
  std::array<std::string_view, COMMANDS.size()> names{};
  for (std::size_t i = 0; i < COMMANDS.size(); ++i) names[i] = COMMANDS[i].name;
  return names;
}();

// Plays the synthetic progress sequence; stops at the first emission that fails, and when a real
// scan has started.
void play_synthetic_progress(Core& core, std::uint64_t file_total) {
  fl_ipc::MockProgressSequence sequence(file_total);
  while (auto step = sequence.next(std::chrono::steady_clock::now())) {
    // Relaxed order is enough, because the flag stands for itself and no other data is read on the
    // strength of it.
    if (core.synthetic_progress_stopped.load(std::memory_order_relaxed)) return;
    if (step->progress && !core.emit("scan://progress", fl_ipc::to_json(*step->progress))) return;
    if (step->done && !core.emit("scan://done", "null")) return;
    // Nothing cuts this pause short, so a stop or a closed sink is noticed only at the next step.
    std::this_thread::sleep_for(step->pause_after);
  }
}

}  // namespace

std::span<const Command> command_table() { return COMMANDS; }

// Null for an unknown name; otherwise the pointer leads into the static table and stays valid.
const Command* find_command(std::string_view name) {
  const auto it = std::find_if(COMMANDS.begin(), COMMANDS.end(), [&](const Command& c) { return c.name == name; });
  return it == COMMANDS.end() ? nullptr : &*it;
}

// The text must already be serialized JSON, since it is passed on as it is; a bare string needs
// its own quotes.
Reply result_json(std::string json) { return {ReplyKind::Result, std::move(json)}; }
Reply error_reply(const fl_ipc::IpcError& error) { return {ReplyKind::Error, fl_ipc::to_json(error)}; }
Reply rejected(Rejection text) { return {ReplyKind::Rejected, std::move(text)}; }
Reply state_poisoned() { return error_reply(fl_ipc::invalid_argument("state poisoned")); }

// Null means that the tree has no sums, either because build() declined it or because memory ran
// out. Neither stops the caller, which can install the tree with null sums.
std::shared_ptr<const fl_ipc::TreeSums> sums_for(const fl_core::Tree& tree, fl_ipc::Platform platform) {
  try {
    std::optional<fl_ipc::TreeSums> sums = fl_ipc::TreeSums::build(tree, platform);
    if (!sums) return nullptr;
    return std::make_shared<const fl_ipc::TreeSums>(std::move(*sums));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::int64_t unix_now_secs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives a negative count, which is raised to 0.
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

// Reads a typed path relative to HOME. With HOME=/home/u/, "~" gives /home/u, while "~/Docs" and
// "Docs" both give /home/u/Docs. "~bob" is not looked up as a user and gives /home/u/~bob.
// Absolute and empty input comes back unchanged, and so does everything when HOME is unset or
// empty.
std::string path_from_home(std::string_view typed) {
  const char* home_env = std::getenv("HOME");
  if (typed.empty() || typed.front() == '/' || home_env == nullptr || *home_env == '\0') return std::string(typed);
  std::string home(home_env);
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (typed == "~") return home;
  if (typed.starts_with("~/")) typed.remove_prefix(2);
  // A HOME of "/" keeps its slash through the trimming above, so joining it the usual way would
  // give "//Docs".
  return home == "/" ? "/" + std::string(typed) : home + "/" + std::string(typed);
}

// ---- Backend -------------------------------------------------------------------------------------

struct Backend::State {
  // Shared, not owned outright: detached threads keep their own reference, so the core can outlive
  // the backend.
  std::shared_ptr<Core> core;
};

// The sink is kept by address and must live until the destructor has closed events. The runner and
// the Trash from the options are borrowed too; without them the core's own runner and the system
// Trash are used.
Backend::Backend(EventSink& events, BackendOptions options) : state_(new State{std::make_shared<Core>()}) {
  Core& core = *state_->core;
  core.events = &events;
  core.platform = options.platform;
  core.max_entries = options.max_entries;
  core.runner = options.runner != nullptr ? options.runner : &core.spawn_runner;
  core.system_trash = options.system_trash != nullptr ? options.system_trash : &fl_safety::system_trash();
  fl_core::Tree tree = fl_ipc::build_mock_tree(fl_ipc::mock_file_count_from_env());
  std::uint64_t files = 0;
  for (std::size_t i = 0; i < tree.node_count(); ++i) {
    if (tree.kind(static_cast<fl_core::NodeId>(i)) == fl_core::NodeKind::File) ++files;
  }
  // Has to come before the move below, which gives the tree away; the file count above needs it
  // for the same reason.
  std::shared_ptr<const fl_ipc::TreeSums> sums = sums_for(tree, core.platform);
  {
    // The tree lock stays held while the sums are set, as everywhere else that pairs the two, so
    // nobody can meet a tree with another tree's sums.
    auto installed = core.state.tree.lock();
    **installed = std::move(tree);
    **core.state.tree_sums.lock() = std::move(sums);
  }
  **core.state.file_total.lock() = files;

  if (options.synthetic_progress) {
    // The synthetic sequence is decoration: if no thread can be started the backend still works,
    // so start-up goes on without it instead of stopping.
    try {
      std::shared_ptr<Core> shared = state_->core;
      // Counted before the thread exists, so a wait that begins straight away cannot find zero
      // while the thread is still starting.
      shared->thread_started();
      std::thread([shared, files] {
        play_synthetic_progress(*shared, files);
        shared->thread_finished();
      }).detach();
    } catch (const std::system_error&) {
      // Takes back the count made above, as no thread is there to do it; left in place, it would
      // make every later wait run to its timeout.
      core.thread_finished();
    }
  }
}

Backend::~Backend() {
  Core& core = *state_->core;
  core.close_events();
  // The lock ends with this if statement, so it is not held during the wait below. The flag is
  // null when no scan is running.
  if (auto running = core.state.scan_cancel.lock(); running && (*running)->flag) {
    (*running)->flag->store(true, std::memory_order_relaxed);
  }
  // The result is ignored: after ten seconds destruction goes on, and a thread still running keeps
  // the core alive through its own reference.
  core.wait_for_threads(std::chrono::seconds(10));
}

bool Backend::wait_until_idle(std::chrono::milliseconds timeout) { return state_->core->wait_for_threads(timeout); }

std::span<const std::string_view> Backend::command_names() { return COMMAND_NAMES; }

// An unknown name is answered before the arguments are looked at, and bad JSON before the command
// runs. Values of the wrong type are found later, by the command's own reads from the reader.
Reply Backend::dispatch(std::string_view command, std::string_view args_json) {
  const Command* entry = find_command(command);
  if (entry == nullptr) return {ReplyKind::UnknownCommand, "command " + std::string(command) + " not found"};
  auto args = ArgReader::parse(command, args_json);
  if (!args) return rejected(std::move(args.error()));
  try {
    return entry->run(*state_->core, *args);
  } catch (const std::exception& e) {
    // Only resource exhaustion gets here; a lock held at the throw is marked poisoned.
    return error_reply(fl_ipc::invalid_argument(std::string("command failed: ") + e.what()));
  }
}

// Needs neither state nor arguments. The escaped outer quotes make the text a JSON string, and the
// three escaped bytes are the UTF-8 form of a right arrow.
Reply cmd_get_pdf_hint(Core&, const ArgReader&) {
  return result_json(
      "\"PDF export: open the saved .html file in any browser and choose Print \xE2\x86\x92 Save as PDF. "
      "Automated PDF rendering is deferred.\"");
}

}  // namespace ferrolune_app
