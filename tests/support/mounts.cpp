/*
 * Makes mounts that clean up after themselves and runs outside programs for them. Each factory
 * starts with an empty Mount and fills in `target_` only once the mount has succeeded, so that one
 * field tells both whether something is mounted and what to unmount; on a refused mount `why_not_`
 * gets the reason instead. run_program serves the btrfs factory, the check for installed programs
 * and the Trash listing.
 */
#include "support/mounts.hpp"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

namespace ferrolune_test {
namespace {

// Reads errno, so it has to be called straight after the call that failed.
std::string error_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// `command` is built into the shell, hence the detour through sh. The name becomes part of the
// shell text unquoted, so pass plain program names.
bool program_exists(const std::string& name) {
  std::string ignored;
  return run_program({"sh", "-c", "command -v " + name}, &ignored);
}

}  // namespace

// Standard output and error share one pipe, so `output` gets both. `argv` needs at least the
// program name, which is looked up in PATH; if it cannot be started, the child exits with 127 and
// the result is false.
bool run_program(const std::vector<std::string>& argv, std::string* output) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::dup2(pipe_fds[1], 1);
    ::dup2(pipe_fds[1], 2);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  char buffer[4096];
  ssize_t n;
  // The pipe is drained even without an `output`, or a talkative child would block once it is
  // full.
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
    if (output != nullptr) output->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Mount Mount::tmpfs(const std::string& target, const std::string& size) {
  Mount m;
  std::filesystem::create_directories(target);
  const std::string options = "size=" + size + ",mode=0755";
  if (::mount("tmpfs", target.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    m.why_not_ = error_text("mount a tmpfs (needs root)");
    return m;
  }
  m.target_ = target;
  return m;
}

Mount Mount::bind(const std::string& source, const std::string& target) {
  Mount m;
  std::filesystem::create_directories(target);
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    m.why_not_ = error_text("bind mount (needs root)");
    return m;
  }
  m.target_ = target;
  return m;
}

Mount Mount::btrfs(const std::string& image, const std::string& target) {
  Mount m;
  if (::geteuid() != 0) {
    m.why_not_ = "a btrfs loop image needs root";
    return m;
  }
  if (!program_exists("mkfs.btrfs")) {
    m.why_not_ = "mkfs.btrfs is missing (Debian package btrfs-progs)";
    return m;
  }
  if (::access("/dev/loop-control", F_OK) != 0) {
    m.why_not_ = "no loop devices here (/dev/loop-control is missing)";
    return m;
  }
  std::string output;
  if (!run_program({"truncate", "-s", "128M", image}, &output) ||
      !run_program({"mkfs.btrfs", "-q", "-f", image}, &output)) {
    ::unlink(image.c_str());
    m.why_not_ = "could not make a btrfs image: " + output;
    return m;
  }
  std::filesystem::create_directories(target);
  // A loop device set up by mount is released again when the file system is unmounted.
  if (!run_program({"mount", "-t", "btrfs", "-o", "loop", image, target}, &output)) {
    ::unlink(image.c_str());
    m.why_not_ = "could not mount the btrfs image on a loop device: " + output;
    return m;
  }
  m.target_ = target;
  // Set only after success, as the failing paths above delete the image themselves. From here on
  // unmount() removes it.
  m.image_ = image;
  return m;
}

Mount::Mount(Mount&& other) noexcept
    : target_(std::exchange(other.target_, {})),
      image_(std::exchange(other.image_, {})),
      why_not_(std::move(other.why_not_)) {}

Mount::~Mount() { unmount(); }

// Clearing each field after use makes a second call do nothing, and a moved-from object has both
// empty already.
void Mount::unmount() {
  if (!target_.empty()) {
    // Lazily: a descriptor a failed test left open must not keep the mount in place.
    ::umount2(target_.c_str(), MNT_DETACH);
    target_.clear();
  }
  if (!image_.empty()) {
    ::unlink(image_.c_str());
    image_.clear();
  }
}

std::optional<std::vector<std::string>> listed_in_trash() {
  // No value means the program is not installed; an empty list can also mean that it ran and
  // failed.
  if (!program_exists("trash-list")) return std::nullopt;
  std::string output;
  if (!run_program({"trash-list"}, &output)) return std::vector<std::string>{};
  // Lines "2027-01-04 17:00:00 /original/path".
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < output.size()) {
    // When the last line has no newline, find gives npos and min cuts it to the output's size.
    const std::size_t end = std::min(output.find('\n', start), output.size());
    const std::string line = output.substr(start, end - start);
    start = end + 1;
    // Date (10), space, time (8) and space fill indexes 0 to 19, so the path starts at 20. Lines
    // of another shape, such as messages, are skipped.
    if (line.size() > 20 && line[4] == '-' && line[19] == ' ') paths.push_back(line.substr(20));
  }
  return paths;
}

}  // namespace ferrolune_test
