// Starting system programs (openers, D-Bus calls) without a shell, behind an interface that tests
// replace so that no real file manager or browser is ever launched from a test.
//
//   ferrolune_app::platform::SpawnRunner runner;
//   auto status = runner.run("xdg-open", {"file:///home/ada/.local/share/Trash/files"});  // 0 on success
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace ferrolune_app::platform {

class SystemRunner {
 public:
  virtual ~SystemRunner() = default;
  // Runs `program` (looked up on PATH) with `args` as separate words, waits for it, and returns
  // its exit status (128 + signal number when a signal ended it). The error is the system's text
  // for a program that could not be started, e.g. "No such file or directory (os error 2)". For
  // calls that end by themselves and whose answer matters (a D-Bus call).
  [[nodiscard]] virtual tl::expected<int, std::string> run(const std::string& program,
                                                           const std::vector<std::string>& args) = 0;

  // Starts `program` and returns once it has started, never waiting for it: for openers
  // (xdg-open, gio open), which may stay in the foreground as long as the window they open. The
  // error is the same as run's. Runners that start nothing real (test doubles) get this default,
  // which runs the program through run() and keeps only whether it started.
  [[nodiscard]] virtual tl::expected<void, std::string> start(const std::string& program,
                                                              const std::vector<std::string>& args) {
    return run(program, args).map([](int) {});
  }
};

// The real runner: posix_spawnp, without a shell. A child gets none of our descriptors beyond
// 0, 1 and 2 (whatever their close-on-exec flag), the default disposition of the signals serve
// mode ignores or blocks (SIGPIPE, SIGINT, SIGTERM) and an empty signal mask.
//
// run: stdin and stdout on /dev/null (so nothing a child prints mixes into serve mode's stdout);
// its stderr stays ours, where its complaints are useful. The wait is bounded: a program still
// running after `wait_limit` has evidently started and is in use; it is answered as status 0 and
// reaped in the background when it ends.
//
// start: all three on /dev/null, in a session of its own (so a Ctrl+C meant for serve mode does
// not close the file manager it opened), reaped by a background thread.
class SpawnRunner final : public SystemRunner {
 public:
  static constexpr std::chrono::milliseconds DEFAULT_WAIT_LIMIT{8000};

  explicit SpawnRunner(std::chrono::milliseconds wait_limit = DEFAULT_WAIT_LIMIT) : wait_limit_(wait_limit) {}

  [[nodiscard]] tl::expected<int, std::string> run(const std::string& program,
                                                   const std::vector<std::string>& args) override;
  [[nodiscard]] tl::expected<void, std::string> start(const std::string& program,
                                                      const std::vector<std::string>& args) override;

 private:
  std::chrono::milliseconds wait_limit_;
};

}  // namespace ferrolune_app::platform
