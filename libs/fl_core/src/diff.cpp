#include "fl_core/diff.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <optional>
#include <queue>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace fl_core {
namespace {

std::uint64_t name_hash(PathKeyId parent, std::string_view name) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ull ^ (std::uint64_t{parent} * 0x9E3779B97F4A7C15ull);
  for (unsigned char c : name) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  // Final mix so that the low bits used for the slot depend on every input byte.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

// Node size: a directory counts its whole subtree, anything else its own bytes.
std::uint64_t node_size(const Tree& tree, NodeId id) noexcept {
  if (!tree.contains(id)) return 0;
  return tree.kind(id) == NodeKind::Dir ? tree.subtree_bytes(id) : tree.logical_size(id);
}

int kind_rank(NodeKind kind) noexcept {
  switch (kind) {
    case NodeKind::Dir: return 0;
    case NodeKind::File: return 1;
    case NodeKind::Symlink: return 2;
    case NodeKind::Other: return 3;
  }
  return 3;
}

struct Candidate {
  std::uint64_t order_bytes;  // bytes, or the decrease for shrunk paths
  std::uint64_t before_bytes;
  std::uint64_t after_bytes;
  NodeId node;
  NodeKind kind;
};

struct Ranked {
  Candidate c;
  std::string path;
};

bool ranks_before(const Candidate& a, std::string_view a_path, const Candidate& b, std::string_view b_path) {
  if (a.order_bytes != b.order_bytes) return a.order_bytes > b.order_bytes;
  if (const int cmp = a_path.compare(b_path); cmp != 0) return cmp < 0;
  if (a.kind != b.kind) return kind_rank(a.kind) < kind_rank(b.kind);
  return a.node < b.node;  // equal paths from different keys: keep the order deterministic
}

bool ranks_before(const Ranked& a, const Ranked& b) { return ranks_before(a.c, a.path, b.c, b.path); }

// `candidates` (no more than are listed) in report order, with their paths.
std::vector<Ranked> ranked_by_path(const Tree& tree, const std::vector<Candidate>& candidates) {
  std::vector<Ranked> ranked;
  ranked.reserve(candidates.size());
  for (const Candidate& c : candidates) ranked.push_back({c, tree.path_of(c.node)});
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return ranks_before(a, b); });
  return ranked;
}

// Bytes of a path that decide its place among tied candidates in first_by_walked_paths.
constexpr std::size_t COMPARED_PATH_BYTES = 4096;

// The path being built while first_by_walked_paths walks down the tree, with path_of's rules: its
// first COMPARED_PATH_BYTES bytes, its whole length and its last byte.
struct WalkedPath {
  std::string prefix;
  std::uint64_t length = 0;
  char last = 0;
};

// What descending into one name changed, to be put back on the way up.
struct PathUndo {
  std::size_t prefix_size;
  std::uint64_t length;
  char last;
  std::optional<std::string> replaced;  // the prefix a name starting with '/' replaced
};

PathUndo descend(WalkedPath& path, std::string_view name) {
  PathUndo undo{path.prefix.size(), path.length, path.last, std::nullopt};
  const auto append = [&path](std::string_view part) {
    const std::size_t room = COMPARED_PATH_BYTES - std::min(COMPARED_PATH_BYTES, path.prefix.size());
    path.prefix.append(part.substr(0, room));
    path.length += part.size();
    if (!part.empty()) path.last = part.back();
  };
  if (!name.empty() && name.front() == '/') {
    undo.replaced = std::move(path.prefix);
    path.prefix.clear();
    path.length = 0;
    append(name);
    return undo;
  }
  if (path.length != 0 && path.last != '/') append("/");
  append(name);
  return undo;
}

void ascend(WalkedPath& path, PathUndo& undo) {
  if (undo.replaced) {
    path.prefix = std::move(*undo.replaced);
  } else {
    path.prefix.resize(undo.prefix_size);
  }
  path.length = undo.length;
  path.last = undo.last;
}

