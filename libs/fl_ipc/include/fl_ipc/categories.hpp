// File categories: folder-name rules, extension tables, the context inherited from ancestors, and
// the weighted dominant category of a folder.
//
//   fl_ipc::CategoryRule ctx = fl_ipc::ancestor_context(tree, parent_id, platform);  // Dev under node_modules
//   auto cat = fl_ipc::node_category(tree, id, ctx, platform);
//
// Every test works on the raw name bytes: ASCII white space (space, tab, LF, FF, CR) is trimmed from
// both ends and only the letters A-Z are folded to lower case; every other byte, non-ASCII
// included, must match exactly. Name tests never allocate.
//
// A category comes from, in order: the folder's own rule (folders only), the extension after the
// last dot (a dot that is the first or last byte does not start one), then the context - the
// nearest ancestor folder with a rule - and "other" when there is none.
//
// A folder's rule is its name rule, the same on every platform, except that on Linux the places
// of the system are "system" by where they are, whatever their name:
//
//   place                                          category   (Linux only)
//   /usr /bin /sbin /etc /boot /opt /snap          system
//   /proc /sys                                     system
//   /lib and every /lib* (/lib32, /lib64, ...)     system
//   /var/lib /var/cache                            system
//   every folder of /run but /run/media, where     system
//     removable drives are mounted (so /run
//     itself has no rule of its own)
//
// A scan rooted inside one of them ("/usr/share") has that rule on its root, and its contents
// inherit it as context. Linux names are case-sensitive, so these places match exact bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "fl_core/arena.hpp"
#include "fl_ipc/platform.hpp"
#include "fl_ipc/records.hpp"

namespace fl_ipc {

// A folder-name rule or an inherited context; empty means no rule. It is never sent to the UI as
// such: where a category is reported, no rule becomes Other.
using CategoryRule = std::optional<TreemapCategoryDto>;

// Bytes per category, in enumeration order. Additions saturate at the largest u64.
using CategoryWeights = std::array<std::uint64_t, CATEGORY_COUNT>;

// At most this many parent steps are taken when looking for a node's context.
inline constexpr std::uint32_t ANCESTOR_CONTEXT_MAX_STEPS = 4097;

// `name` without leading and trailing ASCII white space; empty when the name is only white space.
[[nodiscard]] std::string_view trimmed_name_bytes(std::string_view name) noexcept;

// True when the trimmed `name` equals one of `lower_case_names` with A-Z folded (lengths must be
// equal). False for an empty list. The entries must already be lower case.
[[nodiscard]] bool matches_any(std::string_view name, std::span<const std::string_view> lower_case_names) noexcept;

// The rule a folder gets from its name: "system" for names ending in ".app" (at least 5 bytes
// after trimming) and the system names, "dev" for developer folders, "documents", "video" or
// "images" for the user folders; no rule otherwise (also for an empty or white-space name).
// Callers apply it to folders only.
[[nodiscard]] CategoryRule dir_rule_category(std::string_view name) noexcept;

// The category of a node known only by its name: its folder name rule, else its extension's
// table, else `context`, else Other. Never returns no rule.
[[nodiscard]] TreemapCategoryDto category_with_context(std::string_view name, fl_core::NodeKind kind,
                                                       CategoryRule context) noexcept;

// The category a file, link or other entry gets from its extension alone (the trimmed name's part
// after the last dot, as category_with_context reads it); no rule when the extension is in no table.
[[nodiscard]] CategoryRule extension_rule(std::string_view name) noexcept;

// True when the folder `id` is one of the Linux system places in the table above, or, for the
// root (whose name is its full path), lies at or below one. False for an id outside the tree.
[[nodiscard]] bool is_linux_system_place(const fl_core::Tree& tree, fl_core::NodeId id) noexcept;

// The rule of the folder `id` on `platform`: "system" for a Linux system place on Linux, else its
// name rule. No rule for an id outside the tree. Callers apply it to folders only.
[[nodiscard]] CategoryRule folder_rule(const fl_core::Tree& tree, fl_core::NodeId id, Platform platform) noexcept;

// category_with_context for a node of the tree, with folder_rule as a folder's own rule.
[[nodiscard]] TreemapCategoryDto node_category(const fl_core::Tree& tree, fl_core::NodeId id, CategoryRule context,
                                               Platform platform) noexcept;

// The rule of the nearest folder at or above `id`: the node itself is examined first, then up to
// ANCESTOR_CONTEXT_MAX_STEPS parents. No rule when none of those has one, when `id` or a parent
// lies outside the tree, and past the root (a node that is its own parent or whose parent is
// NO_NODE ends the walk after being examined).
[[nodiscard]] CategoryRule ancestor_context(const fl_core::Tree& tree, fl_core::NodeId id, Platform platform) noexcept;

// True for "$recycle.bin", ".trashes" and ".trash" after trimming and folding. Callers apply it
// to folders only.
[[nodiscard]] bool is_trash_dir_name(std::string_view name) noexcept;

// True when the folder `id` is a Trash folder on `platform`. Everywhere: the names of
// is_trash_dir_name. On Linux also a volume's ".Trash-{uid}" (digits after the dash) and the
// freedesktop home Trash ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash), found by asking the
// guard whether a folder named "Trash" is a Trash place, so that both agree on where the Trash is.
// Reads HOME and XDG_DATA_HOME for that. False for an id outside the tree.
[[nodiscard]] bool is_trash_folder(const fl_core::Tree& tree, fl_core::NodeId id, Platform platform);

class TreeSums;

// The per-request memo of weight vectors, keyed by node id alone: the first context used for a
// node wins for the rest of the request. Lives for one request (one children page, one treemap
// slice) and is never shared between requests or threads. Given the sums of the tree (for the
// platform the cache serves), a folder's vector is read from them instead of walking its subtree.
class CategoryWeightsCache {
 public:
  CategoryWeightsCache() = default;
  explicit CategoryWeightsCache(const TreeSums* sums) noexcept : sums_(sums) {}

