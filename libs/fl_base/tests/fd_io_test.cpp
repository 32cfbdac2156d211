// Interrupted system calls are made again: a signal whose handler does not restart calls arrives
// while a write waits on a full pipe, and the write still delivers every byte.
#include "fl_base/fd_io.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

std::atomic<int> interruptions{0};
extern "C" void count_interruption(int) { interruptions.fetch_add(1); }

TEST(FdIo, WritesEverythingThroughInterruptions) {
  struct sigaction action {};
  action.sa_handler = count_interruption;  // no SA_RESTART: a blocked write fails with EINTR
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string text(1 << 20, 'x');  // far more than a pipe holds, so the write blocks
  const pthread_t writer_thread = ::pthread_self();
  std::string read_back;
  std::thread reader([&] {
    char chunk[4096];
    // Interrupt the writer while it waits for room, then drain the pipe slowly at first.
    for (int i = 0; i < 20; ++i) {
      ::usleep(2000);
      ::pthread_kill(writer_thread, SIGUSR1);
    }
    for (;;) {
      const ssize_t n = fl_base::retry_interrupted([&] { return ::read(fds[0], chunk, sizeof chunk); });
      if (n <= 0) break;
      read_back.append(chunk, static_cast<std::size_t>(n));
    }
  });
  EXPECT_EQ(fl_base::write_all(fds[1], text), 0);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_GT(interruptions.load(), 0);
  EXPECT_EQ(read_back, text);
}

TEST(FdIo, ReadsAtAnOffsetUpToTheEnd) {
  char name[] = "/tmp/fl-fd-io-XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::unlink(name);
  ASSERT_EQ(fl_base::write_all(fd, "0123456789"), 0);
  char out[8] = {};
  EXPECT_EQ(fl_base::read_all_at(fd, out, 4, 3), 4u);
  EXPECT_EQ(std::string(out, 4), "3456");
  EXPECT_EQ(fl_base::read_all_at(fd, out, 8, 6), 4u);  // short: the file ends
  EXPECT_EQ(std::string(out, 4), "6789");
  EXPECT_EQ(fl_base::write_all(-1, "x"), EBADF);
  ::close(fd);
}

}  // namespace
