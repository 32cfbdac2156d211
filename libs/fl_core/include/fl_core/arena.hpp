// The scan tree: an arena of nodes addressed by 32-bit ids, one node per file-system entry.
//
//   fl_core::Tree tree = fl_core::Tree::with_root("/data", fl_core::NodeKind::Dir);
//   fl_core::NodeId f = tree.push_child(0, "a.txt", fl_core::NodeKind::File, 4096, 1700000000);
//   tree.recompute_subtree_bytes();           // tree.node(0).subtree_bytes == 4096
//   std::string p = tree.path_of(f);          // "/data/a.txt"
//
// The root is id 0 and is its own parent. Every other node's parent has a smaller id, so one pass
// from the highest id down rolls sizes up. Paths are never stored; `path_of` rebuilds them from the
// names on the parent chain. Names are raw bytes (not necessarily UTF-8).
//
// Memory: a node costs a 14-byte record and a byte for its name's length, besides its name bytes,
// and a folder 16 bytes more for its children and its total; one name is at most
// TREE_MAX_NAME_BYTES long and the names of one tree total less than 4 GiB. The record holds 40
// bits of size and a modification time as 32 bits from MTIME_BASE; the rare values beyond those
// (and names of 255 bytes or more) are kept in small tables beside it. A name's place among the
// names is found from its block's first offset plus the lengths before it in the block.
//
// Children of one node are one sequence of ids in stored order, so a page of them is
// `children(id).subspan(begin, count)`. A scanned tree appends each directory's children in one
// go, so they are consecutive ids and stored as a range alone. Children that are not consecutive
// (some other builder added to an older parent, or a stored tree lists them so) are kept as a
// list in a shared child-id array; when a builder adds to an older parent, that parent's list moves
// to the end with room to grow (reserved slots hold NO_NODE, which is never a child id).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fl_core/pod_array.hpp"

namespace fl_core {

using NodeId = std::uint32_t;

// The longest name a node can hold: far above any file system's name limit and any path a root can
// have, and what lets a record keep its name's length in two bytes.
inline constexpr std::size_t TREE_MAX_NAME_BYTES = 0xFFFF;

// No node; also the id of the treemap's aggregate rectangle. Never assigned to a node.
inline constexpr NodeId NO_NODE = 0xFFFFFFFFu;

// Index order is part of the snapshot format; names are the JSON form.
enum class NodeKind : std::uint8_t { File = 0, Dir = 1, Symlink = 2, Other = 3 };

// "file", "dir", "symlink", "other".
[[nodiscard]] std::string_view kind_name(NodeKind kind) noexcept;

// The children of one node, in stored order: a range of consecutive ids or a stored list. Valid
// until the tree is next modified.
class ChildIds {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = NodeId;
    using difference_type = std::ptrdiff_t;
    using pointer = const NodeId*;
    using reference = NodeId;

    iterator() = default;
    iterator(const NodeId* list, NodeId next) noexcept : list_(list), next_(next) {}
    NodeId operator*() const noexcept { return list_ != nullptr ? *list_ : next_; }
    iterator& operator++() noexcept {
      if (list_ != nullptr) {
        ++list_;
      } else {
        ++next_;
      }
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator&) const = default;

   private:
    const NodeId* list_ = nullptr;
    NodeId next_ = 0;
  };

  ChildIds() = default;
  [[nodiscard]] static ChildIds range(NodeId first, std::size_t count) noexcept { return {nullptr, first, count}; }
  [[nodiscard]] static ChildIds list(const NodeId* ids, std::size_t count) noexcept { return {ids, 0, count}; }

  [[nodiscard]] std::size_t size() const noexcept { return count_; }
  [[nodiscard]] bool empty() const noexcept { return count_ == 0; }
  [[nodiscard]] NodeId operator[](std::size_t i) const noexcept {
    return list_ != nullptr ? list_[i] : static_cast<NodeId>(first_ + i);
  }
  [[nodiscard]] iterator begin() const noexcept { return {list_, first_}; }
  [[nodiscard]] iterator end() const noexcept {
    return list_ != nullptr ? iterator(list_ + count_, 0) : iterator(nullptr, static_cast<NodeId>(first_ + count_));
  }
  // `count` children from `offset`; both must lie within the sequence.
  [[nodiscard]] ChildIds subspan(std::size_t offset, std::size_t count) const noexcept {
    return list_ != nullptr ? list(list_ + offset, count) : range(static_cast<NodeId>(first_ + offset), count);
  }

 private:
  ChildIds(const NodeId* list, NodeId first, std::size_t count) noexcept : list_(list), first_(first), count_(count) {}
  const NodeId* list_ = nullptr;  // null: the range [first_, first_ + count_)
  NodeId first_ = 0;
  std::size_t count_ = 0;
};

// A read-only view of one node; valid until the tree is next modified.
struct NodeView {
  std::string_view name;
  NodeId parent;
  ChildIds children;
  std::uint64_t logical_size;
  std::uint64_t subtree_bytes;
  std::optional<std::int64_t> mtime_unix_secs;
  NodeKind kind;
};

