// Real temporary folders for tests, filled with the odd things a disk holds, a way to run a check
// as an unprivileged user, and a wait for a process's end.
//
//   ferrolune_test::FixtureTree fixture = ferrolune_test::make_fixture_tree();
//   auto result = scanner.scan(fixture.dir.path());     // removed with everything in it afterwards
//
// Every builder throws std::runtime_error naming the path and the system's error when the file
// system refuses, so a broken fixture fails the test that uses it with a readable message.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ferrolune_test {

// A fresh folder under the temporary directory ($TMPDIR or /tmp), removed with all it holds when
// the object goes away, whatever its depth and the modes of its folders. Every test that needs a
// scratch folder takes one of these: when the folder cannot be created the constructor throws
// std::runtime_error with the path and the system's reason, so no test runs against a folder that
// is not there.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "ferrolune-test");
  // The same under /dev/shm when that is a writable folder: a RAM file system creates and removes
  // very deep or large trees fast (removing folders on a disk can cost milliseconds each).
  [[nodiscard]] static TempDir in_memory(std::string_view prefix = "ferrolune-test");
  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&&) = delete;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::string& path() const noexcept { return path_; }
  // path() + "/" + relative.
  [[nodiscard]] std::string operator/(std::string_view relative) const;

 private:
  TempDir(std::string_view base, std::string_view prefix);
  std::string path_;
};

void make_dir(const std::string& path, mode_t mode = 0755);
void write_file(const std::string& path, std::string_view content);
// A file of `length` bytes with no data blocks allocated (a hole from start to end). The scanner
// counts what a file occupies, so this one counts 0 wherever the file system keeps blocks.
void make_sparse_file(const std::string& path, std::uint64_t length);
// A file of `length` bytes whose blocks are all allocated (fallocate, nothing written), so that it
// counts at least its length without the time of writing it.
void make_allocated_file(const std::string& path, std::uint64_t length);
void make_symlink(const std::string& target, const std::string& path);
void make_hard_link(const std::string& existing, const std::string& path);
void make_fifo(const std::string& path);
void set_mode(const std::string& path, mode_t mode);

// Builds `depth` nested folders named `name` below `parent`, each step relative to the previous
// one's descriptor so that no path ever gets too long. A non-empty `sibling` adds an empty folder of
// that name beside every level.
void make_deep_chain(const std::string& parent, std::size_t depth, std::string_view name,
                     std::string_view sibling = {});

// Removes `path` and everything below it with a bounded number of open descriptors (deep folders
// are moved up before they are removed), giving folders back their owner's rights on the way.
// A missing path is not an error.
void remove_tree(const std::string& path);

// The shared odd tree, below `dir.path()`:
//   empty.txt                 an empty file
//   hello.txt                 "hello\n"
//   sparse.bin                SPARSE_LENGTH bytes, no blocks allocated (counts 0)
//   links/first, links/second two names of one file holding "abc"
//   odd/caf\xC3\xA9.txt        valid UTF-8; odd/bad\xFF\xFEname not UTF-8; odd/line\nbreak
//   odd/<LONG_NAME>           a 255-byte name
//   dir_link -> odd           a symbolic link to a folder
//   dangling -> missing-target
//   pipe                      a FIFO
//   locked/                   mode 000, holding secret.txt ("secret")
struct FixtureTree {
  static constexpr std::uint64_t SPARSE_LENGTH = 1 << 20;
  static const std::string LONG_NAME;
  TempDir dir;
};

[[nodiscard]] FixtureTree make_fixture_tree();

// The user id that `run_unprivileged` runs as when the tests run as root.
inline constexpr uid_t UNPRIVILEGED_ID = 65534;

// Runs `check` in a child process and returns the text it returned. When the tests run as root the
// child first drops to user and group UNPRIVILEGED_ID, so permission checks really apply there
// (root reads every folder). Throws std::runtime_error when the child cannot drop its privileges,
// throws, or dies. The child must create what it needs itself (for example under a TempDir).
[[nodiscard]] std::string run_unprivileged(const std::function<std::string()>& check);

// Waits up to `timeout` for process `pid` to end, woken by its end rather than by polling. Any
// process will do, not only a child of ours; a child that ended counts even before it is waited
// for. False when it still runs at the deadline.
[[nodiscard]] bool wait_until_ended(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace ferrolune_test
