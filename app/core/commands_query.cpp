// Query commands: each locks `tree` for one query of the query layer and answers its record or
// its error unchanged.
#include <algorithm>

#include "core/commands.hpp"
#include "fl_ipc/cleanup.hpp"
#include "fl_ipc/queries.hpp"
#include "fl_ipc/search.hpp"
#include "fl_ipc/treemap.hpp"

namespace ferrolune_app {
namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86'400;

// The List's filters from the optional keys "category" (a category name) and "notModifiedForDays"
// (only files whose time is at least that many days before now).
tl::expected<fl_ipc::FileFilter, Reply> read_file_filter(const ArgReader& args) {
  // Both keys are read before either is used. With neither present the filter keeps its default
  // state. On failure the error is a finished Reply, which the callers return as it is.
  auto category_text = args.optional_string("category");
  if (!category_text) return tl::unexpected(rejected(category_text.error()));
  auto days = args.optional_u32("notModifiedForDays");
  if (!days) return tl::unexpected(rejected(days.error()));
  fl_ipc::FileFilter filter;
  if (*category_text) {
    const auto category = fl_ipc::parse_category(**category_text);
    if (!category) return tl::unexpected(error_reply(category.error()));
    filter.category = *category;
  }
  // The days are widened to 64 bits before multiplying; in 32 bits the product would wrap from
  // 49,711 days on. 30 days gives now minus 2,592,000 seconds, and 0 days gives now itself.
  if (*days) filter.modified_at_or_before = unix_now_secs() - std::int64_t{**days} * SECONDS_PER_DAY;
  return filter;
}

// The sums of the installed tree; called while `tree` is held. Null when there are none, so that
// the query walks.
std::shared_ptr<const fl_ipc::TreeSums> installed_sums(Core& core) {
  // The tree_sums lock ends with this function, but the returned shared_ptr keeps the sums alive
  // while the query uses them. Holding `tree` is what makes them match: an install replaces both
  // under that lock.
  auto sums = core.state.tree_sums.lock();
  return sums ? **sums : nullptr;
}

}  // namespace

Reply cmd_get_children(Core& core, const ArgReader& args) {
  auto node = args.u32("nodeId");
  if (!node) return rejected(node.error());
  auto offset = args.u32("offset");
  if (!offset) return rejected(offset.error());
  auto limit = args.u32("limit");
  if (!limit) return rejected(limit.error());
  auto order_text = args.optional_string("order");
  if (!order_text) return rejected(order_text.error());
  auto reversed = args.optional_boolean("reverse");
  if (!reversed) return rejected(reversed.error());
  auto sizes_text = args.optional_string("sizes");
  if (!sizes_text) return rejected(sizes_text.error());
  // An absent order or size basis goes to the parser as an empty optional, so the choice for that
  // case is made there and not here.
  const fl_ipc::IpcResult<fl_ipc::ChildOrder> order = fl_ipc::parse_child_order(*order_text);
  if (!order) return error_reply(order.error());
  const fl_ipc::IpcResult<fl_ipc::SizeBasis> basis = fl_ipc::parse_size_basis(*sizes_text);
  if (!basis) return error_reply(basis.error());
  auto filter = read_file_filter(args);
  if (!filter) return filter.error();
  // Taken after all arguments are decoded, so a malformed request is refused without waiting for
  // the tree.
  auto tree = core.state.tree.lock();
  if (!tree) return state_poisoned();
  const auto sums = installed_sums(core);
  // The guard must live until the response is built, since the query gets a bare pointer to the
  // guarded data. If this lock fails the query gets null instead and still answers, unlike a
  // failed `tree` lock.
  auto apparent = core.state.tree_apparent.lock();
  return reply_of(fl_ipc::children_response(**tree, *node, *offset, *limit, core.platform,
                                            {*order, reversed->value_or(false), *basis}, *filter, sums.get(),
                                            apparent ? &**apparent : nullptr));
}

Reply cmd_get_node_details(Core& core, const ArgReader& args) {
  auto node = args.u32("nodeId");
  if (!node) return rejected(node.error());
  auto tree = core.state.tree.lock();
  if (!tree) return state_poisoned();
  // The local shared_ptr has to outlast the query, which receives only the raw pointer from it.
  const auto sums = installed_sums(core);
  auto apparent = core.state.tree_apparent.lock();
  return reply_of(fl_ipc::details_response(**tree, *node, core.platform, sums.get(), apparent ? &**apparent : nullptr));
}

