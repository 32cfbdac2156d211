/*
 * Drops nodes whose names or paths match shell-style patterns from a tree. Patterns are split once
 * by whether they hold a slash, and each node is then tested in id order, parents first, so a
 * dropped folder takes its whole subtree along. The survivors are copied into a new tree with
 * consecutive ids; if nothing is dropped, the input tree is returned as it is.
 */
#include "fl_core/exclude.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <utility>

namespace fl_core {
namespace {

bool matches(const std::string& pattern, const std::string& text) {
  return ::fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

}  // namespace

ExcludePatterns::ExcludePatterns(std::vector<std::string> patterns) {
  for (std::string& p : patterns) (p.find('/') == std::string::npos ? names_ : paths_).push_back(std::move(p));
}

bool ExcludePatterns::excludes(std::string_view folder, std::string_view name) const {
  if (empty()) return false;
  // fnmatch reads C strings; the names and paths it is given here are short.
  std::string text(name);
  for (const std::string& p : names_) {
    if (matches(p, text)) return true;
  }
  if (paths_.empty()) return false;
  text.assign(folder);
  if (!text.empty()) text += '/';
  text += name;
  // Tries the path from each component onward, so a pattern may start at any depth: `a/b/c` is
  // tested as `a/b/c`, `b/c`, then `c`.
  for (std::size_t from = 0;;) {
    const std::string tail = text.substr(from);
    for (const std::string& p : paths_) {
      if (matches(p, tail)) return true;
    }
    const std::size_t slash = text.find('/', from);
    if (slash == std::string::npos) return false;
    from = slash + 1;
  }
}

std::string path_below_root(const Tree& tree, NodeId id) {
  std::vector<std::string_view> names;
  // The step limit ends the walk even if the parent links form a loop. The root's own name is left
  // out.
  for (std::size_t steps = 0; id != 0 && id < tree.node_count() && steps < tree.node_count(); ++steps) {
    names.push_back(tree.name(id));
    id = tree.parent(id);
  }
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!out.empty()) out += '/';
    out += *it;
  }
  return out;
}

Tree without_excluded(const Tree& tree, const ExcludePatterns& patterns, std::uint64_t* left_out,
                      std::vector<NodeId>* new_ids) {
  if (left_out != nullptr) *left_out = 0;
  if (new_ids != nullptr) new_ids->clear();
  const std::size_t count = tree.node_count();
  if (patterns.empty() || count == 0) return tree;
  std::vector<NodeId> new_id(count, NO_NODE);
  new_id[0] = 0;
  std::uint64_t dropped = 0;
  // Parents come before their children, so a node's parent is judged first.
  NodeId folder = NO_NODE;
  std::string folder_path;
  for (std::size_t i = 1; i < count; ++i) {
    const auto id = static_cast<NodeId>(i);
    const NodeId parent = tree.parent(id);
    // The order matters: the first test keeps the index within `new_id`.
    if (parent >= id || new_id[parent] == NO_NODE) {
      ++dropped;
      continue;
    }
    // Siblings stored in a row share one path, rebuilt only when the parent changes.
    if (patterns.has_path_patterns() && parent != folder) {
      folder = parent;
      folder_path = path_below_root(tree, parent);
    }
    if (patterns.excludes(folder_path, tree.name(id))) {
      ++dropped;
      continue;
    }
    new_id[i] = 0;  // kept; its id is given below
  }
  if (left_out != nullptr) *left_out = dropped;
  if (dropped == 0) return tree;

  Tree out;
  std::vector<std::vector<NodeId>> children(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (new_id[i] == NO_NODE) continue;
    const auto id = static_cast<NodeId>(i);
    // The parent has a lower id, so its final id is already set. If node 1 of 0..3 is dropped, 2
    // becomes 1 and 3 becomes 2.
    const NodeId parent = i == 0 ? 0 : new_id[tree.parent(id)];
    new_id[i] = out.append_unlinked(tree.name(id), parent, tree.kind(id), tree.logical_size(id), tree.logical_size(id),
                                    tree.mtime_unix_secs(id));
    if (i != 0) children[parent].push_back(new_id[i]);
  }
  if (new_ids != nullptr) *new_ids = new_id;
  for (std::size_t k = 0; k < out.node_count(); ++k) {
    if (!children[k].empty()) out.set_children(static_cast<NodeId>(k), children[k]);
  }
  out.recompute_subtree_bytes();
  return out;
}

}  // namespace fl_core
