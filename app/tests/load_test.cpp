// The backend under concurrent load: queries answered from the installed tree while a scan walks
// (the worker held mid-walk so that the overlap is certain), and fifty serve-mode clients asking
// at once while a scan runs. Labelled "concurrency": the ThreadSanitizer suite runs these.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/backend.hpp"
#include "platform/system_runner.hpp"
#include "serve/event_hub.hpp"
#include "serve/serve_server.hpp"
#include "support/fixture_tree.hpp"
#include "tests/doubles.hpp"

namespace {

using ferrolune_app::Backend;
using ferrolune_app::BackendOptions;
using ferrolune_app::Reply;
using ferrolune_app::ReplyKind;
using nlohmann::json;
using namespace std::chrono_literals;

// `folders` folders of `files` empty files each below `root`.
void fill(const std::string& root, int folders, int files) {
  // Numbering starts at 0, so fill(root, 4, 2500) makes d0/f0 up to d3/f2499: 10,000 files in 4
  // folders.
  for (int d = 0; d < folders; ++d) {
    const std::string dir = root + "/d" + std::to_string(d);
    ferrolune_test::make_dir(dir);
    for (int f = 0; f < files; ++f) ferrolune_test::write_file(dir + "/f" + std::to_string(f), "x");
  }
}

// Pairs of command and JSON arguments. They are asked of both the tree before the scan and the
// scanned one, so node ids 0 and 1 must exist in both. The first test reuses the get_children
// arguments by position, so that entry has to stay first.
const char* const QUERIES[][2] = {
    {"get_children", R"({"nodeId":0,"offset":0,"limit":50})"},
    {"get_node_details", R"({"nodeId":1})"},
    {"get_largest_items", R"({"nodeId":0,"limit":20})"},
    {"get_treemap_slice", R"({"nodeId":0,"viewport":{"width":800,"height":600},"maxRects":300})"},
};

// The parts of get_tree_summary that describe the installed tree (not the scan state).
json tree_facts(const json& summary) {
  // at() throws on a missing key, so a renamed field fails the test instead of comparing null with
  // null.
  return json{{"node_count", summary.at("node_count")},
              {"root_bytes", summary.at("root_bytes")},
              {"file_total", summary.at("file_total")},
              {"tree_source", summary.at("tree_source")}};
}

TEST(Load, QueriesAnswerFromTheInstalledTreeWhileAScanWalks) {
  const ferrolune_test::TempDir dir = ferrolune_test::TempDir::in_memory();
  fill(dir.path(), 4, 2500);  // past the 4096 entries after which the walk first reports progress
  ferrolune_test::CapturingSink sink;
  ferrolune_test::RecordingRunner runner;
  sink.hold_next_progress();
  Backend backend(sink, BackendOptions{false, &runner, nullptr});
  auto ask = [&](std::string_view command, std::string_view args) {
    const Reply r = backend.dispatch(command, args);
    EXPECT_EQ(r.kind, ReplyKind::Result) << command << " -> " << r.body;
    return r.body;
  };
  std::map<std::string, std::string> before;
  for (const auto& q : QUERIES) before[q[0]] = ask(q[0], q[1]);
  const json before_facts = tree_facts(json::parse(ask("get_tree_summary", "{}")));

  ask("start_scan", json{{"root", dir.path()}}.dump());
  ASSERT_TRUE(sink.wait_holding()) << "the walk never reported progress";
  for (int round = 0; round < 3; ++round) {
    for (const auto& q : QUERIES) EXPECT_EQ(ask(q[0], q[1]), before[q[0]]) << q[0];
    const json summary = json::parse(ask("get_tree_summary", "{}"));
    EXPECT_EQ(tree_facts(summary), before_facts);
    EXPECT_EQ(summary["scan_in_progress"], true);
  }
  sink.release();
  ASSERT_FALSE(sink.wait_for("scan://done", 1, 120s).empty());
  const json after = json::parse(ask("get_tree_summary", "{}"));
  EXPECT_EQ(after["tree_source"], "scan");
  EXPECT_EQ(after["file_total"], 4 * 2500);
  EXPECT_NE(ask("get_children", QUERIES[0][1]), before["get_children"]);
}

TEST(Load, FiftyServeClientsQueryWhileAScanRuns) {
  const ferrolune_test::TempDir dir = ferrolune_test::TempDir::in_memory();
  fill(dir.path(), 10, 1500);
  ferrolune_app::serve::ServeOptions options;
  options.backend.synthetic_progress = false;
  ferrolune_test::RecordingRunner runner;
  options.backend.runner = &runner;
  auto started = ferrolune_app::serve::ServeServer::start(options);
  ASSERT_TRUE(started) << started.error();
  const auto& server = *started;
  auto client = [&] {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    c->set_default_headers({{std::string(ferrolune_app::serve::TOKEN_HEADER), server->token()}});
    c->set_read_timeout(120s);
    return c;
  };
  auto invoke = [&](httplib::Client& c, std::string_view command, const std::string& body) {
    auto res = c.Post(("/api/invoke/" + std::string(command)).c_str(), body, "application/json");
    return res ? std::make_pair(res->status, res->body) : std::make_pair(-1, httplib::to_string(res.error()));
  };

  auto main_client = client();
  std::map<std::string, std::string> before;
  for (const auto& q : QUERIES) before[q[0]] = invoke(*main_client, q[0], q[1]).second;
  const json before_facts = tree_facts(json::parse(invoke(*main_client, "get_tree_summary", "{}").second));
  // Subscribed before the scan starts, so that its end cannot pass unseen.
  const auto events = server->events().subscribe();
  ASSERT_TRUE(events);
  ASSERT_EQ(invoke(*main_client, "start_scan", json{{"root", dir.path()}}.dump()).first, 200);

  constexpr int CLIENTS = 50;
  constexpr int ROUNDS = 6;
  struct Answer {
    std::string command;
    int status;
    std::string body;
  };
  std::vector<std::vector<Answer>> answers(CLIENTS);
  std::vector<std::thread> threads;
  for (int t = 0; t < CLIENTS; ++t) {
    threads.emplace_back([&, t] {
      auto c = client();
      for (int round = 0; round < ROUNDS; ++round) {
        for (const auto& q : QUERIES) {
          auto [status, body] = invoke(*c, q[0], q[1]);
          answers[t].push_back({q[0], status, std::move(body)});
        }
        auto [status, body] = invoke(*c, "get_tree_summary", "{}");
        answers[t].push_back({"get_tree_summary", status, std::move(body)});
      }
    });
  }
  for (auto& t : threads) t.join();

  // The scan finishes (its end is announced) and installs the new tree.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  std::string announced;
  while (announced.find("event: scan://done") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::string more;
    if (events->next(more, 1s) == ferrolune_app::serve::EventStream::Wait::Closed) break;
    announced += more;
  }
  ASSERT_NE(announced.find("event: scan://done"), std::string::npos) << "the scan did not finish";
  const json last = json::parse(invoke(*main_client, "get_last_scan_summary", "{}").second);
  ASSERT_FALSE(last.is_null());
  EXPECT_EQ(last["files"], 10 * 1500);
  EXPECT_EQ(last["canceled"], false);
  std::map<std::string, std::string> after;
  for (const auto& q : QUERIES) after[q[0]] = invoke(*main_client, q[0], q[1]).second;
  const json after_facts = tree_facts(json::parse(invoke(*main_client, "get_tree_summary", "{}").second));

  // Every answer is whole and belongs to one tree: the one before the scan or the one after it.
  int checked = 0;
  for (const auto& list : answers) {
    for (const Answer& a : list) {
      ASSERT_EQ(a.status, 200) << a.command << ": " << a.body;
      if (a.command == "get_tree_summary") {
        const json facts = tree_facts(json::parse(a.body));
        EXPECT_TRUE(facts == before_facts || facts == after_facts) << facts.dump();
      } else {
        EXPECT_TRUE(a.body == before[a.command] || a.body == after[a.command]) << a.command;
      }
      ++checked;
    }
  }
  EXPECT_EQ(checked, CLIENTS * ROUNDS * 5);
}

}  // namespace
