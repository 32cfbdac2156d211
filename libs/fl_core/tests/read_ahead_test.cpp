// The parallel walk against the one-thread walk on the same trees: the same snapshot bytes, the same
// counters, errors and progress events, under a node limit too; and a cancel from another thread in
// the middle of a parallel walk (this suite also runs under ThreadSanitizer).
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fl_core/scanner.hpp"
#include "fl_core/snapshot.hpp"
#include "support/fixture_tree.hpp"

namespace {

using ferrolune_test::TempDir;
using fl_core::ProgressEvent;
using fl_core::Scanner;
using fl_core::ScanResult;

// A deterministic tree of about `entries` entries: folders of every width (a few wide ones of
// hundreds of files or of folders), files of 0 to 4 KiB, hard links, symbolic links and FIFOs.
void make_generated_tree(const std::string& root, std::size_t entries) {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&state](std::uint64_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % bound;
  };
  std::vector<std::string> folders{root};
  std::size_t made = 0;
  for (std::size_t f = 0; f < folders.size() && made < entries; ++f) {
    const std::string folder = folders[f];
    const std::uint64_t shape = next(20);
    const std::uint64_t subdirs = shape == 0 ? 60 + next(200) : next(6);
    const std::uint64_t files = shape == 1 ? 300 + next(900) : next(25);
    for (std::uint64_t i = 0; i < subdirs && made < entries; ++i, ++made) {
      folders.push_back(folder + "/d" + std::to_string(i));
      ferrolune_test::make_dir(folders.back());
    }
    for (std::uint64_t i = 0; i < files && made < entries; ++i, ++made) {
      const std::string path = folder + "/f" + std::to_string(i);
      const std::uint64_t kind = next(100);
      if (kind == 0 && f > 0) {
        ferrolune_test::make_hard_link(folders[f / 2] + "/f0", path);
      } else if (kind == 1) {
        ferrolune_test::make_symlink("f0", path);
      } else if (kind == 2) {
        ferrolune_test::make_fifo(path);
      } else {
        ferrolune_test::write_file(path, std::string(next(4096), 'x'));
      }
    }
    // Hard links above point at each folder's "f0".
    if (files == 0 && made < entries) {
      ferrolune_test::write_file(folder + "/f0", "0");
      ++made;
    }
  }
}

// Everything a walk hands out, except the times.
struct Observed {
  std::string snapshot;
  std::uint64_t files = 0, dirs = 0, bytes = 0, symlinks = 0, mounts = 0, errors = 0;
  std::vector<std::string> error_list;
  std::vector<std::string> events;
  bool canceled = false, limit_reached = false;
};

Observed observe(const std::string& root, unsigned threads, std::uint64_t max_nodes, bool every_event,
                 std::uint64_t read_ahead_min_bytes = fl_core::DEFAULT_READ_AHEAD_MIN_BYTES,
                 unsigned disk_bound_threads = 0) {
  Scanner scanner;
  scanner.threads = threads;
  scanner.read_ahead_min_bytes = read_ahead_min_bytes;
  scanner.disk_bound_threads = disk_bound_threads;
  if (max_nodes > 0) scanner.max_nodes = max_nodes;
  Observed seen;
  if (every_event) {
    scanner.progress_every = 1;
    scanner.on_progress = [&seen](const ProgressEvent& e) {
      std::string line = e.current_path + " " + std::to_string(e.files) + " " + std::to_string(e.dirs) + " " +
                         std::to_string(e.bytes) + " " + std::to_string(e.errors);
      for (const auto& item : e.largest_so_far) line += " " + item.path + "=" + std::to_string(item.bytes);
      seen.events.push_back(std::move(line));
    };
  }
  auto result = scanner.scan(root);
  if (!result) {
    ADD_FAILURE() << result.error().message;
    return seen;
  }
  auto snapshot = fl_core::encode_snapshot(result->tree);
  if (snapshot) seen.snapshot = std::move(*snapshot);
  const fl_core::ScanStats& s = result->stats;
  seen.files = s.files, seen.dirs = s.dirs, seen.bytes = s.bytes;
  seen.symlinks = s.symlinks_skipped, seen.mounts = s.mounts_skipped, seen.errors = s.errors;
  for (const auto& e : result->error_list) seen.error_list.push_back(e.path + ": " + e.message);
  seen.canceled = result->canceled;
  seen.limit_reached = result->limit_reached;
  return seen;
}

