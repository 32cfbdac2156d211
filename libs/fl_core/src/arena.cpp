/*
 * Keeps a file tree as packed arrays indexed by node id. with_root, push_child and append_unlinked
 * all add nodes through append_node; push_child also links the node to its parent, while
 * append_unlinked leaves that to a later set_children. Oversized values, long names and the totals
 * of some non-directories live in side tables keyed by id. Adding a child does not raise its
 * ancestors' totals: recompute_subtree_bytes sums them afterwards and relies on parents having
 * smaller ids, which check_structure verifies. Reaching a capacity limit ends the process through
 * fatal.
 */
#include "fl_core/arena.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The root has id 0 and is its own parent, so upward walks stop at 0 and loops over parent links
// start at 1.
Tree Tree::with_root(std::string_view name, NodeKind kind) {
  Tree tree;
  tree.append_node(name, 0, kind, 0, 0, std::nullopt);
  return tree;
}

NodeId Tree::append_node(std::string_view name, NodeId parent, NodeKind kind, std::uint64_t logical_size,
                         std::uint64_t subtree_bytes, std::optional<std::int64_t> mtime_unix_secs) {
  const std::size_t count = slots_.size();
  if (count > std::numeric_limits<std::uint32_t>::max()) fatal("arena is limited to u32::MAX nodes");
  // NO_NODE marks free child slots, so it must not become a real id.
  if (count == NO_NODE) fatal("arena exhausted");
  if (name.size() > TREE_MAX_NAME_BYTES) fatal("arena: name too long");
  if (names_.size() + name.size() > std::numeric_limits<std::uint32_t>::max()) fatal("arena name space exhausted");
  const auto id = static_cast<NodeId>(count);
  // Taken before this name is appended, so the entry is the offset of the block's first name;
  // name() adds lengths from there.
  if (id % NAME_BLOCK == 0) name_blocks_.push_back(static_cast<std::uint32_t>(names_.size()));
  // Likewise the number of directory branches before this block: branches_ gets one entry per
  // directory in id order, so that count plus the lower directory bits gives a branch's index.
  if (id % DIR_BLOCK == 0) {
    dir_bits_.push_back(0);
    dirs_before_.push_back(static_cast<std::uint32_t>(branches_.size()));
  }
  names_.append(name.data(), name.size());
  // LONG_NAME in the one-byte length array means that the real length is in long_names_, so a name
  // of exactly that length goes there too.
  if (name.size() >= LONG_NAME) long_names_.put(id, static_cast<std::uint32_t>(name.size()));
  name_lengths_.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(name.size(), LONG_NAME)));
  slots_.push_back(Slot{parent, {}, 0, static_cast<std::uint8_t>(kind)});
  store_size(id, logical_size);
  set_mtime(id, mtime_unix_secs);
  if (kind == NodeKind::Dir) {
    dir_bits_[id / DIR_BLOCK] |= std::uint64_t{1} << (id % DIR_BLOCK);
    branches_.push_back(Branch{0, 0, subtree_bytes});
  } else if (subtree_bytes != logical_size) {
    // Must follow store_size, because a new leaf branch starts from the stored size.
    branch_for_write(id).subtree_bytes = subtree_bytes;
  }
  return id;
}

// A size below SIZE_LIMIT fits the slot as four low bytes plus a fifth for bits 32 to 39:
// 4294967301 (2^32 + 5) is kept as 5 and 1. A larger one goes to wide_sizes_ under WIDE_SIZE; if
// it shrinks later, the flag is cleared but the entry stays.
void Tree::store_size(NodeId id, std::uint64_t bytes) {
  Slot& s = slots_[id];
  if (bytes < SIZE_LIMIT) {
    const auto low = static_cast<std::uint32_t>(bytes);
    std::memcpy(s.size, &low, 4);
    s.size[4] = static_cast<std::uint8_t>(bytes >> 32);
    s.flags = static_cast<std::uint8_t>(s.flags & ~WIDE_SIZE);
    return;
  }
  wide_sizes_.put(id, bytes);
  std::memset(s.size, 0, sizeof s.size);
  s.flags = static_cast<std::uint8_t>(s.flags | WIDE_SIZE);
}

// Without a branch, a node has no children and a total equal to its own size; a new leaf branch
// starts with exactly that, so creating it changes no result.
Tree::Branch& Tree::branch_for_write(NodeId id) {
  if (const Branch* b = branch(id)) return const_cast<Branch&>(*b);
  slots_[id].flags = static_cast<std::uint8_t>(slots_[id].flags | LEAF_BRANCH);
  return leaf_branches_.put(id, Branch{0, 0, logical_size(id)});
}

NodeId Tree::push_child(NodeId parent, std::string_view name, NodeKind kind, std::uint64_t size,
                        std::optional<std::int64_t> mtime_unix_secs) {
  if (parent >= slots_.size()) fatal("push_child: parent index out of range");
  const NodeId id = append_node(name, parent, kind, size, size, mtime_unix_secs);
  link_child(parent, id);
  return id;
}

