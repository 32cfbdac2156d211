#include "fl_ipc/apparent_sizes.hpp"

#include <utility>

#include "fl_core/numeric.hpp"

namespace fl_ipc {

ApparentSizes roll_up_apparent_sizes(const fl_core::Tree& tree, std::vector<std::uint64_t> own) {
  if (own.size() != tree.node_count()) return {};
  for (std::size_t id = own.size(); id-- > 1;) {
    const fl_core::NodeId parent = tree.parent(static_cast<fl_core::NodeId>(id));
    if (parent < id) own[parent] = fl_core::sat_add(own[parent], own[id]);
  }
  own.shrink_to_fit();  // grown by doubling during the walk; kept for as long as the tree
  return {std::move(own)};
}

bool has_apparent_sizes(const ApparentSizes* sizes, const fl_core::Tree& tree) noexcept {
  return sizes != nullptr && tree.node_count() != 0 && sizes->by_node.size() == tree.node_count();
}

std::optional<std::uint64_t> apparent_size(const ApparentSizes* sizes, const fl_core::Tree& tree,
                                           fl_core::NodeId id) noexcept {
  if (!has_apparent_sizes(sizes, tree) || !tree.contains(id)) return std::nullopt;
  return sizes->by_node[id];
}

}  // namespace fl_ipc