Reply cmd_get_treemap_slice(Core& core, const ArgReader& args) {
  auto node = args.u32("nodeId");
  if (!node) return rejected(node.error());
  // The viewport is a nested object with its own reader, so width and height are looked up inside
  // it and not among the top-level arguments.
  auto viewport = args.object("viewport");
  if (!viewport) return rejected(viewport.error());
  auto width = viewport->f32("width");
  if (!width) return rejected(width.error());
  auto height = viewport->f32("height");
  if (!height) return rejected(height.error());
  auto max_rects = args.u32("maxRects");
  if (!max_rects) return rejected(max_rects.error());
  auto max_depth = args.optional_u8("maxDepth");
  if (!max_depth) return rejected(max_depth.error());
  auto max_children = args.optional_u32("maxChildren");
  if (!max_children) return rejected(max_children.error());

  auto tree = core.state.tree.lock();
  if (!tree) return state_poisoned();
  const auto sums = installed_sums(core);
  // An absent maxDepth gets its default here, while maxChildren is passed on as an optional, so
  // the query itself sees that it was not given.
  return reply_of(fl_ipc::treemap_response_full(**tree, *node, *max_rects,
                                                max_depth->value_or(fl_ipc::TREEMAP_DEFAULT_MAX_DEPTH), *max_children,
                                                *width, *height, core.platform, sums.get()));
}

// The whole subtree as packed rectangles: its own 32 MiB cap instead of the 1 MiB of the others.
Reply cmd_get_treemap_detail(Core& core, const ArgReader& args) {
  // Width and height are whole numbers at the top level here, unlike the fractional ones inside
  // the slice's viewport.
  auto node = args.u32("nodeId");
  if (!node) return rejected(node.error());
  auto width = args.u32("width");
  if (!width) return rejected(width.error());
  auto height = args.u32("height");
  if (!height) return rejected(height.error());
  auto min_side = args.optional_u32("minSide");
  if (!min_side) return rejected(min_side.error());
  auto tree = core.state.tree.lock();
  if (!tree) return state_poisoned();
  const auto sums = installed_sums(core);
  return reply_of(fl_ipc::treemap_detail(**tree, *node, *width, *height,
                                         min_side->value_or(fl_ipc::TREEMAP_DETAIL_DEFAULT_MIN_SIDE), core.platform,
                                         fl_ipc::TREEMAP_DETAIL_CAP_BYTES, sums.get()));
}

Reply cmd_get_largest_items(Core& core, const ArgReader& args) {
  auto node = args.u32("nodeId");
  if (!node) return rejected(node.error());
  auto limit = args.u32("limit");
  if (!limit) return rejected(limit.error());
  auto tree = core.state.tree.lock();
  if (!tree) return state_poisoned();
  const auto sums = installed_sums(core);
  return reply_of(fl_ipc::largest_items_response(**tree, *node, *limit, core.platform, sums.get()));
}

Reply cmd_get_category_totals(Core& core, const ArgReader& args) {
  auto node = args.u32("nodeId");
  if (!node) return rejected(node.error());
  auto filter = read_file_filter(args);
  // Already a complete Reply from read_file_filter, so it needs no wrapping by rejected.
  if (!filter) return filter.error();
  auto tree = core.state.tree.lock();
  if (!tree) return state_poisoned();
  const auto sums = installed_sums(core);
  return reply_of(fl_ipc::category_totals_response(**tree, *node, core.platform, *filter, sums.get()));
}

Reply cmd_search_nodes(Core& core, const ArgReader& args) {
  auto query = args.string("query");
  if (!query) return rejected(query.error());
  auto limit = args.u32("limit");
  if (!limit) return rejected(limit.error());
  auto scope = args.optional_u32("nodeId");
  if (!scope) return rejected(scope.error());
  auto tree = core.state.tree.lock();
  if (!tree) return state_poisoned();
  const auto sums = installed_sums(core);
  // Without a nodeId the search starts at node 0, the root, and so covers the whole tree.
  return reply_of(fl_ipc::search_nodes(**tree, *query, *limit, scope->value_or(0), core.platform, sums.get()));
}

Reply cmd_get_cleanup_report(Core& core, const ArgReader&) {
  // One moment is taken for the whole report, so every item is judged against the same time.
  const std::int64_t now = unix_now_secs();
  auto tree = core.state.tree.lock();
  if (!tree) return state_poisoned();
  const auto sums = installed_sums(core);
  return reply_of(fl_ipc::cleanup_report(**tree, now, core.platform, sums.get()));
}

