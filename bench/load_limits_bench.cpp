// Load figures that are too slow or too large for the unit tests, printed as one line each:
//
//   load_limits_bench make DIR N       N empty files in folders of 1000 below DIR (DIR is created)
//   load_limits_bench scan DIR         the application's scan limits on DIR: nodes, limit_reached,
//                                      wall time, tree bytes and peak resident size
//   load_limits_bench cancel DIR       start_scan on DIR, cancel_scan after 1 s; the time from the
//                                      cancel command to "scan://done", three times
//   load_limits_bench mock             every query command against the mock tree (2,000,000 files
//                                      unless FERROLUNE_MOCK_FILES says otherwise): reply size
//                                      against the 1 MiB cap and median time of 20 calls per command
//   load_limits_bench app DIR [RUNS]   start_scan (progress events written as JSON, the live tree,
//                                      get_live_leaderboard asked every second) against the scanner
//                                      as `ferrolune scan` sets it up, alternately, RUNS times each
//                                      (default 5): median wall times and their ratio
//
// bench/load_limits.sh builds the tree, runs all four and removes the tree again.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/backend.hpp"
#include "fl_core/scanner.hpp"
#include "fl_ipc/error.hpp"
#include "platform/system_runner.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

int make_tree(const std::string& root, long count) {
  if (mkdir(root.c_str(), 0755) != 0) return std::perror(root.c_str()), 1;
  const int root_fd = open(root.c_str(), O_DIRECTORY | O_RDONLY);
  for (long made = 0, folder = 0; made < count; ++folder) {
    const std::string name = "d" + std::to_string(folder);
    if (mkdirat(root_fd, name.c_str(), 0755) != 0) return std::perror(name.c_str()), 1;
    const int dir_fd = openat(root_fd, name.c_str(), O_DIRECTORY | O_RDONLY);
    for (int i = 0; i < 1000 && made < count; ++i, ++made) {
      const std::string file = "f" + std::to_string(i);
      const int fd = openat(dir_fd, file.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0644);
      if (fd < 0) return std::perror(file.c_str()), 1;
      close(fd);
    }
    close(dir_fd);
  }
  close(root_fd);
  return 0;
}

// The scanner as a scan run configures it: the application's node limit, one file system.
int scan(const std::string& root) {
  fl_core::Scanner scanner;
  scanner.max_nodes = 5'000'000;
  scanner.one_file_system = true;
  const auto start = Clock::now();
  auto result = scanner.scan(root);
  const double ms = ms_since(start);
  if (!result) return std::fprintf(stderr, "scan failed: %s\n", result.error().message.c_str()), 1;
  std::printf("scan: %zu nodes, limit_reached %s, %.0f ms, tree %.1f MiB (%.1f bytes/node), peak RSS %ld MiB\n",
              result->tree.node_count(), result->limit_reached ? "true" : "false", ms,
              static_cast<double>(result->tree.memory_bytes()) / (1 << 20),
              static_cast<double>(result->tree.memory_bytes()) / static_cast<double>(result->tree.node_count()),
              peak_rss_mib());
  return result->limit_reached ? 0 : 1;
}

class DoneSink final : public ferrolune_app::EventSink {
 public:
  bool emit(std::string_view name, std::string) override {
    if (name != "scan://done") return true;
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
    done_at_ = Clock::now();
    changed_.notify_all();
    return true;
  }
  Clock::time_point wait(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return done_ >= count; });
    return done_at_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int done_ = 0;
  Clock::time_point done_at_;
};

class NoPrograms final : public ferrolune_app::platform::SystemRunner {
 public:
  tl::expected<int, std::string> run(const std::string&, const std::vector<std::string>&) override { return 0; }
};

// Counts "scan://done" like DoneSink and also makes every event's text, as the window's bridge does.
class WritingSink final : public ferrolune_app::EventSink {
 public:
  bool emit(std::string_view name, std::string payload) override {
    bytes_ += name.size() + payload.size();
    return done_.emit(name, std::move(payload));
  }
  Clock::time_point wait(int count) { return done_.wait(count); }

