#include "fl_core/arena.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "fl_core/numeric.hpp"

namespace fl_core {

void fatal(const char* message) noexcept {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

std::string_view kind_name(NodeKind kind) noexcept {
  switch (kind) {
    case NodeKind::File: return "file";
    case NodeKind::Dir: return "dir";
    case NodeKind::Symlink: return "symlink";
    case NodeKind::Other: return "other";
  }
  return "other";
}

Tree Tree::with_root(std::string_view name, NodeKind kind) {
  Tree tree;
  tree.append_node(name, 0, kind, 0, 0, std::nullopt);
  return tree;
}

NodeId Tree::append_node(std::string_view name, NodeId parent, NodeKind kind, std::uint64_t logical_size,
                         std::uint64_t subtree_bytes, std::optional<std::int64_t> mtime_unix_secs) {
  const std::size_t count = slots_.size();
  if (count > std::numeric_limits<std::uint32_t>::max()) fatal("arena is limited to u32::MAX nodes");
  if (count == NO_NODE) fatal("arena exhausted");
  if (name.size() > TREE_MAX_NAME_BYTES) fatal("arena: name too long");
  if (names_.size() + name.size() > std::numeric_limits<std::uint32_t>::max()) fatal("arena name space exhausted");
  const auto id = static_cast<NodeId>(count);
  const auto offset = static_cast<std::uint32_t>(names_.size());
  names_.append(name.data(), name.size());
  slots_.push_back(
      Slot{logical_size, subtree_bytes, mtime_unix_secs.value_or(0), offset, parent, 0, 0,
           static_cast<std::uint16_t>(name.size()),
           static_cast<std::uint8_t>(static_cast<std::uint8_t>(kind) | (mtime_unix_secs ? HAS_MTIME : 0))});
  return id;
}

NodeId Tree::push_child(NodeId parent, std::string_view name, NodeKind kind, std::uint64_t size,
                        std::optional<std::int64_t> mtime_unix_secs) {
  if (parent >= slots_.size()) fatal("push_child: parent index out of range");
  const NodeId id = append_node(name, parent, kind, size, size, mtime_unix_secs);
  link_child(parent, id);
  return id;
}

void Tree::link_child(NodeId parent, NodeId child) {
  Slot& p = slots_[parent];
  const std::size_t end = static_cast<std::size_t>(p.child_begin) + p.child_count;
  if (p.child_count != 0 && end < child_ids_.size() && child_ids_[end] == NO_NODE) {
    child_ids_[end] = child;  // a reserved slot of this run
  } else if (p.child_count != 0 && end != child_ids_.size()) {
    // Another run follows this one: move it to the end with room to grow.
    const std::size_t room = std::max<std::size_t>(4, static_cast<std::size_t>(p.child_count) * 2);
    const std::size_t begin = child_ids_.size();
    if (begin + room > std::numeric_limits<std::uint32_t>::max()) fatal("arena exhausted");
    child_ids_.resize(begin + room, NO_NODE);
    std::copy_n(child_ids_.data() + p.child_begin, p.child_count, child_ids_.data() + begin);
    child_ids_[begin + p.child_count] = child;
    p.child_begin = static_cast<std::uint32_t>(begin);
  } else {
    if (p.child_count == 0) {
      if (child_ids_.size() >= std::numeric_limits<std::uint32_t>::max()) fatal("arena exhausted");
      p.child_begin = static_cast<std::uint32_t>(child_ids_.size());
    }
    child_ids_.push_back(child);
  }
  ++p.child_count;
}

std::string Tree::path_of(NodeId id) const {
  const std::size_t count = slots_.size();
  if (id == NO_NODE || id >= count) return {};
  // Bounded by the node count so that a stored tree with a cycle cannot loop.
  std::vector<NodeId> chain;
  NodeId current = id;
  while (current < count && chain.size() <= count) {
    chain.push_back(current);
    if (current == 0) break;
    current = slots_[current].parent;
    if (current == NO_NODE) break;
  }
  std::size_t length = 0;
  for (NodeId n : chain) length += slots_[n].name_length + 1;
  std::string path;
  path.reserve(length);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const std::string_view part = name(*it);
    if (!part.empty() && part.front() == '/') {
      path.assign(part);
      continue;
    }
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path.append(part);
  }
  return path;
}

void Tree::recompute_subtree_bytes() {
  const std::size_t count = slots_.size();
  for (std::size_t i = 0; i < count; ++i) slots_[i].subtree_bytes = slots_[i].logical_size;
  for (std::size_t i = count; i-- > 1;) {
    const NodeId parent = slots_[i].parent;
    if (parent >= count) fatal("recompute_subtree_bytes: parent index out of range");
    slots_[parent].subtree_bytes = sat_add(slots_[parent].subtree_bytes, slots_[i].subtree_bytes);
  }
}

NodeView Tree::node(NodeId id) const noexcept {
  const Slot& s = slots_[id];
  return NodeView{name(id), s.parent, children(id), s.logical_size, s.subtree_bytes, mtime_unix_secs(id), kind(id)};
}

void Tree::set_mtime(NodeId id, std::optional<std::int64_t> mtime_unix_secs) noexcept {
  slots_[id].mtime = mtime_unix_secs.value_or(0);
  slots_[id].flags = static_cast<std::uint8_t>((slots_[id].flags & KIND_MASK) | (mtime_unix_secs ? HAS_MTIME : 0));
}

NodeId Tree::append_unlinked(std::string_view name, NodeId parent, NodeKind kind, std::uint64_t logical_size,
                             std::uint64_t subtree_bytes, std::optional<std::int64_t> mtime_unix_secs) {
  return append_node(name, parent, kind, logical_size, subtree_bytes, mtime_unix_secs);
}

void Tree::set_children(NodeId id, std::span<const NodeId> children) {
  if (children.empty()) {
    slots_[id].child_count = 0;
    return;
  }
  const std::size_t begin = child_ids_.size();
  if (begin + children.size() > std::numeric_limits<std::uint32_t>::max()) fatal("arena exhausted");
  child_ids_.append(children.data(), children.size());
  slots_[id].child_begin = static_cast<std::uint32_t>(begin);
  slots_[id].child_count = static_cast<std::uint32_t>(children.size());
}

std::size_t Tree::memory_bytes() const noexcept {
  return slots_.bytes_reserved() + names_.bytes_reserved() + child_ids_.bytes_reserved();
}

void Tree::reserve(std::size_t nodes, std::size_t name_bytes) {
  slots_.reserve(nodes);
  child_ids_.reserve(nodes);
  names_.reserve(name_bytes);
}

std::optional<std::string> check_structure(const Tree& tree) {
  const std::size_t count = tree.node_count();
  if (count == 0) return "tree has no nodes";
  // How often each node is listed as a child, checked against its parent link.
  std::vector<std::uint8_t> listed(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const auto id = static_cast<NodeId>(i);
    if (i > 0 && tree.parent(id) >= id) {
      return "node " + std::to_string(i) + " has parent " + std::to_string(tree.parent(id)) +
             " that does not come before it";
    }
    for (NodeId child : tree.children(id)) {
      if (child >= count) {
        return "node " + std::to_string(i) + " lists child " + std::to_string(child) + " out of range";
      }
      if (child == 0 || tree.parent(child) != id) {
        return "node " + std::to_string(i) + " lists child " + std::to_string(child) + " whose parent is another node";
      }
      if (listed[child] != 0) {
        return "node " + std::to_string(child) + " is listed twice";
      }
      listed[child] = 1;
    }
  }
  for (std::size_t i = 1; i < count; ++i) {
    if (listed[i] == 0) return "node " + std::to_string(i) + " is missing from its parent's children";
  }
  return std::nullopt;
}

}  // namespace fl_core
