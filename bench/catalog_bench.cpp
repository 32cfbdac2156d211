// The history catalogue on a large real tree: scan ROOT once, then record it into a new SQLite
// catalogue again and again (each time with some folders grown, as a disk changes between days),
// timing the first and later records, the catalogue's growth per scan, the snapshot each record
// keeps, and then the growth query and a folder's timeline over all the recorded scans. CATALOG may
// be a PostgreSQL connection string (bench/catalog_postgres.sh starts a server for it); the
// catalogue's size is then not measured.
//   build/bench/catalog_bench ROOT [SCANS] [CATALOG]      (SCANS default 100)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fl_catalog/catalog.hpp"
#include "fl_catalog/growth.hpp"
#include "fl_catalog/history.hpp"
#include "fl_core/provenance.hpp"
#include "fl_core/scanner.hpp"
#include "fl_core/snapshot.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The catalogue's size on disk (the file and its write-ahead log); 0 for a database server.
long long file_bytes(const std::string& path) {
  struct stat st {};
  long long total = 0;
  for (const char* suffix : {"", "-wal"}) {
    if (::stat((path + suffix).c_str(), &st) == 0) total += st.st_size;
  }
  return total;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: catalog_bench ROOT [SCANS] [CATALOG]\n");
    return 2;
  }
  const std::string root = argv[1];
  const int scans = argc > 2 ? std::atoi(argv[2]) : 100;
  const std::string location = argc > 3 ? argv[3] : "/tmp/catalog_bench.sqlite";
  const bool file = !fl_catalog::is_postgres_location(location);
  if (file) {
    for (const char* suffix : {"", "-wal", "-shm"}) (void)::unlink((location + suffix).c_str());
  }

  fl_core::Scanner scanner;
  fl_core::Provenance facts = fl_core::scan_start_facts(root, "bench");
  auto start = std::chrono::steady_clock::now();
  auto result = scanner.scan(root);
  if (!result) {
    std::fprintf(stderr, "cannot scan %s\n", root.c_str());
    return 1;
  }
  std::printf("scan: %zu nodes in %.2f s\n", result->tree.node_count(), seconds_since(start));
  fl_core::add_scan_end_facts(facts, root, *result);

  auto catalog = fl_catalog::open_catalog(location, fl_catalog::OpenMode::ReadWrite);
  if (!catalog) {
    std::fprintf(stderr, "%s\n", catalog.error().message.c_str());
    return 1;
  }
  fl_core::Tree tree = result->tree;
  std::mt19937 random(7);
  std::vector<fl_core::NodeId> dirs;
  for (fl_core::NodeId id = 1; id < tree.node_count(); ++id) {
    if (tree.kind(id) == fl_core::NodeKind::Dir) dirs.push_back(id);
  }
  std::printf("folders: %zu\n", dirs.size() + 1);
  std::vector<double> later;
  long long size_before_second = 0;
  for (int k = 0; k < scans; ++k) {
    // Between two scans a few hundred folders grow by up to 100 MB (their ancestors with them).
    if (k > 0) {
      for (int g = 0; g < 300; ++g) {
        const fl_core::NodeId grown = dirs[random() % dirs.size()];
        const std::uint64_t bytes = random() % 100'000'000;
        for (fl_core::NodeId p = grown;; p = tree.parent(p)) {
          tree.set_subtree_bytes(p, tree.subtree_bytes(p) + bytes);
          if (p == 0) break;
        }
      }
    }
    facts.started_unix_ms = fl_core::unix_now_ms() - static_cast<std::int64_t>(scans - k) * 86'400'000;
    start = std::chrono::steady_clock::now();
    const fl_catalog::ScanRows rows = fl_catalog::scan_rows(tree, facts);
    auto id = (*catalog)->record(rows);
    const double took = seconds_since(start);
    if (!id) {
      std::fprintf(stderr, "%s\n", id.error().message.c_str());
      return 1;
    }
    if (k == 0) {
      std::printf("record 1 (every path new): %.3f s, catalogue %.1f MB%s\n", took, file_bytes(location) / 1e6,
                  file ? "" : " (sizes: see the server)");
      size_before_second = file_bytes(location);
    } else {
      later.push_back(took);
    }
    if (k == 1) {
      std::printf("record 2 (paths known): %.3f s, catalogue +%.2f MB\n", took,
                  (file_bytes(location) - size_before_second) / 1e6);
    }
  }
  if (!later.empty()) {
    std::printf("records 2..%d: median %.3f s, max %.3f s; catalogue %.1f MB (%.2f MB per scan after the first)\n",
                scans, median(later), *std::max_element(later.begin(), later.end()), file_bytes(location) / 1e6,
                (file_bytes(location) - size_before_second) / 1e6 / static_cast<double>(later.size()));
  }
  start = std::chrono::steady_clock::now();
  const std::string snapshot = "/tmp/catalog_bench.fls";
  (void)fl_core::save_snapshot(tree, snapshot, &facts);
  std::printf("snapshot kept per record: %.3f s, %.1f MB\n", seconds_since(start), file_bytes(snapshot) / 1e6);
  (void)::unlink(snapshot.c_str());

  const fl_catalog::ScanFilter filter{.host = facts.host, .root = facts.root_path};
  std::vector<double> growth_times, week_times, timeline_times, view_times;
  for (int run = 0; run < 9; ++run) {
    start = std::chrono::steady_clock::now();
    auto answer = fl_catalog::growth(**catalog, filter, std::nullopt, 10);
    growth_times.push_back(seconds_since(start));
    if (!answer) {
      std::fprintf(stderr, "%s\n", answer.error().message.c_str());
      return 1;
    }
    start = std::chrono::steady_clock::now();
    auto week = fl_catalog::growth(**catalog, filter, fl_core::unix_now_ms() - 30LL * 86'400'000, 10);
    week_times.push_back(seconds_since(start));
    // What the Growth view asks on a click: the top 20 of each kind and their sparklines.
    start = std::chrono::steady_clock::now();
    auto view = fl_catalog::growth(**catalog, filter, std::nullopt, 20);
    if (view) {
      std::vector<fl_catalog::PathId> ids;
      for (const auto& line : view->report.grew) ids.push_back(line.path);
      for (const auto& line : view->report.shrank) ids.push_back(line.path);
      (void)(*catalog)->series(filter, ids);
    }
    view_times.push_back(seconds_since(start));
    const std::string deep = tree.path_of(dirs[dirs.size() / 2]);
    start = std::chrono::steady_clock::now();
    auto points = fl_catalog::timeline(**catalog, filter, deep);
    timeline_times.push_back(seconds_since(start));
    if (!points || points->size() != static_cast<std::size_t>(scans)) {
      std::fprintf(stderr, "timeline failed\n");
      return 1;
    }
    if (run == 0) std::printf("largest growth: %s\n", answer->report.grew.front().path_text.c_str());
  }
  std::printf("growth query over %d scans (previous scan): median %.1f ms\n", scans, median(growth_times) * 1e3);
  std::printf("growth query over %d scans (--since 30d): median %.1f ms\n", scans, median(week_times) * 1e3);
  std::printf("timeline of one folder over %d scans: median %.2f ms\n", scans, median(timeline_times) * 1e3);
  std::printf("Growth view's answer (top 20 each and their sparklines over %d scans): median %.1f ms\n", scans,
              median(view_times) * 1e3);
  return 0;
}
