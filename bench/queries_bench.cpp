// Timings of the browsing queries on a mock tree (FERROLUNE_MOCK_FILES files, default 1,000,000)
// or on the tree of a snapshot file (FERROLUNE_BENCH_SNAPSHOT, a real scan saved earlier),
// serialisation included (the reply is sent as JSON): a children page of "dir_02", details,
// category totals and largest items of the root, the live leaderboard, the treemap slice the page
// asks for, the cleanup report, and name searches over the whole tree (the search field expects
// an answer within 100 ms). Each query runs twice: walking the tree (/0) and reading the sums the
// app keeps with an installed tree (/1); building the sums is timed too.
//
//   cmake --build build --target queries_bench && FERROLUNE_MOCK_FILES=10000000 build/bench/queries_bench
//   (at 50,000,000 files the tree takes about 3.7 GB; figures for 10M and 50M in bench/NOTES.md)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fl_core/snapshot.hpp"
#include "fl_ipc/cleanup.hpp"
#include "fl_ipc/error.hpp"
#include "fl_ipc/mock_tree.hpp"
#include "fl_ipc/queries.hpp"
#include "fl_ipc/records.hpp"
#include "fl_ipc/search.hpp"
#include "fl_ipc/tree_sums.hpp"
#include "fl_ipc/treemap.hpp"