namespace arena_detail {
// Values of a few nodes, by id: what does not fit a node's record. Ids arrive mostly in increasing
// order, so an insertion is nearly always an append.
template <typename V>
class IdTable {
 public:
  [[nodiscard]] const V* find(NodeId id) const noexcept {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), id, before);
    return it != entries_.end() && it->id == id ? &it->value : nullptr;
  }
  [[nodiscard]] V* find(NodeId id) noexcept { return const_cast<V*>(std::as_const(*this).find(id)); }
  // Sets the value of `id`, adding it when it has none.
  V& put(NodeId id, const V& value) {
    if (entries_.empty() || entries_.back().id < id) {
      entries_.push_back({id, value});
      return entries_.back().value;
    }
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), id, before);
    if (it != entries_.end() && it->id == id) {
      it->value = value;
      return it->value;
    }
    return entries_.insert(it, {id, value})->value;
  }
  [[nodiscard]] std::size_t bytes_reserved() const noexcept { return entries_.capacity() * sizeof(Entry); }

 private:
  struct Entry {
    NodeId id;
    V value;
  };
  static bool before(const Entry& e, NodeId id) noexcept { return e.id < id; }
  std::vector<Entry> entries_;
};
}  // namespace arena_detail

class Tree {
 public:
  // A tree with no nodes yet, for builders that fill it with `append_unlinked` (stored trees).
  // Every other tree starts from `with_root`.
  Tree() = default;

  // A tree of exactly one node: parent 0, no children, sizes 0, no modification time.
  [[nodiscard]] static Tree with_root(std::string_view name, NodeKind kind);

  // Adds a node under `parent` and appends its id to the parent's children. Both sizes start at
  // `size`. Fatal on a parent id that is not a node, on a name longer than TREE_MAX_NAME_BYTES,
  // and when the id space is exhausted.
  NodeId push_child(NodeId parent, std::string_view name, NodeKind kind, std::uint64_t size,
                    std::optional<std::int64_t> mtime_unix_secs);

  // Rebuilds the full path of `id`. The root's path is its name; a name starting with '/' replaces
  // what came before; one '/' joins otherwise. NO_NODE and ids past the end give "". Parent links
  // that leave the tree are skipped, and the walk never takes more steps than there are nodes.
  [[nodiscard]] std::string path_of(NodeId id) const;

  // Sets every node's subtree_bytes to its own size plus its children's totals, saturating. One pass
  // from the highest id down; fatal if a parent id is not a node.
  void recompute_subtree_bytes();

  [[nodiscard]] std::size_t node_count() const noexcept { return slots_.size(); }
  [[nodiscard]] bool contains(NodeId id) const noexcept { return id < slots_.size(); }

  // Field access; `id` must be less than node_count().
  [[nodiscard]] NodeView node(NodeId id) const noexcept;
  [[nodiscard]] std::string_view name(NodeId id) const noexcept;
  [[nodiscard]] NodeId parent(NodeId id) const noexcept { return slots_[id].parent; }
  [[nodiscard]] ChildIds children(NodeId id) const noexcept;
  [[nodiscard]] std::uint64_t logical_size(NodeId id) const noexcept {
    const Slot& s = slots_[id];
    if ((s.flags & WIDE_SIZE) != 0) return *wide_sizes_.find(id);
    std::uint32_t low = 0;
    std::memcpy(&low, s.size, 4);
    return (std::uint64_t{s.size[4]} << 32) | low;
  }
  [[nodiscard]] std::uint64_t subtree_bytes(NodeId id) const noexcept {
    if (const Branch* b = branch(id)) return b->subtree_bytes;
    return logical_size(id);
  }
  [[nodiscard]] std::optional<std::int64_t> mtime_unix_secs(NodeId id) const noexcept {
    const Slot& s = slots_[id];
    if ((s.flags & HAS_MTIME) == 0) return std::nullopt;
    if ((s.flags & WIDE_MTIME) != 0) return *wide_mtimes_.find(id);
    return MTIME_BASE + s.mtime;
  }
  [[nodiscard]] NodeKind kind(NodeId id) const noexcept { return static_cast<NodeKind>(slots_[id].flags & KIND_MASK); }

  // Setters used by the scanner (the root's measured size) and by builders of stored trees.
  void set_logical_size(NodeId id, std::uint64_t bytes);
  void set_subtree_bytes(NodeId id, std::uint64_t bytes);
  void set_mtime(NodeId id, std::optional<std::int64_t> mtime_unix_secs);

  // Low-level building for trees read from storage: appends a node without linking it to its parent
  // (`parent` is stored as given and not checked), and sets a node's child list once. The caller
  // checks the result with `check_structure` before anyone walks it.
  NodeId append_unlinked(std::string_view name, NodeId parent, NodeKind kind, std::uint64_t logical_size,
                         std::uint64_t subtree_bytes, std::optional<std::int64_t> mtime_unix_secs);
  void set_children(NodeId id, std::span<const NodeId> children);

