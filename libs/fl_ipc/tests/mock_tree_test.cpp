/*
 * Checks the generated mock tree, the file-count setting, the fixture folder written to disk and
 * the simulated scan progress. The tree tests build in memory and compare ids, sizes, names and
 * times with pinned figures, or test rules node by node. The fixture tests write real files below
 * a TempDir and inspect them with lstat and the filesystem library. The progress tests hand in
 * clock times worked out from a t0 taken at the start, so nothing sleeps. TMPDIR, the file-size
 * limit and the signal handler belong to the whole process, so they are reset before the fixture's
 * result is asserted on.
 */
#include "fl_ipc/mock_tree.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fl_core/arena.hpp"
#include "fl_core/numeric.hpp"
#include "support/fixture_tree.hpp"

namespace {

using fl_core::NodeId;
using fl_core::NodeKind;
using fl_core::Tree;

// Expected totals for one build. The folder count includes the root, so files + folders = nodes:
// 10,000 + 1,751 = 11,751.
struct MockFigures {
  std::uint32_t files;
  std::size_t nodes;
  std::size_t folders;
  std::uint64_t root_bytes;
  std::vector<NodeId> top_level_ids;
};

// Ids run from 0 to node_count() - 1 without gaps, so this plain loop visits the root too. Each
// comparison adds 0 or 1.
std::size_t count_kind(const Tree& tree, NodeKind kind) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < tree.node_count(); ++i) n += tree.kind(static_cast<NodeId>(i)) == kind;
  return n;
}

// Depth below the top-level folders: 0 for "dir_NN", -1 for the root.
int depth_of(const Tree& tree, NodeId id) {
  // Starting at -1 leaves the root there, as it skips the loop. A file directly in "dir_00" takes
  // two steps up and ends at 1. The loop ends only if the parent links lead back to id 0.
  int depth = -1;
  while (id != 0) {
    id = tree.parent(id);
    ++depth;
  }
  return depth;
}

TEST(MockTree, MatchesKnownFiguresForDefaultAndLargestBenchCount) {
  // The figures are exact, so a change to the generator's arithmetic or to the order in which it
  // adds nodes shows up here. The ids in the last column are those of the top-level folders, in
  // child order.
  const MockFigures cases[] = {
      {1000000, 1001355, 1355, 50792398538ull, {1, 237176, 438088, 645604, 827313}},
      {10000, 11751, 1751, 514845387ull, {1, 2877, 5234, 7792, 10280}},
  };
  for (const MockFigures& c : cases) {
    SCOPED_TRACE(c.files);
    const Tree tree = fl_ipc::build_mock_tree(c.files);
    EXPECT_EQ(tree.node_count(), c.nodes);
    EXPECT_EQ(count_kind(tree, NodeKind::File), c.files);
    EXPECT_EQ(count_kind(tree, NodeKind::Dir), c.folders);
    EXPECT_EQ(tree.subtree_bytes(0), c.root_bytes);
    const auto top = tree.children(0);
    // This must stop the test on a mismatch, because the loop below uses the same index for both
    // lists.
    ASSERT_EQ(top.size(), c.top_level_ids.size());
    for (std::size_t i = 0; i < top.size(); ++i) {
      EXPECT_EQ(top[i], c.top_level_ids[i]);
      EXPECT_EQ(tree.name(top[i]), "dir_0" + std::to_string(i));
    }
    if (c.files == 1000000) {
      // The same id as the third entry of the top-level list above, so a shift in numbering fails
      // there as well.
      const NodeId dir_02 = 438088;
      EXPECT_EQ(tree.subtree_bytes(dir_02), 10482043789ull);
      EXPECT_EQ(tree.children(dir_02).size(), 145061u);
      EXPECT_EQ(tree.mtime_unix_secs(dir_02), 1610675456);
    }
  }
}

