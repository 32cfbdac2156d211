/*
 * Builds real files and folders for tests and takes them down again. A TempDir owns one folder
 * made by mkdtemp; the builders put entries below it, and its destructor hands the path to
 * remove_tree, which empties the folder through descriptors and then removes it. Builders report a
 * refused system call through fail(), which turns errno into an exception, while the destructor
 * only prints a warning. The last two functions deal with processes: one runs a callback in a
 * forked child and brings its text back through a pipe, the other waits on a process descriptor.
 */
#include "support/fixture_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ferrolune_test {
namespace {

// The default argument reads errno at the call, before the message is built. A caller that has to
// close a descriptor first saves errno and passes it as `code`, because close may change it.
[[noreturn]] void fail(std::string_view what, std::string_view path, int code = errno) {
  std::string message(what);
  message += ' ';
  message += path;
  message += ": ";
  message += std::strerror(code);
  throw std::runtime_error(message);
}

// Works on a duplicate because closedir closes the descriptor it was given and `dir_fd` must stay
// open. The two share one read position, hence the rewind. A failure gives an empty list, just
// like an empty folder; if entries remain, removing that folder then fails and reports it.
std::vector<std::string> list_names(int dir_fd) {
  std::vector<std::string> names;
  const int copy = ::dup(dir_fd);
  if (copy < 0) return names;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return names;
  }
  ::rewinddir(dir);
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

bool is_dir_at(int dir_fd, const std::string& name) {
  struct stat st;
  return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Gives the owner every right on the folder `name`, so that an unreadable fixture folder can be
// listed and emptied.
void open_up(int dir_fd, const std::string& name) {
  if (::fchmodat(dir_fd, name.c_str(), 0700, 0) != 0) fail("cannot open up", name);
}

// Empties the open folder `top`: files go at once; a folder that is not empty has its entries moved
// up into `top` under fresh names first, so depth never costs descriptors.
void empty_directory(int top) {
  // For a/b/c below `top`, the first pass moves b up as .up0 and removes a, the second moves c up
  // as .up1 and removes .up0, and the third removes the empty .up1. The fourth finds nothing and
  // returns.
  unsigned long counter = 0;
  for (;;) {
    const std::vector<std::string> names = list_names(top);
    if (names.empty()) return;
    for (const std::string& name : names) {
      if (!is_dir_at(top, name)) {
        ::unlinkat(top, name.c_str(), 0);
        continue;
      }
      // Rights come first: listing the folder needs read permission, and moving entries out of it
      // needs write and search permission.
      open_up(top, name);
      if (::unlinkat(top, name.c_str(), AT_REMOVEDIR) == 0) continue;
      const int child = ::openat(top, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) fail("cannot open", name);
      for (const std::string& inner : list_names(child)) {
        // Moving a folder to another parent changes its ".." entry, for which Linux wants write
        // permission on the moved folder itself.
        if (is_dir_at(child, inner)) open_up(child, inner);
        for (;;) {
          // RENAME_NOREPLACE protects entries already in `top`: if one is called .up0, the call
          // fails with EEXIST and the next round tries .up1.
          const std::string fresh = ".up" + std::to_string(counter++);
          if (::renameat2(child, inner.c_str(), top, fresh.c_str(), RENAME_NOREPLACE) == 0) break;
          if (errno != EEXIST) {
            const int code = errno;
            ::close(child);
            fail("cannot move up", inner, code);
          }
        }
      }
      ::close(child);
      if (::unlinkat(top, name.c_str(), AT_REMOVEDIR) != 0) fail("cannot remove", name);
    }
  }
}

std::string make_temp_dir(std::string_view base, std::string_view prefix) {
  std::string pattern(base);
  pattern += '/';
  pattern += prefix;
  pattern += "-XXXXXX";
  // mkdtemp replaces the six X in place, so `pattern` holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) fail("cannot create", pattern);
  return pattern;
}

}  // namespace

TempDir::TempDir(std::string_view prefix)
    : path_(make_temp_dir(std::filesystem::temp_directory_path().string(), prefix)) {}

TempDir::TempDir(std::string_view base, std::string_view prefix) : path_(make_temp_dir(base, prefix)) {}

TempDir TempDir::in_memory(std::string_view prefix) {
  constexpr const char* RAM_FOLDER = "/dev/shm";
  struct stat st;
  // Creating entries in a folder takes both write and search permission. If either is lacking, the
  // usual temporary directory serves instead.
  if (::stat(RAM_FOLDER, &st) == 0 && S_ISDIR(st.st_mode) && ::access(RAM_FOLDER, W_OK | X_OK) == 0) {
    return TempDir(RAM_FOLDER, prefix);
  }
  return TempDir(prefix);
}

TempDir::~TempDir() {
  // An empty path marks an object that was moved from and owns no folder. Exceptions are caught
  // below because one leaving a destructor would end the test program.
  if (path_.empty()) return;
  try {
    remove_tree(path_);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "warning: %s\n", e.what());
  }
}

