/*
 * Precomputes per-folder totals of a tree so that later queries can look figures up instead of
 * walking. A first post-order walk adds each folder's bytes, file counts and Trash bytes into its
 * parent, and a second does the same for a set of age bounds. Bytes that no extension or folder
 * rule claims stay in separate "unmatched" fields until a reader supplies the context they are
 * seen in. The tables are sorted by folder id and read by binary search, so the ids must be in
 * place before the age tables are built. A fingerprint of the tree, platform and environment
 * decides whether the sums may still be used.
 */
#include "fl_ipc/tree_sums.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "fl_core/numeric.hpp"
#include "fl_ipc/queries.hpp"
#include "ranked_scan.hpp"

namespace fl_ipc {
namespace {

using fl_core::NO_NODE;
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

// Matched and unmatched amounts are added separately, so unmatched files can still take a rule
// from a folder further up.
void add_files(FileSums& into, const FileSums& from) noexcept {
  add_weights(into.bytes, from.bytes);
  into.unmatched_bytes = fl_core::sat_add(into.unmatched_bytes, from.unmatched_bytes);
  for (std::size_t i = 0; i < CATEGORY_COUNT; ++i) into.counts[i] += from.counts[i];
  into.unmatched_count += from.unmatched_count;
}

// Gives the unmatched files the folder's own rule, as a walk does on entering the folder.
void apply_rule(FileSums& files, TreemapCategoryDto rule) noexcept {
  // The amounts must move before they are cleared. With 300 unmatched bytes in 2 files, the rule's
  // slot gains 300 bytes and 2 files and the unmatched fields drop to 0, so no folder above can
  // claim them again.
  add_bytes(files.bytes, rule, files.unmatched_bytes);
  files.counts[static_cast<std::size_t>(rule)] += files.unmatched_count;
  files.unmatched_bytes = 0;
  files.unmatched_count = 0;
}

// Lets the walks leave out empty Trash entries; the readers take a missing entry as zeros.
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

// Reads a handful of figures from the root and the environment instead of visiting the tree, so
// describes() can afford to rebuild it for each check.
TreeSums::Fingerprint TreeSums::fingerprint_of(const Tree& tree, Platform platform) {
  Fingerprint f;
  f.platform = platform;
  f.node_count = tree.node_count();
  // Node 0 is read only when it exists; an empty tree keeps the default fields.
  if (f.node_count != 0) {
    f.root_bytes = tree.subtree_bytes(0);
    // This is the address of the root's name, not its text, so an equal tree whose names are
    // stored elsewhere gives a different fingerprint.
    f.names = tree.name(0).data();
    const fl_core::ChildIds root_children = tree.children(0);
    f.root_child_count = root_children.size();
    if (!root_children.empty()) f.root_first_child = root_children[0];
  }
  f.environment.reserve(std::size(ENVIRONMENT));
  for (const char* name : ENVIRONMENT) {
    const char* value = std::getenv(name);
    // The value is copied because a later change to the environment may invalidate the pointer
    // from getenv. An unset variable becomes nullopt.
    f.environment.push_back(value == nullptr ? std::nullopt : std::optional<std::string>(value));
  }
  return f;
}

std::optional<TreeSums> TreeSums::build(const Tree& tree, Platform platform, std::uint64_t min_nodes_below,
                                        std::optional<std::int64_t> now) {
  // Refused trees give nullopt. The structure check comes first because the loops after it follow
  // child lists with no visit budget of their own.
  if (check_structure(tree) || has_children_outside_folders(tree)) return std::nullopt;
  TreeSums sums;
  sums.fingerprint_ = fingerprint_of(tree, platform);
  // A post-order walk: each folder's frame gathers its children's figures, and a finished frame
  // is added into its parent's. Only folders holding at least SUMS_MIN_NODES_BELOW nodes are kept;
  // a query reads a smaller one by walking it, which costs no more than that.
  struct Frame {
    NodeId folder;
    // Where to resume in the child list once a subfolder's frame has finished.
    std::uint32_t next_child = 0;
    // Entries of every kind at any depth below the folder, not counting the folder itself.
    std::uint64_t nodes_below = 0;
    // Holds two views of the same content: `weights` gives a subfolder with a rule wholly to that
    // rule, while `files` lets a file's extension win over it.
    FolderSums own{};
    // What lies in Trash folders below this one. If this folder is itself a Trash folder, that is
    // decided when it is added to its parent.
    TrashSums trash{};
  };
  std::vector<std::pair<NodeId, FolderSums>> kept;
  std::vector<std::pair<NodeId, TrashSums>> kept_trash;
  std::vector<Frame> stack;
  // When the root is not a folder the stack stays empty, and no folder sums are kept.
  if (tree.kind(0) == NodeKind::Dir) stack.push_back({0});
  while (!stack.empty()) {
    const NodeId folder = stack.back().folder;
    const auto children = tree.children(folder);
    bool descended = false;
    while (stack.back().next_child < children.size()) {
      // The index moves on before any descent, so the loop resumes at the next child when this
      // frame is on top again.
      const NodeId child = children[stack.back().next_child++];
      // Taken afresh for each child, because the push_back below may move the frames and leave
      // this reference dangling. It is not used after that push.
      Frame& top = stack.back();
      // Counts the direct child; a subfolder's own content is added when its frame finishes. Three
      // files and a subfolder of five files give 4 + 5 = 9.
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
        // Weights take in every entry that is not a folder, whereas the file sums below take only
        // entries of kind File.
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
    // The rule is applied before the figures are stored or passed up, so the nearest folder with a
    // rule wins over those above it. The folder's own unmatched weight is left alone, for
    // weights_with_context to place.
    if (rule) {
      apply_rule(done.own.files, *rule);
      add_bytes(done.trash.bytes, *rule, done.trash.unmatched_bytes);
      done.trash.unmatched_bytes = 0;
    }
    // The root is kept however small it is. A folder below the threshold is not stored, but its
    // figures still flow into its parent.
    if (done.nodes_below >= min_nodes_below || folder == 0) {
      done.own.heavy_child = heavy_child_of(tree, folder);
      kept.emplace_back(folder, done.own);
      if (!all_zero(done.trash)) kept_trash.emplace_back(folder, done.trash);
    }
    if (stack.empty()) break;

    Frame& parent = stack.back();
    parent.nodes_below += done.nodes_below;
    if (rule) {
      // The whole folder counts as its rule's category here. If it holds 100 bytes matched to A
      // and 50 unmatched, with rule R, the parent's weights gain 150 in R, while its file sums
      // gain 100 in A and 50 in R.
      add_bytes(parent.own.weights, *rule, tree.subtree_bytes(folder));
    } else {
      add_weights(parent.own.weights, done.own.weights);
      parent.own.unmatched_weight = fl_core::sat_add(parent.own.unmatched_weight, done.own.unmatched_weight);
    }
    add_files(parent.own.files, done.own.files);
    parent.own.folders_below += 1 + done.own.folders_below;
    // A Trash folder passes up all its files in place of its own Trash figure. The files already
    // include those in Trash folders nested inside it, so adding both would count them twice.
    if (is_trash_folder(tree, folder, platform)) {
      add_weights(parent.trash.bytes, done.own.files.bytes);
      parent.trash.unmatched_bytes = fl_core::sat_add(parent.trash.unmatched_bytes, done.own.files.unmatched_bytes);
    } else {
      add_weights(parent.trash.bytes, done.trash.bytes);
      parent.trash.unmatched_bytes = fl_core::sat_add(parent.trash.unmatched_bytes, done.trash.unmatched_bytes);
    }
  }
  // Folders finish in post-order, which puts the root last although its id is the lowest. The
  // lookups need ascending ids, and the two vectors filled below must stay parallel.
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
  // Must come after folder_ids_ is filled: the age tables take their size from it and find their
  // slots through index_of.
  sums.build_age_sums(tree, platform, now.value_or(cleanup_now()));
  return sums;
}

// ---- The List's age filter ----

namespace {

// Where a file that passes an age bound after the sums were built counts, seen from `folder`.
struct Climb {
  NodeId child = NO_NODE;  // the child of `folder` that holds it; NO_NODE when that is none
  bool below = false;      // `folder` holds the file (at any depth)
  CategoryRule category;   // its category from the child's walk (nullopt: the context's)
  bool in_trash = false;   // a Trash folder at or below the child holds it
};

Climb climb(const Tree& tree, const AgeNewFile& file, NodeId folder) {
  Climb found;
  // A file directly in `folder` has no child to count under. Its Trash flag stays false, since a
  // Trash folder holding it would be `folder` itself or one above.
  if (file.folder == folder) {
    found.below = true;
    found.category = file.by_extension;
    return found;
  }
  NodeId cur = file.folder;
  bool rule_between = cur == file.rule_folder;
  found.in_trash = cur == file.trash_folder;
  // Climbs until `cur` is a direct child of `folder`, noting on the way whether the file's rule
  // folder and Trash folder were passed.
  while (cur != 0 && tree.parent(cur) != folder) {
    cur = tree.parent(cur);
    rule_between = rule_between || cur == file.rule_folder;
    found.in_trash = found.in_trash || cur == file.trash_folder;
  }
  // Reaching the root means `folder` is not above the file. `in_trash` may already be set by then,
  // so callers must test `below` or `child` first.
  if (cur == 0) return found;
  found.below = true;
  found.child = cur;
  // The extension wins; a folder rule counts only if its folder lies at or below the child. On the
  // path 0 > 4 > 9 > file with the rule on 9, asking from 0 gives child 4 and the rule of 9, while
  // asking from 9 leaves an unmatched file to the context.
  if (file.by_extension) {
    found.category = file.by_extension;
  } else if (rule_between) {
    found.category = file.folder_category;
  }
  return found;
}

void add_file(FileSums& into, CategoryRule category, std::uint64_t size) noexcept {
  if (category) {
    add_bytes(into.bytes, *category, size);
    ++into.counts[static_cast<std::size_t>(*category)];
  } else {
    into.unmatched_bytes = fl_core::sat_add(into.unmatched_bytes, size);
    ++into.unmatched_count;
  }
}

void add_trash(TrashSums& into, const FileSums& files) noexcept {
  add_weights(into.bytes, files.bytes);
  into.unmatched_bytes = fl_core::sat_add(into.unmatched_bytes, files.unmatched_bytes);
}

}  // namespace

// A second post-order walk, apart from the one above: each frame gathers, for every age, the files
// old enough and those of them in Trash folders below, and notes the files that become old enough
// during the span after it.
void TreeSums::build_age_sums(const Tree& tree, Platform platform, std::int64_t now) {
  constexpr std::size_t AGES = AGE_FILTER_DAYS.size();
  constexpr std::int64_t SECONDS_PER_DAY = 86'400;
  ages_.assign(AGES, AgeSums{});
  for (std::size_t k = 0; k < AGES; ++k) {
    // An age of 30 days, for instance, gives now - 2,592,000: a file passes when it was last
    // changed at or before that second.
    ages_[k].bound = now - std::int64_t{AGE_FILTER_DAYS[k]} * SECONDS_PER_DAY;
    // Parallel to folder_ids_, so one index from index_of serves every age.
    ages_[k].folders.resize(folder_ids_.size());
  }
  struct Frame {
    NodeId folder;
    CategoryRule rule;   // the folder's own
    NodeId rule_folder;  // the nearest folder at or above it with a rule of its own
    TreemapCategoryDto folder_category;
    NodeId trash_folder;  // the nearest Trash folder at or above it
    std::uint32_t next_child = 0;
    std::array<FileSums, AGES> files{};
    std::array<TrashSums, AGES> trash{};
  };
  std::vector<Frame> stack;
  // The parent must be on top of the stack when this is called. Its nearest rule and Trash folder
  // are inherited first and then replaced by the folder's own, so the nearest one wins.
  const auto enter = [&](NodeId folder) {
    Frame frame{folder, folder_rule(tree, folder, platform), NO_NODE, TreemapCategoryDto::Other, NO_NODE};
    if (!stack.empty()) {
      frame.rule_folder = stack.back().rule_folder;
      frame.folder_category = stack.back().folder_category;
      frame.trash_folder = stack.back().trash_folder;
    }
    if (frame.rule) {
      frame.rule_folder = folder;
      frame.folder_category = *frame.rule;
    }
    if (is_trash_folder(tree, folder, platform)) frame.trash_folder = folder;
    stack.push_back(frame);
  };
  if (tree.kind(0) == NodeKind::Dir) enter(0);
  while (!stack.empty()) {
    const auto children = tree.children(stack.back().folder);
    bool descended = false;
    while (stack.back().next_child < children.size()) {
      const NodeId child = children[stack.back().next_child++];
      const NodeKind kind = tree.kind(child);
      if (kind == NodeKind::Dir) {
        enter(child);
        descended = true;
        break;
      }
      if (kind != NodeKind::File) continue;
      const std::optional<std::int64_t> mtime = tree.mtime_unix_secs(child);
      // A file without a modification time passes no age bound.
      if (!mtime) continue;
      Frame& top = stack.back();
      const CategoryRule by_extension = extension_rule(tree.name(child));
      for (std::size_t k = 0; k < AGES; ++k) {
        // Files past the bound by no more than the span are noted rather than counted. Were the
        // bound 1000 and the span 600, a time of 1000 is counted, 1500 is noted and 1601 is
        // dropped. age_for accepts bounds over the same span, so each file that can pass later is
        // in `newer`.
        if (*mtime <= ages_[k].bound) {
          add_file(top.files[k], by_extension, tree.logical_size(child));
        } else if (*mtime - ages_[k].bound <= AGE_SUMS_SPAN_SECS) {
          ages_[k].newer.push_back({child, top.folder, *mtime, tree.logical_size(child), top.rule_folder,
                                    top.trash_folder, by_extension, top.folder_category});
        }
      }
    }
    if (descended) continue;

    Frame done = std::move(stack.back());
    stack.pop_back();
    // Empty for a folder that was not kept; its figures are still passed up below.
    const std::optional<std::size_t> index = index_of(done.folder);
    const bool is_trash = done.trash_folder == done.folder;
    for (std::size_t k = 0; k < AGES; ++k) {
      if (done.rule) {
        apply_rule(done.files[k], *done.rule);
        add_bytes(done.trash[k].bytes, *done.rule, done.trash[k].unmatched_bytes);
        done.trash[k].unmatched_bytes = 0;
      }
      if (index) {
        ages_[k].folders[*index] = done.files[k];
        if (!all_zero(done.trash[k])) ages_[k].trash.emplace_back(done.folder, done.trash[k]);
      }
      // The root has no parent to add to, but its figures for the remaining ages must still be
      // stored, so the loop goes on.
      if (stack.empty()) continue;
      add_files(stack.back().files[k], done.files[k]);
      if (is_trash) {
        add_trash(stack.back().trash[k], done.files[k]);
      } else {
        // add_trash takes file sums, so the Trash bytes are wrapped in one with zero counts.
        add_trash(stack.back().trash[k], FileSums{done.trash[k].bytes, done.trash[k].unmatched_bytes, {}, 0});
      }
    }
  }
  for (AgeSums& age : ages_) {
    std::sort(age.trash.begin(), age.trash.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Ascending times let readers stop at the first file past their bound; the id settles ties.
    std::sort(age.newer.begin(), age.newer.end(), [](const AgeNewFile& a, const AgeNewFile& b) {
      return a.mtime != b.mtime ? a.mtime < b.mtime : a.file < b.file;
    });
  }
}

const AgeSums* TreeSums::age_for(std::int64_t bound) const noexcept {
  const auto age = std::find_if(ages_.begin(), ages_.end(), [bound](const AgeSums& a) {
    // A bound before the stored one cannot be answered, because files already counted cannot be
    // taken out again. One beyond the span might miss files that were not noted.
    return bound >= a.bound && bound - a.bound <= AGE_SUMS_SPAN_SECS;
  });
  return age == ages_.end() ? nullptr : &*age;
}

// Each file that passes since the sums were built is followed up to the child of `folder` that
// holds it, and counted there with the category the child's walk would give it.
std::optional<ChildrenAgeSums> TreeSums::children_age_sums(const Tree& tree, NodeId folder, std::int64_t bound) const {
  const AgeSums* age = age_for(bound);
  if (age == nullptr) return std::nullopt;
  std::vector<std::pair<NodeId, FileSums>> newer;
  for (const AgeNewFile& file : age->newer) {
    if (file.mtime > bound) break;
    const Climb found = climb(tree, file, folder);
    // Skips files outside `folder` and those lying directly in it; the result covers child folders
    // only.
    if (found.child == NO_NODE) continue;
    FileSums one;
    add_file(one, found.category, file.size);
    newer.emplace_back(found.child, one);
  }
  std::sort(newer.begin(), newer.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<NodeId, FileSums>> merged;  // one entry per child
  // Sorting put equal children side by side, so (7, 100), (3, 50), (7, 20) merge into (3, 50), (7,
  // 120). files_of relies on this order for its binary search.
  for (const auto& [child, files] : newer) {
    if (merged.empty() || merged.back().first != child) {
      merged.emplace_back(child, files);
    } else {
      add_files(merged.back().second, files);
    }
  }
  // files_of reads these tables later through sums_ and age_, so this object must outlive the
  // result and stay unchanged.
  return ChildrenAgeSums(*this, *age, std::move(merged));
}

std::optional<FilesAndTrash> TreeSums::age_totals(const Tree& tree, NodeId id, std::int64_t bound) const {
  const AgeSums* age = age_for(bound);
  const std::optional<std::size_t> index = index_of(id);
  // nullopt means there is no stored answer, either because the bound is outside every span or
  // because the folder was not kept. It does not mean zero.
  if (age == nullptr || !index) return std::nullopt;
  FilesAndTrash totals{age->folders[*index], {}};
  const auto trash = std::lower_bound(age->trash.begin(), age->trash.end(), id,
                                      [](const auto& entry, NodeId key) { return entry.first < key; });
  if (trash != age->trash.end() && trash->first == id) totals.trash = trash->second;
  for (const AgeNewFile& file : age->newer) {
    if (file.mtime > bound) break;
    const Climb found = climb(tree, file, id);
    if (!found.below) continue;
    // Left unmatched, the folder's own rule comes back with the context it is seen in.
    const CategoryRule category = found.category;
    const std::uint64_t size = file.size;
    add_file(totals.files, category, size);
    // Files in Trash count in both figures: the Trash total is a part of the files total, not an
    // addition to it.
    if (found.in_trash) {
      FileSums one;
      add_file(one, category, size);
      add_trash(totals.trash, one);
    }
  }
  return totals;
}

std::optional<FileSums> ChildrenAgeSums::files_of(NodeId id) const noexcept {
  const std::optional<std::size_t> index = sums_->index_of(id);
  if (!index) return std::nullopt;
  // Works on a copy, so the stored figures stay as they were built for the next bound.
  FileSums files = age_->folders[*index];
  const auto it = std::lower_bound(newer_.begin(), newer_.end(), id,
                                   [](const auto& entry, NodeId key) { return entry.first < key; });
  if (it != newer_.end() && it->first == id) add_files(files, it->second);
  return files;
}

std::optional<std::size_t> TreeSums::index_of(NodeId id) const noexcept {
  const auto it = std::lower_bound(folder_ids_.begin(), folder_ids_.end(), id);
  // lower_bound stops at the first id not less than `id`, which may be a larger one, hence the
  // equality test.
  if (it == folder_ids_.end() || *it != id) return std::nullopt;
  return static_cast<std::size_t>(it - folder_ids_.begin());
}

bool TreeSums::describes(const Tree& tree, Platform platform) const {
  return fingerprint_of(tree, platform) == fingerprint_;
}

// A null result means the folder was too small to be kept, not that it is empty. The pointer leads
// into folder_sums_ and lives no longer than it.
const FolderSums* TreeSums::folder(NodeId id) const noexcept {
  const auto it = std::lower_bound(folder_ids_.begin(), folder_ids_.end(), id);
  if (it == folder_ids_.end() || *it != id) return nullptr;
  return &folder_sums_[static_cast<std::size_t>(it - folder_ids_.begin())];
}

TrashSums TreeSums::trash_below(NodeId id) const noexcept {
  const auto it = std::lower_bound(trash_.begin(), trash_.end(), id,
                                   [](const auto& entry, NodeId key) { return entry.first < key; });
  // Zeros come back both for a kept folder with nothing in Trash below it and for a folder that
  // was not kept; folder() tells the two apart.
  if (it == trash_.end() || it->first != id) return {};
  return it->second;
}

std::size_t TreeSums::memory_bytes() const noexcept {
  // Uses capacity rather than size, since that is what the vectors have allocated. sizeof does not
  // evaluate trash_[0], so an empty list is fine.
  std::size_t bytes = folder_ids_.capacity() * sizeof(NodeId) + folder_sums_.capacity() * sizeof(FolderSums) +
                      trash_.capacity() * sizeof(trash_[0]);
  for (const AgeSums& age : ages_) {
    bytes += age.folders.capacity() * sizeof(FileSums) + age.newer.capacity() * sizeof(AgeNewFile);
  }
  for (const auto& list : cleanup_candidates_) {
    bytes += list.capacity() * sizeof(CleanupItem);
    for (const CleanupItem& item : list) bytes += item.name.capacity() + item.path.capacity();
  }
  return bytes;
}

const TreeSums* usable_sums(const TreeSums* sums, const Tree& tree, Platform platform) {
  // Returning null makes a mismatch look the same as having no sums, so callers have one fallback
  // to handle.
  return sums != nullptr && sums->describes(tree, platform) ? sums : nullptr;
}

CategoryWeights weights_with_context(const FolderSums& sums, CategoryRule context) noexcept {
  CategoryWeights weights = sums.weights;
  // Places the unmatched bytes in a copy: 40 unmatched bytes seen under context R add 40 to R, and
  // without a context they go to Other.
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
    // Unmatched files belong to the context's category, so a filter on another category leaves
    // them out. With no context, 40 unmatched bytes in 2 files show up under Other or when no
    // filter is set.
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
