// Starting system programs (openers, D-Bus calls) without a shell, behind an interface that tests
// replace so that no real file manager or browser is ever launched from a test.
//
//   ferrolune_app::platform::SpawnRunner runner;
//   auto status = runner.run("xdg-open", {"file:///home/ada/.local/share/Trash/files"});  // 0 on success
#pragma once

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
class SpawnRunner final : public SystemRunner {
 public:
  [[nodiscard]] tl::expected<int, std::string> run(const std::string& program,
                                                   const std::vector<std::string>& args) override;
};

// The system's error text for `error_number`, then " (os error N)".
[[nodiscard]] std::string os_error_text(int error_number);

}  // namespace ferrolune_app::platform
