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
  // for a program that could not be started, e.g. "No such file or directory (os error 2)".
  [[nodiscard]] virtual tl::expected<int, std::string> run(const std::string& program,
                                                           const std::vector<std::string>& args) = 0;
};

// The real runner: posix_spawnp with the child's stdin and stdout on /dev/null (so nothing a child
// prints mixes into serve mode's stdout); its stderr stays ours, where its complaints are useful.
//
// Openers normally hand the work to a running desktop and exit at once, but without one xdg-open
// runs the handler itself in the foreground (a file manager that lives as long as its window), and
// the caller is the command lane or the window's main thread. So the wait is bounded: a program
// still running after `wait_limit` has evidently started and is in use; it is answered as status
// 0 and reaped in the background when it ends.
class SpawnRunner final : public SystemRunner {
 public:
  static constexpr std::chrono::milliseconds DEFAULT_WAIT_LIMIT{8000};

  explicit SpawnRunner(std::chrono::milliseconds wait_limit = DEFAULT_WAIT_LIMIT) : wait_limit_(wait_limit) {}

  [[nodiscard]] tl::expected<int, std::string> run(const std::string& program,
                                                   const std::vector<std::string>& args) override;

 private:
  std::chrono::milliseconds wait_limit_;
};

}  // namespace ferrolune_app::platform
