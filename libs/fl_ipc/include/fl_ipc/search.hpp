// Finding nodes by name: every node below a scope whose name holds a piece of text.
//
//   auto found = fl_ipc::search_nodes(tree, "  Report ", 50, 0, fl_ipc::Platform::Linux);
//   // found->items: nodes named e.g. "report.pdf" or "Q3 REPORTS", largest first
//
// Names are matched as the raw bytes the tree holds, with A-Z folded to a-z on both sides and no
// other folding, so a name that is not valid UTF-8 still matches on the bytes it shares with the
// query. The whole scope is walked once; only the kept hits get paths and categories.
#pragma once

#include <cstdint>
#include <string_view>

#include "fl_core/arena.hpp"
#include "fl_ipc/categories.hpp"
#include "fl_ipc/error.hpp"
#include "fl_ipc/records.hpp"
#include "fl_ipc/tree_sums.hpp"

namespace fl_ipc {

// The nodes strictly below `scope` whose names contain `query` once leading and trailing ASCII
// white space is trimmed off it, compared without regard to ASCII case: the `limit` largest by item
// size, equal sizes by id ascending. `total_matches` counts every match (saturated). When the
// hits would make the reply larger than the cap, the smallest are dropped and counted in
// `truncated`. Errors, in this order: limit outside 1..=500, a query empty after trimming
// (InvalidArgument "query must not be empty"), unknown scope id.
// With the tree's sums (that describe it), the whole tree is searched on several threads.
[[nodiscard]] IpcResult<SearchResponse> search_nodes(const fl_core::Tree& tree, std::string_view query,
                                                     std::uint32_t limit, fl_core::NodeId scope, Platform platform,
                                                     const TreeSums* sums = nullptr);

}  // namespace fl_ipc
