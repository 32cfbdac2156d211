#include "platform/system_runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "fl_base/os_error.hpp"

extern char** environ;

namespace ferrolune_app::platform {

using fl_base::os_error_text;

namespace {

enum class Launch { Waited, Detached };

// Waits for `pid` on a thread of its own, so that it does not stay a zombie.
void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread for the reaper: the child stays a zombie until we exit, which is harmless.
  }
}

// Starts `program`; the error is the system's text when it cannot be started.
tl::expected<pid_t, std::string> spawn(const std::string& program, const std::vector<std::string>& args,
                                       Launch launch) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (launch == Launch::Detached) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Even a descriptor someone opened without O_CLOEXEC (a library, a test) stays ours.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t ours;  // serve mode ignores SIGPIPE and blocks SIGINT and SIGTERM in every thread
  sigemptyset(&ours);
  sigaddset(&ours, SIGPIPE);
  sigaddset(&ours, SIGINT);
  sigaddset(&ours, SIGTERM);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &ours);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (launch == Launch::Detached) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attributes, flags);

  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return tl::make_unexpected(os_error_text(rc));
  return pid;
}

}  // namespace

tl::expected<int, std::string> SpawnRunner::run(const std::string& program, const std::vector<std::string>& args) {
  const auto spawned = spawn(program, args, Launch::Waited);
  if (!spawned) return tl::make_unexpected(spawned.error());
  const pid_t pid = *spawned;

  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + wait_limit_;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return tl::make_unexpected(os_error_text(errno));
    if (std::chrono::steady_clock::now() >= deadline) {
      reap_in_background(pid);
      return 0;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

tl::expected<void, std::string> SpawnRunner::start(const std::string& program, const std::vector<std::string>& args) {
  const auto spawned = spawn(program, args, Launch::Detached);
  if (!spawned) return tl::make_unexpected(spawned.error());
  reap_in_background(*spawned);
  return {};
}

}  // namespace ferrolune_app::platform