// The first `wanted` of `tied` (candidates of one amount) in report order, for snapshot files whose
// names defeat first_in_path_order. Rebuilding each candidate's path from the root would cost the
// square of the depth on a deep chain; instead the tree is walked once, through the folders that
// lead to a candidate, carrying the path as it grows. Paths are told apart by their first
// COMPARED_PATH_BYTES bytes (then kind and node id), so a candidate costs at most that much
// comparing and copying however deep it lies, and no more than `wanted` paths are kept.
std::vector<Candidate> first_by_walked_paths(const Tree& tree, const std::vector<Candidate>& tied, std::size_t wanted) {
  const std::size_t count = tree.node_count();
  // Per node: the tied candidate it is (+1), or 0; and which nodes the walk must enter.
  std::vector<std::uint32_t> candidate_of(count, 0);
  std::vector<std::uint8_t> on_way(count, 0);
  for (std::size_t i = 0; i < tied.size(); ++i) {
    if (tied[i].node == 0 || tied[i].node >= count) continue;
    candidate_of[tied[i].node] = static_cast<std::uint32_t>(i + 1);
    on_way[tied[i].node] = 1;
  }
  // Candidates have keys, so their parent chains run to the root through smaller ids.
  for (std::size_t i = count; i-- > 1;) {
    if (on_way[i] != 0) on_way[tree.parent(static_cast<NodeId>(i))] = 1;
  }
  // The nodes on the way, grouped by parent (by parent link, as the index found them).
  std::vector<std::uint32_t> first_below(count + 1, 0);
  for (std::size_t i = 1; i < count; ++i) {
    if (on_way[i] != 0) ++first_below[tree.parent(static_cast<NodeId>(i)) + 1];
  }
  for (std::size_t i = 0; i < count; ++i) first_below[i + 1] += first_below[i];
  std::vector<NodeId> below(first_below[count]);
  {
    std::vector<std::uint32_t> filled(first_below.begin(), first_below.end() - 1);
    for (std::size_t i = 1; i < count; ++i) {
      if (on_way[i] != 0) below[filled[tree.parent(static_cast<NodeId>(i))]++] = static_cast<NodeId>(i);
    }
  }

  const auto worse = [](const Ranked& a, const Ranked& b) { return ranks_before(a, b); };
  std::priority_queue<Ranked, std::vector<Ranked>, decltype(worse)> best(worse);  // worst on top
  WalkedPath path;
  struct Frame {
    NodeId node;
    std::uint32_t next;  // index in `below`
    PathUndo undo;
  };
  std::vector<Frame> stack;
  if (count != 0) stack.push_back({0, first_below[0], descend(path, tree.name(0))});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == first_below[frame.node + 1]) {
      ascend(path, frame.undo);
      stack.pop_back();
      continue;
    }
    const NodeId child = below[frame.next++];
    PathUndo undo = descend(path, tree.name(child));
    if (const std::uint32_t k = candidate_of[child]; k != 0) {
      const Candidate& c = tied[k - 1];
      if (best.size() < wanted) {
        best.push(Ranked{c, path.prefix});
      } else if (ranks_before(c, path.prefix, best.top().c, best.top().path)) {
        best.pop();
        best.push(Ranked{c, path.prefix});
      }
    }
    stack.push_back({child, first_below[child], std::move(undo)});
  }
  std::vector<Candidate> out;
  for (; !best.empty(); best.pop()) out.push_back(best.top().c);
  return out;
}

// A folder's entry in the walk: a listed node itself, or the nodes below it (its name followed by
// '/', so that a name that extends another sorts between that node and its contents).
struct WalkItem {
  NodeId node;
  bool below;
};

int compare_walk_items(const Tree& tree, const WalkItem& a, const WalkItem& b) {
  const std::string_view x = tree.name(a.node);
  const std::string_view y = tree.name(b.node);
  const std::size_t common = std::min(x.size(), y.size());
  if (const int cmp = common == 0 ? 0 : std::memcmp(x.data(), y.data(), common); cmp != 0) return cmp;
  if (x.size() == y.size()) return static_cast<int>(a.below) - static_cast<int>(b.below);
  // One name is a prefix of the other: the shorter key ends, or goes on with '/', where the longer
  // goes on with a byte that is not '/'.
  if (x.size() < y.size()) return !a.below ? -1 : ('/' < static_cast<unsigned char>(y[common]) ? -1 : 1);
  return !b.below ? 1 : (static_cast<unsigned char>(x[common]) < '/' ? -1 : 1);
}