TEST(MockTree, HoldsExactlyTheRequestedFilesInABoundedSoundShape) {
  // Zero must still give a root folder, with no files below it. The other counts run from a single
  // file to more than a hundred thousand.
  for (std::uint32_t n : {0u, 1u, 4u, 5u, 64u, 999u, 10000u, 123457u}) {
    SCOPED_TRACE(n);
    const Tree tree = fl_ipc::build_mock_tree(n);
    // An empty optional means the structure check found nothing to report.
    EXPECT_EQ(fl_core::check_structure(tree), std::nullopt);
    EXPECT_EQ(tree.name(0), "/mock/ferrolune");
    EXPECT_EQ(tree.kind(0), NodeKind::Dir);
    EXPECT_EQ(count_kind(tree, NodeKind::File), n);
    EXPECT_LE(tree.children(0).size(), 5u);

    std::uint64_t file_bytes = 0;
    // Starts after the root, whose depth is -1 and whose time is left unchecked.
    for (NodeId id = 1; id < tree.node_count(); ++id) {
      const int depth = depth_of(tree, id);
      const bool is_file = tree.kind(id) == NodeKind::File;
      if (is_file) {
        // Adding up the files independently of the tree's own roll-up lets the comparison after
        // the loop catch a wrong root total.
        file_bytes += tree.logical_size(id);
        // A file sits in a folder of depth 0..4, one level below it.
        EXPECT_LE(depth, 5);
      } else {
        EXPECT_LE(depth, 4) << "folder " << id;
        // Depth 4 is the deepest level for folders, so a folder there may hold files only.
        if (depth == 4) {
          for (NodeId child : tree.children(id)) EXPECT_EQ(tree.kind(child), NodeKind::File);
        }
      }
      const auto mtime = tree.mtime_unix_secs(id);
      // Must be an ASSERT, since the next two lines dereference the optional.
      ASSERT_TRUE(mtime.has_value());
      // Both bounds are inclusive. The window is 220,752,000 seconds long, which is 2,555 days of
      // 86,400 seconds.
      EXPECT_GE(*mtime, 1577836800);
      EXPECT_LE(*mtime, 1798588799);
    }
    EXPECT_EQ(tree.subtree_bytes(0), file_bytes);
  }
}

TEST(MockTree, IsTheSameOnEveryBuildAndNamesItsEntriesByDepthAndIndex) {
  const Tree a = fl_ipc::build_mock_tree(5000);
  const Tree b = fl_ipc::build_mock_tree(5000);
  // Ids taken from the first tree are used on the second below, so the sizes have to agree first.
  ASSERT_EQ(a.node_count(), b.node_count());
  for (NodeId id = 0; id < a.node_count(); ++id) {
    ASSERT_EQ(a.name(id), b.name(id));
    ASSERT_EQ(a.parent(id), b.parent(id));
    ASSERT_EQ(a.logical_size(id), b.logical_size(id));
    ASSERT_EQ(a.mtime_unix_secs(id), b.mtime_unix_secs(id));
  }
  // The first top-level folder starts with its own files, then its sub-folders follow them.
  const NodeId dir_00 = a.children(0)[0];
  const auto children = a.children(dir_00);
  // The name holds the depth, then the index padded with zeros to four digits.
  EXPECT_EQ(a.name(children[0]), "file_0_0000.dat");
  EXPECT_EQ(a.name(children[1]), "file_0_0001.dat");
  bool saw_sub = false;
  for (NodeId c : children) {
    if (a.kind(c) != NodeKind::Dir) continue;
    // Only the first sub-folder's own name is checked; the files inside are checked for every
    // sub-folder of dir_00.
    if (!saw_sub) {
      EXPECT_EQ(a.name(c), "sub_0_00");
    }
    saw_sub = true;
    // Seven characters cover the prefix up to the second underscore. The first child is read
    // without a size check, so this relies on each of these sub-folders having at least one entry.
    EXPECT_EQ(a.name(a.children(c)[0]).substr(0, 7), "file_1_");
  }
  // Without this, a tree with no sub-folders would pass the loop unnoticed.
  EXPECT_TRUE(saw_sub);
  // File sizes are 0..128 bytes or a power of two from 32 KiB to 512 KiB.
  for (NodeId id = 0; id < a.node_count(); ++id) {
    if (a.kind(id) != NodeKind::File) continue;
    const std::uint64_t s = a.logical_size(id);
    const bool small = s <= 128;
    // s & (s - 1) clears the lowest set bit, so it is zero for a power of two. 65536 & 65535 gives
    // 0, while 49152 & 49151 leaves 32768 and is refused.
    const bool large = s >= 32768 && s <= 524288 && (s & (s - 1)) == 0;
    ASSERT_TRUE(small || large) << s;
  }
}

