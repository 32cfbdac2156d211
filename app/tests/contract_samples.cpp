// Writes what the backend really answers, for the page's types to be held against: every command
// name in the table, one or more replies of each command, and the payloads of the scan events.
//
//   contract_samples OUT.json     # then tests/contract/check.mjs OUT.json
//
// The backend holds the 64-file mock tree, then scans a small fixture folder; HOME and TMPDIR point
// into a private temporary folder, system programs go to a recording runner, and the Trash is the
// real one under that HOME. A command of the table without a sample here is an error (exit 1), so a
// new command cannot escape the check.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/backend.hpp"
#include "support/fixture_tree.hpp"
#include "tests/doubles.hpp"

namespace {

using ferrolune_app::Backend;
using ferrolune_app::Reply;
using ferrolune_app::ReplyKind;
using nlohmann::json;

std::string_view kind_name(ReplyKind kind) {
  switch (kind) {
    case ReplyKind::Result: return "result";
    case ReplyKind::Error: return "error";
    case ReplyKind::Rejected: return "rejected";
    case ReplyKind::UnknownCommand: return "unknown";
  }
  return "unknown";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: contract_samples OUT.json\n";
    return 2;
  }
  ferrolune_test::TempDir home("contract");
  setenv("HOME", home.path().c_str(), 1);
  setenv("TMPDIR", home.path().c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("FERROLUNE_CATALOG");
  setenv("FERROLUNE_MOCK_FILES", "64", 1);
  const std::string scanned = home.path() + "/scanned";
  ferrolune_test::make_dir(scanned);
  ferrolune_test::make_dir(scanned + "/docs");
  ferrolune_test::write_file(scanned + "/docs/report.pdf", std::string(20000, 'x'));
  ferrolune_test::write_file(scanned + "/movie.mp4", std::string(50000, 'x'));
  const std::string report = home.path() + "/report.html";
  const std::string saved = home.path() + "/saved.fls";

  ferrolune_test::CapturingSink sink;
  ferrolune_test::RecordingRunner runner;
  json replies = json::array();
  std::set<std::string, std::less<>> sampled;
  {
    Backend backend(sink, ferrolune_app::BackendOptions{false, &runner, nullptr});
    const auto call = [&](std::string_view command, const json& args = json::object()) {
      const Reply r = backend.dispatch(command, args.dump());
      json body = r.kind == ReplyKind::Result || r.kind == ReplyKind::Error ? json::parse(r.body) : json(r.body);
      replies.push_back({{"command", command}, {"args", args}, {"kind", kind_name(r.kind)}, {"body", body}});
      sampled.emplace(command);
      return body;
    };

    // The mock tree: browsing, the treemap, summaries and the basket.
    call("get_tree_summary");
    call("get_runtime_status");
    call("list_scan_roots");
    call("get_node_details", {{"nodeId", 0}});
    const json children = call("get_children", {{"nodeId", 0}, {"offset", 0}, {"limit", 4}, {"order", "size"}});
    call("get_children",
         {{"nodeId", 0}, {"offset", 0}, {"limit", 2}, {"order", "name"}, {"reverse", true}, {"category", "video"}});
    call("get_node_details", {{"nodeId", 1u << 30}});
    call("search_nodes", {{"query", "a"}, {"limit", 3}});
    call("get_treemap_slice",
         {{"nodeId", 0}, {"viewport", {{"x", 0}, {"y", 0}, {"width", 800}, {"height", 600}}}, {"maxRects", 20}});
    call("get_treemap_detail", {{"nodeId", 0}, {"width", 400}, {"height", 300}});
    call("get_largest_items", {{"nodeId", 0}, {"limit", 3}});
    call("get_category_totals", {{"nodeId", 0}});
    call("get_cleanup_report");
    call("get_live_leaderboard", {{"limit", 3}});
    call("get_last_scan_summary");
    call("get_tree_scan_summary");
    call("get_pdf_hint");
    call("open_full_disk_access_settings");
    call("reveal_path", {{"path", scanned}});
    call("open_trash");

    const json& entries = children.value("children", json::array());
    const std::uint32_t first_child = entries.empty() ? 1u : entries[0].value("id", 1u);
    const json item = call("basket_add", {{"nodeId", first_child}});
    call("basket_list");
    if (item.contains("id")) {
      call("basket_set_selected", {{"itemId", item["id"]}, {"selected", false}});
      call("basket_remove", {{"itemId", item["id"]}});
    }
    call("basket_clear");

    // A real scan: its events, its summary, then snapshots and the report.
    call("start_scan", {{"root", scanned}});
    sink.wait_for("scan://done");
    call("get_last_scan_summary");
    call("get_tree_scan_summary");
    call("get_tree_summary");
    call("get_node_details", {{"nodeId", 0}});
    call("get_children", {{"nodeId", 0}, {"offset", 0}, {"limit", 4}, {"order", "size"}, {"sizes", "apparent"}});
    call("get_link_target", {{"nodeId", 1}});
    call("get_live_leaderboard", {{"limit", 3}});
    call("save_current_snapshot", {{"path", saved}});
    call("load_snapshot_into_slot", {{"path", saved}, {"slot", "before"}});
    call("snapshot_current_into_slot", {{"slot", "after"}});
    call("get_snapshot_slots");
    call("generate_diff_report", {{"metadata",
                                   {{"client_name", "Client"},
                                    {"technician_name", "Tech"},
                                    {"company_name", "Company"},
                                    {"scan_date", "2027-01-04"},
                                    {"before_label", "Before"},
                                    {"after_label", "After"},
                                    {"technician_notes", "Notes"}}}});
    call("save_report_html", {{"path", report}, {"html", "<html></html>"}});
    call("clear_snapshot_slot", {{"slot", "before"}});
    call("create_review_fixture");
    call("basket_add", {{"nodeId", 1}});
    call("basket_commit");
    // The history: nothing recorded yet, then the setting on for two scans of the folder, which
    // grows in between; each scan is recorded after its result, so the samples wait for that.
    call("get_growth", {{"since", "previous"}});
    call("get_history_settings");
    call("set_history_settings", {{"enabled", true}});
    for (int k = 0; k < 2; ++k) {
      if (k == 1) {
        ferrolune_test::make_dir(scanned + "/grown");
        ferrolune_test::write_file(scanned + "/grown/new.bin", std::string(30000, 'y'));
      }
      const std::size_t done = sink.wait_for("scan://done", 0).size();
      call("start_scan", {{"root", scanned}});
      sink.wait_for("scan://done", done + 1);
      // The worker records the scan after reporting its end.
      if (!backend.wait_until_idle(std::chrono::seconds(60))) {
        std::cerr << "contract_samples: the scan was never recorded\n";
        return 1;
      }
    }
    call("get_growth", {{"since", "previous"}, {"top", 5}});
    call("get_folder_history", {{"nodeId", 0}});
    const json recorded = call("list_recorded_scans");
    if (recorded.is_array() && !recorded.empty()) {
      call("load_recorded_scan_into_slot", {{"scanId", recorded.back()["id"]}, {"slot", "before"}});
    }
    // The same catalogue opened as a fleet: its hosts, one host's growth, a scan rebuilt into a slot.
    const std::string catalog = home.path() + "/.local/share/ferrolune/history.sqlite";
    call("open_fleet", {{"url", home.path() + "/none.sqlite"}});
    const json fleet = call("open_fleet", {{"url", catalog}});
    const json host = fleet.value("hosts", json::array()).empty() ? json::object() : fleet["hosts"][0]["latest"];
    call("get_fleet_growth", {{"url", catalog}, {"host", host.value("host", "")}, {"root", host.value("root", "")}});
    call("load_fleet_scan_into_slot", {{"url", catalog}, {"scanId", host.value("id", 1)}, {"slot", "after"}});
    // Another host's scan browsed read-only: the summary names its source, staging is refused.
    const std::size_t done = sink.wait_for("scan://done", 0).size();
    call("browse_fleet_scan", {{"url", catalog}, {"scanId", host.value("id", 1)}});
    sink.wait_for("scan://done", done + 1);
    call("get_tree_summary");
    call("basket_add", {{"nodeId", 1}});
    call("cancel_scan");
  }

  json commands = json::array();
  std::vector<std::string> missing;
  for (std::string_view name : Backend::command_names()) {
    commands.push_back(name);
    if (!sampled.contains(name)) missing.emplace_back(name);
  }
  json events = json::object();
  for (const char* name : {"scan://progress", "scan://done"}) events[name] = sink.wait_for(name, 0);
  std::ofstream out(argv[1], std::ios::binary);
  out << json{{"commands", commands}, {"replies", replies}, {"events", events}}.dump(1) << '\n';
  out.close();
  if (!out) {
    std::cerr << "contract_samples: cannot write " << argv[1] << '\n';
    return 1;
  }
  for (const std::string& name : missing) std::cerr << "contract_samples: no sample of the command " << name << '\n';
  return missing.empty() ? 0 : 1;
}
