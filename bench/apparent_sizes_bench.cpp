// What apparent sizes cost on a real tree, printed as one line each:
//
//   apparent_sizes_bench ROOT [RUNS]
//
// Scans ROOT RUNS times (default 5) with and without the lengths, alternately, with the scanner's
// default threads: the median wall time of each and the lengths' bytes as the walk leaves them.
// Then the install pass (the roll-up into subtree totals, median of RUNS) and its bytes once
// shrunk, and a first page of 100 children of the root and of the folder with most children, by
// size on disk and by apparent size (median of 200 calls each). FERROLUNE_BENCH_ONLY=with or
// =without runs only that kind of scan, for the peak resident size of each:
//   FERROLUNE_BENCH_ONLY=without /usr/bin/time -f %M build/bench/apparent_sizes_bench ROOT 1
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fl_core/scanner.hpp"
#include "fl_ipc/apparent_sizes.hpp"
#include "fl_ipc/queries.hpp"
#include "fl_ipc/tree_sums.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

fl_core::ScanResult scan(const std::string& root, bool lengths) {
  fl_core::Scanner scanner;
  scanner.keep_apparent_sizes = lengths;
  scanner.threads = fl_core::default_scan_threads(root);
  auto result = scanner.scan(root);
  if (!result) {
    std::fprintf(stderr, "%s: %s\n", root.c_str(), result.error().message.c_str());
    std::exit(1);
  }
  return std::move(*result);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: apparent_sizes_bench ROOT [RUNS]\n");
    return 2;
  }
  const std::string root = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const char* only = std::getenv("FERROLUNE_BENCH_ONLY");
  const bool without_only = only != nullptr && std::string(only) == "without";
  const bool with_only = only != nullptr && std::string(only) == "with";

  std::vector<double> with_ms;
  std::vector<double> without_ms;
  fl_core::ScanResult kept;
  for (int i = 0; i < runs; ++i) {
    if (!with_only) {
      kept = {};
      const auto start = Clock::now();
      kept = scan(root, false);
      without_ms.push_back(ms_since(start));
    }
    if (without_only) continue;
    kept = {};
    const auto start = Clock::now();
    kept = scan(root, true);
    with_ms.push_back(ms_since(start));
  }
  const fl_core::Tree& tree = kept.tree;
  std::printf("nodes: %zu, tree %.1f MiB\n", tree.node_count(), static_cast<double>(tree.memory_bytes()) / (1 << 20));
  if (!with_only) std::printf("scan without lengths: median %.0f ms of %d\n", median(without_ms), runs);
  if (without_only) return 0;
  std::printf("scan with lengths: median %.0f ms of %d; lengths %.1f MiB as the walk leaves them\n", median(with_ms),
              runs, static_cast<double>(kept.apparent_sizes.memory_bytes()) / (1 << 20));

  if (with_only) {  // the install pass as the app runs it, on the scan's own list
    const auto start = Clock::now();
    const fl_ipc::ApparentSizes installed = fl_ipc::roll_up_apparent_sizes(tree, std::move(kept.apparent_sizes));
    std::printf("install pass: %.1f ms, %zu sizes\n", ms_since(start), installed.own.size());
    return 0;
  }

  std::vector<double> roll_ms;
  fl_ipc::ApparentSizes sizes;
  for (int i = 0; i < runs; ++i) {
    fl_core::NodeLengths own = kept.apparent_sizes;
    const auto start = Clock::now();
    sizes = fl_ipc::roll_up_apparent_sizes(tree, std::move(own));
    roll_ms.push_back(ms_since(start));
  }
  std::printf("install pass (roll-up): median %.1f ms; kept %.1f MiB (%.1f bytes a node)\n", median(roll_ms),
              static_cast<double>(sizes.memory_bytes()) / (1 << 20),
              static_cast<double>(sizes.memory_bytes()) / static_cast<double>(tree.node_count()));

  // The app queries with the tree's sums, which name each row's dominant category without a walk.
  const std::optional<fl_ipc::TreeSums> sums = fl_ipc::TreeSums::build(tree, fl_ipc::native_platform());
  fl_core::NodeId widest = 0;
  for (std::size_t i = 0; i < tree.node_count(); ++i) {
    const auto id = static_cast<fl_core::NodeId>(i);
    if (tree.children(id).size() > tree.children(widest).size()) widest = id;
  }
  for (const fl_core::NodeId folder : {fl_core::NodeId{0}, widest}) {
    for (const fl_ipc::SizeBasis basis : {fl_ipc::SizeBasis::Disk, fl_ipc::SizeBasis::Apparent}) {
      std::vector<double> page_ms;
      for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        auto page =
            fl_ipc::children_response(tree, folder, 0, 100, fl_ipc::native_platform(),
                                      {fl_ipc::ChildOrder::Size, false, basis}, {}, sums ? &*sums : nullptr, &sizes);
        page_ms.push_back(ms_since(start));
        if (!page) return 1;
      }
      std::printf("children page of %s (%zu children) by %s: median %.3f ms\n", folder == 0 ? "the root" : "the widest",
                  tree.children(folder).size(), basis == fl_ipc::SizeBasis::Disk ? "size on disk" : "apparent size",
                  median(page_ms));
    }
  }
  return 0;
}