// The exchange leaves the source path empty for certain, which a plain string move does not
// promise, so the folder is removed once, by the new owner.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, std::string())) {}

std::string TempDir::operator/(std::string_view relative) const {
  std::string out = path_;
  out += '/';
  out += relative;
  return out;
}

void make_dir(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) fail("cannot create folder", path);
  // mkdir takes the umask out of the mode, chmod does not: with umask 022, a requested 0775 would
  // otherwise end up as 0755.
  if (::chmod(path.c_str(), mode) != 0) fail("cannot set mode of", path);
}

void write_file(const std::string& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot create file", path);
  std::size_t done = 0;
  // write may take fewer bytes than offered, so each round continues after the `done` bytes
  // already written. Empty content skips the loop and leaves an empty file.
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      const int code = errno;
      ::close(fd);
      fail("cannot write", path, code);
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void make_sparse_file(const std::string& path, std::uint64_t length) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot create file", path);
  if (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
    const int code = errno;
    ::close(fd);
    fail("cannot extend", path, code);
  }
  ::close(fd);
}

void make_allocated_file(const std::string& path, std::uint64_t length) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot create file", path);
  // Mode 0 also raises the file size to `length`, so no ftruncate is needed.
  if (::fallocate(fd, 0, 0, static_cast<off_t>(length)) != 0) {
    const int code = errno;
    ::close(fd);
    fail("cannot allocate", path, code);
  }
  ::close(fd);
}

void make_symlink(const std::string& target, const std::string& path) {
  // The target is stored as text and need not exist. A relative one is resolved from the folder
  // that holds the link.
  if (::symlink(target.c_str(), path.c_str()) != 0) fail("cannot create link", path);
}

void make_hard_link(const std::string& existing, const std::string& path) {
  if (::link(existing.c_str(), path.c_str()) != 0) fail("cannot create hard link", path);
}

void make_fifo(const std::string& path) {
  if (::mkfifo(path.c_str(), 0644) != 0) fail("cannot create FIFO", path);
}

void set_mode(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) fail("cannot set mode of", path);
}

void make_deep_chain(const std::string& parent, std::size_t depth, std::string_view name, std::string_view sibling) {
  const std::string step(name);
  const std::string beside(sibling);
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail("cannot open", parent);
  // With depth 3, name "d" and sibling "s" this makes d, d/d and d/d/d, plus s, d/s and d/d/s.
  // Depth 0 creates nothing.
  for (std::size_t level = 0; level < depth; ++level) {
    if (::mkdirat(fd, step.c_str(), 0755) != 0 || (!beside.empty() && ::mkdirat(fd, beside.c_str(), 0755) != 0)) {
      const int code = errno;
      ::close(fd);
      fail("cannot create a level of", parent, code);
    }
    // The next level is opened before the current one is closed, so at most two descriptors are
    // held here however deep the chain gets.
    const int next = ::openat(fd, step.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int code = errno;
    ::close(fd);
    if (next < 0) fail("cannot open a level of", parent, code);
    fd = next;
  }
  ::close(fd);
}

void remove_tree(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself, so a symbolic link is unlinked below and its target stays
  // untouched.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    fail("cannot read", path);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) fail("cannot remove", path);
    return;
  }
  ::chmod(path.c_str(), 0700);
  const int top = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (top < 0) fail("cannot open", path);
  try {
    empty_directory(top);
  } catch (...) {
    ::close(top);
    throw;
  }
  ::close(top);
  if (::rmdir(path.c_str()) != 0) fail("cannot remove", path);
}

