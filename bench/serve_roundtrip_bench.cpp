// Round trip of a small command over serve mode on loopback: one keep-alive client posting
// get_pdf_hint to an in-process server, which hands it to the dispatch lane and back. The target
// is a median of at most 2 ms; the counters give the median and the 99th percentile per call.
#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "serve/serve_server.hpp"

namespace {

void BM_ServeRoundTrip(benchmark::State& state) {
  ferrolune_app::serve::ServeOptions options;
  options.backend.synthetic_progress = false;
  auto server = ferrolune_app::serve::ServeServer::start(options);
  if (!server) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  httplib::Client client("127.0.0.1", (*server)->port());
  client.set_tcp_nodelay(true);
  client.set_keep_alive(true);
  client.set_default_headers({{std::string(ferrolune_app::serve::TOKEN_HEADER), (*server)->token()}});

  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto res = client.Post("/api/invoke/get_pdf_hint", "{}", "application/json");
    const auto end = std::chrono::steady_clock::now();
    if (!res || res->status != 200) {
      state.SkipWithError("request failed");
      break;
    }
    benchmark::DoNotOptimize(res->body.data());
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}
BENCHMARK(BM_ServeRoundTrip)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
