/*
 * Answers read-only questions about a scanned tree: a page of children, one node's details, the
 * largest items, bytes per category, changes between two trees and the leading folders. The paged
 * and per-node queries check their arguments first, then take figures from precomputed sums where
 * these are usable and walk the subtree otherwise; both routes are meant to be interchangeable. A
 * folder's category rule is inherited by what lies below it, so queries fetch the context of the
 * ancestors before classifying anything. Finished replies of the four response queries pass a size
 * check before they are returned.
 */
#include "fl_ipc/queries.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <type_traits>
#include <utility>

#include "fl_base/ascii.hpp"
#include "fl_base/utf8.hpp"
#include "fl_core/numeric.hpp"
#include "ranked_scan.hpp"
#include "subtree_walk.hpp"

namespace fl_ipc {
namespace {

using fl_core::NO_NODE;
using fl_core::NodeId;
using fl_core::NodeKind;
using fl_core::Tree;

// Steps of the folder-chain collapse; the folder reached by the last one ends the chain unlabelled.
constexpr std::uint32_t CHAIN_MAX_STEPS = 6;

// Measures the finished reply and gives back the error in its place when the check fails. `reply`
// is a named reference, so it must be moved explicitly to avoid a copy.
template <typename T>
IpcResult<T> checked_reply(T&& reply) {
  if (auto ok = assert_response_size(reply); !ok) return tl::unexpected(std::move(ok.error()));
  return std::move(reply);
}

// The collapse walk; `label` is filled only when the caller wants it (the leaderboard does not).
NodeId walk_chain(const Tree& tree, NodeId start, Platform platform, CategoryRule& category, std::string* label,
                  const TreeSums* sums = nullptr) {
  NodeId cur = start;
  for (std::uint32_t steps = 0;;) {
    // An id outside the tree ends the walk before anything is read from it; if that id is `start`,
    // the label stays empty.
    if (!tree.contains(cur)) return cur;
    const std::string_view name = tree.name(cur);
    if (label != nullptr) {
      if (steps != 0) label->append(CHAIN_SEPARATOR);
      fl_base::append_lossy_utf8(*label, name);
    }
    // Each folder with a rule of its own replaces the category found so far, so the deepest one
    // wins and the caller's value survives when none has a rule.
    if (const CategoryRule rule = folder_rule(tree, cur, platform)) category = rule;
    // The name and rule of `cur` are taken before this test, so the node where the walk stops
    // still contributes both.
    if (steps == CHAIN_MAX_STEPS) return cur;
    const std::uint64_t bytes = tree.subtree_bytes(cur);
    if (tree.kind(cur) != NodeKind::Dir || bytes == 0) return cur;
    NodeId next = NO_NODE;
    // The sums already hold the heavy child; without an entry for this folder its children are
    // scanned.
    if (const FolderSums* folder = sums != nullptr ? sums->folder(cur) : nullptr) {
      next = folder->heavy_child;
    } else {
      next = heavy_child_of(tree, cur);
    }
    if (next == NO_NODE) return cur;
    cur = next;
    ++steps;
  }
}

}  // namespace

// Tests for at least 97 percent in whole numbers: 97 of 100 passes, as 9700 >= 9700, and 96 does
// not. The products are made in 128 bits because a 64-bit count times 100 can wrap. Two zeros also
// pass, so callers must deal with empty parents themselves.
bool holds_nearly_all(std::uint64_t child, std::uint64_t parent) noexcept {
  __extension__ typedef unsigned __int128 u128;
  return u128{child} * 100 >= u128{parent} * 97;
}

// Returns the first child folder that has children and nearly all the bytes. Files never qualify,
// however large, because a chain can only continue through folders.
NodeId heavy_child_of(const Tree& tree, NodeId folder) noexcept {
  const std::uint64_t bytes = tree.subtree_bytes(folder);
  for (const NodeId child : tree.children(folder)) {
    if (!tree.contains(child) || tree.kind(child) != NodeKind::Dir || tree.children(child).empty()) {
      continue;
    }
    if (holds_nearly_all(tree.subtree_bytes(child), bytes)) return child;
  }
  return NO_NODE;
}

namespace {

// Calls `visit(id)` for `from` and each ancestor up to the root, stopping early when it returns
// true (and then returning true). Stops at NO_NODE, at ids outside the tree and at a node that is
// its own parent, and after as many steps as there are nodes.
template <typename Visit>
bool any_on_parent_chain(const Tree& tree, NodeId from, Visit&& visit) {
  NodeId cur = from;
  for (std::size_t steps = 0; steps <= tree.node_count() && tree.contains(cur); ++steps) {
    if (visit(cur)) return true;
    const NodeId parent = tree.parent(cur);
    if (cur == 0 || parent == cur) break;
    cur = parent;
  }
  return false;
}

// Calls `visit(file, context, in_trash)` for every file at or below `top`, where `context` is the
// folder rule in force for the file and `in_trash` says whether a Trash folder at or below `top`
// holds it. Folder rules and Trash folders are looked up only when `track_folders` is set; without
// it every file gets `context` and false.
template <typename Visit>
void for_each_file(const Tree& tree, NodeId top, CategoryRule context, Platform platform, bool track_folders,
                   Visit&& visit) {
  // A node whose children are still to be read, with the rule and Trash state those children
  // inherit.
  struct Entry {
    NodeId id;
    CategoryRule context;
    bool in_trash;
  };
  std::vector<Entry> stack;
  const auto take = [&](NodeId node, CategoryRule inherited, bool in_trash) {
    const NodeKind kind = tree.kind(node);
    if (kind == NodeKind::File) visit(node, inherited, in_trash);
    if (tree.children(node).empty()) return;
    if (kind == NodeKind::Dir && track_folders) {
      // A folder's own rule replaces the inherited one for everything below it, while the Trash
      // state, once set, stays set all the way down.
      if (const CategoryRule rule = folder_rule(tree, node, platform)) inherited = rule;
      in_trash = in_trash || is_trash_folder(tree, node, platform);
    }
    stack.push_back({node, inherited, in_trash});
  };
  // `top` goes through the same step as its descendants, so a file passed as `top` is visited and
  // a folder's own rule applies to its contents.
  take(top, context, false);
  walk_below(tree, stack, [&](NodeId child, const Entry& from) { take(child, from.context, from.in_trash); });
}

// True when the file's modification time is known and within the filter's age bound (or there is
// no bound).
bool passes_age(const FileFilter& filter, const Tree& tree, NodeId file) {
  if (!filter.modified_at_or_before) return true;
  const std::optional<std::int64_t> mtime = tree.mtime_unix_secs(file);
  return mtime && *mtime <= *filter.modified_at_or_before;
}

// The files at or below a node that pass a filter, and their bytes.
struct Tally {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
};

// `ages` holds the age sums of `top`'s parent, for the filter's age; without them an age filter
// walks.
Tally tally_files(const Tree& tree, NodeId top, CategoryRule context, const FileFilter& filter, Platform platform,
                  const TreeSums* sums, const ChildrenAgeSums* ages = nullptr) {
  Tally tally;
  // Plain sums know nothing of ages, so with an age bound they serve only when `ages` is there
  // too. A folder that has no entry falls through to the walk, which gives the figures the slow
  // way.
  if (sums != nullptr && (!filter.modified_at_or_before || ages != nullptr)) {
    const NodeKind kind = tree.kind(top);
    if (kind == NodeKind::File) {
      // A single file needs no sums: it is tested against the filter directly and counts as one
      // file or none.
      if ((!filter.category || category_with_context(tree.name(top), kind, context) == *filter.category) &&
          passes_age(filter, tree, top)) {
        tally = {tree.logical_size(top), 1};
      }
      return tally;
    }
    if (ages != nullptr) {
      if (const std::optional<FileSums> files = ages->files_of(top)) {
        const FileTally found = tally_with_context(*files, context, filter.category);
        return {found.bytes, found.files};
      }
    } else if (const FolderSums* folder = sums->folder(top)) {
      const FileTally found = tally_with_context(folder->files, context, filter.category);
      return {found.bytes, found.files};
    }
    if (kind != NodeKind::Dir) return tally;  // a link or other entry, which has no children here
  }
  // Folder rules matter only for telling categories apart, so their lookup is switched off when
  // the filter names no category.
  for_each_file(tree, top, context, platform, filter.category.has_value(), [&](NodeId file, CategoryRule rule, bool) {
    if (!passes_age(filter, tree, file)) return;
    if (filter.category && category_with_context(tree.name(file), NodeKind::File, rule) != *filter.category) return;
    tally.bytes = fl_core::sat_add(tally.bytes, tree.logical_size(file));
    ++tally.files;
  });
  return tally;
}

// Negative, zero or positive as `a` sorts before, with or after `b`: bytes with A-Z folded first,
// then the raw bytes, so that "Zoo" and "zoo" sit together in a fixed order.
int compare_names(std::string_view a, std::string_view b) noexcept {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(fl_base::ascii_lower(a[i]));
    const auto y = static_cast<unsigned char>(fl_base::ascii_lower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // A name that is a prefix of the other comes first, so "ab" sorts before "abc". Only names equal
  // after folding reach the raw comparison, which puts "Zoo" before "zoo" because capitals have
  // lower byte values.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

// A child on its way into a page: its item size (or filtered bytes) and its file count, once known.
struct PageRow {
  NodeId id;
  std::uint64_t bytes;
  // Empty means not counted yet, which differs from a count of zero.
  std::optional<std::uint64_t> files;
};

// Negative when `a` comes first by the key alone (before the direction and the id tie-break).
int compare_rows(const Tree& tree, ChildOrder key, const PageRow& a, const PageRow& b) {
  // Larger values come first, so sizes, times and file counts run downwards by default while names
  // run upwards.
  const auto by_descending = [](auto x, auto y) { return x == y ? 0 : (x > y ? -1 : 1); };
  switch (key) {
    case ChildOrder::Stored: return 0;
    case ChildOrder::Size: return by_descending(a.bytes, b.bytes);
    case ChildOrder::Name: return compare_names(tree.name(a.id), tree.name(b.id));
    case ChildOrder::Mtime: {
      // An unknown time ranks as the oldest possible, which puts it last by default and first when
      // the order is reversed.
      constexpr std::int64_t NONE_YET = std::numeric_limits<std::int64_t>::min();
      return by_descending(tree.mtime_unix_secs(a.id).value_or(NONE_YET),
                           tree.mtime_unix_secs(b.id).value_or(NONE_YET));
    }
    case ChildOrder::Files: return by_descending(a.files.value_or(0), b.files.value_or(0));
  }
  return 0;
}

}  // namespace

tl::expected<void, IpcError> validate_node_id(const Tree& tree, NodeId id) {
  if (id == NO_NODE || !tree.contains(id)) return tl::unexpected(unknown_node(id));
  return {};
}

// A folder counts everything below it; any other node counts only its own size.
std::uint64_t item_size(const Tree& tree, NodeId id) noexcept {
  return tree.kind(id) == NodeKind::Dir ? tree.subtree_bytes(id) : tree.logical_size(id);
}

// Missing text selects the default order. Matching is exact, so "Size" is an error.
IpcResult<ChildOrder> parse_child_order(const std::optional<std::string>& text) {
  if (!text || *text == "stored") return ChildOrder::Stored;
  if (*text == "size") return ChildOrder::Size;
  if (*text == "name") return ChildOrder::Name;
  if (*text == "mtime") return ChildOrder::Mtime;
  if (*text == "files") return ChildOrder::Files;
  return tl::unexpected(invalid_argument(R"(order must be one of "stored", "size", "name", "mtime", "files")"));
}

IpcResult<SizeBasis> parse_size_basis(const std::optional<std::string>& text) {
  if (!text || *text == "disk") return SizeBasis::Disk;
  if (*text == "apparent") return SizeBasis::Apparent;
  return tl::unexpected(invalid_argument(R"(sizes must be "disk" or "apparent")"));
}

// Accepted names come from the category table, but the message lists them by hand, so a new
// category has to be added to both.
IpcResult<TreemapCategoryDto> parse_category(std::string_view text) {
  for (const TreemapCategoryDto category : ALL_CATEGORIES) {
    if (category_name(category) == text) return category;
  }
  return tl::unexpected(invalid_argument(
      R"(category must be one of "video", "images", "dev", "documents", "archives", "system", "other")"));
}

// Builds one page in two stages: choose the rows, then fill in the entries. In stored order
// without a filter only the requested slice is touched; any other request looks at every child
// first, because its place or its presence depends on the others.
IpcResult<ChildrenResponse> children_response(const Tree& tree, NodeId id, std::uint32_t offset, std::uint32_t limit,
                                              Platform platform, ChildSort sort, const FileFilter& filter,
                                              const TreeSums* sums, const ApparentSizes* apparent) {
  if (limit == 0 || limit > CHILDREN_LIMIT_MAX) return tl::unexpected(children_limit_error(limit));
  if (auto ok = validate_node_id(tree, id); !ok) return tl::unexpected(std::move(ok.error()));
  const bool filtered = !filter.empty();
  const bool by_apparent = sort.basis == SizeBasis::Apparent;
  if (by_apparent && !has_apparent_sizes(apparent, tree)) {
    return tl::unexpected(invalid_argument("this tree has no apparent sizes"));
  }
  // The tallies of filtered files add up sizes on disk, so they cannot be offered as apparent
  // sizes.
  if (by_apparent && filtered) {
    return tl::unexpected(invalid_argument(R"(filtered rows count sizes on disk: ask with sizes "disk")"));
  }
  // From here on `sums` may be null, and each use below has a walk to fall back on.
  sums = usable_sums(sums, tree, platform);

  const auto children = tree.children(id);
  const CategoryRule context = ancestor_context(tree, id, platform);
  std::uint32_t total = saturate_u32(children.size());
  std::vector<PageRow> page;
  if (sort.key == ChildOrder::Stored && !filtered) {
    // An offset past the end gives an empty page. With 10 children, offset 8 and limit 5, `begin`
    // is 8 and `end` is 10, so two rows remain. The zero bytes put in these rows are never read,
    // since entries use row bytes only when filtered.
    const std::size_t begin = std::min(total, offset);
    const std::size_t end = std::min(children.size(), begin + std::size_t{limit});
    for (std::size_t i = begin; i < end; ++i) page.push_back({children[i], 0, std::nullopt});
  } else {
    // Every child is ranked, so the figures the order or the filter needs are taken for each.
    const bool tally_each = filtered || sort.key == ChildOrder::Files;
    // Worked out once for all children of the folder, so that an age filter need not walk each
    // child's subtree.
    std::optional<ChildrenAgeSums> ages;
    if (sums != nullptr && filter.modified_at_or_before) {
      ages = sums->children_age_sums(tree, id, *filter.modified_at_or_before);
    }
    std::vector<PageRow> rows;
    rows.reserve(children.size());
    for (const NodeId child : children) {
      if (!tree.contains(child)) continue;
      PageRow row{child, by_apparent ? apparent_size(apparent, tree, child).value_or(0) : item_size(tree, child),
                  std::nullopt};
      if (tally_each) {
        const Tally tally = tally_files(tree, child, context, filter, platform, sums, ages ? &*ages : nullptr);
        // A child with no passing file is dropped. For the rest the filtered bytes replace the
        // full size, so ordering by size ranks what the filter lets through.
        if (filtered && tally.files == 0) continue;
        if (filtered) row.bytes = tally.bytes;
        row.files = tally.files;
      }
      rows.push_back(row);
    }
    // The total must count the rows left after filtering, or a caller paging through them would
    // expect pages that do not exist.
    if (filtered) total = saturate_u32(rows.size());
    const std::size_t begin = std::min(rows.size(), std::size_t{offset});
    const std::size_t end = std::min(rows.size(), begin + std::size_t{limit});
    if (sort.key != ChildOrder::Stored) {
      const auto before = [&](const PageRow& a, const PageRow& b) {
        const int by_key = compare_rows(tree, sort.key, a, b);
        if (by_key != 0) return sort.reversed ? by_key > 0 : by_key < 0;
        // Ties go by id in both directions, which gives one fixed order; without it, equal rows
        // could move between pages and be shown twice or missed.
        return a.id < b.id;
      };
      // Sorts up to `end`, not just the page, because the rows before `begin` must be known to be
      // skipped. The rest stays unordered.
      std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(end), rows.end(), before);
    }
    page.assign(rows.begin() + static_cast<std::ptrdiff_t>(begin), rows.begin() + static_cast<std::ptrdiff_t>(end));
  }
  CategoryWeightsCache weights(sums);

  ChildrenResponse reply{id, offset, total, {}};
  reply.children.reserve(page.size());
  for (const PageRow& row : page) {
    const NodeId child = row.id;
    if (!tree.contains(child)) continue;
    const NodeKind kind = tree.kind(child);
    const std::string_view name = tree.name(child);
    const TreemapCategoryDto category = node_category(tree, child, context, platform);
    // Counts made while ranking are reused. A row without one comes from an unfiltered request, so
    // this tally covers all the child's files and needs no age sums.
    const std::uint64_t files =
        row.files ? *row.files : tally_files(tree, child, context, filter, platform, sums).files;
    // With a filter the entry shows the passing bytes and leaves out the apparent size, which
    // would describe the whole child instead.
    reply.children.push_back(ChildEntry{
        child, std::string(name), kind, tree.logical_size(child), filtered ? row.bytes : tree.subtree_bytes(child),
        saturate_u32(tree.children(child).size()), category,
        kind == NodeKind::Dir ? dominant_category_for_node(weights, tree, child, context, platform) : category, files,
        tree.mtime_unix_secs(child), filtered ? std::nullopt : apparent_size(apparent, tree, child)});
  }
  return checked_reply(std::move(reply));
}

IpcResult<DetailsResponse> details_response(const Tree& tree, NodeId id, Platform platform, const TreeSums* sums,
                                            const ApparentSizes* apparent) {
  if (auto ok = validate_node_id(tree, id); !ok) return tl::unexpected(std::move(ok.error()));
  sums = usable_sums(sums, tree, platform);

  std::uint64_t files = 0;
  std::uint64_t dirs = 0;
  if (const FolderSums* folder = sums != nullptr ? sums->folder(id) : nullptr) {
    // Only the file count is read here, and with no category asked for it does not depend on the
    // context, so none is passed.
    files = tally_with_context(folder->files, std::nullopt, std::nullopt).files;
    dirs = folder->folders_below;
  } else {
    std::vector<NodeId> stack;
    const auto visit = [&](NodeId node) {
      const NodeKind kind = tree.kind(node);
      if (kind == NodeKind::File) {
        ++files;
      } else if (kind == NodeKind::Dir) {
        // The folder asked about is not counted among the folders below it.
        if (node != id) ++dirs;
        if (!tree.children(node).empty()) stack.push_back(node);
      }
    };
    visit(id);
    walk_below(tree, stack, [&](NodeId child, NodeId) { visit(child); });
  }

  const std::string_view name = tree.name(id);
  const NodeKind kind = tree.kind(id);
  DetailsResponse reply{id,
                        tree.parent(id),
                        std::string(name),
                        tree.path_of(id),
                        kind,
                        tree.logical_size(id),
                        tree.subtree_bytes(id),
                        saturate_u32(tree.children(id).size()),
                        files,
                        dirs,
                        tree.mtime_unix_secs(id),
                        node_category(tree, id, ancestor_context(tree, id, platform), platform),
                        apparent_size(apparent, tree, id)};
  return checked_reply(std::move(reply));
}

IpcResult<LargestItemsResponse> largest_items_response(const Tree& tree, NodeId id, std::uint32_t limit,
                                                       Platform platform, const TreeSums* sums) {
  if (limit == 0 || limit > LARGEST_ITEMS_LIMIT_MAX) {
    return tl::unexpected(largest_items_limit_error(limit));
  }
  if (auto ok = validate_node_id(tree, id); !ok) return tl::unexpected(std::move(ok.error()));
  const std::uint64_t scope = tree.subtree_bytes(id);

  // The best `limit` candidates so far, kept as a heap whose front is the weakest of them, so the
  // whole subtree is ranked without collecting it.
  std::vector<Ranked> best;
  sums = usable_sums(sums, tree, platform);
  // The stored ranking covers the whole tree, so it can answer for the root only; any other folder
  // is ranked afresh.
  if (id == 0 && sums != nullptr) {
    const std::span<const Ranked> largest = sums->largest_below_root();
    best.assign(largest.begin(), largest.begin() + std::min<std::size_t>(limit, largest.size()));
  } else if (sums != nullptr) {
    // A tree with usable sums passed check_structure, so the folder is read on several threads.
    best = ranked_walk_below(tree, id, limit, [&tree](NodeId node) -> std::optional<std::uint64_t> {
             // Items of size zero are left out, as in the plain walk below.
             const std::uint64_t size = item_size(tree, node);
             return size != 0 ? std::optional<std::uint64_t>(size) : std::nullopt;
           }).best;
  } else {
    best.reserve(limit);
    std::vector<NodeId> stack{id};
    walk_below(tree, stack, [&](NodeId node, NodeId) {
      const Ranked candidate{item_size(tree, node), node};
      // `stack` starts with `id` and only nodes below it reach this point, so the folder asked
      // about never ranks among its own items.
      if (candidate.first != 0) keep_if_better(best, limit, candidate);
      if (!tree.children(node).empty()) stack.push_back(node);
    });
    // The heap keeps its weakest candidate in front, so sorting it with the same comparison leaves
    // the best first.
    std::sort_heap(best.begin(), best.end(), ranks_before);
  }

  LargestItemsResponse reply{id, scope, limit, {}};
  reply.items.reserve(best.size());
  for (const auto& [bytes, item] : best) {
    const std::string_view name = tree.name(item);
    const NodeKind kind = tree.kind(item);
    // Items can come from any depth, so each needs the context of its own ancestors, not that of
    // `id`. Its percentage is a share of the subtree asked about, and a folder and a file inside
    // it can both be listed, so the shares may add up to more than 100.
    reply.items.push_back(LargestItem{item, std::string(name), tree.path_of(item), kind, bytes,
                                      saturate_u32(tree.children(item).size()), tree.mtime_unix_secs(item),
                                      node_category(tree, item, ancestor_context(tree, item, platform), platform),
                                      percent_of_scope(bytes, scope)});
  }
  return checked_reply(std::move(reply));
}

// Adds up bytes per category, and separately the part of them that lies in Trash. Sums answer in a
// few steps when they have the figures; otherwise every file is visited and classified. The Trash
// figure is a share of the total, not an addition to it.
IpcResult<CategoryTotalsResponse> category_totals_response(const Tree& tree, NodeId id, Platform platform,
                                                           const FileFilter& filter, const TreeSums* sums) {
  if (auto ok = validate_node_id(tree, id); !ok) return tl::unexpected(std::move(ok.error()));
  sums = usable_sums(sums, tree, platform);

  CategoryWeights totals{};
  std::uint64_t trash_bytes = 0;
  const CategoryRule top_context = ancestor_context(tree, id, platform);
  // The files that count at or below `id` and those of them in Trash folders below it, from the
  // sums; the age sums for an age filter.
  std::optional<FilesAndTrash> summed;
  if (sums != nullptr && filter.modified_at_or_before) {
    summed = sums->age_totals(tree, id, *filter.modified_at_or_before);
  } else if (const FolderSums* folder = sums != nullptr ? sums->folder(id) : nullptr) {
    summed = FilesAndTrash{folder->files, sums->trash_below(id)};
  }
  if (summed) {
    // Files that no folder rule below `id` covers depend on the context above it, so the context
    // is applied here, once per category.
    for (const TreemapCategoryDto category : ALL_CATEGORIES) {
      if (filter.category && category != *filter.category) continue;
      totals[static_cast<std::size_t>(category)] = tally_with_context(summed->files, top_context, category).bytes;
    }
    // If `id` is itself a Trash folder, everything counted is in Trash. The stored Trash sums
    // describe only Trash folders below `id`, so this case cannot use them.
    if (is_trash_folder(tree, id, platform)) {
      for (const std::uint64_t bytes : totals) trash_bytes = fl_core::sat_add(trash_bytes, bytes);
    } else {
      const TrashSums& trash = summed->trash;
      // Wrapped as file sums so that the same context and category rules apply to the Trash bytes
      // as to the totals; only bytes are read back, so the other fields stay empty.
      const FileSums trash_files{trash.bytes, trash.unmatched_bytes, {}, 0};
      trash_bytes = tally_with_context(trash_files, top_context, filter.category).bytes;
    }
  } else {
    // Folder tracking is on even without a category filter, since both the totals and the Trash
    // share depend on it.
    for_each_file(tree, id, top_context, platform, true, [&](NodeId file, CategoryRule context, bool in_trash) {
      const TreemapCategoryDto category = category_with_context(tree.name(file), NodeKind::File, context);
      if ((filter.category && category != *filter.category) || !passes_age(filter, tree, file)) return;
      const auto slot = static_cast<std::size_t>(category);
      const std::uint64_t bytes = tree.logical_size(file);
      totals[slot] = fl_core::sat_add(totals[slot], bytes);
      if (in_trash) trash_bytes = fl_core::sat_add(trash_bytes, bytes);
    });
  }

  CategoryTotalsResponse reply{id, 0, {}, trash_bytes};
  for (const TreemapCategoryDto category : ALL_CATEGORIES) {
    const std::uint64_t bytes = totals[static_cast<std::size_t>(category)];
    // Categories without bytes are left out, so a missing row means zero. The others keep the
    // fixed category order.
    if (bytes == 0) continue;
    reply.totals.push_back({category, bytes});
    reply.total_bytes = fl_core::sat_add(reply.total_bytes, bytes);
  }
  return checked_reply(std::move(reply));
}

IpcResult<std::vector<fl_core::CategoryDelta>> category_deltas(const Tree& before, const Tree& after,
                                                               Platform platform) {
  std::array<CategoryWeights, 2> totals{};
  const Tree* trees[2] = {&before, &after};
  for (std::size_t k = 0; k < 2; ++k) {
    // A tree without nodes has no root to ask about and would give an unknown-node error; skipping
    // it leaves its totals at zero, so everything in the other tree shows as added or removed.
    if (trees[k]->node_count() == 0) continue;
    auto reply = category_totals_response(*trees[k], 0, platform);
    if (!reply) return tl::unexpected(std::move(reply.error()));
    for (const CategoryTotal& total : reply->totals) totals[k][static_cast<std::size_t>(total.category)] = total.bytes;
  }
  std::vector<fl_core::CategoryDelta> rows;
  for (const TreemapCategoryDto category : ALL_CATEGORIES) {
    const auto slot = static_cast<std::size_t>(category);
    // A category is listed when either tree has bytes in it, so one that vanished still gets a row
    // with zero after.
    if (totals[0][slot] == 0 && totals[1][slot] == 0) continue;
    rows.push_back({std::string(category_label(category)), totals[0][slot], totals[1][slot]});
  }
  return rows;
}

// Picks the largest folders so that no row contains another. Candidates are taken from large to
// small, each is followed down its chain to the folder that really holds the bytes, and that end
// is kept only if it neither lies in nor encloses a row already chosen.
IpcResult<std::vector<LiveFolder>> live_leaderboard(const Tree& tree, std::uint32_t limit, Platform platform) {
  if (limit == 0 || limit > LEADERBOARD_LIMIT_MAX) {
    return tl::unexpected(leaderboard_limit_error(limit));
  }
  const std::size_t n = tree.node_count();
  std::uint64_t biggest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (tree.kind(static_cast<NodeId>(i)) == NodeKind::Dir) {
      biggest = std::max(biggest, tree.subtree_bytes(static_cast<NodeId>(i)));
    }
  }
  // Folders must exceed a 500th of the biggest one: with 1000000 bytes at the top, more than 2000.
  // Below 500 bytes the threshold is 0, which still shuts out empty folders.
  const std::uint64_t threshold = biggest / 500;
  std::vector<std::pair<std::uint64_t, NodeId>> candidates;
  // Starts at 1 because the root contains everything and would block every other row.
  for (std::size_t i = 1; i < n; ++i) {
    const auto folder = static_cast<NodeId>(i);
    if (tree.kind(folder) == NodeKind::Dir && tree.subtree_bytes(folder) > threshold) {
      candidates.emplace_back(tree.subtree_bytes(folder), folder);
    }
  }
  // A stable sort keeps folders of equal size in id order, so the same tree gives the same rows.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });

  std::vector<LiveFolder> rows;
  for (const auto& candidate : candidates) {
    if (rows.size() == limit) break;
    CategoryRule unused;
    const NodeId end = walk_chain(tree, candidate.second, platform, unused, nullptr);
    if (!tree.contains(end)) continue;
    const auto is_taken = [&](NodeId x) {
      return std::any_of(rows.begin(), rows.end(), [x](const LiveFolder& r) { return r.id == x; });
    };
    if (any_on_parent_chain(tree, end, is_taken)) continue;  // end is a taken row or inside one
    // The opposite test to the one above: `end` is also dropped when it is an ancestor of a chosen
    // row, whose bytes would otherwise be shown twice.
    const bool holds_a_row = std::any_of(rows.begin(), rows.end(), [&](const LiveFolder& r) {
      return any_on_parent_chain(tree, r.id, [end](NodeId x) { return x == end; });
    });
    if (holds_a_row) continue;
    // The category comes from the folder's own rule alone; rules of its ancestors are not
    // consulted here.
    rows.push_back(LiveFolder{end, tree.path_of(end), tree.subtree_bytes(end),
                              folder_rule(tree, end, platform).value_or(TreemapCategoryDto::Other)});
  }
  return rows;
}

ChainCollapse collapse_chain(const Tree& tree, NodeId start, CategoryRule context, Platform platform,
                             const TreeSums* sums) {
  // The category starts as the inherited context, so a chain in which no folder has a rule keeps
  // it.
  ChainCollapse chain{{}, start, context};
  chain.end = walk_chain(tree, start, platform, chain.category, &chain.label, usable_sums(sums, tree, platform));
  return chain;
}

}  // namespace fl_ipc