void expect_same(const Observed& a, const Observed& b) {
  EXPECT_FALSE(a.snapshot.empty());
  EXPECT_TRUE(a.snapshot == b.snapshot) << "the snapshots differ";
  EXPECT_EQ(a.files, b.files);
  EXPECT_EQ(a.dirs, b.dirs);
  EXPECT_EQ(a.bytes, b.bytes);
  EXPECT_EQ(a.symlinks, b.symlinks);
  EXPECT_EQ(a.mounts, b.mounts);
  EXPECT_EQ(a.errors, b.errors);
  EXPECT_EQ(a.error_list, b.error_list);
  EXPECT_EQ(a.canceled, b.canceled);
  EXPECT_EQ(a.limit_reached, b.limit_reached);
  ASSERT_EQ(a.events.size(), b.events.size());
  for (std::size_t i = 0; i < a.events.size(); ++i) ASSERT_EQ(a.events[i], b.events[i]) << "event " << i;
}

TEST(ReadAhead, EveryThreadCountBuildsTheSameTree) {
  const TempDir generated = TempDir::in_memory();
  make_generated_tree(generated.path(), 100'000);
  const ferrolune_test::FixtureTree fixture = ferrolune_test::make_fixture_tree();
  struct Case {
    const char* name;
    std::string root;
    std::uint64_t max_nodes;
    bool every_event;
    // Small enough that the listings waiting for the walk reach it, and the workers keep to the
    // folders the walk needs soonest.
    std::uint64_t read_ahead_min_bytes = fl_core::DEFAULT_READ_AHEAD_MIN_BYTES;
  };
  for (const Case& c : {Case{"odd fixture tree, every progress event", fixture.dir.path(), 0, true},
                        Case{"100,000 generated entries", generated.path(), 0, false},
                        Case{"generated, stopped by the node limit", generated.path(), 40'000, false},
                        Case{"generated, read ahead bounded", generated.path(), 0, false, 0},
                        Case{"bounded, stopped by the node limit", generated.path(), 40'000, false, 0}}) {
    SCOPED_TRACE(c.name);
    const Observed one = observe(c.root, 1, c.max_nodes, c.every_event);
    EXPECT_EQ(one.limit_reached, c.max_nodes > 0);
    for (unsigned threads : {2u, 4u, 8u}) {
      SCOPED_TRACE(threads);
      expect_same(one, observe(c.root, threads, c.max_nodes, c.every_event, c.read_ahead_min_bytes));
    }
  }
}

// On a file system not known to fill its listing reads (ramfs), readers read every listing to its
// end and the walk checks a folder read ahead by the links of its open descriptor: the same tree
// on every thread count, and the one-thread walk's error for a folder removed after its entry was
// added. Needs the right to mount (CI runs as root).
TEST(ReadAhead, FileSystemNotKnownToFillListingReads) {
  const TempDir d;
  if (::mount("ramfs", d.path().c_str(), "ramfs", 0, "mode=0755") != 0) {
    GTEST_SKIP() << "cannot mount a ramfs: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } const unmount{d.path()};

  ferrolune_test::make_dir(d / "tree");
  make_generated_tree(d / "tree", 5'000);
  const Observed one = observe(d / "tree", 1, 0, true);
  for (unsigned threads : {2u, 4u}) {
    SCOPED_TRACE(threads);
    expect_same(one, observe(d / "tree", threads, 0, true));
  }

  ferrolune_test::make_dir(d / "vanish");
  ferrolune_test::make_dir(d / "vanish/victim");
  ferrolune_test::write_file(d / "vanish/victim/inside", "x");
  Scanner scanner;
  scanner.threads = 2;
  scanner.progress_every = 1;
  bool done = false;
  // The only entry of the root has been added: remove it before the walk opens it.
  scanner.on_progress = [&](const ProgressEvent&) {
    if (done) return;
    done = true;
    ferrolune_test::remove_tree(d / "vanish/victim");
  };
  const auto result = scanner.scan(d / "vanish");
  ASSERT_TRUE(result);
  ASSERT_EQ(result->error_list.size(), 1u);
  EXPECT_EQ(result->error_list[0].path, d / "vanish/victim");
  EXPECT_EQ(result->error_list[0].message, "No such file or directory (os error 2)");
}

// A cold cache: an ext4 image on a loop device, mounted afresh before each scan so that every
// listing is read from the device. Readers that join a walk while it waits for the disk build the
// same tree. Needs root and a free loop device (CI runs as root).
TEST(ReadAhead, ReadersJoiningOnAColdCacheBuildTheSameTree) {
  const TempDir d;
  const std::string image = d / "disk.img";
  const std::string mount_point = d / "mnt";
  ferrolune_test::make_dir(mount_point);
  if (std::system(("truncate -s 256M " + image + " && mkfs.ext4 -q -N 32768 " + image + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "cannot make an ext4 image";
  }
  // Direct reads of the image: its blocks do not come from the page cache of the file holding it.
  FILE* found = ::popen(("losetup --find --show --direct-io=on " + image + " 2>/dev/null").c_str(), "r");
  char line[64] = {};
  const bool attached = found != nullptr && std::fgets(line, sizeof line, found) != nullptr;
  if (found != nullptr) ::pclose(found);
  if (!attached) GTEST_SKIP() << "no loop device";
  const std::string loop = std::string(line).substr(0, std::string(line).find('\n'));
  struct Detach {
    std::string loop, mount_point;
    ~Detach() {
      // A destructor cannot fail the test; a device left attached shows in `losetup -a`.
      const int status = std::system(("umount " + mount_point + " 2>/dev/null; losetup -d " + loop).c_str());
      (void)status;
    }
  } const detach{loop, mount_point};
  const auto remount = [&] {
    // Unmounting drops the file system's cached listings and metadata.
    const int status =
        std::system(("umount " + mount_point + " 2>/dev/null; mount " + loop + " " + mount_point).c_str());
    ASSERT_EQ(status, 0);
  };
  remount();
  ferrolune_test::make_dir(mount_point + "/tree");
  make_generated_tree(mount_point + "/tree", 20'000);

  remount();
  const Observed one = observe(mount_point + "/tree", 1, 0, false);
  for (const unsigned threads : {2u, 4u}) {
    SCOPED_TRACE(threads);
    remount();
    expect_same(one, observe(mount_point + "/tree", threads, 0, false, fl_core::DEFAULT_READ_AHEAD_MIN_BYTES, 32));
  }
}

TEST(ReadAhead, CancelFromAnotherThreadInTheMiddle) {
  const TempDir d = TempDir::in_memory();
  make_generated_tree(d.path(), 60'000);
  Scanner scanner;
  scanner.threads = 4;
  scanner.cancel_flag = std::make_shared<std::atomic<bool>>(false);
  std::atomic<std::uint64_t> added{0};
  scanner.progress_every = 256;
  scanner.on_progress = [&added](const ProgressEvent& e) { added.store(e.files + e.dirs); };
  std::thread canceler([&] {
    while (added.load() < 10'000) std::this_thread::yield();
    scanner.cancel_flag->store(true);
  });
  const auto result = scanner.scan(d.path());
  canceler.join();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->canceled);
  EXPECT_LT(result->tree.node_count(), 60'000u);
  EXPECT_EQ(fl_core::check_structure(result->tree), std::nullopt);
}

}  // namespace