// Children stay a range of ids while consecutive, then become a list in child_ids_ (LISTED);
// p.first is an id in the first case and an index in the second. Children 5, 6, 7 are first 5,
// count 3; adding 9 reserves max(4, 6) = 6 slots, holding 5, 6, 7, 9 and two NO_NODE.
void Tree::link_child(NodeId parent, NodeId child) {
  Branch& p = branch_for_write(parent);
  std::uint8_t& flags = slots_[parent].flags;
  if (p.count == 0) {
    p.first = child;
    p.count = 1;
    flags = static_cast<std::uint8_t>(flags & ~LISTED);
    return;
  }
  if ((flags & LISTED) == 0) {
    // Compared in 64 bits so that first + count cannot wrap.
    if (std::uint64_t{child} == std::uint64_t{p.first} + p.count) {
      ++p.count;
      return;
    }
    // Not the next id: the range becomes a list, with room to grow.
    const std::size_t room = std::max<std::size_t>(4, static_cast<std::size_t>(p.count) * 2);
    const std::size_t begin = child_ids_.size();
    if (begin + room > std::numeric_limits<std::uint32_t>::max()) fatal("arena exhausted");
    child_ids_.resize(begin + room, NO_NODE);
    for (std::size_t i = 0; i < p.count; ++i) child_ids_[begin + i] = static_cast<NodeId>(p.first + i);
    child_ids_[begin + p.count] = child;
    p.first = static_cast<std::uint32_t>(begin);
    ++p.count;
    flags = static_cast<std::uint8_t>(flags | LISTED);
    return;
  }
  const std::size_t end = static_cast<std::size_t>(p.first) + p.count;
  if (end < child_ids_.size() && child_ids_[end] == NO_NODE) {
    child_ids_[end] = child;  // a reserved slot of this list
  } else if (end != child_ids_.size()) {
    // Another list follows this one: move it to the end with room to grow.
    const std::size_t room = std::max<std::size_t>(4, static_cast<std::size_t>(p.count) * 2);
    const std::size_t begin = child_ids_.size();
    if (begin + room > std::numeric_limits<std::uint32_t>::max()) fatal("arena exhausted");
    child_ids_.resize(begin + room, NO_NODE);
    // The old copy stays behind unused; doubling the room keeps such moves rare.
    std::copy_n(child_ids_.data() + p.first, p.count, child_ids_.data() + begin);
    child_ids_[begin + p.count] = child;
    p.first = static_cast<std::uint32_t>(begin);
  } else {
    if (child_ids_.size() >= std::numeric_limits<std::uint32_t>::max()) fatal("arena exhausted");
    child_ids_.push_back(child);
  }
  ++p.count;
}

// Names lie back to back without terminators, so the start is the block's offset plus the lengths
// before it: after names of 3 and 5 bytes, the third starts 8 bytes in.
std::string_view Tree::name(NodeId id) const noexcept {
  const std::size_t first = id - id % NAME_BLOCK;
  std::size_t offset = name_blocks_[id / NAME_BLOCK];
  // The plain sum is right unless a long name comes before in the block.
  bool long_before = false;
  for (std::size_t j = first; j < id; ++j) {
    offset += name_lengths_[j];
    long_before |= name_lengths_[j] == LONG_NAME;
  }
  if (long_before) {
    offset = name_blocks_[id / NAME_BLOCK];
    for (std::size_t j = first; j < id; ++j) offset += name_length(static_cast<NodeId>(j));
  }
  return {names_.data() + offset, name_length(id)};
}

ChildIds Tree::children(NodeId id) const noexcept {
  const Branch* b = branch(id);
  if (b == nullptr || b->count == 0) return {};
  if ((slots_[id].flags & LISTED) != 0) return ChildIds::list(child_ids_.data() + b->first, b->count);
  return ChildIds::range(b->first, b->count);
}

// Climbs the parent links, then joins the names from the top: "/", "home" and "a.txt" give
// "/home/a.txt", with no second separator after the root. An id out of range gives an empty
// string.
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
  for (NodeId n : chain) length += name_length(n) + 1;
  std::string path;
  path.reserve(length);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const std::string_view part = name(*it);
    // An absolute name restarts the path, dropping what was joined so far.
    if (!part.empty() && part.front() == '/') {
      path.assign(part);
      continue;
    }
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path.append(part);
  }
  return path;
}

// Resets the totals to each node's own size, then adds them to the parents from the last id down,
// so a node's total is complete before it is passed on. A root of 0, a folder of 10 and a 5-byte
// file inside it end as 15, 15 and 5.
void Tree::recompute_subtree_bytes() {
  const std::size_t count = slots_.size();
  for (std::size_t i = 0; i < count; ++i) {
    const auto id = static_cast<NodeId>(i);
    if (const Branch* b = branch(id)) const_cast<Branch*>(b)->subtree_bytes = logical_size(id);
  }
  for (std::size_t i = count; i-- > 1;) {
    const auto id = static_cast<NodeId>(i);
    const NodeId parent = slots_[i].parent;
    if (parent >= count) fatal("recompute_subtree_bytes: parent index out of range");
    const std::uint64_t total = subtree_bytes(id);
    // Adding zero would only create a needless leaf branch for a non-directory parent.
    if (total == 0 && branch(parent) == nullptr) continue;
    Branch& p = branch_for_write(parent);
    p.subtree_bytes = sat_add(p.subtree_bytes, total);
  }
}

