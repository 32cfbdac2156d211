#include "fl_ipc/search.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "fl_base/ascii.hpp"
#include "fl_ipc/queries.hpp"
#include "ranked_scan.hpp"
#include "subtree_walk.hpp"

namespace fl_ipc {
namespace {

using fl_core::NodeId;
using fl_core::Tree;

// True when `name` holds `needle` (already folded to lower case, not empty) with A-Z folded. Each
// position is first tested against the needle's first byte in both cases, which rejects most of
// them without folding anything.
bool contains_folded(std::string_view name, std::string_view needle) noexcept {
  if (needle.size() > name.size()) return false;
  const char first = needle.front();
  const char first_upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
  const std::size_t last_start = name.size() - needle.size();
  for (std::size_t i = 0; i <= last_start; ++i) {
    if (name[i] != first && name[i] != first_upper) continue;
    std::size_t j = 1;
    while (j < needle.size() && fl_base::ascii_lower(name[i + j]) == needle[j]) ++j;
    if (j == needle.size()) return true;
  }
  return false;
}

}  // namespace

IpcResult<SearchResponse> search_nodes(const Tree& tree, std::string_view query, std::uint32_t limit, NodeId scope,
                                       Platform platform, const TreeSums* sums) {
  if (limit == 0 || limit > SEARCH_LIMIT_MAX) return tl::unexpected(search_limit_error(limit));
  const std::string needle = fl_base::ascii_lowered(trimmed_name_bytes(query));
  if (needle.empty()) return tl::unexpected(invalid_argument(std::string(EMPTY_SEARCH_QUERY)));
  if (auto ok = validate_node_id(tree, scope); !ok) return tl::unexpected(std::move(ok.error()));

  // The best `limit` hits so far, as a heap whose front is the weakest of them.
  std::vector<Ranked> best;
  std::uint64_t matches = 0;
  const auto rank = [&](NodeId node) -> std::optional<std::uint64_t> {
    if (!contains_folded(tree.name(node), needle)) return std::nullopt;
    return item_size(tree, node);
  };
  // A tree with usable sums passed check_structure, so it is read on several threads.
  if (usable_sums(sums, tree, platform) != nullptr) {
    RankedScan found =
        scope == 0 ? ranked_scan_below_root(tree, limit, rank) : ranked_walk_below(tree, scope, limit, rank);
    best = std::move(found.best);
    matches = found.taken;
  } else {
    best.reserve(limit);
    std::vector<NodeId> stack{scope};
    walk_below(tree, stack, [&](NodeId node, NodeId) {
      if (!tree.children(node).empty()) stack.push_back(node);
      if (!contains_folded(tree.name(node), needle)) return;
      ++matches;
      keep_if_better(best, limit, {item_size(tree, node), node});
    });
    std::sort_heap(best.begin(), best.end(), ranks_before);
  }

  // Hits are added while the reply stays within the cap: each adds its own JSON and a comma. The
  // empty reply is measured with the widest `truncated` there can be, so the bound holds whatever
  // number ends up there.
  SearchResponse reply{scope, saturate_u32(matches), 0xFFFFFFFFu, {}};
  std::size_t length = to_json(reply).size();
  for (const auto& [bytes, node] : best) {
    SearchHit hit{node,
                  std::string(tree.name(node)),
                  tree.path_of(node),
                  tree.kind(node),
                  bytes,
                  node_category(tree, node, ancestor_context(tree, node, platform), platform)};
    const std::size_t added = to_json(hit).size() + (reply.items.empty() ? 0 : 1);
    if (length + added > RESPONSE_CAP_BYTES) break;
    length += added;
    reply.items.push_back(std::move(hit));
  }
  reply.truncated = saturate_u32(best.size() - reply.items.size());
  if (auto ok = assert_response_size(reply); !ok) return tl::unexpected(std::move(ok.error()));
  return reply;
}

}  // namespace fl_ipc