  // The cached vector of `id`, or null. The pointer is valid until the next insertion.
  [[nodiscard]] const CategoryWeights* find(fl_core::NodeId id) const noexcept;
  void insert(fl_core::NodeId id, const CategoryWeights& weights);
  [[nodiscard]] std::size_t size() const noexcept { return size_; }

 private:
  struct Entry {
    fl_core::NodeId key;  // NO_NODE marks a free slot; it is never a node id
    CategoryWeights weights;
  };
  struct Frame {
    fl_core::NodeId node;
    std::uint32_t next_child;
    CategoryWeights sum;
  };
  friend CategoryWeights category_weights_for_node(CategoryWeightsCache&, const fl_core::Tree&, fl_core::NodeId,
                                                   CategoryRule, Platform);

  void grow();

  std::vector<Entry> table_;  // open addressing, power-of-two size, at most half full
  std::size_t size_ = 0;
  std::vector<Frame> frames_;  // descent stack, kept to reuse its memory across calls
  const TreeSums* sums_ = nullptr;
};

// Bytes under `id` per category, as seen with `context`. A file (or link, or other) puts its own
// size into its category. A folder sums its children: a child folder with a name rule adds its
// whole subtree_bytes to that rule's entry without being opened, a child folder without one adds
// its own vector (same context), any other child its size. The folder's own rule is not applied
// here; callers pass it as `context`. All zeros (and nothing cached) when `id` is outside the
// tree. Walks with an explicit stack; memoised in `cache`, which serves one platform only.
[[nodiscard]] CategoryWeights category_weights_for_node(CategoryWeightsCache& cache, const fl_core::Tree& tree,
                                                        fl_core::NodeId id, CategoryRule context, Platform platform);

// The category holding most bytes under a folder (weights taken with the folder's own rule as
// context, else `context`); equal weights go to the later category in enumeration order. A folder
// without bytes and any non-folder get category_with_context; Other when `id` is outside the tree.
[[nodiscard]] TreemapCategoryDto dominant_category_for_node(CategoryWeightsCache& cache, const fl_core::Tree& tree,
                                                            fl_core::NodeId id, CategoryRule context,
                                                            Platform platform);

}  // namespace fl_ipc