TEST(MockTree, FileIndexesWiderThanFourDigitsKeepAllDigits) {
  // 200,000 files put well over 10,000 files directly into the first top-level folder.
  const Tree tree = fl_ipc::build_mock_tree(200000);
  const auto children = tree.children(tree.children(0)[0]);
  // Guards the reads at indexes 9999 and 10000 below.
  ASSERT_GT(children.size(), 10001u);
  // Files come before sub-folders, so the position in the child list equals the index in the name.
  // 9999 is the last index that fits four digits; the next one must grow to five instead of being
  // cut or wrapping.
  EXPECT_EQ(tree.name(children[9999]), "file_0_9999.dat");
  EXPECT_EQ(tree.name(children[10000]), "file_0_10000.dat");
}

TEST(MockFileCount, ParsesTheEnvironmentValue) {
  struct Case {
    const char* name;
    std::optional<std::string_view> raw;
    std::uint32_t expected;
  };
  // Text that does not parse gives the default of 10000, while a parsed number is clamped to
  // 64..50000000. The two largest inputs therefore differ: 18446744073709551615 fits 64 bits and
  // is clamped to the maximum, but one more overflows and falls back to the default. Literals with
  // hex escapes are split because a following digit would be read as part of the escape.
  const Case cases[] = {
      {"unset", std::nullopt, 10000},
      {"empty", "", 10000},
      {"blank", "   ", 10000},
      {"letters", "abc", 10000},
      {"negative", "-5", 10000},
      {"lone plus", "+", 10000},
      {"lone minus", "-", 10000},
      {"double sign", "+-5", 10000},
      {"trailing garbage", "500x", 10000},
      {"inner blank", "5 00", 10000},
      {"decimal point", "500.0", 10000},
      {"overflow", "18446744073709551616", 10000},
      {"not UTF-8",
       "\xff"
       "500",
       10000},
      {"below minimum", "10", 64},
      {"zero", "0", 64},
      {"plus sign", "+500", 500},
      {"above maximum", "99999999", 50000000},
      {"u64 max", "18446744073709551615", 50000000},
      {"blanks around", "  300 \t\n", 300},
      {"unicode blanks around",
       "\xE2\x80\x83"
       "300"
       "\xC2\xA0",
       300},
      {"leading zeros", "00000700", 700},
      {"exact bounds", "64", 64},
      {"upper bound", "50000000", 50000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fl_ipc::mock_file_count(c.raw), c.expected);
  }
}

}  // namespace

