// History commands: the setting, the recorded scans (for the Snapshots panel's slots), what grew
// in the current tree's root between two recorded scans (for the Growth view and Home), and one
// folder's recorded sizes (for the inspector). Every answer reads the catalogue without holding an
// AppState lock; the current tree is held only to find a root or a path.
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

Reply invalid(std::string message) { return error_reply(fl_ipc::invalid_argument(std::move(message))); }

// An absent value still gets its key, as null, so the page can tell "not known" from a real 0: an
// optional holding 0 gives 0.
json optional_json(const auto& value) { return value ? json(*value) : json(nullptr); }

// Takes the history lock itself; cmd_set_history_settings therefore calls it only after its own
// guard has gone out of scope.
Reply settings_reply(Core& core) {
  const std::string location = fl_catalog::catalog_location(std::nullopt);
  json out;
  auto history = core.state.history.lock();
  if (!history) return state_poisoned();
  // The settings are read on demand, so whichever history command comes first loads them.
  if (!(*history)->loaded) load_history_settings(**history);
  out["enabled"] = (*history)->enabled;
  // FERROLUNE_CATALOG may name a database, whose connection string may hold a password.
  const bool file = !fl_catalog::is_postgres_location(location);
  // Redaction comes before the UTF-8 repair, and only this redacted form goes into the answer; the
  // raw location is used just for the lookups below.
  out["location"] = fl_base::lossy_utf8(fl_catalog::redact_location(location));
  out["snapshot_folder"] = file ? json(fl_base::lossy_utf8(fl_catalog::snapshot_folder(location))) : json(nullptr);
  out["keep_last"] = (*history)->rule.keep_last;
  out["weekly_weeks"] = (*history)->rule.weekly_weeks;
  out["recording"] = (*history)->recording;
  out["last_problem"] = (*history)->last_problem.empty() ? json(nullptr) : json((*history)->last_problem);
  // All fields under the lock are copied by now. Releasing it here keeps the measuring of the
  // history's size from holding up others who need the lock; nothing after this line may read the
  // state.
  history.reset();
  // A database has no files to measure here, so it answers 0, while its snapshot_folder is null.
  out["bytes_used"] = file ? history_bytes_used(location) : 0;
  return result_json(out.dump());
}

// The catalogue, read only; an answer with "no history" when none was recorded yet.
tl::expected<std::unique_ptr<fl_catalog::Catalog>, Reply> open_reading() {
  // The location is looked up and the catalogue opened anew on each call, so no connection is kept
  // between commands. The listing and slot commands pass a failure on to the page; growth and
  // folder history turn it into null.
  auto catalog = fl_catalog::open_catalog(fl_catalog::catalog_location(std::nullopt), fl_catalog::OpenMode::ReadOnly);
  if (!catalog) return tl::unexpected(invalid("history: " + catalog.error().message));
  return std::move(*catalog);
}

// The current tree's root as its scan recorded it (resolved), or nothing for the review tree and
// for another host's scan, whose root this computer's history does not describe.
std::optional<std::string> current_root(Core& core) {
  if (browsing_fleet_scan(core)) return std::nullopt;
  auto tree = core.state.tree.lock();
  if (!tree) return std::nullopt;
  // The provenance is read while the tree is held, because an install replaces it under that same
  // lock. Taking the locks in the order tree, then tree_provenance also matches the install in
  // cmd_browse_fleet_scan.
  auto provenance = core.state.tree_provenance.lock();
  if (!provenance || !**provenance) return std::nullopt;
  // The dereferences go through the lock result, the guard and the optional record. The root is
  // returned as a copy, so both locks are free again when the caller opens the catalogue.
  return (***provenance).root_path;
}

// "snapshot_kept" says only that the scan's row names a snapshot. The file is not looked for until
// cmd_load_recorded_scan_into_slot asks for it.
json scan_json(const fl_catalog::ScanSummary& s) {
  return {{"id", s.id},
          {"root", fl_base::lossy_utf8(s.root)},
          {"started_unix_ms", s.started_unix_ms},
          {"bytes", s.bytes},
          {"files", s.files},
          {"canceled", s.canceled},
          {"limited", s.limited},
          {"snapshot_kept", !s.snapshot.empty()}};
}

// The node at `path` in `tree`, walking names down from the root; NO_NODE when it is not there.
fl_core::NodeId node_at(const fl_core::Tree& tree, std::string_view root, std::string_view path) {
  // Node 0 is the root and stands for the whole `root` text. With root "/home/a" and path
  // "/home/a/b/c", `rest` is "/b/c": "b" is sought among the children of node 0, then "c" among
  // those of "b". A path equal to the root skips the loop and gives 0.
  if (tree.node_count() == 0 || !path.starts_with(root)) return fl_core::NO_NODE;
  std::string_view rest = path.substr(root.size());
  fl_core::NodeId at = 0;
  while (!rest.empty()) {
    // Skipping a whole run of slashes lets a root that ends in one, such as "/", work like any
    // other. When nothing but slashes is left, the node reached so far is the answer.
    const std::size_t start = rest.find_first_not_of('/');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    // The last name has no slash after it: find gives npos, and the minimum cuts that down to the
    // length of `rest`. The name is never empty, so each round shortens `rest` and the loop ends.
    const std::string_view name = rest.substr(0, std::min(rest.find('/'), rest.size()));
    fl_core::NodeId next = fl_core::NO_NODE;
    // A linear pass over the children for each name on the path. It does not stop at a match, so
    // of several children with one name the last is taken.
    for (const fl_core::NodeId child : tree.children(at)) {
      if (tree.name(child) == name) next = child;
    }
    if (next == fl_core::NO_NODE) return next;
    at = next;
    rest.remove_prefix(name.size());
  }
  return at;
}

}  // namespace