namespace {

constexpr fl_ipc::Platform PLATFORM = fl_ipc::native_platform();

const fl_core::Tree& mock_tree() {
  static const fl_core::Tree tree = [] {
    if (const char* snapshot = std::getenv("FERROLUNE_BENCH_SNAPSHOT")) {
      auto loaded = fl_core::load_snapshot(snapshot);
      if (!loaded) {
        std::fprintf(stderr, "%s: %s\n", snapshot, fl_core::snapshot_error_message(loaded.error()).c_str());
        std::exit(1);
      }
      std::fprintf(stderr, "snapshot %s: %zu nodes\n", snapshot, loaded->node_count());
      return std::move(*loaded);
    }
    const std::uint32_t files =
        std::getenv(fl_ipc::MOCK_FILES_ENV) != nullptr ? fl_ipc::mock_file_count_from_env() : 1'000'000;
    const auto start = std::chrono::steady_clock::now();
    fl_core::Tree t = fl_ipc::build_mock_tree(files);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::fprintf(stderr, "mock tree: %u files, %zu nodes, built in %.0f ms\n", files, t.node_count(), took.count());
    return t;
  }();
  return tree;
}

const fl_ipc::TreeSums& mock_sums() {
  static const fl_ipc::TreeSums sums = [] {
    const fl_core::Tree& tree = mock_tree();
    const auto start = std::chrono::steady_clock::now();
    std::optional<fl_ipc::TreeSums> built = fl_ipc::TreeSums::build(tree, PLATFORM);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::fprintf(stderr, "sums: built in %.0f ms, %.1f MiB\n", took.count(),
                 static_cast<double>(built->memory_bytes()) / (1 << 20));
    return std::move(*built);
  }();
  return sums;
}

// "dir_02", the third folder of the mock tree's root; the root's largest child in a snapshot.
fl_core::NodeId dir_02() {
  const fl_core::Tree& tree = mock_tree();
  fl_core::NodeId largest = 0;
  for (const fl_core::NodeId child : tree.children(0)) {
    if (tree.name(child) == "dir_02") return child;
    if (largest == 0 || tree.subtree_bytes(child) > tree.subtree_bytes(largest)) largest = child;
  }
  return largest;
}

// The sums for /1, none for /0.
const fl_ipc::TreeSums* sums_of(const benchmark::State& state) { return state.range(0) != 0 ? &mock_sums() : nullptr; }

template <typename Query>
void run_with_json(benchmark::State& state, Query&& query) {
  std::size_t bytes = 0;
  const fl_ipc::TreeSums* sums = sums_of(state);
  for (auto _ : state) {
    auto reply = query(mock_tree(), sums);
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

void BM_BuildSums(benchmark::State& state) {
  const fl_core::Tree& tree = mock_tree();
  for (auto _ : state) {
    auto sums = fl_ipc::TreeSums::build(tree, PLATFORM);
    benchmark::DoNotOptimize(sums);
  }
}
BENCHMARK(BM_BuildSums)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ChildrenPage(benchmark::State& state) {
  const fl_core::NodeId folder = dir_02();
  run_with_json(state, [folder](const fl_core::Tree& t, const fl_ipc::TreeSums* s) {
    return fl_ipc::children_response(t, folder, 0, 500, PLATFORM, {}, {}, s);
  });
}
BENCHMARK(BM_ChildrenPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The page's first request: the root's children by size.
void BM_ChildrenPageOfRoot(benchmark::State& state) {
  run_with_json(state, [](const fl_core::Tree& t, const fl_ipc::TreeSums* s) {
    return fl_ipc::children_response(t, 0, 0, 500, PLATFORM, {fl_ipc::ChildOrder::Size}, {}, s);
  });
}
BENCHMARK(BM_ChildrenPageOfRoot)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The Map's own request for the root: its children only, the five largest and the rest as one.
void BM_TreemapOfRoot(benchmark::State& state) {
  run_with_json(state, [](const fl_core::Tree& t, const fl_ipc::TreeSums* s) {
    return fl_ipc::treemap_response_full(t, 0, 4800, 0, 6, 1600, 1200, PLATFORM, s);
  });
}
BENCHMARK(BM_TreemapOfRoot)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Two levels below the root at a window's size, which lays out every child of each opened folder.
void BM_TreemapOfRootTwoLevels(benchmark::State& state) {
  run_with_json(state, [](const fl_core::Tree& t, const fl_ipc::TreeSums* s) {
    return fl_ipc::treemap_response_full(t, 0, 4800, fl_ipc::TREEMAP_DEFAULT_MAX_DEPTH, std::nullopt, 1600, 1200,
                                         PLATFORM, s);
  });
}
BENCHMARK(BM_TreemapOfRootTwoLevels)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CleanupReport(benchmark::State& state) {
  const std::int64_t now = fl_ipc::cleanup_now();
  run_with_json(state, [now](const fl_core::Tree& t, const fl_ipc::TreeSums* s) {
    return fl_ipc::cleanup_report(t, now, PLATFORM, s);
  });
}
BENCHMARK(BM_CleanupReport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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
  run_with_json(state, [](const fl_core::Tree& t, const fl_ipc::TreeSums* s) {
    return fl_ipc::details_response(t, 0, PLATFORM, s);
  });
}
BENCHMARK(BM_DetailsOfRoot)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CategoryTotalsOfRoot(benchmark::State& state) {
  run_with_json(state, [](const fl_core::Tree& t, const fl_ipc::TreeSums* s) {
    return fl_ipc::category_totals_response(t, 0, PLATFORM, {}, s);
  });
}
BENCHMARK(BM_CategoryTotalsOfRoot)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LargestItemsOfRoot(benchmark::State& state) {
  run_with_json(state, [](const fl_core::Tree& t, const fl_ipc::TreeSums* s) {
    return fl_ipc::largest_items_response(t, 0, 200, PLATFORM, s);
  });
}
BENCHMARK(BM_LargestItemsOfRoot)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LiveLeaderboard(benchmark::State& state) {
  run_with_json(
      state, [](const fl_core::Tree& t, const fl_ipc::TreeSums*) { return fl_ipc::live_leaderboard(t, 24, PLATFORM); });
}
BENCHMARK(BM_LiveLeaderboard)->Arg(0)->Unit(benchmark::kMillisecond);

// A query matching about a tenth of the files ("file_2_0012.dat" and the like, 500 kept), one
// matching a single folder name, and one matching nothing, which still reads every name.
void BM_SearchWholeTree(benchmark::State& state, const char* query) {
  run_with_json(state, [query](const fl_core::Tree& t, const fl_ipc::TreeSums* s) {
    return fl_ipc::search_nodes(t, query, 500, 0, PLATFORM, s);
  });
}
BENCHMARK_CAPTURE(BM_SearchWholeTree, many_hits, "1.DAT")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchWholeTree, one_folder, "Dir_02")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchWholeTree, no_hit, "no such name")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same inside "dir_02", a fifth of the tree, which is walked: only the whole tree is read in
// parallel. And the largest items there, also walked.
void BM_SearchInFolder(benchmark::State& state) {
  const fl_core::NodeId folder = dir_02();
  run_with_json(state, [folder](const fl_core::Tree& t, const fl_ipc::TreeSums* s) {
    return fl_ipc::search_nodes(t, "1.DAT", 500, folder, PLATFORM, s);
  });
}
BENCHMARK(BM_SearchInFolder)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LargestItemsOfFolder(benchmark::State& state) {
  const fl_core::NodeId folder = dir_02();
  run_with_json(state, [folder](const fl_core::Tree& t, const fl_ipc::TreeSums* s) {
    return fl_ipc::largest_items_response(t, folder, 200, PLATFORM, s);
  });
}
BENCHMARK(BM_LargestItemsOfFolder)->Arg(1)->Unit(benchmark::kMillisecond);

// Children of the root by file count and by name, and with a filter, each of which tallies every
// file below the root.
void BM_ChildrenOfRootByFiles(benchmark::State& state) {
  run_with_json(state, [](const fl_core::Tree& t, const fl_ipc::TreeSums* s) {
    return fl_ipc::children_response(t, 0, 0, 500, PLATFORM, {fl_ipc::ChildOrder::Files}, {}, s);
  });
}
BENCHMARK(BM_ChildrenOfRootByFiles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ChildrenOfRootFilteredByCategory(benchmark::State& state) {
  run_with_json(state, [](const fl_core::Tree& t, const fl_ipc::TreeSums* s) {
    return fl_ipc::children_response(t, 0, 0, 500, PLATFORM, {fl_ipc::ChildOrder::Size},
                                     {fl_ipc::TreemapCategoryDto::Other, std::nullopt}, s);
  });
}
BENCHMARK(BM_ChildrenOfRootFilteredByCategory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The List's "not modified for 1 year", its bound taken from the clock as the app does: the sums
// keep that age, and the files that became old enough since they were built are added to them.
void BM_ChildrenOfRootFilteredByAge(benchmark::State& state) {
  const std::int64_t bound = fl_ipc::cleanup_now() - std::int64_t{365} * 86'400;
  run_with_json(state, [bound](const fl_core::Tree& t, const fl_ipc::TreeSums* s) {
    return fl_ipc::children_response(t, 0, 0, 500, PLATFORM, {fl_ipc::ChildOrder::Size}, {std::nullopt, bound}, s);
  });
}
BENCHMARK(BM_ChildrenOfRootFilteredByAge)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same a whole span after the sums were built (the window left open for a week): every file
// that became old enough meanwhile is followed up to the root's child that holds it.
void BM_ChildrenOfRootFilteredByAgeASpanLater(benchmark::State& state) {
  const std::int64_t now = fl_ipc::cleanup_now();
  const std::optional<fl_ipc::TreeSums> sums =
      fl_ipc::TreeSums::build(mock_tree(), PLATFORM, fl_ipc::SUMS_MIN_NODES_BELOW, now - fl_ipc::AGE_SUMS_SPAN_SECS);
  const std::int64_t bound = now - std::int64_t{365} * 86'400;
  for (auto _ : state) {
    auto reply = fl_ipc::children_response(mock_tree(), 0, 0, 500, PLATFORM, {fl_ipc::ChildOrder::Size},
                                           {std::nullopt, bound}, &*sums);
    const std::string json = fl_ipc::to_json(*reply);
    benchmark::DoNotOptimize(json.data());
  }
}
BENCHMARK(BM_ChildrenOfRootFilteredByAgeASpanLater)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