namespace {

namespace fs = std::filesystem;

using ferrolune_test::TempDir;

TEST(ReviewFixture, CreatesTenAllocatedFilesInThirteenFoldersInAPrivateRoot) {
  const TempDir scratch;
  // The process id and time are passed in, which makes everything in the folder name predictable
  // except its suffix.
  const auto root = fl_ipc::create_review_fixture_in(scratch.path(), 4242, 1700000000123);
  ASSERT_TRUE(root.has_value()) << root.error().message;
  const std::string expected_prefix = scratch / "ferrolune-review-fixture-4242-1700000000123-";
  // rfind with position 0 can match only at the start, so this is a prefix test.
  ASSERT_EQ(root->rfind(expected_prefix, 0), 0u) << *root;
  EXPECT_EQ(root->size(), expected_prefix.size() + 6) << "a random suffix of six characters";
  struct stat root_stat {};
  // lstat does not follow links, so a link standing in for the root would be reported as a link.
  ASSERT_EQ(::lstat(root->c_str(), &root_stat), 0);
  // The mask drops the file-type bits but keeps setuid, setgid and sticky, so the mode must be
  // exactly owner-only.
  EXPECT_EQ(root_stat.st_mode & 07777, 0700u);

  std::size_t files = 0;
  std::size_t folders = 0;
  std::uint64_t logical = 0;
  std::uint64_t allocated = 0;
  // The iterator does not yield the root itself, so the thirteen folders are those below it.
  for (const auto& entry : fs::recursive_directory_iterator(*root)) {
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    if (S_ISDIR(st.st_mode)) {
      ++folders;
    } else {
      ++files;
      logical += static_cast<std::uint64_t>(st.st_size);
      // st_blocks counts units of 512 bytes, whatever block size the file system uses. A file with
      // holes would report fewer blocks than its length needs.
      allocated += static_cast<std::uint64_t>(st.st_blocks) * 512;
    }
  }
  EXPECT_EQ(files, 10u);
  EXPECT_EQ(folders, 13u);
  EXPECT_EQ(logical, 130519040u);
  // A scan counts what files occupy, so the fixture's sizes must be real blocks, not holes.
  EXPECT_GE(allocated, logical) << "fixture files must occupy their length";
  EXPECT_EQ(fs::file_size(fs::path(*root) / "Videos/raw/interview.mov"), 50331648u);
  EXPECT_EQ(fs::file_size(fs::path(*root) / "Dev/project/src/app.tsx"), 430080u);

  // The same process id and time again make a second, separate folder.
  const auto again = fl_ipc::create_review_fixture_in(scratch.path(), 4242, 1700000000123);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(*again, *root);
}

TEST(ReviewFixture, AFolderPlantedUnderThePredictableNameIsNeverWrittenThrough) {
  // Someone else made the folder the fixture's name would have had, with links to a victim file
  // and folder in place of the fixture's own entries.
  const TempDir scratch;
  const fs::path victim_dir = scratch / "victim";
  fs::create_directories(victim_dir);
  std::ofstream(victim_dir / "precious.txt") << "keep me";
  // The name that process id 7 and time 8 would give without a random suffix.
  const fs::path planted = scratch / "ferrolune-review-fixture-7-8";
  fs::create_directories(planted / "Videos");
  // If the fixture reused this folder, files meant for Images would land in the victim folder
  // through the link.
  fs::create_symlink(victim_dir, planted / "Images");
  fs::create_symlink(victim_dir / "precious.txt", planted / "Videos/raw");
  // The empty suffix names the folder that exists already, which create_directories accepts. The
  // other one has the shape of a full name with a six-character suffix.
  for (const char* suffix : {"", "-AAAAAA"}) {
    fs::create_directories(fs::path(planted.string() + suffix));
  }

  const auto root = fl_ipc::create_review_fixture_in(scratch.path(), 7, 8);
  ASSERT_TRUE(root.has_value()) << root.error().message;
  EXPECT_NE(fs::path(*root), planted);
  // In the planted folder Videos/raw is a link to a text file, so a regular file below it shows
  // that a separate tree was written.
  EXPECT_TRUE(fs::is_regular_file(fs::path(*root) / "Videos/raw/interview.mov"));
  std::ifstream in(victim_dir / "precious.txt");
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "keep me");
  // Counts the entries of the victim folder. One means that only precious.txt is there and nothing
  // was added.
  EXPECT_EQ(std::distance(fs::directory_iterator(victim_dir), fs::directory_iterator{}), 1);
}

TEST(ReviewFixture, EveryCallMakesANewFolderEvenWithinOneMillisecond) {
  const TempDir scratch;
  ::setenv("TMPDIR", scratch.path().c_str(), 1);
  // This overload takes no folder, so TMPDIR steers it into the scratch folder. Two calls in a row
  // are likely to share a millisecond, which leaves the suffix to tell them apart.
  const auto a = fl_ipc::create_review_fixture();
  const auto b = fl_ipc::create_review_fixture();
  ::unsetenv("TMPDIR");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  const std::string prefix = "ferrolune-review-fixture-" + std::to_string(::getpid()) + "-";
  EXPECT_EQ(fs::path(*a).filename().string().rfind(prefix, 0), 0u) << *a;
  EXPECT_EQ(fs::path(*a).parent_path(), fs::path(scratch.path()));
}