// The first `wanted` of `tied` in path order, found by walking the tree in that order through the
// folders that lead to them: linear in the nodes plus the sorting of those folders' entries, and
// no path is built. Path order is the walk's order when the names below the root on the way are
// non-empty, hold no '/' and differ between siblings, which is always so for a scanned tree; for
// anything else (hand-made snapshot files) the answer is nullopt.
std::optional<std::vector<Candidate>> first_in_path_order(const Tree& tree, const std::vector<Candidate>& tied,
                                                          std::size_t wanted) {
  constexpr std::uint8_t LISTED = 1;
  constexpr std::uint8_t LEADS_TO = 2;  // a listed node is below
  const std::size_t count = tree.node_count();
  std::vector<std::uint8_t> marks(count, 0);
  std::unordered_map<NodeId, std::size_t> candidate_of;
  candidate_of.reserve(tied.size());
  for (std::size_t i = 0; i < tied.size(); ++i) {
    if (tied[i].node == 0 || tied[i].node >= count) return std::nullopt;
    marks[tied[i].node] |= LISTED;
    candidate_of.emplace(tied[i].node, i);
  }
  // Parents come before their children.
  for (std::size_t i = count; i-- > 1;) {
    if (marks[i] != 0) marks[tree.parent(static_cast<NodeId>(i))] |= LEADS_TO;
  }

  std::vector<Candidate> out;
  struct Level {
    std::vector<WalkItem> items;
    std::size_t next;
  };
  std::vector<Level> stack;
  const auto open = [&](NodeId folder) -> bool {
    Level level{{}, 0};
    for (NodeId child : tree.children(folder)) {
      if (marks[child] == 0) continue;
      const std::string_view name = tree.name(child);
      if (name.empty() || name.find('/') != std::string_view::npos) return false;
      if (marks[child] & LISTED) level.items.push_back({child, false});
      if (marks[child] & LEADS_TO) level.items.push_back({child, true});
    }
    const auto less = [&tree](const WalkItem& a, const WalkItem& b) { return compare_walk_items(tree, a, b) < 0; };
    std::sort(level.items.begin(), level.items.end(), less);
    for (std::size_t i = 1; i < level.items.size(); ++i) {
      const WalkItem& a = level.items[i - 1];
      const WalkItem& b = level.items[i];
      if (a.node != b.node && a.below == b.below && tree.name(a.node) == tree.name(b.node)) return false;
    }
    stack.push_back(std::move(level));
    return true;
  };
  if (!open(0)) return std::nullopt;
  while (!stack.empty() && out.size() < wanted) {
    Level& level = stack.back();
    if (level.next == level.items.size()) {
      stack.pop_back();
      continue;
    }
    const WalkItem item = level.items[level.next++];
    if (!item.below) {
      out.push_back(tied[candidate_of.at(item.node)]);
    } else if (!open(item.node)) {
      return std::nullopt;
    }
  }
  return out;
}

// Keeps, in one pass, every candidate that can still be among the first `limit`: those not smaller
// than the limit-th largest amount seen so far. Equal amounts are all kept, since their paths
// decide the order. So a million candidates cost a few hundred kept records, not a million.
class TopCollector {
 public:
  explicit TopCollector(std::size_t limit) : limit_(limit) {}

  void offer(const Candidate& c) {
    if (limit_ == 0) return;
    if (largest_.size() < limit_) {
      largest_.push(c.order_bytes);
    } else if (c.order_bytes < largest_.top()) {
      return;
    } else if (c.order_bytes > largest_.top()) {
      largest_.pop();
      largest_.push(c.order_bytes);
    }
    kept_.push_back(c);
    if (kept_.size() >= compact_at_) {
      drop_below(threshold());
      compact_at_ = std::max(compact_at_, kept_.size() * 2);
    }
  }

  // The first `limit` candidates in report order, with their paths rebuilt in `tree`.
  std::vector<Ranked> take(const Tree& tree) {
    if (limit_ == 0) return {};
    const std::uint64_t cut = threshold();
    drop_below(cut);
    if (kept_.size() <= limit_) return ranked_by_path(tree, kept_);
    // Fewer than `limit_` candidates are above the cut; the many at it are ranked by path, and
    // only the first few are needed. Building every one of their paths could take memory of the
    // order of depth squared, so they are found by a walk in path order instead.
    std::vector<Candidate> above, at_cut;
    for (const Candidate& c : kept_) (c.order_bytes > cut ? above : at_cut).push_back(c);
    const std::size_t wanted = limit_ - above.size();
    std::optional<std::vector<Candidate>> first = first_in_path_order(tree, at_cut, wanted);
    if (!first) first = first_by_walked_paths(tree, at_cut, wanted);
    above.insert(above.end(), first->begin(), first->end());
    return ranked_by_path(tree, above);
  }

 private:
  [[nodiscard]] std::uint64_t threshold() const { return largest_.size() < limit_ ? 0 : largest_.top(); }
  void drop_below(std::uint64_t threshold) {
    std::erase_if(kept_, [threshold](const Candidate& c) { return c.order_bytes < threshold; });
  }

