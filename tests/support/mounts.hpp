// Real mounts for tests that run as root (CI does): a tmpfs, a bind mount, a btrfs file system in
// a loop image with subvolumes, each unmounted when the object goes away, whatever the test did.
// And the Trash as another program lists it (trash-cli's trash-list), to check that an item
// reported as trashed is where the desktop looks.
//
//   ferrolune_test::Mount cache = ferrolune_test::Mount::tmpfs(dir / "proj/cache/mnt");
//   if (!cache.mounted()) GTEST_SKIP() << cache.why_not();
//
// A mount that cannot be made (no privilege, no loop device, no mkfs.btrfs) says why in
// `why_not()`; the test then skips with that text. Nothing is unmounted but what was mounted here.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ferrolune_test {

class Mount {
 public:
  // A small tmpfs at `target` (created when missing).
  [[nodiscard]] static Mount tmpfs(const std::string& target, const std::string& size = "8m");
  // `source` shown a second time at `target` (created when missing), as mount --bind does.
  [[nodiscard]] static Mount bind(const std::string& source, const std::string& target);
  // A fresh btrfs file system in a 128 MiB loop image `image`, mounted at `target`.
  [[nodiscard]] static Mount btrfs(const std::string& image, const std::string& target);

  ~Mount();
  Mount(Mount&& other) noexcept;
  Mount& operator=(Mount&&) = delete;
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  [[nodiscard]] bool mounted() const noexcept { return !target_.empty(); }
  [[nodiscard]] const std::string& why_not() const noexcept { return why_not_; }
  // Unmounts now (the destructor then does nothing).
  void unmount();

 private:
  Mount() = default;
  std::string target_;  // empty when nothing is mounted
  std::string image_;   // the loop image to remove, for btrfs
  std::string why_not_;
};

// Runs a program with the arguments given (no shell); true when it exited with 0. Its output is
// appended to `output` when given.
bool run_program(const std::vector<std::string>& argv, std::string* output = nullptr);

// The original paths of everything trash-list (trash-cli) lists now, for the HOME and XDG_DATA_HOME
// of this process, or nothing when trash-list is not installed.
[[nodiscard]] std::optional<std::vector<std::string>> listed_in_trash();

}  // namespace ferrolune_test
