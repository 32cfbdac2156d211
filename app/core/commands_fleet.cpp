// Fleet commands: a shared catalogue (a PostgreSQL connection string, or any catalogue file) opened
// by the page for the hosts that record into it, one host's growth, and a host's recorded scan
// rebuilt from its rows, into a comparison slot or as the tree the views browse. A browsed scan is
// another host's: its tree source is "fleet", and nothing in it can be staged or revealed here. The catalogue is opened
// for each call and closed again; one that cannot be reached answers with the reason (never with the password), and
// nothing of the local views depends on it.
#include <nlohmann/json.hpp>

#include "core/commands.hpp"
#include "core/snapshot_slots.hpp"
#include "fl_base/utf8.hpp"
#include "fl_catalog/catalog.hpp"
#include "fl_catalog/history.hpp"
#include "fl_core/provenance.hpp"

namespace ferrolune_app {
namespace {

using json = nlohmann::ordered_json;

constexpr std::int64_t WEEK_MS = 7LL * 86'400'000;

Reply invalid(std::string message) { return error_reply(fl_ipc::invalid_argument(std::move(message))); }

tl::expected<std::unique_ptr<fl_catalog::Catalog>, Reply> open_fleet(const ArgReader& args) {
  auto url = args.string("url");
  if (!url) return tl::unexpected(rejected(url.error()));
  if (url->find_first_not_of(" \t") == std::string::npos) return tl::unexpected(invalid("catalogue must not be empty"));
  auto catalog = fl_catalog::open_catalog(*url, fl_catalog::OpenMode::ReadOnly);
  if (!catalog) return tl::unexpected(invalid(catalog.error().message));
  return std::move(*catalog);
}

// The fleet scan numbered `id` in the catalogue the arguments name, with its tree.
struct FleetScan {
  fl_catalog::ScanSummary scan;
  fl_core::Tree tree;
};

tl::expected<FleetScan, Reply> fleet_scan(const ArgReader& args, std::uint64_t id) {
  auto catalog = open_fleet(args);
  if (!catalog) return tl::unexpected(std::move(catalog.error()));
  auto scans = (*catalog)->scans({});
  if (!scans) return tl::unexpected(invalid(scans.error().message));
  std::optional<fl_catalog::ScanSummary> scan = fl_catalog::scan_numbered(*scans, static_cast<fl_catalog::ScanId>(id));
  if (!scan) return tl::unexpected(invalid("no recorded scan #" + std::to_string(id)));
  auto tree = fl_catalog::recorded_tree(**catalog, scan->id);
  if (!tree) return tl::unexpected(invalid(tree.error().message));
  return FleetScan{std::move(*scan), std::move(*tree)};
}

json scan_json(const fl_catalog::ScanSummary& s) {
  return {{"id", s.id},
          {"host", fl_base::lossy_utf8(s.host)},
          {"root", fl_base::lossy_utf8(s.root)},
          {"started_unix_ms", s.started_unix_ms},
          {"bytes", s.bytes},
          {"volume_free", s.volume_free ? json(*s.volume_free) : json(nullptr)}};
}

}  // namespace

Reply cmd_open_fleet(Core&, const ArgReader& args) {
  auto catalog = open_fleet(args);
  if (!catalog) return std::move(catalog.error());
  auto hosts = fl_catalog::host_lines(**catalog, fl_core::unix_now_ms() - WEEK_MS);
  if (!hosts) return invalid(hosts.error().message);
  json out;
  out["catalog"] = fl_base::lossy_utf8((*catalog)->location());
  out["hosts"] = json::array();
  for (const fl_catalog::HostLine& h : *hosts) {
    out["hosts"].push_back({{"latest", scan_json(h.latest)},
                            {"then", h.then ? scan_json(*h.then) : json(nullptr)},
                            {"change", h.change ? json(*h.change) : json(nullptr)}});
  }
  return result_json(out.dump());
}

Reply cmd_get_fleet_growth(Core&, const ArgReader& args) {
  auto host = args.string("host");
  if (!host) return rejected(host.error());
  auto root = args.string("root");
  if (!root) return rejected(root.error());
  auto catalog = open_fleet(args);
  if (!catalog) return std::move(catalog.error());
  auto answer = fl_catalog::growth(**catalog, {.host = *host, .root = *root}, fl_core::unix_now_ms() - WEEK_MS, 10);
  if (!answer) return result_json("null");
  const auto lines = [](const std::vector<fl_catalog::ChangeLine>& list) {
    json out = json::array();
    for (const fl_catalog::ChangeLine& l : list) {
      out.push_back({{"path", fl_base::lossy_utf8(l.path_text)},
                     {"bytes_then", l.bytes_then},
                     {"bytes_now", l.bytes_now},
                     {"change", l.change},
                     {"share", l.share ? json(*l.share) : json(nullptr)}});
    }
    return out;
  };
  json out;
  out["then"] = scan_json(answer->pair.then);
  out["now"] = scan_json(answer->pair.now);
  out["grew"] = lines(answer->report.grew);
  out["shrank"] = lines(answer->report.shrank);
  return result_json(out.dump());
}

Reply cmd_load_fleet_scan_into_slot(Core& core, const ArgReader& args) {
  auto id = args.u64("scanId");
  if (!id) return rejected(id.error());
  auto slot_text = args.string("slot");
  if (!slot_text) return rejected(slot_text.error());
  auto slot = parse_slot_kind(*slot_text);
  if (!slot) return invalid(slot.error());
  auto found = fleet_scan(args, *id);
  if (!found) return std::move(found.error());
  auto& [scan, tree] = *found;
  SnapshotMeta meta =
      snapshot_meta_from_tree(fl_base::lossy_utf8(scan.host) + " scan #" + std::to_string(scan.id), tree);
  // The scan's own facts, as it recorded them, so the report warns and reconciles as for a file.
  fl_core::ProvenanceRead facts = fl_core::parse_provenance(scan.provenance);
  meta.provenance = facts.provenance;
  auto slots = core.state.snapshot_slots.lock();
  if (!slots) return state_poisoned();
  auto& target = slot_of(**slots, *slot);
  target = LoadedSnapshot{std::move(tree), meta, std::move(facts)};
  return result_of(target->meta);
}

Reply cmd_browse_fleet_scan(Core& core, const ArgReader& args) {
  auto id = args.u64("scanId");
  if (!id) return rejected(id.error());
  auto found = fleet_scan(args, *id);
  if (!found) return std::move(found.error());
  const fl_catalog::ScanSummary& scan = found->scan;
  fl_core::Tree& tree = found->tree;
  {
    auto cancel = core.state.scan_cancel.lock();
    if (!cancel) return state_poisoned();
    if ((*cancel)->flag) return invalid("scan already in progress");
  }
  ScanCompletion completion;
  completion.root_path = scan.root;
  completion.files = scan.files;
  completion.dirs = scan.folders;
  completion.bytes = scan.bytes;
  completion.canceled = scan.canceled;
  completion.limit_reached = scan.limited;
  // Installed as a finished scan installs its tree (scan_run.cpp), with the source that keeps the
  // basket and the openers away from it.
  std::shared_ptr<const fl_ipc::TreeSums> sums = sums_for(tree, core.platform);
  if (auto current = core.state.tree.lock()) {
    **current = std::move(tree);
    if (auto installed = core.state.tree_sums.lock()) **installed = std::move(sums);
    if (auto files = core.state.file_total.lock()) **files = scan.files;
    if (auto source = core.state.tree_source.lock()) **source = FLEET_TREE_SOURCE;
    if (auto provenance = core.state.tree_provenance.lock())
      **provenance = fl_core::parse_provenance(scan.provenance).provenance;
    if (auto left_out = core.state.tree_left_out.lock()) (*left_out)->clear();
    // The catalogue keeps no lengths: the previous tree's apparent sizes would describe other nodes.
    if (auto apparent = core.state.tree_apparent.lock()) **apparent = {};
  } else {
    return state_poisoned();
  }
  if (auto live = core.state.live_tree.lock()) (*live)->reset();
  if (auto cache = core.state.live_leaderboard_cache.lock()) (*cache)->reset();
  core.state.tree_version.fetch_add(1, std::memory_order_release);
  if (auto last = core.state.last_scan.lock()) **last = completion;
  if (auto basket = core.state.basket.lock()) basket_clear(**basket);
  core.emit("scan://done", fl_ipc::to_json(completion));
  return result_json("null");
}

bool browsing_fleet_scan(Core& core) {
  auto source = core.state.tree_source.lock();
  return source && **source == FLEET_TREE_SOURCE;
}

}  // namespace ferrolune_app
