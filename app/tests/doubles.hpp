// Test doubles for the application's seams, shared by its test programs: an event sink that
// records every event and can hold a scan inside one, and a system runner that records what would
// have been started and answers from a script.
//
//   CapturingSink sink;  RecordingRunner runner;
//   Backend backend(sink, BackendOptions{false, &runner, nullptr});
//   sink.wait_for("scan://done");          // the payloads of the "scan://done" events so far
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/backend.hpp"
#include "platform/system_runner.hpp"

namespace ferrolune_test {

// Collects events and lets a test wait for one by name. Armed with `hold_next_progress`, the next
// progress event keeps the scan that sent it waiting until `release`, so a test can act on a scan
// that is certainly still running however fast the machine walks.
class CapturingSink final : public ferrolune_app::EventSink {
 public:
  bool emit(std::string_view name, std::string payload) override {
    std::unique_lock<std::mutex> lock(mutex_);
    events_.emplace_back(std::string(name), std::move(payload));
    if (name == "scan://progress" && hold_ == Hold::Armed) {
      hold_ = Hold::Holding;
      changed_.notify_all();
      changed_.wait(lock, [&] { return hold_ == Hold::Released; });
    }
    changed_.notify_all();
    return true;
  }
  void hold_next_progress() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = Hold::Armed;
  }
  // False when no progress event was held within the timeout.
  bool wait_holding(std::chrono::seconds timeout = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return hold_ == Hold::Holding; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = Hold::Released;
    changed_.notify_all();
  }
  // Waits until `count` events named `name` have arrived, or the timeout; their payloads, parsed.
  std::vector<nlohmann::json> wait_for(std::string_view name, std::size_t count = 1,
                                       std::chrono::seconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return named(name).size() >= count; });
    std::vector<nlohmann::json> out;
    for (const auto& payload : named(name)) out.push_back(nlohmann::json::parse(payload));
    return out;
  }
  std::vector<std::string> names() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.first);
    return out;
  }

 private:
  std::vector<std::string> named(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& e : events_) {
      if (e.first == name) out.push_back(e.second);
    }
    return out;
  }
  enum class Hold { Off, Armed, Holding, Released };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> events_;
  Hold hold_ = Hold::Off;
};

// Records every program instead of starting it, and answers from a script: a status, or a start
// error. With no answers left, every program "exits" with 0.
class RecordingRunner final : public ferrolune_app::platform::SystemRunner {
 public:
  enum class Kind { Waited, Detached };
  struct Call {
    std::string program;
    std::vector<std::string> args;
    Kind kind;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;
  std::vector<tl::expected<int, std::string>> answers;

  tl::expected<int, std::string> run(const std::string& program, const std::vector<std::string>& args) override {
    calls.push_back({program, args, Kind::Waited});
    return next_answer();
  }
  tl::expected<void, std::string> start(const std::string& program, const std::vector<std::string>& args) override {
    calls.push_back({program, args, Kind::Detached});
    return next_answer().map([](int) {});
  }

 private:
  tl::expected<int, std::string> next_answer() {
    if (answers.empty()) return 0;
    auto answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
};

}  // namespace ferrolune_test
