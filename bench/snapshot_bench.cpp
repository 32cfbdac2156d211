// Snapshot files and comparison on trees of a million nodes.
//
//   build/bench/snapshot_bench                        # synthetic trees built in code
//   FL_BENCH_SNAPSHOT=/tmp/root.fls build/bench/snapshot_bench   # also a real scan saved earlier
//
// Targets: save <= 0.5 s, load <= 0.5 s, file <= 1/3 of the uncompressed body, diff <= 1.5 s.
// The counters body_MB, file_MB and ratio (file / body) come with the save benchmark.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fl_core/diff.hpp"
#include "fl_core/snapshot.hpp"

namespace {

// Upper bound for each synthetic tree, its root included: make_tree stops adding nodes as soon as
// node_count() reaches it.
constexpr std::size_t NODES = 1'000'000;

// The SplitMix64 step, used as a stateless hash: the same x gives the same result, and
// neighbouring keys give unrelated ones. The arithmetic relies on unsigned wrap-around.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

constexpr std::string_view WORDS[] = {"src",          "lib",    "cache",    "build", "assets",  "photos", "docs",
                                      "node_modules", "target", "release",  "debug", "images",  "backup", "music",
                                      "video",        "notes",  "projects", "tmp",   "config",  "shared", "vendor",
                                      "modules",      "test",   "report",   "data",  "archive", "logs"};
// The empty last entry gives some files a name without an extension.
constexpr std::string_view EXTENSIONS[] = {".txt", ".jpg", ".png", ".json", ".js",  ".o", ".rs",
                                           ".mp4", ".pdf", ".zip", ".log",  ".cpp", ".h", ""};

// N comes from the array itself, so h % N stays inside the list whatever its length. Adding an
// entry still changes the generated names, and with them the sizes measured.
template <std::size_t N>
std::string_view pick(const std::string_view (&list)[N], std::uint64_t h) {
  return list[h % N];
}

// A deterministic home-folder-like tree: breadth first, 3-42 files and up to 5 folders per
// folder. Every node's random draws come from its own key (its parent's key and its position), so
// the `after` variant is the same tree with about 2.5% of folders and 1% of files gone, 2% of
// files halved, and new nodes further down where the count allows.
fl_core::Tree make_tree(bool after) {
  fl_core::Tree tree = fl_core::Tree::with_root("/home/bench", fl_core::NodeKind::Dir);
  tree.reserve(NODES, NODES * 16);
  struct Pending {
    fl_core::NodeId id;
    std::uint64_t key;
    int depth;
  };
  // The root's key is 1, not 0. A child's key is its parent's key * 64 plus a slot: 1 to 42 for
  // files, 50 to 54 for folders, so siblings never share one. Below the root, files hash 65 to 106
  // and folders 114 to 118.
  std::vector<Pending> queue{{0, 1, 0}};
  std::string name;
  for (std::size_t head = 0; head < queue.size() && tree.node_count() < NODES; ++head) {
    // A copy, because the push_back below may reallocate the queue while this folder is still
    // being read.
    const Pending dir = queue[head];
    const std::uint64_t h = mix(dir.key);
    const int files = 3 + static_cast<int>(h % 40);
    // Folders at depth 12 get files only, which bounds the depth of the tree.
    const int dirs = dir.depth < 12 ? static_cast<int>((h >> 8) % 6) : 0;
    for (int f = 0; f < files && tree.node_count() < NODES; ++f) {
      const std::uint64_t k = mix(dir.key * 64 + static_cast<std::uint64_t>(f) + 1);
      // The draw depends on the position f and not on how many files were pushed, so a skipped
      // file leaves its siblings unchanged. The node it saves goes to folders later in the queue.
      if (after && k % 97 == 0) continue;
      name.assign(pick(WORDS, k >> 8));
      name += '_';
      name += std::to_string((k >> 16) % 100000);
      name += pick(EXTENSIONS, k >> 40);
      // A power of two from 1 byte to 8 MiB plus up to 4095 bytes, so small and large files are
      // equally common. An exponent of 10 and a remainder of 100 give 1124 bytes, halved to 562 in
      // the `after` tree.
      std::uint64_t size = (std::uint64_t{1} << ((k >> 24) % 24)) + (k >> 48) % 4096;
      if (after && k % 50 == 1) size /= 2;
      const std::int64_t mtime = 1'500'000'000 + static_cast<std::int64_t>((k >> 32) % 200'000'000);
      tree.push_child(dir.id, name, fl_core::NodeKind::File, size, mtime);
    }
    for (int d = 0; d < dirs && tree.node_count() < NODES; ++d) {
      const std::uint64_t k = mix(dir.key * 64 + 50 + static_cast<std::uint64_t>(d));
      // A skipped folder is never queued, so everything below it is gone too. k is also the hash
      // the folder would draw its file count from, so a folder dropped here is one with exactly 3
      // files of its own in the `before` tree.
      if (after && k % 40 == 0) continue;
      name.assign(pick(WORDS, k >> 8));
      name += std::to_string(d);
      const fl_core::NodeId id =
          tree.push_child(dir.id, name, fl_core::NodeKind::Dir, 0, 1'600'000'000 + static_cast<std::int64_t>(k % 1000));
      queue.push_back({id, dir.key * 64 + 50 + static_cast<std::uint64_t>(d), dir.depth + 1});
    }
  }
  tree.recompute_subtree_bytes();
  return tree;
}

// Built on the first call and then shared by the benchmarks. Callers fetch it ahead of their
// timing loop, so building it is not measured.
const fl_core::Tree& before_tree() {
  static const fl_core::Tree tree = make_tree(false);
  return tree;
}

const fl_core::Tree& after_tree() {
  static const fl_core::Tree tree = make_tree(true);
  return tree;
}

// The process id keeps simultaneous runs apart, and the name keeps the benchmarks of one run
// apart, as in "/tmp/fl-bench-save-1234.fls".
std::string temp_path(const char* name) {
  return std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") + "/" + name + "-" +
         std::to_string(::getpid()) + ".fls";
}

// Works out the uncompressed size from the tree without encoding it. A node with a 10-byte name, 3
// children and a modification time counts 45 + 10 + 12 + 8 = 75 bytes. The ratio is only as right
// as these constants are for the layout encode_snapshot writes.
std::uint64_t body_size(const fl_core::Tree& tree) {
  std::uint64_t size = 8;
  for (fl_core::NodeId i = 0; i < tree.node_count(); ++i) {
    size += 45 + tree.name(i).size() + 4 * tree.children(i).size() + (tree.mtime_unix_secs(i) ? 8 : 0);
  }
  return size;
}

// Encodes the tree once more to learn the file size, so it has to be called after the timing loop.
void report_sizes(benchmark::State& state, const fl_core::Tree& tree) {
  auto image = fl_core::encode_snapshot(tree);
  if (!image) return state.SkipWithError("encode failed");
  const double body = static_cast<double>(body_size(tree));
  state.counters["nodes"] = static_cast<double>(tree.node_count());
  state.counters["body_MB"] = body / 1e6;
  state.counters["file_MB"] = static_cast<double>(image->size()) / 1e6;
  state.counters["ratio"] = static_cast<double>(image->size()) / body;
}

void BM_Save(benchmark::State& state) {
  const fl_core::Tree& tree = before_tree();
  const std::string path = temp_path("fl-bench-save");
  for (auto _ : state) {
    auto saved = fl_core::save_snapshot(tree, path);
    if (!saved) return state.SkipWithError(fl_core::snapshot_error_message(saved.error()).c_str());
  }
  report_sizes(state, tree);
  ::unlink(path.c_str());
}

void BM_Encode(benchmark::State& state) {
  const fl_core::Tree& tree = before_tree();
  for (auto _ : state) benchmark::DoNotOptimize(fl_core::encode_snapshot(tree));
}

void BM_Load(benchmark::State& state) {
  const std::string path = temp_path("fl-bench-load");
  if (!fl_core::save_snapshot(before_tree(), path)) return state.SkipWithError("save failed");
  // The loaded tree dies at the end of each iteration, so freeing it is part of the measured time.
  for (auto _ : state) {
    auto tree = fl_core::load_snapshot(path);
    if (!tree) return state.SkipWithError(fl_core::snapshot_error_message(tree.error()).c_str());
    benchmark::DoNotOptimize(tree->node_count());
  }
  ::unlink(path.c_str());
}

void BM_IndexTree(benchmark::State& state) {
  const fl_core::Tree& tree = before_tree();
  for (auto _ : state) benchmark::DoNotOptimize(fl_core::index_tree(tree).size());
}

void BM_Diff(benchmark::State& state) {
  const fl_core::Tree& before = before_tree();
  const fl_core::Tree& after = after_tree();
  // Lives outside the loop because the counters read the last report.
  fl_core::DiffReport report;
  for (auto _ : state) report = fl_core::diff(before, after);
  state.counters["after_nodes"] = static_cast<double>(after.node_count());
  state.counters["files_removed"] = static_cast<double>(report.files_removed);
  state.counters["dirs_removed"] = static_cast<double>(report.dirs_removed);
  state.counters["files_added"] = static_cast<double>(report.files_added);
}

void BM_DiffIdentical(benchmark::State& state) {
  const fl_core::Tree& tree = before_tree();
  for (auto _ : state) benchmark::DoNotOptimize(fl_core::diff(tree, tree).top_unchanged.size());
}

// A real tree saved by `ferrolune scan ROOT --snapshot FILE`, named by FL_BENCH_SNAPSHOT.
const char* real_snapshot(benchmark::State& state) {
  const char* file = std::getenv("FL_BENCH_SNAPSHOT");
  // SkipWithError does not leave the function: null still goes back, and the callers only have to
  // return.
  if (file == nullptr) state.SkipWithError("set FL_BENCH_SNAPSHOT to a snapshot file");
  return file;
}

void BM_RealLoad(benchmark::State& state) {
  const char* file = real_snapshot(state);
  if (file == nullptr) return;
  for (auto _ : state) {
    auto tree = fl_core::load_snapshot(file);
    if (!tree) return state.SkipWithError(fl_core::snapshot_error_message(tree.error()).c_str());
    benchmark::DoNotOptimize(tree->node_count());
  }
}

void BM_RealSave(benchmark::State& state) {
  const char* file = real_snapshot(state);
  if (file == nullptr) return;
  auto tree = fl_core::load_snapshot(file);
  if (!tree) return state.SkipWithError(fl_core::snapshot_error_message(tree.error()).c_str());
  // Saves go to a temporary file, so the snapshot the user named is only read.
  const std::string path = temp_path("fl-bench-real");
  for (auto _ : state) {
    if (!fl_core::save_snapshot(*tree, path)) return state.SkipWithError("save failed");
  }
  report_sizes(state, *tree);
  ::unlink(path.c_str());
}

}  // namespace

// The benchmarks that touch files are measured by wall time, since CPU time would leave out
// waiting for the disk.
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_IndexTree)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Diff)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_DiffIdentical)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_RealLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_RealSave)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

BENCHMARK_MAIN();
