// The bounded depth-first walk shared by the queries that visit a whole subtree (private to fl_ipc).
#pragma once

#include <cstddef>
#include <type_traits>
#include <vector>

#include "fl_core/arena.hpp"

namespace fl_ipc {

// Lists, depth-first, the children of every entry on `stack`; `visit(child, entry)` gets each
// valid child and may push further entries. Only nodes with children need to go on the stack, so
// it stays as small as the number of folders. At most node_count children are visited: a malformed
// tree whose child lists lead back to an ancestor ends the walk early instead of looping.
template <typename Entry, typename Visit>
void walk_below(const fl_core::Tree& tree, std::vector<Entry>& stack, Visit&& visit) {
  std::size_t budget = tree.node_count();
  while (!stack.empty()) {
    const Entry entry = stack.back();
    stack.pop_back();
    fl_core::NodeId parent;
    if constexpr (std::is_same_v<Entry, fl_core::NodeId>) {
      parent = entry;
    } else {
      parent = entry.id;
    }
    for (const fl_core::NodeId child : tree.children(parent)) {
      if (!tree.contains(child)) continue;
      if (budget == 0) return;
      --budget;
      visit(child, entry);
    }
  }
}

}  // namespace fl_ipc
