#include "core/basket.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>

#include "fl_core/utf8.hpp"

namespace ferrolune_app {
namespace {

constexpr std::array<std::string_view, 12> SYSTEM_ADJACENT_NAMES = {
    "system",       "windows",     "appdata",      "library",
    "system32",     "syswow64",    "microsoft",    "programdata",
    "$recycle.bin", "program files", "program files (x86)", "system volume information",
};

bool is_system_adjacent(std::string_view path) {
  std::string folded(path);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '\\') c = '/';
  }
  std::size_t start = 0;
  while (start <= folded.size()) {
    const std::size_t end = std::min(folded.find('/', start), folded.size());
    const std::string_view part(folded.data() + start, end - start);
    if (std::find(SYSTEM_ADJACENT_NAMES.begin(), SYSTEM_ADJACENT_NAMES.end(), part) !=
        SYSTEM_ADJACENT_NAMES.end()) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

std::uint32_t saturating_increment(std::uint32_t n) {
  return n == std::numeric_limits<std::uint32_t>::max() ? n : n + 1;
}

std::string_view status_name(CommitStatus status) {
  switch (status) {
    case CommitStatus::Trashed: return "trashed";
    case CommitStatus::TrashFailed: return "trash_failed";
    case CommitStatus::PreflightBlocked: return "preflight_blocked";
    case CommitStatus::SkippedUnselected: return "skipped_unselected";
    case CommitStatus::SkippedGuard: return "skipped_guard";
  }
  return "trash_failed";
}

}  // namespace

tl::expected<BasketItem, fl_ipc::IpcError> basket_add(Basket& basket, const fl_core::Tree& tree,
                                                     fl_core::NodeId node_id, std::int64_t now_unix_secs) {
  if (node_id == fl_core::NO_NODE || node_id >= tree.node_count()) {
    return tl::unexpected(fl_ipc::invalid_argument("unknown node id " + std::to_string(node_id)));
  }
  const auto existing = std::find_if(basket.items.begin(), basket.items.end(),
                                     [&](const BasketItem& i) { return i.node_id == node_id; });
  if (existing != basket.items.end()) return *existing;

  const fl_core::NodeView node = tree.node(node_id);
  BasketItem item;
  item.node_id = node_id;
  item.path = fl_core::lossy_utf8(tree.path_of(node_id));
  item.kind = node.kind;
  item.bytes = node.subtree_bytes;
  item.guard = fl_safety::guard_check(item.path);
  if (node.kind == fl_core::NodeKind::Symlink) item.warnings.emplace_back("symlink");
  if (node.subtree_bytes >= LARGE_ITEM_BYTES) item.warnings.emplace_back("large");
  if (node.mtime_unix_secs) {
    // A time so far in the past that the age overflows is not recent; it must not wrap into the window.
    std::int64_t age = 0;
    if (!__builtin_sub_overflow(now_unix_secs, *node.mtime_unix_secs, &age) && age >= 0 && age <= RECENT_SECONDS) {
      item.warnings.emplace_back("recent");
    }
  }
  if (is_system_adjacent(item.path)) item.warnings.emplace_back("system_adjacent");
  item.selected = item.guard == fl_safety::GuardState::Allowed;
  item.id = basket.next_id;
  if (basket.next_id != std::numeric_limits<std::uint64_t>::max()) ++basket.next_id;
  basket.items.push_back(item);
  return item;
}

bool basket_remove(Basket& basket, std::uint64_t item_id) {
  const auto before = basket.items.size();
  std::erase_if(basket.items, [&](const BasketItem& i) { return i.id == item_id; });
  return basket.items.size() != before;
}

void basket_clear(Basket& basket) { basket.items.clear(); }

bool basket_set_selected(Basket& basket, std::uint64_t item_id, bool selected) {
  for (BasketItem& item : basket.items) {
    if (item.id == item_id) {
      item.selected = selected;
      return true;
    }
  }
  return false;
}

std::vector<BasketItem> basket_list(const Basket& basket) {
  std::vector<BasketItem> items = basket.items;
  for (BasketItem& item : items) item.guard = fl_safety::guard_check(item.path);
  return items;
}

CommitReport basket_commit(Basket& basket, const TrashBatch& trash) {
  CommitReport report;
  struct ToMove {
    std::uint64_t id;
    std::string path;
  };
  std::vector<ToMove> to_move;
  for (const BasketItem& item : basket.items) {
    if (!item.selected) {
      report.skipped_unselected = saturating_increment(report.skipped_unselected);
      report.items.push_back({item.id, item.path, CommitStatus::SkippedUnselected, ""});
      continue;
    }
    const fl_safety::GuardState guard = fl_safety::guard_check(item.path);
    if (guard == fl_safety::GuardState::Allowed) {
      to_move.push_back({item.id, item.path});
    } else {
      report.skipped_guard = saturating_increment(report.skipped_guard);
      report.items.push_back({item.id, item.path, CommitStatus::SkippedGuard,
                              "guard=" + std::string(fl_safety::guard_state_name(guard))});
    }
  }
  if (to_move.empty()) return report;

  report.attempted = static_cast<std::uint32_t>(
      std::min<std::size_t>(to_move.size(), std::numeric_limits<std::uint32_t>::max()));
  std::vector<std::string> paths;
  paths.reserve(to_move.size());
  for (const ToMove& m : to_move) paths.push_back(m.path);

  const fl_safety::BatchOutcome outcome = trash(paths);
  if (!outcome.has_value()) {
    std::map<std::string, std::string, std::less<>> blocked;
    for (const fl_safety::SafetyError& e : outcome.error()) blocked.emplace(e.path, fl_safety::to_string(e));
    for (const ToMove& m : to_move) {
      report.preflight_blocked = saturating_increment(report.preflight_blocked);
      const auto it = blocked.find(m.path);
      report.items.push_back({m.id, m.path, CommitStatus::PreflightBlocked,
                              it != blocked.end() ? it->second : "preflight blocked by peer path"});
    }
    return report;
  }

  report.trash_backend_available = true;
  const fl_safety::BatchResult& result = *outcome;
  std::vector<std::uint64_t> moved_ids;
  for (const ToMove& m : to_move) {
    if (std::find(result.moved.begin(), result.moved.end(), m.path) != result.moved.end()) {
      report.trashed = saturating_increment(report.trashed);
      report.items.push_back({m.id, m.path, CommitStatus::Trashed, ""});
      moved_ids.push_back(m.id);
      continue;
    }
    const auto failed = std::find_if(result.failed.begin(), result.failed.end(),
                                     [&](const fl_safety::FailedPath& f) { return f.path == m.path; });
    report.trash_failed = saturating_increment(report.trash_failed);
    report.items.push_back({m.id, m.path, CommitStatus::TrashFailed,
                            failed != result.failed.end() ? fl_safety::to_string(failed->error)
                                                          : "unknown post-batch state"});
  }
  std::erase_if(basket.items, [&](const BasketItem& i) {
    return std::find(moved_ids.begin(), moved_ids.end(), i.id) != moved_ids.end();
  });
  return report;
}

void write_json(fl_ipc::JsonWriter& w, const BasketItem& item) {
  w.begin_object();
  w.key("id"); w.uint(item.id);
  w.key("node_id"); w.uint(item.node_id);
  w.key("path"); w.string(item.path);
  w.key("kind"); w.string(fl_core::kind_name(item.kind));
  w.key("bytes"); w.uint(item.bytes);
  w.key("guard"); w.string(fl_safety::guard_state_name(item.guard));
  w.key("warnings");
  w.begin_array();
  for (const std::string& warning : item.warnings) w.string(warning);
  w.end_array();
  w.key("selected"); w.boolean(item.selected);
  w.end_object();
}

void write_json(fl_ipc::JsonWriter& w, const std::vector<BasketItem>& items) {
  w.begin_array();
  for (const BasketItem& item : items) write_json(w, item);
  w.end_array();
}

void write_json(fl_ipc::JsonWriter& w, const CommitReport& r) {
  w.begin_object();
  w.key("attempted"); w.uint(r.attempted);
  w.key("trashed"); w.uint(r.trashed);
  w.key("preflight_blocked"); w.uint(r.preflight_blocked);
  w.key("trash_failed"); w.uint(r.trash_failed);
  w.key("skipped_unselected"); w.uint(r.skipped_unselected);
  w.key("skipped_guard"); w.uint(r.skipped_guard);
  w.key("items");
  w.begin_array();
  for (const CommitItemResult& item : r.items) {
    w.begin_object();
    w.key("id"); w.uint(item.id);
    w.key("path"); w.string(item.path);
    w.key("status"); w.string(status_name(item.status));
    w.key("message"); w.string(item.message);
    w.end_object();
  }
  w.end_array();
  w.key("trash_backend_available"); w.boolean(r.trash_backend_available);
  w.end_object();
}

}  // namespace ferrolune_app
