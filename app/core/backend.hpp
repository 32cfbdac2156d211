// The one backend behind every front door: a command name and a JSON argument object in, a JSON
// result, an error record or a plain-text rejection out; events leave through an EventSink.
//
//   ferrolune_app::Backend backend(sink);                 // runs the start-up step
//   Reply r = backend.dispatch("get_tree_summary", "{}");  // r.kind == ReplyKind::Result
//
// Every command body runs on the caller's thread, and callers run them one at a time on one lane
// (the GTK main thread, or serve mode's dispatch thread). Only start_scan starts a thread of its own.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fl_ipc/platform.hpp"

namespace fl_safety {
class SystemTrash;
}

namespace ferrolune_app {

namespace platform {
class SystemRunner;
}

// Receives "scan://progress" and "scan://done" events with their JSON payloads. Called from any
// thread (scan worker, synthetic progress thread); implementations hand them to their transport
// in order. Returns false when the event could not be delivered.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual bool emit(std::string_view name, std::string payload_json) = 0;
};

enum class ReplyKind {
  Result,          // body: the JSON result (possibly "null")
  Error,           // body: the IpcError JSON {"kind":…,"message":…}
  Rejected,        // body: plain text; the arguments did not decode, the command did not run
  UnknownCommand,  // body: plain text naming the command
};

struct Reply {
  ReplyKind kind;
  std::string body;
};

struct BackendOptions {
  // Play the short synthetic progress sequence after start-up (off in most tests).
  bool synthetic_progress = true;
  // Starts system programs (openers); null: the real runner. Tests pass a fake.
  platform::SystemRunner* runner = nullptr;
  // The system Trash facility; null: the real one.
  fl_safety::SystemTrash* system_trash = nullptr;
  // Whose rules the queries follow and what get_runtime_status reports.
  fl_ipc::Platform platform = fl_ipc::native_platform();
  // The node limit of every scan that does not set its own (--max-entries); nothing: the limit
  // that follows memory (see node_limit_for).
  std::optional<std::uint64_t> max_entries = std::nullopt;
};

class Backend {
 public:
  explicit Backend(EventSink& events, BackendOptions options = {});
  ~Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // Runs one command to completion. Call from the command lane only, one call at a time.
  [[nodiscard]] Reply dispatch(std::string_view command, std::string_view args_json);

  // Waits until no thread the backend started (scan workers, the synthetic progress player) is
  // still running; false when `timeout` passed first. A later command may start another.
  [[nodiscard]] bool wait_until_idle(std::chrono::milliseconds timeout);

  // Every command name the backend answers, in table order.
  [[nodiscard]] static std::span<const std::string_view> command_names();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace ferrolune_app
