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
// Memory: a node costs a 43-byte record plus 4 bytes in the shared child-id list, besides its name
// bytes; one name is at most TREE_MAX_NAME_BYTES long and the names of one tree total less than
// 4 GiB. Children of one node are kept as one run of ids in stored order, so a page of them is
// `children(id).subspan(begin, count)`. A scanned tree appends each directory's children in one go;
// when some other builder adds to an older parent, that parent's run moves to the end with room to
// grow (reserved slots hold NO_NODE, which is never a child id).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

// A read-only view of one node; valid until the tree is next modified.
struct NodeView {
  std::string_view name;
  NodeId parent;
  std::span<const NodeId> children;
  std::uint64_t logical_size;
  std::uint64_t subtree_bytes;
  std::optional<std::int64_t> mtime_unix_secs;
  NodeKind kind;
};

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
  [[nodiscard]] std::string_view name(NodeId id) const noexcept {
    const Slot& s = slots_[id];
    return {names_.data() + s.name_offset, s.name_length};
  }
  [[nodiscard]] NodeId parent(NodeId id) const noexcept { return slots_[id].parent; }
  [[nodiscard]] std::span<const NodeId> children(NodeId id) const noexcept {
    const Slot& s = slots_[id];
    return {child_ids_.data() + s.child_begin, s.child_count};
  }
  [[nodiscard]] std::uint64_t logical_size(NodeId id) const noexcept { return slots_[id].logical_size; }
  [[nodiscard]] std::uint64_t subtree_bytes(NodeId id) const noexcept { return slots_[id].subtree_bytes; }
  [[nodiscard]] std::optional<std::int64_t> mtime_unix_secs(NodeId id) const noexcept {
    if ((slots_[id].flags & HAS_MTIME) == 0) return std::nullopt;
    // Copied out first: optional's constructor takes a reference, which must not bind to a field of
    // the packed record (misaligned).
    const std::int64_t mtime = slots_[id].mtime;
    return mtime;
  }
  [[nodiscard]] NodeKind kind(NodeId id) const noexcept { return static_cast<NodeKind>(slots_[id].flags & KIND_MASK); }

  // Setters used by the scanner (the root's measured size) and by builders of stored trees.
  void set_logical_size(NodeId id, std::uint64_t bytes) noexcept { slots_[id].logical_size = bytes; }
  void set_subtree_bytes(NodeId id, std::uint64_t bytes) noexcept { slots_[id].subtree_bytes = bytes; }
  void set_mtime(NodeId id, std::optional<std::int64_t> mtime_unix_secs) noexcept;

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
  // Packed without padding: 43 bytes instead of 48, which is a tenth of a scan's memory. The wider
  // fields are then read unaligned, which the targeted processors (x86-64, ARM64) do at full speed.
#pragma pack(push, 1)
  struct Slot {
    std::uint64_t logical_size;
    std::uint64_t subtree_bytes;
    std::int64_t mtime;
    std::uint32_t name_offset;  // names of one tree stay below 4 GiB (checked when appending)
    NodeId parent;
    std::uint32_t child_begin;
    std::uint32_t child_count;
    std::uint16_t name_length;
    std::uint8_t flags;  // the kind and HAS_MTIME
  };
#pragma pack(pop)
  static_assert(sizeof(Slot) == 43);

  static constexpr std::uint8_t KIND_MASK = 0x03;
  static constexpr std::uint8_t HAS_MTIME = 0x04;

  NodeId append_node(std::string_view name, NodeId parent, NodeKind kind, std::uint64_t logical_size,
                     std::uint64_t subtree_bytes, std::optional<std::int64_t> mtime_unix_secs);
  void link_child(NodeId parent, NodeId child);

  PodArray<Slot> slots_;
  PodArray<char> names_;
  PodArray<NodeId> child_ids_;
};

// Checks the shape every walk relies on: at least one node; every node i > 0 has a parent id
// smaller than i and appears exactly once in that parent's children; every listed child names this
// node as its parent. Returns a description of the first violation, or nothing when the tree is sound.
[[nodiscard]] std::optional<std::string> check_structure(const Tree& tree);

}  // namespace fl_core
