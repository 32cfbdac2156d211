// Timing of the cleanup report over the 1,000,000-file mock tree (target: 100 ms or less).
//
//   cmake --build build --target cleanup_bench && build/bench/cleanup_bench
//
// The report includes its size guard, which serialises it once; the counters show how many items
// the groups found, so a change in the tree that empties them cannot pass for a speed-up. The mock
// tree holds no candidates at all, so a second case seeds every folder with a developer
// folder, an installer in Downloads and a large old file: each of those costs a path and a guard
// check, the expensive part of a real report.
#include <benchmark/benchmark.h>

#include "fl_ipc/cleanup.hpp"
#include "fl_ipc/mock_tree.hpp"

namespace {

const fl_core::Tree& million_file_tree() {
  static const fl_core::Tree tree = fl_ipc::build_mock_tree(1000000);
  return tree;
}

const fl_core::Tree& seeded_tree() {
  static const fl_core::Tree tree = [] {
    fl_core::Tree t = fl_ipc::build_mock_tree(1000000);
    const std::size_t original = t.node_count();
    constexpr std::int64_t OLD = 1'500'000'000;
    for (fl_core::NodeId id = 1; id < original; ++id) {
      if (t.kind(id) != fl_core::NodeKind::Dir) continue;
      const fl_core::NodeId modules = t.push_child(id, "node_modules", fl_core::NodeKind::Dir, 0, OLD);
      t.push_child(modules, "blob", fl_core::NodeKind::File, 12u << 20, OLD);
      const fl_core::NodeId downloads = t.push_child(id, "Downloads", fl_core::NodeKind::Dir, 0, OLD);
      t.push_child(downloads, "setup.dmg", fl_core::NodeKind::File, 30u << 20, OLD);
      t.push_child(id, "movie.mov", fl_core::NodeKind::File, 2ull << 30, OLD);
    }
    t.recompute_subtree_bytes();
    return t;
  }();
  return tree;
}

void BM_CleanupReport(benchmark::State& state) {
  const fl_core::Tree& tree = state.range(0) == 0 ? million_file_tree() : seeded_tree();
  const std::int64_t now = fl_ipc::cleanup_now();
  std::uint64_t items = 0;
  for (auto _ : state) {
    auto report = fl_ipc::cleanup_report(tree, now, fl_ipc::native_platform());
    items = 0;
    for (const fl_ipc::CleanupGroup& g : report->groups) items += g.item_count;
    benchmark::DoNotOptimize(report->total_bytes);
  }
  state.counters["nodes"] = static_cast<double>(tree.node_count());
  state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_CleanupReport)->ArgName("seeded")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
