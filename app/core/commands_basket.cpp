// Basket commands. basket_add holds `tree`, `tree_left_out` and then `basket`; the others take
// `basket` alone, and a commit holds it for the whole Trash batch, which runs inline: commands
// already run on the command lane that plays the main thread.
#include "core/commands.hpp"

namespace ferrolune_app {

Reply cmd_basket_add(Core& core, const ArgReader& args) {
  auto node = args.u32("nodeId");
  if (!node) return rejected(node.error());
  const std::int64_t now = unix_now_secs();
  if (browsing_fleet_scan(core)) return error_reply(fl_ipc::invalid_argument(std::string(MSG_FLEET_READ_ONLY)));
  auto tree = core.state.tree.lock();
  if (!tree) return state_poisoned();
  auto left_out = core.state.tree_left_out.lock();
  if (!left_out) return state_poisoned();
  auto basket = core.state.basket.lock();
  if (!basket) return state_poisoned();
  return reply_of(basket_add(**basket, **tree, *node, now, **left_out));
}

Reply cmd_basket_remove(Core& core, const ArgReader& args) {
  auto id = args.u64("itemId");
  if (!id) return rejected(id.error());
  auto basket = core.state.basket.lock();
  if (!basket) return state_poisoned();
  return result_json(basket_remove(**basket, *id) ? "true" : "false");
}

Reply cmd_basket_clear(Core& core, const ArgReader&) {
  auto basket = core.state.basket.lock();
  if (!basket) return state_poisoned();
  basket_clear(**basket);
  return result_json("null");
}

Reply cmd_basket_set_selected(Core& core, const ArgReader& args) {
  auto id = args.u64("itemId");
  if (!id) return rejected(id.error());
  auto selected = args.boolean("selected");
  if (!selected) return rejected(selected.error());
  auto basket = core.state.basket.lock();
  if (!basket) return state_poisoned();
  return result_json(basket_set_selected(**basket, *id, *selected) ? "true" : "false");
}

Reply cmd_basket_list(Core& core, const ArgReader&) {
  auto basket = core.state.basket.lock();
  if (!basket) return state_poisoned();
  return result_of(basket_list(**basket));
}

Reply cmd_basket_commit(Core& core, const ArgReader&) {
  auto basket = core.state.basket.lock();
  if (!basket) return state_poisoned();
  const TrashBatch trash = [&core](const std::vector<fl_safety::TrashRequest>& items) {
    return fl_safety::trash_batch_on_main_thread(*core.main_thread, items, fl_safety::MAIN_THREAD_WAIT,
                                                 *core.system_trash);
  };
  std::vector<FreeSpaceChange> free_space = free_space_before(**basket);
  CommitReport report = basket_commit(**basket, trash);
  measure_free_space_after(free_space);
  report.free_space = std::move(free_space);
  // Remembered for the snapshots written later, which carry the commits made since their scan.
  if (auto entry = commit_log_entry(report, fl_core::unix_now_ms())) {
    if (auto log = core.state.commit_log.lock()) (*log)->push_back(std::move(*entry));
  }
  return result_of(report);
}

}  // namespace ferrolune_app