Reply cmd_get_history_settings(Core& core, const ArgReader&) { return settings_reply(core); }

Reply cmd_set_history_settings(Core& core, const ArgReader& args) {
  auto enabled = args.boolean("enabled");
  if (!enabled) return rejected(enabled.error());
  auto keep_last = args.optional_u32("keepLast");
  if (!keep_last) return rejected(keep_last.error());
  auto weekly = args.optional_u32("weeklyWeeks");
  if (!weekly) return rejected(weekly.error());
  // Both limits are checked before the state is touched: 1000 passes, 1001 is refused, and a key
  // that was not sent is not checked.
  if ((*keep_last && **keep_last > 1000) || (*weekly && **weekly > 1000)) {
    return invalid("history: keep at most 1000 snapshots");
  }
  {
    // The lock is held from loading to saving, so two changes cannot interleave and lose one
    // another.
    auto history = core.state.history.lock();
    if (!history) return state_poisoned();
    if (!(*history)->loaded) load_history_settings(**history);
    // The change is made on a copy, which keeps the fields not named in the request. The copy
    // replaces the state only once it is saved, so a failed save leaves the running settings as
    // they were.
    HistoryState changed = **history;
    changed.enabled = *enabled;
    if (*keep_last) changed.rule.keep_last = **keep_last;
    if (*weekly) changed.rule.weekly_weeks = **weekly;
    if (auto problem = save_history_settings(changed)) return invalid("history setting not saved: " + *problem);
    **history = changed;
  }
  return settings_reply(core);
}

Reply cmd_list_recorded_scans(Core&, const ArgReader&) {
  auto catalog = open_reading();
  if (!catalog) return std::move(catalog.error());
  // A catalogue can be shared by several hosts; the filter keeps the list to this computer's
  // scans.
  auto scans = (*catalog)->scans({.host = fl_core::host_name()});
  if (!scans) return invalid("history: " + scans.error().message);
  json out = json::array();
  for (const fl_catalog::ScanSummary& s : *scans) out.push_back(scan_json(s));
  return result_json(out.dump());
}

Reply cmd_load_recorded_scan_into_slot(Core& core, const ArgReader& args) {
  auto id = args.u64("scanId");
  if (!id) return rejected(id.error());
  auto slot_text = args.string("slot");
  if (!slot_text) return rejected(slot_text.error());
  auto slot = parse_slot_kind(*slot_text);
  if (!slot) return invalid(slot.error());
  auto catalog = open_reading();
  if (!catalog) return std::move(catalog.error());
  // The id is sought among this host's scans only, so the number of another host's scan is
  // answered as not recorded.
  auto scans = (*catalog)->scans({.host = fl_core::host_name()});
  if (!scans) return invalid("history: " + scans.error().message);
  const std::optional<fl_catalog::ScanSummary> scan =
      fl_catalog::scan_numbered(*scans, static_cast<fl_catalog::ScanId>(*id));
  if (!scan) return invalid("history: no recorded scan #" + std::to_string(*id));
  const std::string path = fl_catalog::kept_snapshot_path(fl_catalog::catalog_location(std::nullopt), *scan);
  if (path.empty()) return invalid("history: scan #" + std::to_string(*id) + " has no kept snapshot");
  auto loaded = load_from_path(path);
  if (!loaded) return invalid(loaded.error());
  // The slots are locked only after the snapshot is loaded: a slow load does not block them, and a
  // failed one leaves the slot's old content in place.
  auto slots = core.state.snapshot_slots.lock();
  if (!slots) return state_poisoned();
  auto& target = slot_of(**slots, *slot);
  target = std::move(*loaded);
  return result_of(target->meta);
}

