// The fleet queries on a shared catalogue: HOSTS hosts each record SCANS scans of a tree of FOLDERS
// folders (a few hundred of them growing between scans), then the host list and the fleet growth
// query over 7 days are timed.
//   build/bench/catalog_fleet_bench CATALOG [HOSTS] [SCANS] [FOLDERS]    (default 20 50 5000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fl_catalog/catalog.hpp"
#include "fl_catalog/history.hpp"
#include "fl_core/provenance.hpp"

namespace {

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Sorts its own copy, so the caller's list keeps its order. The list must not be empty; an even
// count gives the upper of the two middle values, and the 9 runs below give index 4.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: catalog_fleet_bench CATALOG [HOSTS] [SCANS] [FOLDERS]\n");
    return 2;
  }
  const std::string location = argv[1];
  const int hosts = argc > 2 ? std::atoi(argv[2]) : 20;
  const int scans = argc > 3 ? std::atoi(argv[3]) : 50;
  const int folders = argc > 4 ? std::atoi(argv[4]) : 5000;
  auto catalog = fl_catalog::open_catalog(location, fl_catalog::OpenMode::ReadWrite);
  if (!catalog) {
    std::fprintf(stderr, "%s\n", catalog.error().message.c_str());
    return 1;
  }
  // The fixed seed repeats the same growth on every run with the same arguments.
  std::mt19937 random(11);
  const std::int64_t now = fl_core::unix_now_ms();
  const auto start_all = std::chrono::steady_clock::now();
  for (int h = 0; h < hosts; ++h) {
    fl_core::Tree tree = fl_core::Tree::with_root("/srv", fl_core::NodeKind::Dir);
    std::vector<fl_core::NodeId> dirs;
    fl_core::NodeId group = 0;
    for (int i = 0; i < folders; ++i) {
      // Every 50th folder first opens a new group under the root, so i = 120 lands in g2 as d120.
      // Groups go into dirs too and can be picked to grow: 5000 folders give 5100 entries.
      if (i % 50 == 0)
        dirs.push_back(group = tree.push_child(0, "g" + std::to_string(i / 50), fl_core::NodeKind::Dir, 0, 1));
      dirs.push_back(tree.push_child(group, "d" + std::to_string(i), fl_core::NodeKind::Dir, 0, 1));
      tree.push_child(dirs.back(), "f", fl_core::NodeKind::File, 1'000'000, 1);
    }
    // Must come before the growth below, which adds to these totals directly and leaves the file
    // sizes alone.
    tree.recompute_subtree_bytes();
    fl_core::Provenance facts;
    facts.host = "host-" + std::to_string(h);
    facts.root_path = "/srv";
    facts.canceled = facts.limited = false;
    // The tree carries over from scan to scan, so growth accumulates within a host.
    for (int k = 0; k < scans; ++k) {
      for (int g = 0; g < 100; ++g) {
        const fl_core::NodeId grown = dirs[random() % dirs.size()];
        const std::uint64_t bytes = random() % 50'000'000;
        // Adds the same bytes to the folder and each ancestor, keeping the totals consistent. The
        // test follows the update so that the root, node 0, is counted before the walk stops.
        for (fl_core::NodeId p = grown;; p = tree.parent(p)) {
          tree.set_subtree_bytes(p, tree.subtree_bytes(p) + bytes);
          if (p == 0) break;
        }
      }
      // Scans lie one day apart, the last a day before now: 50 scans run from 50 days ago to 1.
      facts.started_unix_ms = now - static_cast<std::int64_t>(scans - k) * 86'400'000;
      auto id = (*catalog)->record(fl_catalog::scan_rows(tree, facts));
      if (!id) {
        std::fprintf(stderr, "%s\n", id.error().message.c_str());
        return 1;
      }
    }
  }
  // The time covers building and growing the trees as well as recording them.
  std::printf("recorded %d hosts x %d scans of %d folders in %.1f s\n", hosts, scans, folders,
              ms_since(start_all) / 1e3);
  auto reader = fl_catalog::open_catalog(location, fl_catalog::OpenMode::ReadOnly);
  if (!reader) return 1;
  std::vector<double> list_times, fleet_times;
  // Falls exactly on the start time of each host's seventh-last scan, if it has that many.
  const std::int64_t week = now - 7LL * 86'400'000;
  for (int run = 0; run < 9; ++run) {
    auto start = std::chrono::steady_clock::now();
    auto lines = fl_catalog::host_lines(**reader, week);
    list_times.push_back(ms_since(start));
    start = std::chrono::steady_clock::now();
    auto grew = fl_catalog::fleet_growth(**reader, week, 20);
    fleet_times.push_back(ms_since(start));
    // The host count must match exactly, so a catalogue that also lists other hosts stops here.
    if (!lines || !grew || lines->size() != static_cast<std::size_t>(hosts) || grew->empty()) {
      std::fprintf(stderr, "query failed\n");
      return 1;
    }
  }
  std::printf("host list: median %.1f ms\n", median(list_times));
  std::printf("fleet growth over 7 days: median %.1f ms\n", median(fleet_times));
  return 0;
}
