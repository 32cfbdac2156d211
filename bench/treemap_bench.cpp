// Timings of the mock tree build and of the treemap slice of its largest top-level folder.
//
//   cmake --build build --target treemap_bench && build/bench/treemap_bench
//
// The slice is the one the Map view asks for on a 1600 × 1200 window: node 438088 ("dir_02") of
// the 1,000,000-file mock tree, 4800 rectangles at most, no nesting; serialisation is included
// because the reply is sent as JSON.
//
// The detailed treemap is the Map's Detailed mode on a 1200 × 800 viewport: the whole 1,000,000-file
// mock tree (node 0) down to 2 px, laid out alone and with its JSON (base64 of the packed records).
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "fl_ipc/error.hpp"
#include "fl_ipc/mock_tree.hpp"
#include "fl_ipc/records.hpp"
#include "fl_ipc/treemap.hpp"

namespace {

constexpr fl_core::NodeId DIR_02 = 438088;
constexpr fl_ipc::Platform PLATFORM = fl_ipc::native_platform();

const fl_core::Tree& million_file_tree() {
  static const fl_core::Tree tree = fl_ipc::build_mock_tree(1000000);
  return tree;
}

void BM_BuildMockTree(benchmark::State& state) {
  const auto files = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    fl_core::Tree tree = fl_ipc::build_mock_tree(files);
    benchmark::DoNotOptimize(tree.node_count());
  }
}
BENCHMARK(BM_BuildMockTree)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_TreemapSliceWithJson(benchmark::State& state) {
  const fl_core::Tree& tree = million_file_tree();
  const auto max_depth = static_cast<std::uint8_t>(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto slice = fl_ipc::treemap_response_full(tree, DIR_02, 4800, max_depth, std::nullopt, 1600, 1200, PLATFORM);
    const std::string json = fl_ipc::to_json(*slice);
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TreemapSliceWithJson)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_TreemapLayoutOnly(benchmark::State& state) {
  const fl_core::Tree& tree = million_file_tree();
  for (auto _ : state) {
    auto slice = fl_ipc::treemap_layout(tree, DIR_02, 4800, 0, std::nullopt, 1600, 1200, PLATFORM);
    benchmark::DoNotOptimize(slice->rects.data());
  }
}
BENCHMARK(BM_TreemapLayoutOnly)->Unit(benchmark::kMillisecond);

void BM_TreemapDetailLayout(benchmark::State& state) {
  const fl_core::Tree& tree = million_file_tree();
  std::size_t rects = 0;
  for (auto _ : state) {
    auto detail = fl_ipc::treemap_detail(tree, 0, 1200, 800, fl_ipc::TREEMAP_DETAIL_DEFAULT_MIN_SIDE, PLATFORM);
    rects = detail->rects.size();
    benchmark::DoNotOptimize(detail->rects.data());
  }
  state.counters["rects"] = static_cast<double>(rects);
}
BENCHMARK(BM_TreemapDetailLayout)->Unit(benchmark::kMillisecond);

void BM_TreemapDetailWithJson(benchmark::State& state) {
  const fl_core::Tree& tree = million_file_tree();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto detail = fl_ipc::treemap_detail(tree, 0, 1200, 800, fl_ipc::TREEMAP_DETAIL_DEFAULT_MIN_SIDE, PLATFORM);
    const std::string json = fl_ipc::to_json(*detail);
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TreemapDetailWithJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