  // Bytes held by the tree's arrays (what is resident once they are written).
  [[nodiscard]] std::size_t memory_bytes() const noexcept;

  // Reserves room for `nodes` nodes and `name_bytes` bytes of names.
  void reserve(std::size_t nodes, std::size_t name_bytes);

  // A deep copy is the plain copy: `Tree copy = tree;`.

 private:
  // Packed without padding, the wider fields read unaligned, which the targeted processors
  // (x86-64, ARM64) do at full speed.
#pragma pack(push, 1)
  struct Slot {
    NodeId parent;
    std::uint8_t size[5];  // the low 40 bits of the logical size, little-endian; all of it unless WIDE_SIZE
    std::int32_t mtime;    // seconds from MTIME_BASE unless WIDE_MTIME
    std::uint8_t flags;    // the kind and the flags below
  };
#pragma pack(pop)
  static_assert(sizeof(Slot) == 14);

  // The children and the total of a folder, and of any other node that has children or a total
  // other than its own size (stored trees only).
  struct Branch {
    std::uint32_t first;  // the first child's id, or with LISTED the first index in child_ids_
    std::uint32_t count;
    std::uint64_t subtree_bytes;
  };

  static constexpr std::uint8_t KIND_MASK = 0x03;
  static constexpr std::uint8_t HAS_MTIME = 0x04;
  static constexpr std::uint8_t WIDE_MTIME = 0x08;   // the time is in wide_mtimes_
  static constexpr std::uint8_t WIDE_SIZE = 0x10;    // the size is in wide_sizes_
  static constexpr std::uint8_t LISTED = 0x20;       // the children are a list in child_ids_
  static constexpr std::uint8_t LEAF_BRANCH = 0x40;  // not a folder, with a branch in leaf_branches_
  // 2020-09-13: 32 bits from there reach from 1952 to 2088.
  static constexpr std::int64_t MTIME_BASE = 1'600'000'000;
  static constexpr std::uint64_t SIZE_LIMIT = std::uint64_t{1} << 40;
  // A name length of this byte or more is in long_names_.
  static constexpr std::uint8_t LONG_NAME = 0xFF;
  static constexpr std::size_t NAME_BLOCK = 32;  // nodes per entry of name_blocks_
  static constexpr std::size_t DIR_BLOCK = 64;   // nodes per word of dir_bits_

  NodeId append_node(std::string_view name, NodeId parent, NodeKind kind, std::uint64_t logical_size,
                     std::uint64_t subtree_bytes, std::optional<std::int64_t> mtime_unix_secs);
  void link_child(NodeId parent, NodeId child);
  void store_size(NodeId id, std::uint64_t bytes);
  [[nodiscard]] std::size_t name_length(NodeId id) const noexcept {
    const std::uint8_t length = name_lengths_[id];
    return length != LONG_NAME ? length : *long_names_.find(id);
  }
  // The folder's index among folders: how many folders come before it.
  [[nodiscard]] std::size_t folder_index(NodeId id) const noexcept {
    const std::size_t word = id / DIR_BLOCK;
    const std::uint64_t below = dir_bits_[word] & ((std::uint64_t{1} << (id % DIR_BLOCK)) - 1);
    return dirs_before_[word] + static_cast<std::size_t>(std::popcount(below));
  }
  [[nodiscard]] const Branch* branch(NodeId id) const noexcept {
    const std::uint8_t flags = slots_[id].flags;
    if ((flags & KIND_MASK) == static_cast<std::uint8_t>(NodeKind::Dir)) return &branches_[folder_index(id)];
    return (flags & LEAF_BRANCH) != 0 ? leaf_branches_.find(id) : nullptr;
  }
  // The node's branch, made (with no children and its own size as total) when it has none.
  Branch& branch_for_write(NodeId id);

  PodArray<Slot> slots_;
  PodArray<std::uint8_t> name_lengths_;
  PodArray<std::uint32_t> name_blocks_;  // the offset in names_ of the first name of each block
  PodArray<char> names_;
  PodArray<std::uint64_t> dir_bits_;     // one bit per node: a folder
  PodArray<std::uint32_t> dirs_before_;  // per word of dir_bits_: the folders before it
  PodArray<Branch> branches_;            // one per folder, in id order
  PodArray<NodeId> child_ids_;           // the lists of LISTED children
  arena_detail::IdTable<std::uint64_t> wide_sizes_;
  arena_detail::IdTable<std::int64_t> wide_mtimes_;
  arena_detail::IdTable<std::uint32_t> long_names_;
  arena_detail::IdTable<Branch> leaf_branches_;
};

// Checks the shape every walk relies on: at least one node; every node i > 0 has a parent id
// smaller than i and appears exactly once in that parent's children; every listed child names this
// node as its parent. Returns a description of the first violation, or nothing when the tree is sound.
[[nodiscard]] std::optional<std::string> check_structure(const Tree& tree);

}  // namespace fl_core
