// Timings of the browsing queries on the 1,000,000-file mock tree, serialisation included (the
// reply is sent as JSON): a children page of node 438088 ("dir_02"), details, category totals and
// largest items of the root, the live leaderboard, and name searches over the whole tree (the
// search field expects an answer within 100 ms).
//
//   cmake --build build --target queries_bench && build/bench/queries_bench
#include <benchmark/benchmark.h>

#include <string>

#include "fl_ipc/error.hpp"
#include "fl_ipc/mock_tree.hpp"
#include "fl_ipc/queries.hpp"
#include "fl_ipc/records.hpp"
#include "fl_ipc/search.hpp"

namespace {

constexpr fl_core::NodeId DIR_02 = 438088;
constexpr fl_ipc::Platform PLATFORM = fl_ipc::native_platform();

const fl_core::Tree& million_file_tree() {
  static const fl_core::Tree tree = fl_ipc::build_mock_tree(1000000);
  return tree;
}

template <typename Query>
void run_with_json(benchmark::State& state, Query&& query) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto reply = query(million_file_tree());
    if (!reply) {
      state.SkipWithError(reply.error().message.c_str());
      return;
    }
    const std::string json = fl_ipc::to_json(*reply);
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_ChildrenPage(benchmark::State& state) {
  run_with_json(state, [](const fl_core::Tree& t) { return fl_ipc::children_response(t, DIR_02, 0, 500, PLATFORM); });
}
BENCHMARK(BM_ChildrenPage)->Unit(benchmark::kMillisecond);

void BM_ChildrenPageOfRoot(benchmark::State& state) {
  run_with_json(state, [](const fl_core::Tree& t) { return fl_ipc::children_response(t, 0, 0, 500, PLATFORM); });
}
BENCHMARK(BM_ChildrenPageOfRoot)->Unit(benchmark::kMillisecond);

// One folder of a million files, asked for its largest entries first: the first page and a page far
// down the order.
const fl_core::Tree& flat_million_tree() {
  static const fl_core::Tree tree = [] {
    fl_core::Tree t = fl_core::Tree::with_root("/flat", fl_core::NodeKind::Dir);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 1'000'000; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      t.push_child(0, "f" + std::to_string(i), fl_core::NodeKind::File, (state >> 33) % 1'000'000'000, std::nullopt);
    }
    t.recompute_subtree_bytes();
    return t;
  }();
  return tree;
}

void BM_ChildrenBySizeFlatMillion(benchmark::State& state) {
  const auto offset = static_cast<std::uint32_t>(state.range(0));
  const fl_core::Tree& tree = flat_million_tree();
  for (auto _ : state) {
    auto reply = fl_ipc::children_response(tree, 0, offset, 200, PLATFORM, {fl_ipc::ChildOrder::Size});
    const std::string json = fl_ipc::to_json(*reply);
    benchmark::DoNotOptimize(json.data());
  }
}
BENCHMARK(BM_ChildrenBySizeFlatMillion)->Arg(0)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_DetailsOfRoot(benchmark::State& state) {
  run_with_json(state, [](const fl_core::Tree& t) { return fl_ipc::details_response(t, 0, PLATFORM); });
}
BENCHMARK(BM_DetailsOfRoot)->Unit(benchmark::kMillisecond);

void BM_CategoryTotalsOfRoot(benchmark::State& state) {
  run_with_json(state, [](const fl_core::Tree& t) { return fl_ipc::category_totals_response(t, 0, PLATFORM); });
}
BENCHMARK(BM_CategoryTotalsOfRoot)->Unit(benchmark::kMillisecond);

void BM_LargestItemsOfRoot(benchmark::State& state) {
  run_with_json(state, [](const fl_core::Tree& t) { return fl_ipc::largest_items_response(t, 0, 200, PLATFORM); });
}
BENCHMARK(BM_LargestItemsOfRoot)->Unit(benchmark::kMillisecond);

void BM_LiveLeaderboard(benchmark::State& state) {
  run_with_json(state, [](const fl_core::Tree& t) { return fl_ipc::live_leaderboard(t, 24, PLATFORM); });
}
BENCHMARK(BM_LiveLeaderboard)->Unit(benchmark::kMillisecond);

// A query matching about a tenth of the files ("file_2_0012.dat" and the like, 500 kept), one
// matching a single folder name, and one matching nothing, which still reads every name.
void BM_SearchWholeTree(benchmark::State& state, const char* query) {
  run_with_json(state, [query](const fl_core::Tree& t) { return fl_ipc::search_nodes(t, query, 500, 0, PLATFORM); });
}
BENCHMARK_CAPTURE(BM_SearchWholeTree, many_hits, "1.DAT")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchWholeTree, one_folder, "Dir_02")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchWholeTree, no_hit, "no such name")->Unit(benchmark::kMillisecond);

// Children of the root by file count and by name, and with a filter, each of which tallies every
// file below the root.
void BM_ChildrenOfRootByFiles(benchmark::State& state) {
  run_with_json(state, [](const fl_core::Tree& t) {
    return fl_ipc::children_response(t, 0, 0, 500, PLATFORM, {fl_ipc::ChildOrder::Files});
  });
}
BENCHMARK(BM_ChildrenOfRootByFiles)->Unit(benchmark::kMillisecond);

void BM_ChildrenOfRootFilteredByCategory(benchmark::State& state) {
  run_with_json(state, [](const fl_core::Tree& t) {
    return fl_ipc::children_response(t, 0, 0, 500, PLATFORM, {fl_ipc::ChildOrder::Size},
                                     {fl_ipc::TreemapCategoryDto::Other, std::nullopt});
  });
}
BENCHMARK(BM_ChildrenOfRootFilteredByCategory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
