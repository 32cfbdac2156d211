// Comparing two scan trees of the same place by path: what disappeared, what shrank, what stayed.
//
//   fl_core::DiffReport report = fl_core::diff(before_tree, after_tree);   // lists of at most 20
//   std::uint64_t freed = report.reclaimed_bytes;                           // 0 when the tree grew
//
// Nodes match by their path key: the names on the parent chain below the root, compared as exact
// bytes. The root's own name is not part of the key, so the same folder scanned from two different
// root paths still matches, and the root itself is never compared, listed or counted as added or
// removed. A node's size is its subtree total for a directory and its own size for anything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fl_core/arena.hpp"

namespace fl_core {

struct PathEntry {
  std::string path;  // rebuilt with path_of in the tree the node was taken from
  std::uint64_t bytes;
  NodeKind kind;
};

struct ShrunkEntry {
  std::string path;  // path in the after tree
  std::uint64_t before_bytes;
  std::uint64_t after_bytes;
  std::uint64_t delta_bytes;  // before_bytes - after_bytes, always > 0
  NodeKind kind;              // kind in the after tree
};

struct DiffReport {
  // Only the outermost path of a removed folder is listed, not what it held; likewise a shrunk
  // path inside a shrunk folder is not listed again (the counts still cover every path).
  std::vector<PathEntry> top_removed;    // before only; largest first
  std::vector<ShrunkEntry> top_shrunk;   // in both, smaller after; largest decrease first
  std::vector<PathEntry> top_unchanged;  // in both, same size; largest first
  std::uint64_t total_bytes_before = 0;  // root's subtree_bytes; 0 for a tree without nodes
  std::uint64_t total_bytes_after = 0;
  std::uint64_t reclaimed_bytes = 0;  // before - after, or 0
  std::uint64_t added_bytes = 0;      // after - before, or 0
  std::uint64_t files_before = 0, files_after = 0;
  std::uint64_t dirs_before = 0, dirs_after = 0;      // roots included
  std::uint64_t files_removed = 0, dirs_removed = 0;  // every removed path, not only listed ones
  std::uint64_t files_added = 0, dirs_added = 0;
};

// Dense id of one distinct path key within an index. The root (the empty key) is ROOT_KEY.
using PathKeyId = std::uint32_t;
inline constexpr PathKeyId ROOT_KEY = 0;
inline constexpr PathKeyId NO_KEY = 0xFFFFFFFFu;

struct IndexEntry {
  NodeId id;
  NodeKind kind;
};

// The map from path key to (node id, kind) of one tree, covering every node but the root. Keys are
// interned: a key is (its parent's key, one name), hashed on both, so equal name lists get the same
// id and a lookup costs one hash of one name. When two nodes have the same key (possible only in a
// stored tree, e.g. two children with one name) the later node replaces the earlier one.
// It refers to the tree's names: use it only while the tree lives unchanged.
class PathIndex {
 public:
  // Keys other than the root's; 0 for a tree of one node or none.
  [[nodiscard]] std::size_t size() const noexcept { return keys_.empty() ? 0 : keys_.size() - 1; }
  // Key ids in use are 0 .. key_count() - 1; a parent's key id is smaller than its children's.
  [[nodiscard]] std::size_t key_count() const noexcept { return keys_.size(); }

  // The key of node `id`; NO_KEY for an id outside the tree, and for a node whose parent link
  // does not point to an earlier node (only a stored tree that was never checked has one).
  [[nodiscard]] PathKeyId key_of(NodeId id) const noexcept { return id < key_of_.size() ? key_of_[id] : NO_KEY; }
  // The key made of `parent`'s names followed by `name`; NO_KEY when no node has it.
  [[nodiscard]] PathKeyId child_key(PathKeyId parent, std::string_view name) const noexcept;
  // Starts reading what child_key(parent, name) reads first, for a lookup a little later.
  void prefetch_child(PathKeyId parent, std::string_view name) const noexcept;
  // The key of a whole list of names; ROOT_KEY for the empty list (NO_KEY in an empty tree).
  [[nodiscard]] PathKeyId find(std::span<const std::string_view> names) const noexcept;

  // For a key id below key_count(): its node (the later one of duplicates), parent key, last name.
  [[nodiscard]] IndexEntry entry(PathKeyId key) const noexcept {
    return {keys_[key].node, tree_->kind(keys_[key].node)};
  }
  [[nodiscard]] PathKeyId parent_key(PathKeyId key) const noexcept { return keys_[key].parent; }
  [[nodiscard]] std::string_view last_name(PathKeyId key) const noexcept { return tree_->name(keys_[key].node); }

 private:
  friend PathIndex index_tree(const Tree& tree);
  // A key is its parent's key and one name; the name is read from the node that holds the key.
  struct Key {
    PathKeyId parent;
    NodeId node;
  };
  // A table slot: the key id, and high hash bits that settle most probes without reading the key.
  struct Slot {
    PathKeyId key;
    std::uint32_t tag;
  };
  [[nodiscard]] std::size_t slot_of(PathKeyId parent, std::string_view name, std::uint64_t hash) const noexcept;

  const Tree* tree_ = nullptr;
  std::vector<Key> keys_;
  std::vector<PathKeyId> key_of_;
  std::vector<Slot> table_;  // open addressing; key NO_KEY marks a free slot
};

// Indexes every node of `tree` in one pass in id order (a parent's key is known before its
// children's). Empty index for a tree without nodes.
[[nodiscard]] PathIndex index_tree(const Tree& tree);

// Both trees' path indexes and, for each before key, the after key of the same path (NO_KEY when
// the after tree has none): what comparing and reconciling two trees both read, built once.
struct PathMatch {
  PathIndex before;
  PathIndex after;
  std::vector<PathKeyId> in_after;  // by before key
};

// Indexes both trees (side by side, on two threads when it can) and matches their keys. It refers
// to both trees' names: use it only while they live unchanged.
[[nodiscard]] PathMatch match_paths(const Tree& before, const Tree& after);

// Compares `before` with `after`; each list holds at most `limit` entries. Removed and unchanged
// entries sort by bytes descending, shrunk ones by delta descending, then by path bytes ascending,
// then kind (dir, file, symlink, other). Never fails; an empty tree has total 0 and no keys.
[[nodiscard]] DiffReport diff_with(const Tree& before, const Tree& after, std::size_t limit);
// The same with the trees' paths already matched (match_paths of the same two trees).
[[nodiscard]] DiffReport diff_with(const Tree& before, const Tree& after, const PathMatch& match, std::size_t limit);

// diff_with(before, after, 20).
[[nodiscard]] DiffReport diff(const Tree& before, const Tree& after);

inline constexpr std::size_t DIFF_LIST_LIMIT = 20;

}  // namespace fl_core