const std::string FixtureTree::LONG_NAME(255, 'n');

FixtureTree make_fixture_tree() {
  FixtureTree f{TempDir("ferrolune-fixture")};
  const TempDir& d = f.dir;
  write_file(d / "empty.txt", "");
  write_file(d / "hello.txt", "hello\n");
  make_sparse_file(d / "sparse.bin", FixtureTree::SPARSE_LENGTH);
  make_dir(d / "links");
  write_file(d / "links/first", "abc");
  make_hard_link(d / "links/first", d / "links/second");
  make_dir(d / "odd");
  write_file(d / "odd/caf\xC3\xA9.txt", "x");
  write_file(d / "odd/bad\xFF\xFEname", "x");
  write_file(d / "odd/line\nbreak", "x");
  write_file(d / ("odd/" + FixtureTree::LONG_NAME), "x");
  make_symlink("odd", d / "dir_link");
  make_symlink("missing-target", d / "dangling");
  make_fifo(d / "pipe");
  make_dir(d / "locked");
  write_file(d / "locked/secret.txt", "secret");
  // Locking comes last, since without root nothing could be created in a folder of mode 000.
  set_mode(d / "locked", 0);
  return f;
}

std::string run_unprivileged(const std::function<std::string()>& check) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) fail("cannot create a pipe for", "run_unprivileged");
  // Text still waiting in stdio buffers would be copied into the child by fork and could be
  // printed twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) fail("cannot fork for", "run_unprivileged");
  if (pid == 0) {
    ::close(fds[0]);
    int status = 0;
    std::string output;
    // The order matters: once the user id is dropped, the process may no longer change its groups.
    // Without root the check runs as the current user.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(UNPRIVILEGED_ID, UNPRIVILEGED_ID, UNPRIVILEGED_ID) != 0 ||
         ::setresuid(UNPRIVILEGED_ID, UNPRIVILEGED_ID, UNPRIVILEGED_ID) != 0)) {
      output = std::string("cannot drop privileges: ") + std::strerror(errno);
      status = 3;
    } else {
      try {
        output = check();
      } catch (const std::exception& e) {
        output = std::string("exception: ") + e.what();
        status = 4;
      }
    }
    std::size_t done = 0;
    while (done < output.size()) {
      const ssize_t n = ::write(fds[1], output.data() + done, output.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(status);
  }
  ::close(fds[1]);
  std::string output;
  char buffer[4096];
  // Reads to the end before waiting for the child, which would block on a full pipe if nobody
  // emptied it. The end of file arrives only because the parent has closed its own write end.
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // The number shown is the raw wait status, not the exit code: on Linux, exit code 3
    // (privileges not dropped) appears as 768 and 4 (exception) as 1024.
    throw std::runtime_error("unprivileged child failed (status " + std::to_string(status) + "): " + output);
  }
  return output;
}

bool wait_until_ended(pid_t pid, std::chrono::milliseconds timeout) {
  // Through syscall(): Debian 12's <sys/pidfd.h> declares pidfd_open without C linkage.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;  // ended and reaped already
  // A process descriptor becomes readable when its process ends, so poll returns 1 then and 0 when
  // the time runs out.
  pollfd ended{fd, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&ended, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  ::close(fd);
  return ready == 1;
}

}  // namespace ferrolune_test