TEST(ReviewFixture, ReportsThePathThatFailedAndKeepsWhatWasMade) {
  const TempDir scratch;
  const fs::path base = scratch.path();
  {
    // A file where the temporary folder should be.
    std::ofstream(base / "not-a-dir") << "x";
    const auto r = fl_ipc::create_review_fixture_in((base / "not-a-dir").string(), 1, 2);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, fl_ipc::IpcErrorKind::InvalidArgument);
    // The number is errno for ENOTDIR, raised because a path component is a regular file.
    EXPECT_EQ(r.error().message, "create fixture root: Not a directory (os error 20)");
  }
  {
    // A file-size limit below the first file's length makes sizing it fail.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Growing a file past the limit raises SIGXFSZ, whose default action ends the process. With
    // the signal ignored the call fails with EFBIG instead, and that is the error under test.
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, to 1 MiB against the 48 MiB of interview.mov. The hard limit
    // stays as it was, so the old value can be set again without privileges.
    small.rlim_cur = 1024 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto r = fl_ipc::create_review_fixture_in(base.string(), 1, 6);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous_handler);
    // Comes after the limit and handler are back, because a failing ASSERT leaves the test at once
    // and later tests would inherit them.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "size fixture file Videos/raw/interview.mov: File too large (os error 27)");
  }
  // The superuser is not held back by permission bits, so the expected error would not occur.
  if (::geteuid() != 0) {
    // A read-only root: the folders cannot be made inside it.
    fs::create_directories(base / "ro");
    fs::permissions(base / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    const auto r = fl_ipc::create_review_fixture_in((base / "ro").string(), 1, 5);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "create fixture root: Permission denied (os error 13)");
  }
}

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(MockProgress, CountsUpInStepsAndThenEnds) {
  const Clock::time_point t0 = Clock::now();
  // A hundred files and one folder, one file per batch, 8192 bytes per file.
  fl_ipc::MockProgress progress = fl_ipc::MockProgress::create(100, 1, 1, 8192, t0);
  std::vector<fl_ipc::ProgressBatch> batches;
  // The time is taken from the number of batches so far, so the hundredth is asked for at 99 × 20
  // = 1980 ms.
  while (auto batch = progress.next_batch(t0 + milliseconds(20 * batches.size()))) {
    batches.push_back(*batch);
    // Ends the test if the sequence fails to stop by itself.
    ASSERT_LE(batches.size(), 100u);
  }
  ASSERT_EQ(batches.size(), 100u);
  EXPECT_EQ(batches[0].files, 1u);
  EXPECT_EQ(batches[0].bytes, 8192u);
  EXPECT_EQ(batches[98].dirs, 0u);  // 99% of one folder truncates to none
  const fl_ipc::ProgressBatch& last = batches.back();
  EXPECT_EQ(last.files, 100u);
  EXPECT_EQ(last.dirs, 1u);
  EXPECT_EQ(last.bytes, 819200u);
  EXPECT_EQ(last.elapsed_ms, 1980u);
  EXPECT_EQ(last.errors + last.symlinks_skipped + last.mounts_skipped + last.scan_rate_bytes_per_sec, 0u);
  EXPECT_TRUE(last.current_path.empty());
  EXPECT_TRUE(last.largest_so_far.empty());
  EXPECT_FALSE(progress.next_batch(t0));

  // The last step takes only what is left; sums saturate; a clock before the start reads 0 ms.
  fl_ipc::MockProgress uneven = fl_ipc::MockProgress::create(10, 4, 3, 1ull << 62, t0 + milliseconds(5));
  std::vector<std::uint64_t> files;
  std::vector<std::uint64_t> dirs;
  // t0 lies 5 ms before this sequence's start.
  while (auto batch = uneven.next_batch(t0)) {
    files.push_back(batch->files);
    dirs.push_back(batch->dirs);
    EXPECT_EQ(batch->elapsed_ms, 0u);
  }
  EXPECT_EQ(files, (std::vector<std::uint64_t>{3, 6, 9, 10}));
  // Folders follow the share of files done, rounded down: 3 × 4 / 10 = 1, 6 × 4 / 10 = 2, 9 × 4 /
  // 10 = 3, then all 4.
  EXPECT_EQ(dirs, (std::vector<std::uint64_t>{1, 2, 3, 4}));
  // Three files of 2^62 bytes still fit in 64 bits, but six do not, so the sum sticks at the
  // maximum from the second batch on.
  EXPECT_EQ(uneven.bytes_done, fl_core::U64_MAX);

  // Nothing to count, or no progress per batch: no batch at all rather than an endless loop.
  EXPECT_FALSE(fl_ipc::MockProgress::create(0, 1, 1, 8192, t0).next_batch(t0));
  // With a step of 0 the file count could never reach 10.
  EXPECT_FALSE(fl_ipc::MockProgress::create(10, 1, 0, 8192, t0).next_batch(t0));
}