Reply cmd_get_growth(Core& core, const ArgReader& args) {
  auto since_text = args.optional_string("since");
  if (!since_text) return rejected(since_text.error());
  auto top = args.optional_u32("top");
  if (!top) return rejected(top.error());
  const std::optional<std::string> root = current_root(core);
  if (!root) return result_json("null");  // the review tree has no history
  auto catalog = open_reading();
  if (!catalog) return result_json("null");
  const fl_catalog::ScanFilter filter{.host = fl_core::host_name(), .root = *root};
  std::optional<std::int64_t> since;
  // value_or returns a temporary; binding it to a const reference keeps it alive to the end of the
  // function.
  const std::string& text = since_text->value_or("previous");
  // "scan:42" becomes the reference "@42", and that scan's start time becomes the moment to
  // compare from. "previous" leaves `since` empty, and other text is read as a moment relative to
  // now.
  if (text.starts_with("scan:")) {
    auto scan = fl_catalog::resolve_scan_ref(**catalog, filter, "@" + text.substr(5), fl_core::unix_now_ms());
    if (!scan) return invalid("history: " + scan.error().message);
    since = scan->started_unix_ms;
  } else if (text != "previous") {
    auto moment = fl_catalog::parse_since(text, fl_core::unix_now_ms());
    if (!moment) return invalid("history: " + moment.error());
    since = *moment;
  }
  auto answer = fl_catalog::growth(**catalog, filter, since, top->value_or(20));
  if (!answer) return result_json("null");
  // The ids go in as grew, then shrank. `nodes` is filled in the same order, and `k` later indexes
  // both it and the series, so the three must stay in step.
  std::vector<fl_catalog::PathId> ids;
  for (const fl_catalog::ChangeLine& l : answer->report.grew) ids.push_back(l.path);
  for (const fl_catalog::ChangeLine& l : answer->report.shrank) ids.push_back(l.path);
  auto series = (*catalog)->series(filter, ids);
  if (!series) return invalid("history: " + series.error().message);
  std::vector<fl_core::NodeId> nodes;
  {
    // The tree is locked only for these lookups, after the catalogue has been read. A recorded
    // path that is not in the tree gives NO_NODE, which the answer shows as a null node_id.
    auto tree = core.state.tree.lock();
    if (!tree) return state_poisoned();
    for (const auto* lines : {&answer->report.grew, &answer->report.shrank}) {
      for (const fl_catalog::ChangeLine& l : *lines) nodes.push_back(node_at(**tree, *root, l.path_text));
    }
  }
  // One counter runs across both lists: with 2 grown and 1 shrunk folder, the grown ones use 0 and
  // 1 and the shrunk one uses 2. The lambda must therefore run once for each list, grew first.
  std::size_t k = 0;
  const auto lines_json = [&](const std::vector<fl_catalog::ChangeLine>& lines) {
    json out = json::array();
    for (const fl_catalog::ChangeLine& l : lines) {
      json points = json::array();
      // A point without a size becomes null instead of being dropped, so the others keep their
      // places in the series.
      for (const fl_catalog::TimelinePoint& p : (*series)[k]) points.push_back(optional_json(p.bytes));
      out.push_back({{"path", fl_base::lossy_utf8(l.path_text)},
                     {"node_id", nodes[k] == fl_core::NO_NODE ? json(nullptr) : json(nodes[k])},
                     {"bytes_then", l.bytes_then},
                     {"bytes_now", l.bytes_now},
                     {"change", l.change},
                     {"share", optional_json(l.share)},
                     {"series", std::move(points)}});
      ++k;
    }
    return out;
  };
  json out;
  out["root"] = fl_base::lossy_utf8(*root);
  out["then"] = scan_json(answer->pair.then);
  out["now"] = scan_json(answer->pair.now);
  out["total_then"] = answer->report.total_then;
  out["total_now"] = answer->report.total_now;
  out["grew"] = lines_json(answer->report.grew);
  out["shrank"] = lines_json(answer->report.shrank);
  return result_json(out.dump());
}

Reply cmd_get_folder_history(Core& core, const ArgReader& args) {
  auto node = args.u32("nodeId");
  if (!node) return rejected(node.error());
  const std::optional<std::string> root = current_root(core);
  if (!root) return result_json("null");
  std::string path;
  {
    auto tree = core.state.tree.lock();
    if (!tree) return state_poisoned();
    // Checked before the walk up, which needs a valid node. An unknown id is an error, whereas a
    // folder without history is answered with null.
    if (!(*tree)->contains(*node)) return error_reply(fl_ipc::unknown_node(*node));
    // Below the root, the path is the recorded root's followed by the names under it.
    std::vector<std::string_view> names;
    // Collected from the node up to, but not including, node 0, whose place the recorded root
    // takes. The names are views into the tree, so the path must be put together before the lock
    // is released.
    for (fl_core::NodeId at = *node; at != 0; at = (*tree)->parent(at)) names.push_back((*tree)->name(at));
    path = *root;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
      // Avoids a double slash: root "/" and "usr" give "/usr", while "/home/a" and "b" give
      // "/home/a/b". The text has to match the recorded path for the timeline to find it.
      if (path.empty() || path.back() != '/') path += '/';
      path += *name;
    }
  }
  auto catalog = open_reading();
  if (!catalog) return result_json("null");
  auto points = fl_catalog::timeline(**catalog, {.host = fl_core::host_name(), .root = *root}, path);
  if (!points) return result_json("null");
  json out;
  out["path"] = fl_base::lossy_utf8(path);
  out["points"] = json::array();
  for (const fl_catalog::TimelinePoint& p : *points) {
    out["points"].push_back(
        {{"scan", p.scan}, {"started_unix_ms", p.started_unix_ms}, {"bytes", optional_json(p.bytes)}});
  }
  return result_json(out.dump());
}

}  // namespace ferrolune_app