  std::size_t limit_;
  std::size_t compact_at_ = 1024;
  std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> largest_;
  std::vector<Candidate> kept_;
};

std::vector<PathEntry> path_entries(TopCollector& collector, const Tree& tree) {
  std::vector<PathEntry> out;
  for (Ranked& r : collector.take(tree)) out.push_back({std::move(r.path), r.c.order_bytes, r.c.kind});
  return out;
}

void count_kinds(const Tree& tree, std::uint64_t& files, std::uint64_t& dirs) {
  const std::size_t count = tree.node_count();
  for (std::size_t i = 0; i < count; ++i) {
    const NodeKind kind = tree.kind(static_cast<NodeId>(i));
    files += kind == NodeKind::File;
    dirs += kind == NodeKind::Dir;
  }
}

}  // namespace

std::size_t PathIndex::slot_of(PathKeyId parent, std::string_view name, std::uint64_t hash) const noexcept {
  const std::size_t mask = table_.size() - 1;
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const Slot& s = table_[slot];
    if (s.key == NO_KEY) return slot;
    if (s.tag == tag && keys_[s.key].parent == parent && tree_->name(keys_[s.key].node) == name) return slot;
  }
}

void PathIndex::prefetch_child(PathKeyId parent, std::string_view name) const noexcept {
  if (table_.empty()) return;
  __builtin_prefetch(&table_[name_hash(parent, name) & (table_.size() - 1)]);
}

PathKeyId PathIndex::child_key(PathKeyId parent, std::string_view name) const noexcept {
  if (table_.empty() || parent >= keys_.size()) return NO_KEY;
  return table_[slot_of(parent, name, name_hash(parent, name))].key;
}

PathKeyId PathIndex::find(std::span<const std::string_view> names) const noexcept {
  PathKeyId key = keys_.empty() ? NO_KEY : ROOT_KEY;
  for (std::string_view name : names) {
    if (key == NO_KEY) break;
    key = child_key(key, name);
  }
  return key;
}

PathIndex index_tree(const Tree& tree) {
  PathIndex index;
  index.tree_ = &tree;
  const std::size_t count = tree.node_count();
  if (count == 0) return index;
  index.keys_.reserve(count);
  index.key_of_.assign(count, NO_KEY);
  // Under two thirds full, so probes stay short.
  index.table_.assign(std::bit_ceil(std::max<std::size_t>(count + count / 2, 16)), PathIndex::Slot{NO_KEY, 0});
  index.keys_.push_back({NO_KEY, 0});
  index.key_of_[0] = ROOT_KEY;

  // The slot of the node INDEX_AHEAD ids further on is read early where its parent's key is
  // known, so that the table's cache misses overlap instead of coming one at a time.
  constexpr std::size_t INDEX_AHEAD = 16;
  for (std::size_t i = 1; i < count; ++i) {
    if (const std::size_t ahead = i + INDEX_AHEAD; ahead < count) {
      const NodeId parent_ahead = tree.parent(static_cast<NodeId>(ahead));
      if (parent_ahead < i && index.key_of_[parent_ahead] != NO_KEY) {
        index.prefetch_child(index.key_of_[parent_ahead], tree.name(static_cast<NodeId>(ahead)));
      }
    }
    const auto id = static_cast<NodeId>(i);
    const NodeId parent = tree.parent(id);
    if (parent >= id) continue;  // a broken link in an unchecked stored tree: no key
    const PathKeyId parent_key = index.key_of_[parent];
    if (parent_key == NO_KEY) continue;
    const std::string_view name = tree.name(id);
    const std::uint64_t hash = name_hash(parent_key, name);
    PathIndex::Slot& slot = index.table_[index.slot_of(parent_key, name, hash)];
    if (slot.key == NO_KEY) {
      slot = {static_cast<PathKeyId>(index.keys_.size()), static_cast<std::uint32_t>(hash >> 32)};
      index.keys_.push_back({parent_key, id});
    } else {
      index.keys_[slot.key].node = id;
    }
    index.key_of_[i] = slot.key;
  }
  return index;
}

