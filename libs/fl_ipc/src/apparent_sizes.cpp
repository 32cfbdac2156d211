#include "fl_ipc/apparent_sizes.hpp"

#include <algorithm>
#include <utility>

#include "fl_core/numeric.hpp"

namespace fl_ipc {
namespace {

using fl_core::NodeId;

// The index of `folder` in the sorted `folders`, which holds it.
std::size_t index_of(const fl_core::PodArray<NodeId>& folders, NodeId folder) noexcept {
  const NodeId* begin = folders.data();
  return static_cast<std::size_t>(std::lower_bound(begin, begin + folders.size(), folder) - begin);
}

// The index of `id` in the sorted `folders`, or nothing when it is not there.
std::optional<std::size_t> find_folder(const fl_core::PodArray<NodeId>& folders, NodeId id) noexcept {
  const std::size_t at = index_of(folders, id);
  if (at == folders.size() || folders[at] != id) return std::nullopt;
  return at;
}

}  // namespace

ApparentSizes roll_up_apparent_sizes(const fl_core::Tree& tree, fl_core::NodeLengths own) {
  const std::size_t count = tree.node_count();
  if (own.size() != count) return {};
  ApparentSizes sizes;
  // The folders: every parent (marked first, one bit a node) and every node of kind folder.
  {
    fl_core::PodArray<std::uint64_t> is_parent;
    is_parent.resize((count + 63) / 64, 0);
    for (std::size_t id = 1; id < count; ++id) {
      const NodeId parent = tree.parent(static_cast<NodeId>(id));
      if (parent < id) is_parent[parent / 64] |= std::uint64_t{1} << (parent % 64);
    }
    for (std::size_t id = 0; id < count; ++id) {
      const auto node = static_cast<NodeId>(id);
      if (tree.kind(node) == fl_core::NodeKind::Dir || ((is_parent[id / 64] >> (id % 64)) & 1) != 0) {
        sizes.folders.push_back(node);
      }
    }
  }
  sizes.folder_totals.resize(sizes.folders.size(), 0);
  // From the highest id down, a block of lengths at a time: a folder's total is complete when its
  // turn comes, as its descendants come after it. Siblings are mostly consecutive, so the parent's
  // index is looked up once per run of them.
  std::uint64_t block[fl_core::NodeLengths::BLOCK];
  std::size_t next_folder = sizes.folders.size();  // folders at or past this index come after `id`
  NodeId last_parent = fl_core::NO_NODE;
  std::size_t last_parent_index = 0;
  for (std::size_t b = (count + fl_core::NodeLengths::BLOCK - 1) / fl_core::NodeLengths::BLOCK; b-- > 0;) {
    const std::size_t n = own.decode_block(b, block);
    for (std::size_t j = n; j-- > 0;) {
      const std::size_t id = b * fl_core::NodeLengths::BLOCK + j;
      std::uint64_t total = block[j];
      if (next_folder > 0 && sizes.folders[next_folder - 1] == id) {
        --next_folder;
        total = fl_core::sat_add(sizes.folder_totals[next_folder], total);
        sizes.folder_totals[next_folder] = total;
      }
      if (id == 0) continue;
      const NodeId parent = tree.parent(static_cast<NodeId>(id));
      if (parent >= id) continue;
      if (parent != last_parent) {
        last_parent = parent;
        last_parent_index = index_of(sizes.folders, parent);
      }
      sizes.folder_totals[last_parent_index] = fl_core::sat_add(sizes.folder_totals[last_parent_index], total);
    }
  }
  sizes.own = std::move(own);
  return sizes;
}

bool has_apparent_sizes(const ApparentSizes* sizes, const fl_core::Tree& tree) noexcept {
  return sizes != nullptr && tree.node_count() != 0 && sizes->own.size() == tree.node_count();
}

std::optional<std::uint64_t> apparent_size(const ApparentSizes* sizes, const fl_core::Tree& tree,
                                           fl_core::NodeId id) noexcept {
  if (!has_apparent_sizes(sizes, tree) || !tree.contains(id)) return std::nullopt;
  if (const std::optional<std::size_t> folder = find_folder(sizes->folders, id)) return sizes->folder_totals[*folder];
  return sizes->own.at(id);
}

}  // namespace fl_ipc