NodeView Tree::node(NodeId id) const noexcept {
  return NodeView{name(id),          parent(id),          children(id), logical_size(id),
                  subtree_bytes(id), mtime_unix_secs(id), kind(id)};
}

// The branch is made before store_size because it copies the old size: a 100-byte file set to 40
// keeps its total of 100.
void Tree::set_logical_size(NodeId id, std::uint64_t bytes) {
  // Without a branch the total is the size itself; it keeps the old size.
  if (branch(id) == nullptr && bytes != logical_size(id)) branch_for_write(id);
  store_size(id, bytes);
}

void Tree::set_subtree_bytes(NodeId id, std::uint64_t bytes) {
  if (branch(id) == nullptr && bytes == logical_size(id)) return;
  branch_for_write(id).subtree_bytes = bytes;
}

// Times within a signed 32-bit offset of MTIME_BASE, about 68 years either way, fit the slot;
// others go whole to wide_mtimes_. HAS_MTIME tells an offset of 0 from no time.
void Tree::set_mtime(NodeId id, std::optional<std::int64_t> mtime_unix_secs) {
  Slot& s = slots_[id];
  s.flags = static_cast<std::uint8_t>(s.flags & ~(HAS_MTIME | WIDE_MTIME));
  s.mtime = 0;
  if (!mtime_unix_secs) return;
  constexpr std::int64_t lowest = MTIME_BASE + std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t highest = MTIME_BASE + std::numeric_limits<std::int32_t>::max();
  if (*mtime_unix_secs >= lowest && *mtime_unix_secs <= highest) {
    s.mtime = static_cast<std::int32_t>(*mtime_unix_secs - MTIME_BASE);
    s.flags = static_cast<std::uint8_t>(s.flags | HAS_MTIME);
    return;
  }
  wide_mtimes_.put(id, *mtime_unix_secs);
  s.flags = static_cast<std::uint8_t>(s.flags | HAS_MTIME | WIDE_MTIME);
}

// Until set_children lists the node under its parent, check_structure reports it as missing.
NodeId Tree::append_unlinked(std::string_view name, NodeId parent, NodeKind kind, std::uint64_t logical_size,
                             std::uint64_t subtree_bytes, std::optional<std::int64_t> mtime_unix_secs) {
  return append_node(name, parent, kind, logical_size, subtree_bytes, mtime_unix_secs);
}

// Replaces the child list but not the children's parent links. {4, 5, 6} becomes the range first
// 4, count 3; {4, 6} is appended to child_ids_ without spare slots, and an earlier list stays
// there unused.
void Tree::set_children(NodeId id, std::span<const NodeId> children) {
  std::uint8_t& flags = slots_[id].flags;
  if (children.empty()) {
    // The branch itself is kept, as it still holds the subtree total.
    if (const Branch* b = branch(id)) const_cast<Branch*>(b)->count = 0;
    flags = static_cast<std::uint8_t>(flags & ~LISTED);
    return;
  }
  Branch& b = branch_for_write(id);
  bool consecutive = true;
  for (std::size_t i = 1; i < children.size() && consecutive; ++i) {
    consecutive = std::uint64_t{children[i]} == std::uint64_t{children[0]} + i;
  }
  b.count = static_cast<std::uint32_t>(children.size());
  if (consecutive) {
    b.first = children[0];
    flags = static_cast<std::uint8_t>(flags & ~LISTED);
    return;
  }
  const std::size_t begin = child_ids_.size();
  if (begin + children.size() > std::numeric_limits<std::uint32_t>::max()) fatal("arena exhausted");
  child_ids_.append(children.data(), children.size());
  b.first = static_cast<std::uint32_t>(begin);
  flags = static_cast<std::uint8_t>(flags | LISTED);
}

std::size_t Tree::memory_bytes() const noexcept {
  return slots_.bytes_reserved() + name_lengths_.bytes_reserved() + name_blocks_.bytes_reserved() +
         names_.bytes_reserved() + dir_bits_.bytes_reserved() + dirs_before_.bytes_reserved() +
         branches_.bytes_reserved() + child_ids_.bytes_reserved() + wide_sizes_.bytes_reserved() +
         wide_mtimes_.bytes_reserved() + long_names_.bytes_reserved() + leaf_branches_.bytes_reserved();
}

void Tree::reserve(std::size_t nodes, std::size_t name_bytes) {
  slots_.reserve(nodes);
  name_lengths_.reserve(nodes);
  name_blocks_.reserve(nodes / NAME_BLOCK + 1);
  dir_bits_.reserve(nodes / DIR_BLOCK + 1);
  dirs_before_.reserve(nodes / DIR_BLOCK + 1);
  names_.reserve(name_bytes);
}

// Returns the first fault as text, or nullopt for a sound tree. Smaller parent ids rule out
// cycles, and since every node but the root must be listed exactly once, by its own parent, a walk
// from the root meets each node once.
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
      // Must come first, since the next checks use child as an index.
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
