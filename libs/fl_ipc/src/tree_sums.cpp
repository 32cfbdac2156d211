#include "fl_ipc/tree_sums.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "fl_core/numeric.hpp"
#include "fl_ipc/queries.hpp"
#include "ranked_scan.hpp"

namespace fl_ipc {
namespace {

using fl_core::NodeId;
using fl_core::NodeKind;
using fl_core::Tree;

// What the Trash places, the guard and the cleanup places are read from.
constexpr const char* ENVIRONMENT[] = {"HOME",           "USERPROFILE", "XDG_DATA_HOME",
                                       "XDG_CACHE_HOME", "CARGO_HOME",  "GRADLE_USER_HOME"};

void add_weights(CategoryWeights& into, const CategoryWeights& from) noexcept {
  for (std::size_t i = 0; i < CATEGORY_COUNT; ++i) into[i] = fl_core::sat_add(into[i], from[i]);
}

void add_bytes(CategoryWeights& into, TreemapCategoryDto category, std::uint64_t bytes) noexcept {
  auto& slot = into[static_cast<std::size_t>(category)];
  slot = fl_core::sat_add(slot, bytes);
}

void add_files(FileSums& into, const FileSums& from) noexcept {
  add_weights(into.bytes, from.bytes);
  into.unmatched_bytes = fl_core::sat_add(into.unmatched_bytes, from.unmatched_bytes);
  for (std::size_t i = 0; i < CATEGORY_COUNT; ++i) into.counts[i] += from.counts[i];
  into.unmatched_count += from.unmatched_count;
}

// Gives the unmatched files the folder's own rule, as a walk does on entering the folder.
void apply_rule(FileSums& files, TreemapCategoryDto rule) noexcept {
  add_bytes(files.bytes, rule, files.unmatched_bytes);
  files.counts[static_cast<std::size_t>(rule)] += files.unmatched_count;
  files.unmatched_bytes = 0;
  files.unmatched_count = 0;
}

bool all_zero(const TrashSums& trash) noexcept {
  return trash.unmatched_bytes == 0 &&
         std::all_of(trash.bytes.begin(), trash.bytes.end(), [](std::uint64_t b) { return b == 0; });
}

// True when some entry that is not a folder has children: the walks differ on whether they open
// such an entry, so no single figure answers for all of them.
bool has_children_outside_folders(const Tree& tree) {
  for (std::size_t i = 0; i < tree.node_count(); ++i) {
    const auto id = static_cast<NodeId>(i);
    if (tree.kind(id) != NodeKind::Dir && !tree.children(id).empty()) return true;
  }
  return false;
}

}  // namespace

TreeSums::Fingerprint TreeSums::fingerprint_of(const Tree& tree, Platform platform) {
  Fingerprint f;
  f.platform = platform;
  f.node_count = tree.node_count();
  if (f.node_count != 0) {
    f.root_bytes = tree.subtree_bytes(0);
    f.names = tree.name(0).data();
    const fl_core::ChildIds root_children = tree.children(0);
    f.root_child_count = root_children.size();
    if (!root_children.empty()) f.root_first_child = root_children[0];
  }
  f.environment.reserve(std::size(ENVIRONMENT));
  for (const char* name : ENVIRONMENT) {
    const char* value = std::getenv(name);
    f.environment.push_back(value == nullptr ? std::nullopt : std::optional<std::string>(value));
  }
  return f;
}

std::optional<TreeSums> TreeSums::build(const Tree& tree, Platform platform, std::uint64_t min_nodes_below) {
  if (check_structure(tree) || has_children_outside_folders(tree)) return std::nullopt;
  TreeSums sums;
  sums.fingerprint_ = fingerprint_of(tree, platform);
  // A post-order walk: each folder's frame gathers its children's figures, and a finished frame
  // is added into its parent's. Only folders holding at least SUMS_MIN_NODES_BELOW nodes are kept;
  // a query reads a smaller one by walking it, which costs no more than that.
  struct Frame {
    NodeId folder;
    std::uint32_t next_child = 0;
    std::uint64_t nodes_below = 0;
    FolderSums own{};
    TrashSums trash{};
  };
  std::vector<std::pair<NodeId, FolderSums>> kept;
  std::vector<std::pair<NodeId, TrashSums>> kept_trash;
  std::vector<Frame> stack;
  if (tree.kind(0) == NodeKind::Dir) stack.push_back({0});
  while (!stack.empty()) {
    const NodeId folder = stack.back().folder;
    const auto children = tree.children(folder);
    bool descended = false;
    while (stack.back().next_child < children.size()) {
      const NodeId child = children[stack.back().next_child++];
      Frame& top = stack.back();
      ++top.nodes_below;
      const NodeKind kind = tree.kind(child);
      if (kind == NodeKind::Dir) {
        stack.push_back({child});
        descended = true;
        break;
      }
      const std::uint64_t size = tree.logical_size(child);
      const CategoryRule by_extension = extension_rule(tree.name(child));
      if (by_extension) {
        add_bytes(top.own.weights, *by_extension, size);
      } else {
        top.own.unmatched_weight = fl_core::sat_add(top.own.unmatched_weight, size);
      }
      if (kind == NodeKind::File) {
        if (by_extension) {
          add_bytes(top.own.files.bytes, *by_extension, size);
          ++top.own.files.counts[static_cast<std::size_t>(*by_extension)];
        } else {
          top.own.files.unmatched_bytes = fl_core::sat_add(top.own.files.unmatched_bytes, size);
          ++top.own.files.unmatched_count;
        }
      }
    }
    if (descended) continue;

    Frame done = std::move(stack.back());
    stack.pop_back();
    const CategoryRule rule = folder_rule(tree, folder, platform);
    if (rule) {
      apply_rule(done.own.files, *rule);
      add_bytes(done.trash.bytes, *rule, done.trash.unmatched_bytes);
      done.trash.unmatched_bytes = 0;
    }
    if (done.nodes_below >= min_nodes_below || folder == 0) {
      done.own.heavy_child = heavy_child_of(tree, folder);
      kept.emplace_back(folder, done.own);
      if (!all_zero(done.trash)) kept_trash.emplace_back(folder, done.trash);
    }
    if (stack.empty()) break;

    Frame& parent = stack.back();
    parent.nodes_below += done.nodes_below;
    if (rule) {
      add_bytes(parent.own.weights, *rule, tree.subtree_bytes(folder));
    } else {
      add_weights(parent.own.weights, done.own.weights);
      parent.own.unmatched_weight = fl_core::sat_add(parent.own.unmatched_weight, done.own.unmatched_weight);
    }
    add_files(parent.own.files, done.own.files);
    parent.own.folders_below += 1 + done.own.folders_below;
    if (is_trash_folder(tree, folder, platform)) {
      add_weights(parent.trash.bytes, done.own.files.bytes);
      parent.trash.unmatched_bytes = fl_core::sat_add(parent.trash.unmatched_bytes, done.own.files.unmatched_bytes);
    } else {
      add_weights(parent.trash.bytes, done.trash.bytes);
      parent.trash.unmatched_bytes = fl_core::sat_add(parent.trash.unmatched_bytes, done.trash.unmatched_bytes);
    }
  }
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  sums.folder_ids_.reserve(kept.size());
  sums.folder_sums_.reserve(kept.size());
  for (const auto& [id, folder] : kept) {
    sums.folder_ids_.push_back(id);
    sums.folder_sums_.push_back(folder);
  }
  std::sort(kept_trash.begin(), kept_trash.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  sums.trash_ = std::move(kept_trash);

  sums.largest_below_root_ =
      ranked_scan_below_root(tree, LARGEST_ITEMS_LIMIT_MAX, [&tree](NodeId node) -> std::optional<std::uint64_t> {
        const std::uint64_t size = item_size(tree, node);
        return size != 0 ? std::optional<std::uint64_t>(size) : std::nullopt;
      }).best;

  // The walk with the latest possible time finds every large file that any time finds old enough.
  walk(tree, 0, WalkFlags{}, sums.cleanup_candidates_, std::numeric_limits<std::int64_t>::max(), platform);
  return sums;
}

bool TreeSums::describes(const Tree& tree, Platform platform) const {
  return fingerprint_of(tree, platform) == fingerprint_;
}

const FolderSums* TreeSums::folder(NodeId id) const noexcept {
  const auto it = std::lower_bound(folder_ids_.begin(), folder_ids_.end(), id);
  if (it == folder_ids_.end() || *it != id) return nullptr;
  return &folder_sums_[static_cast<std::size_t>(it - folder_ids_.begin())];
}

TrashSums TreeSums::trash_below(NodeId id) const noexcept {
  const auto it = std::lower_bound(trash_.begin(), trash_.end(), id,
                                   [](const auto& entry, NodeId key) { return entry.first < key; });
  if (it == trash_.end() || it->first != id) return {};
  return it->second;
}

std::size_t TreeSums::memory_bytes() const noexcept {
  std::size_t bytes = folder_ids_.capacity() * sizeof(NodeId) + folder_sums_.capacity() * sizeof(FolderSums) +
                      trash_.capacity() * sizeof(trash_[0]);
  for (const auto& list : cleanup_candidates_) {
    bytes += list.capacity() * sizeof(CleanupItem);
    for (const CleanupItem& item : list) bytes += item.name.capacity() + item.path.capacity();
  }
  return bytes;
}

const TreeSums* usable_sums(const TreeSums* sums, const Tree& tree, Platform platform) {
  return sums != nullptr && sums->describes(tree, platform) ? sums : nullptr;
}

CategoryWeights weights_with_context(const FolderSums& sums, CategoryRule context) noexcept {
  CategoryWeights weights = sums.weights;
  add_bytes(weights, context.value_or(TreemapCategoryDto::Other), sums.unmatched_weight);
  return weights;
}

FileTally tally_with_context(const FileSums& sums, CategoryRule context,
                             std::optional<TreemapCategoryDto> category) noexcept {
  const auto unmatched = static_cast<std::size_t>(context.value_or(TreemapCategoryDto::Other));
  FileTally tally;
  for (std::size_t i = 0; i < CATEGORY_COUNT; ++i) {
    if (category && static_cast<std::size_t>(*category) != i) continue;
    std::uint64_t bytes = sums.bytes[i];
    std::uint64_t files = sums.counts[i];
    if (i == unmatched) {
      bytes = fl_core::sat_add(bytes, sums.unmatched_bytes);
      files += sums.unmatched_count;
    }
    tally.bytes = fl_core::sat_add(tally.bytes, bytes);
    tally.files += files;
  }
  return tally;
}

}  // namespace fl_ipc