 private:
  std::atomic<std::size_t> bytes_{0};
  DoneSink done_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int app_against_cli(const std::string& root, int runs) {
  WritingSink sink;
  NoPrograms runner;
  ferrolune_app::Backend backend(sink, ferrolune_app::BackendOptions{false, &runner, nullptr});
  const std::string start_args = "{\"root\":\"" + root + "\"}";
  std::vector<double> app_ms, cli_ms;
  for (int run = 1; run <= runs; ++run) {
    {
      fl_core::Scanner scanner;  // as `ferrolune scan` without a terminal
      scanner.one_file_system = true;
      scanner.cancel_flag = std::make_shared<std::atomic<bool>>(false);
      const auto start = Clock::now();
      auto result = scanner.scan(root);
      cli_ms.push_back(ms_since(start));
      if (!result) return std::fprintf(stderr, "scan failed: %s\n", result.error().message.c_str()), 1;
    }
    const auto start = Clock::now();
    if (backend.dispatch("start_scan", start_args).kind != ferrolune_app::ReplyKind::Result) {
      return std::fprintf(stderr, "start_scan failed\n"), 1;
    }
    // The live view asks for the leaderboard once a second while the scan runs.
    std::atomic<bool> finished{false};
    std::thread poller([&] {
      while (!finished.load()) {
        (void)backend.dispatch("get_live_leaderboard", R"({"limit":24})");
        for (int i = 0; i < 100 && !finished.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    const auto done = sink.wait(run);
    finished = true;
    poller.join();
    app_ms.push_back(std::chrono::duration<double, std::milli>(done - start).count());
    std::printf("app: run %d: command line %.0f ms, start_scan %.0f ms\n", run, cli_ms.back(), app_ms.back());
  }
  std::printf("app: median command line %.0f ms, start_scan %.0f ms, ratio %.3f\n", median(cli_ms), median(app_ms),
              median(app_ms) / median(cli_ms));
  return 0;
}

int cancel(const std::string& root) {
  DoneSink sink;
  NoPrograms runner;
  ferrolune_app::Backend backend(sink, ferrolune_app::BackendOptions{false, &runner, nullptr});
  for (int run = 1; run <= 3; ++run) {
    if (backend.dispatch("start_scan", "{\"root\":\"" + root + "\"}").kind != ferrolune_app::ReplyKind::Result) {
      return std::fprintf(stderr, "start_scan failed\n"), 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto asked = Clock::now();
    const auto reply = backend.dispatch("cancel_scan", "{}");
    const double command_ms = ms_since(asked);
    const auto done = sink.wait(run);
    std::printf("cancel %d: cancel_scan answered %s in %.2f ms, scan://done after %.2f ms\n", run, reply.body.c_str(),
                command_ms, std::chrono::duration<double, std::milli>(done - asked).count());
  }
  return 0;
}

int mock() {
  setenv("FERROLUNE_MOCK_FILES", "2000000", 0);  // a size set by the caller stays
  DoneSink sink;
  NoPrograms runner;
  const auto built = Clock::now();
  ferrolune_app::Backend backend(sink, ferrolune_app::BackendOptions{false, &runner, nullptr});
  std::printf("mock: %s-file tree and its sums ready in %.0f ms\n", std::getenv("FERROLUNE_MOCK_FILES"),
              ms_since(built));
  const char* const queries[][2] = {
      {"get_tree_summary", "{}"},
      {"get_children", R"({"nodeId":0,"offset":0,"limit":500})"},
      {"get_children", R"({"nodeId":1,"offset":0,"limit":500})"},
      {"get_node_details", R"({"nodeId":0})"},
      {"get_largest_items", R"({"nodeId":0,"limit":200})"},
      {"get_category_totals", R"({"nodeId":0})"},
      {"get_cleanup_report", "{}"},
      {"get_treemap_slice",
       R"({"nodeId":0,"viewport":{"width":16384,"height":16384},"maxRects":10000,"maxDepth":255})"},
      {"get_treemap_slice", R"({"nodeId":0,"viewport":{"width":1600,"height":1200},"maxRects":4800})"},
      {"get_treemap_slice",
       R"({"nodeId":0,"viewport":{"width":1600,"height":1200},"maxRects":4800,"maxDepth":0,"maxChildren":6})"},
      {"get_children", R"({"nodeId":0,"offset":0,"limit":500,"order":"size"})"},
      {"get_children", R"({"nodeId":0,"offset":0,"limit":500,"order":"size","category":"video"})"},
      {"get_category_totals", R"({"nodeId":0,"category":"dev"})"},
      {"get_children", R"({"nodeId":0,"offset":0,"limit":500,"order":"size","notModifiedForDays":365})"},
      {"get_category_totals", R"({"nodeId":0,"notModifiedForDays":182})"},
      {"get_largest_items", R"({"nodeId":1,"limit":200})"},
      {"search_nodes", R"({"query":"1.DAT","limit":500,"nodeId":1})"},
      {"search_nodes", R"({"query":"1.DAT","limit":500})"},
      {"search_nodes", R"({"query":"no such name","limit":500})"},
      {"get_live_leaderboard", R"({"limit":24})"},
      {"basket_list", "{}"},
      {"get_snapshot_slots", "{}"},
  };
  const std::string snapshot = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                               "/ferrolune-load-limits-" + std::to_string(::getpid()) + ".fls";
  int failures = 0;
  constexpr int CALLS = 20;
  for (const auto& q : queries) {
    std::vector<double> times;
    ferrolune_app::Reply r{ferrolune_app::ReplyKind::Result, {}};
    for (int call = 0; call < CALLS; ++call) {
      const auto start = Clock::now();
      r = backend.dispatch(q[0], q[1]);
      times.push_back(ms_since(start));
    }
    std::nth_element(times.begin(), times.begin() + CALLS / 2, times.end());
    const double ms = times[CALLS / 2];
    const bool fits = r.body.size() <= fl_ipc::RESPONSE_CAP_BYTES;
    const bool answered = r.kind == ferrolune_app::ReplyKind::Result;
    if (!fits || !answered) ++failures;
    std::printf("mock: %-22s %-8s %8zu bytes %s %8.1f ms\n", q[0], answered ? "result" : r.body.c_str(), r.body.size(),
                fits ? "within cap" : "OVER CAP", ms);
  }
  // Saving and loading the whole tree, once each: a save compresses the tree, a load rebuilds it.
  for (const char* command : {"save_current_snapshot", "load_snapshot_into_slot"}) {
    const std::string args = std::string(R"({"path":")") + snapshot + R"(","slot":"before"})";
    const auto start = Clock::now();
    const auto r = backend.dispatch(command, args);
    const double ms = ms_since(start);
    if (r.kind != ferrolune_app::ReplyKind::Result) ++failures;
    std::printf("mock: %-22s %-8s %8.1f ms, peak RSS %ld MiB\n", command,
                r.kind == ferrolune_app::ReplyKind::Result ? "result" : r.body.c_str(), ms, peak_rss_mib());
  }
  ::unlink(snapshot.c_str());
  std::printf("mock: peak RSS %ld MiB\n", peak_rss_mib());
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 4) return make_tree(argv[2], std::atol(argv[3]));
  if (mode == "scan" && argc == 3) return scan(argv[2]);
  if (mode == "cancel" && argc == 3) return cancel(argv[2]);
  if (mode == "mock" && argc == 2) return mock();
  if (mode == "app" && (argc == 3 || argc == 4)) return app_against_cli(argv[2], argc == 4 ? std::atoi(argv[3]) : 5);
  std::fprintf(stderr, "usage: load_limits_bench make DIR N | scan DIR | cancel DIR | mock | app DIR [RUNS]\n");
  return 2;
}
