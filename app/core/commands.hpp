// The command table: one entry per command name, each a thin body that decodes its arguments,
// takes the state it needs, calls a library function and turns the answer into JSON.
//
//   const Command* c = find_command("get_children");
//   Reply r = c->run(core, args);
//
// Grouped by module: queries (browsing, treemap, cleanup, summaries), scan runs, the basket,
// snapshot slots and reports, and system commands (roots, runtime status, openers).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/args.hpp"
#include "core/backend.hpp"
#include "fl_ipc/error.hpp"

namespace ferrolune_app {

using CommandBody = Reply (*)(Core& core, const ArgReader& args);

struct Command {
  std::string_view name;
  CommandBody run;
};

[[nodiscard]] std::span<const Command> command_table();
[[nodiscard]] const Command* find_command(std::string_view name);

// Reply helpers shared by the command bodies.
[[nodiscard]] Reply result_json(std::string json);
[[nodiscard]] Reply error_reply(const fl_ipc::IpcError& error);
[[nodiscard]] Reply rejected(Rejection text);
[[nodiscard]] Reply state_poisoned();

template <typename Record>
[[nodiscard]] Reply result_of(const Record& record) {
  return result_json(fl_ipc::to_json(record));
}

template <typename Record>
[[nodiscard]] Reply reply_of(const fl_ipc::IpcResult<Record>& outcome) {
  return outcome ? result_of(*outcome) : error_reply(outcome.error());
}

// Seconds since the Unix epoch: 0 before it, at most the largest signed 64-bit value.
[[nodiscard]] std::int64_t unix_now_secs();

// A path the user typed, taken as a shell takes it from the home folder: "~" is HOME, "~/x" is
// HOME/x, and a relative path lies inside HOME, never in the server's working folder. An absolute
// path, and any path while HOME is unset or empty, stays as it is ("~user" forms are not expanded).
[[nodiscard]] std::string path_from_home(std::string_view typed);

// The node limit of a scan when neither the user nor the scan sets one. On macOS 5,000,000, chosen
// for memory. Elsewhere what a quarter of `available_bytes` (the memory available when the scan
// starts) holds at SCAN_PEAK_BYTES_PER_ENTRY, but never less than 5,000,000 nor more than
// SCAN_MAX_NODES_CEILING; 5,000,000 when the available memory is not known.
inline constexpr std::uint64_t SCAN_DEFAULT_MAX_NODES = 5'000'000;
// Node ids are 32 bits, and the highest is no node.
inline constexpr std::uint64_t SCAN_MAX_NODES_CEILING = 0xFFFF'FFFEull;
// A scan's peak memory per entry as measured (tree, read-ahead, apparent sizes, the sums): 45 bytes
// on a tree of 10,000,000 entries at the default threads, with a margin (bench/NOTES.md).
inline constexpr std::uint64_t SCAN_PEAK_BYTES_PER_ENTRY = 56;
[[nodiscard]] std::uint64_t node_limit_for(fl_ipc::Platform platform, std::optional<std::uint64_t> available_bytes);

// The sums the queries read, made for a tree about to be installed as `tree`; null when the tree
// has none, or when there is no memory left for them (the queries then walk the tree instead).
[[nodiscard]] std::shared_ptr<const fl_ipc::TreeSums> sums_for(const fl_core::Tree& tree, fl_ipc::Platform platform);

// Bodies by module (defined in commands_*.cpp, scan_run.cpp).
Reply cmd_get_children(Core&, const ArgReader&);
Reply cmd_get_node_details(Core&, const ArgReader&);
Reply cmd_get_treemap_slice(Core&, const ArgReader&);
Reply cmd_get_treemap_detail(Core&, const ArgReader&);
Reply cmd_get_largest_items(Core&, const ArgReader&);
Reply cmd_get_category_totals(Core&, const ArgReader&);
Reply cmd_search_nodes(Core&, const ArgReader&);
Reply cmd_get_cleanup_report(Core&, const ArgReader&);
Reply cmd_get_tree_summary(Core&, const ArgReader&);
Reply cmd_get_live_leaderboard(Core&, const ArgReader&);
Reply cmd_get_last_scan_summary(Core&, const ArgReader&);
Reply cmd_get_tree_scan_summary(Core&, const ArgReader&);
// What a symbolic link of the tree points to now (its text), or null.
Reply cmd_get_link_target(Core&, const ArgReader&);
Reply cmd_list_scan_roots(Core&, const ArgReader&);
Reply cmd_get_runtime_status(Core&, const ArgReader&);
Reply cmd_open_full_disk_access_settings(Core&, const ArgReader&);
Reply cmd_reveal_path(Core&, const ArgReader&);
Reply cmd_open_trash(Core&, const ArgReader&);
Reply cmd_create_review_fixture(Core&, const ArgReader&);
Reply cmd_start_scan(Core&, const ArgReader&);
Reply cmd_cancel_scan(Core&, const ArgReader&);
Reply cmd_basket_add(Core&, const ArgReader&);
Reply cmd_basket_remove(Core&, const ArgReader&);
Reply cmd_basket_clear(Core&, const ArgReader&);
Reply cmd_basket_set_selected(Core&, const ArgReader&);
Reply cmd_basket_list(Core&, const ArgReader&);
Reply cmd_basket_commit(Core&, const ArgReader&);
Reply cmd_save_current_snapshot(Core&, const ArgReader&);
Reply cmd_load_snapshot_into_slot(Core&, const ArgReader&);
Reply cmd_snapshot_current_into_slot(Core&, const ArgReader&);
Reply cmd_clear_snapshot_slot(Core&, const ArgReader&);
Reply cmd_get_snapshot_slots(Core&, const ArgReader&);
Reply cmd_get_history_settings(Core&, const ArgReader&);
Reply cmd_set_history_settings(Core&, const ArgReader&);
Reply cmd_list_recorded_scans(Core&, const ArgReader&);
Reply cmd_load_recorded_scan_into_slot(Core&, const ArgReader&);
Reply cmd_get_growth(Core&, const ArgReader&);
Reply cmd_get_folder_history(Core&, const ArgReader&);
Reply cmd_open_fleet(Core&, const ArgReader&);
Reply cmd_get_fleet_growth(Core&, const ArgReader&);
Reply cmd_load_fleet_scan_into_slot(Core&, const ArgReader&);
Reply cmd_browse_fleet_scan(Core&, const ArgReader&);

// The tree source of another host's recorded scan (browse_fleet_scan); true while it is the tree.
inline constexpr std::string_view FLEET_TREE_SOURCE = "fleet";
inline constexpr std::string_view MSG_FLEET_READ_ONLY =
    "this scan was recorded on another host: nothing in it can be staged or shown here";
[[nodiscard]] bool browsing_fleet_scan(Core& core);
Reply cmd_generate_diff_report(Core&, const ArgReader&);
Reply cmd_save_report_html(Core&, const ArgReader&);
Reply cmd_get_pdf_hint(Core&, const ArgReader&);

}  // namespace ferrolune_app
