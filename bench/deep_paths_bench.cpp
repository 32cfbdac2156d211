// Work that follows a path down a deep tree must stay linear in the depth.
//
//   build/bench/deep_paths_bench
//
// Targets: a scan of a 20,000-deep chain with skip paths set (as every scan of "/" has) takes about
// as long as one without (0.15 s, not 38 s); ranking the ties of an 80,000-deep chain whose names
// only a hand-made snapshot file holds takes well under a second (not 35 s).
#include <benchmark/benchmark.h>

#include <string>

#include "fl_core/diff.hpp"
#include "fl_core/scanner.hpp"
#include "support/fixture_tree.hpp"

namespace {

constexpr std::size_t SCAN_DEPTH = 20'000;
constexpr int DIFF_DEPTH = 80'000;

void BM_ScanDeepChain(benchmark::State& state) {
  const bool with_skip_dirs = state.range(0) != 0;
  const ferrolune_test::TempDir dir = ferrolune_test::TempDir::in_memory("fl-deep-bench");
  ferrolune_test::make_deep_chain(dir.path(), SCAN_DEPTH, "d", "s");
  fl_core::Scanner scanner;
  if (with_skip_dirs) scanner.skip_dirs = {"/proc", "/sys", "/dev", "/run", dir / "d/s"};
  for (auto _ : state) {
    auto result = scanner.scan(dir.path());
    benchmark::DoNotOptimize(result->tree.node_count());
  }
}
BENCHMARK(BM_ScanDeepChain)->Arg(0)->Arg(1)->ArgName("skip_dirs")->Unit(benchmark::kMillisecond);

void BM_DiffDeepChainOfHandMadeNames(benchmark::State& state) {
  // The empty name beside the chain sends the ranking of the ties to the path-building walk.
  fl_core::Tree before = fl_core::Tree::with_root("/r", fl_core::NodeKind::Dir);
  before.push_child(0, "", fl_core::NodeKind::Dir, 0, 1);
  fl_core::NodeId parent = 0;
  for (int i = 0; i < DIFF_DEPTH; ++i) parent = before.push_child(parent, "d", fl_core::NodeKind::Dir, 0, 1);
  before.recompute_subtree_bytes();
  const fl_core::Tree after = fl_core::Tree::with_root("/r", fl_core::NodeKind::Dir);
  for (auto _ : state) {
    const fl_core::DiffReport report = fl_core::diff(before, after);
    benchmark::DoNotOptimize(report.top_removed.size());
  }
}
BENCHMARK(BM_DiffDeepChainOfHandMadeNames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