TEST(MockProgress, StartUpSequencePlaysThrottledBatchesThenTheTotalThenDone) {
  const Clock::time_point t0 = Clock::now();
  fl_ipc::MockProgressSequence sequence(10000, t0);
  Clock::time_point now = t0;
  std::size_t steps = 0;
  std::vector<fl_ipc::ProgressBatch> emitted;
  std::optional<fl_ipc::MockProgressStep> step;
  // The 200 batches of 50 files, 20 ms apart: the 33 ms throttle lets every second one through.
  for (; steps < 200; ++steps) {
    // A step is returned even when the throttle holds its batch back; then only the progress field
    // is empty.
    step = sequence.next(now);
    ASSERT_TRUE(step);
    EXPECT_FALSE(step->done);
    EXPECT_EQ(step->pause_after, milliseconds(20));
    if (step->progress) emitted.push_back(*step->progress);
    // Moves the clock by the pause the sequence asked for, as a caller that really waits would see
    // it.
    now += step->pause_after;
  }
  // Batches at 0, 40, 80 ms and so on pass, since 20 ms is under the throttle's 33 and 40 is over
  // it.
  EXPECT_EQ(emitted.size(), 100u);
  EXPECT_EQ(emitted[0].files, 50u);
  EXPECT_EQ(emitted[1].files, 150u);
  EXPECT_EQ(emitted[1].elapsed_ms, 40u);
  // The 199th batch is the last to pass. The 200th, with all 10000 files, is held back, so the
  // closing total has to report that number.
  EXPECT_EQ(emitted.back().files, 9950u);
  EXPECT_EQ(emitted.back().dirs, 99u);
  EXPECT_EQ(emitted.back().bytes, 9950u * 8192u);

  step = sequence.next(now);
  ASSERT_TRUE(step && step->progress);
  EXPECT_FALSE(step->done);
  EXPECT_EQ(step->progress->files, 10000u);
  // The closing total carries the file count alone; folders, bytes and time are zero in it.
  EXPECT_EQ(step->progress->dirs, 0u);
  EXPECT_EQ(step->progress->bytes, 0u);
  EXPECT_EQ(step->progress->elapsed_ms, 0u);

  step = sequence.next(now);
  ASSERT_TRUE(step);
  EXPECT_TRUE(step->done);
  EXPECT_FALSE(step->progress);
  // Asked twice to show that the end is lasting.
  EXPECT_FALSE(sequence.next(now));
  EXPECT_FALSE(sequence.next(now));
}

TEST(MockProgress, SmallestTreeStillPlaysOneFilePerBatch) {
  const Clock::time_point t0 = Clock::now();
  fl_ipc::MockProgressSequence sequence(64, t0);
  // Counts steps, not shown batches. The clock stands still at t0, so the throttle may hold
  // batches back, yet the steps keep coming.
  std::size_t batches = 0;
  std::optional<fl_ipc::MockProgressStep> step;
  while ((step = sequence.next(t0)) && !step->done) ++batches;
  EXPECT_EQ(batches, 64u + 1u);  // 64 single-file batches and the closing total
}

}  // namespace