Reply cmd_get_tree_summary(Core& core, const ArgReader&) {
  // Held to the end, so that the counts and the facts read under the further locks belong to one
  // installed tree.
  auto tree = core.state.tree.lock();
  if (!tree) return state_poisoned();
  const fl_core::Tree& t = **tree;
  // In an empty tree there is no node 0 to read, so the summary stops here with an unknown-node
  // error.
  if (t.node_count() == 0) return error_reply({fl_ipc::IpcErrorKind::UnknownNode, "root"});
  TreeSummary summary;
  summary.node_count = fl_ipc::saturate_u32(t.node_count());
  summary.root_bytes = t.subtree_bytes(0);
  summary.root_child_count = fl_ipc::saturate_u32(t.children(0).size());
  {
    // Without the file total there is no answer. The locks further down are treated more
    // leniently: if one fails, its field keeps its default or a fallback.
    auto files = core.state.file_total.lock();
    if (!files) return state_poisoned();
    summary.file_total = **files;
  }
  // The guard lives through the block, so the flag and the root come from the same scan. The rest
  // of the summary still describes the installed tree while a scan runs.
  if (auto running = core.state.scan_cancel.lock(); running && (*running)->flag) {
    summary.scan_in_progress = true;
    summary.scan_root = (*running)->root;
  }
  if (auto source = core.state.tree_source.lock()) {
    summary.tree_source = std::string(**source);
  } else {
    summary.tree_source = "mock";
  }
  if (auto root = core.state.tree_root.lock()) summary.root = **root;
  if (auto apparent = core.state.tree_apparent.lock())
    summary.apparent_bytes = fl_ipc::apparent_size(&**apparent, t, 0);
  if (auto left_out = core.state.tree_left_out.lock()) {
    // At most TREE_SUMMARY_LEFT_OUT entries are copied, and the minimum keeps the end iterator
    // inside a shorter list. The full list stays in the state, where cmd_basket_add reads it.
    const std::size_t kept = std::min((*left_out)->size(), TREE_SUMMARY_LEFT_OUT);
    summary.left_out.assign((*left_out)->begin(), (*left_out)->begin() + static_cast<std::ptrdiff_t>(kept));
  }
  return result_of(summary);
}

Reply cmd_get_live_leaderboard(Core& core, const ArgReader& args) {
  auto limit = args.u32("limit");
  if (!limit) return rejected(limit.error());
  AppState& state = core.state;
  // Read before the live tree on purpose. If the version goes from 7 to 8 while the list is
  // computed, the result is stored under 7, and the next call sees 8 and computes afresh. Read
  // afterwards, an old list could be stored as the new version's. The acquire pairs with the
  // release increment made when a tree is installed.
  const std::uint64_t version = state.tree_version.load(std::memory_order_acquire);
  if (auto cache = state.live_leaderboard_cache.lock()) {
    // The cache holds a single entry, which serves only the same version and the same limit:
    // asking for 5 and then for 10 computes again and replaces it.
    if (**cache && (**cache)->tree_version == version && (**cache)->limit == *limit) {
      return result_of((**cache)->folders);
    }
  }
  std::vector<fl_ipc::LiveFolder> folders;
  {
    auto live = state.live_tree.lock();
    if (!live) return state_poisoned();
    // No live tree is answered with null, and that answer is not cached.
    if (!**live) return result_json("null");
    auto computed = fl_ipc::live_leaderboard(***live, *limit, core.platform);
    if (!computed) return error_reply(computed.error());
    folders = std::move(*computed);
  }
  // The cache lock is taken only after the live tree's is released, so this command never holds
  // both. The folders are copied in because they are still needed for the answer; if the lock
  // fails, only the caching is lost.
  if (auto cache = state.live_leaderboard_cache.lock()) **cache = LeaderboardCache{version, *limit, folders};
  return result_of(folders);
}

Reply cmd_get_last_scan_summary(Core& core, const ArgReader&) {
  auto last = core.state.last_scan.lock();
  if (!last) return state_poisoned();
  // Null until a completion has been stored. The first dereference reaches the guard, the second
  // the optional, the third the record.
  if (!**last) return result_json("null");
  return result_of(***last);
}

Reply cmd_get_tree_scan_summary(Core& core, const ArgReader&) {
  auto scan = core.state.tree_scan.lock();
  if (!scan) return state_poisoned();
  // An empty record is a normal answer, null, and not an error; only a failed lock is one.
  if (!**scan) return result_json("null");
  return result_of(***scan);
}

}  // namespace ferrolune_app