PathMatch match_paths(const Tree& before, const Tree& after) {
  PathMatch match;
  // The two indexes share nothing: the after tree's is built on a thread of its own.
  std::optional<std::thread> other;
  try {
    other.emplace([&match, &after] { match.after = index_tree(after); });
  } catch (const std::system_error&) {
    match.after = index_tree(after);
  }
  match.before = index_tree(before);
  if (other) other->join();

  // The after key of each before key, found through the parent's: one name lookup per key. The
  // lookup MATCH_AHEAD keys further on is started early, so that its table slot is read while this
  // one is answered (a parent's key comes before its children's, so it is often known by then).
  const PathIndex& bi = match.before;
  const PathIndex& ai = match.after;
  std::vector<PathKeyId>& in_after = match.in_after;
  in_after.assign(bi.key_count(), NO_KEY);
  if (in_after.empty() || ai.key_count() == 0) return match;
  in_after[ROOT_KEY] = ROOT_KEY;
  constexpr PathKeyId MATCH_AHEAD = 16;
  for (PathKeyId k = 1; k < bi.key_count(); ++k) {
    if (const PathKeyId ahead = k + MATCH_AHEAD; ahead < bi.key_count()) {
      const PathKeyId parent_ahead = bi.parent_key(ahead);
      if (parent_ahead < k && in_after[parent_ahead] != NO_KEY) {
        ai.prefetch_child(in_after[parent_ahead], bi.last_name(ahead));
      }
    }
    const PathKeyId parent_in_after = in_after[bi.parent_key(k)];
    in_after[k] = parent_in_after == NO_KEY ? NO_KEY : ai.child_key(parent_in_after, bi.last_name(k));
  }
  return match;
}

DiffReport diff_with(const Tree& before, const Tree& after, std::size_t limit) {
  return diff_with(before, after, match_paths(before, after), limit);
}

DiffReport diff_with(const Tree& before, const Tree& after, const PathMatch& match, std::size_t limit) {
  DiffReport report;
  report.total_bytes_before = before.node_count() == 0 ? 0 : before.subtree_bytes(0);
  report.total_bytes_after = after.node_count() == 0 ? 0 : after.subtree_bytes(0);
  if (report.total_bytes_before > report.total_bytes_after) {
    report.reclaimed_bytes = report.total_bytes_before - report.total_bytes_after;
  } else {
    report.added_bytes = report.total_bytes_after - report.total_bytes_before;
  }
  count_kinds(before, report.files_before, report.dirs_before);
  count_kinds(after, report.files_after, report.dirs_after);

  const PathIndex& bi = match.before;
  const PathIndex& ai = match.after;
  const std::vector<PathKeyId>& in_after = match.in_after;

  TopCollector removed(limit), shrunk(limit), unchanged(limit);
  std::vector<std::uint8_t> matched(ai.key_count(), 0);

  // Per before key: removed or shrunk, so that a path inside a removed (or shrunk) folder is not
  // listed again below it; only the outermost one is.
  enum Change : std::uint8_t { OTHER, REMOVED, SHRUNK };
  std::vector<std::uint8_t> change(bi.key_count(), OTHER);
  for (PathKeyId k = 1; k < bi.key_count(); ++k) {
    const PathKeyId parent_key = bi.parent_key(k);
    const PathKeyId a = in_after[k];
    const IndexEntry b_entry = bi.entry(k);
    const std::uint64_t b = node_size(before, b_entry.id);
    if (a == NO_KEY) {
      change[k] = REMOVED;
      if (change[parent_key] != REMOVED) removed.offer({b, b, 0, b_entry.id, b_entry.kind});
      report.files_removed += b_entry.kind == NodeKind::File;
      report.dirs_removed += b_entry.kind == NodeKind::Dir;
      continue;
    }
    matched[a] = 1;
    const IndexEntry a_entry = ai.entry(a);
    const std::uint64_t a_bytes = node_size(after, a_entry.id);
    if (a_bytes < b) {
      change[k] = SHRUNK;
      if (change[parent_key] != SHRUNK) shrunk.offer({b - a_bytes, b, a_bytes, a_entry.id, a_entry.kind});
    } else if (a_bytes == b) {
      unchanged.offer({b, b, a_bytes, a_entry.id, a_entry.kind});
    }
  }
  for (PathKeyId k = 1; k < ai.key_count(); ++k) {
    if (matched[k] != 0) continue;
    const NodeKind kind = ai.entry(k).kind;
    report.files_added += kind == NodeKind::File;
    report.dirs_added += kind == NodeKind::Dir;
  }

  report.top_removed = path_entries(removed, before);
  report.top_unchanged = path_entries(unchanged, after);
  for (Ranked& r : shrunk.take(after)) {
    report.top_shrunk.push_back({std::move(r.path), r.c.before_bytes, r.c.after_bytes, r.c.order_bytes, r.c.kind});
  }
  return report;
}

DiffReport diff(const Tree& before, const Tree& after) { return diff_with(before, after, DIFF_LIST_LIMIT); }

}  // namespace fl_core
