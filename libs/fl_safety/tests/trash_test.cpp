/*
 * Checks that batches of staged paths reach the Trash, or stay where they are with a reason, using
 * real files below the temporary home. A typical test builds files in a fresh_dir, takes their
 * identities with staged(), runs the batch, then compares the reported outcome with what is on
 * disk. ScriptedTrash pushes chosen items onto the ~/.Trash fallback, before_rename hooks change
 * files at the last moment, and the runner classes decide on which thread a batch runs. The
 * freedesktop Trash is shared by the tests of a process, so items are looked up in it by their
 * original path.
 */
#include "fl_safety/trash.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "temp_home.hpp"

namespace fs = std::filesystem;
using fl_safety::BatchOutcome;
using fl_safety::FailedPath;
using fl_safety::SafetyError;
using fl_safety::SafetyErrorKind;
using fl_safety_test::ScopedEnv;

namespace {

// Turns each %XX into one byte and copies the rest, so "a%20b" gives "a b" and "%FF" gives the
// single byte 0xFF. Two hex digits must follow a percent sign, since std::stoi throws when it
// finds no number; a percent sign with fewer than two characters after it is copied as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      // Skips the two digits; the loop's own increment then passes the percent sign.
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Where the freedesktop Trash keeps the item whose info file names `original`, if any.
std::optional<fs::path> find_in_xdg_trash(const fs::path& original) {
  const fs::path info = fl_safety_test::xdg_trash() / "info";
  // The folder may not exist before the first item is trashed, and directory_iterator would throw
  // on it.
  if (!fs::is_directory(info)) return std::nullopt;
  for (const fs::directory_entry& e : fs::directory_iterator(info)) {
    const std::string text = fl_safety_test::read_file(e.path());
    // The leading newline ties the match to the start of a line. Those six characters are skipped
    // below by at + 6, and the search for the end starts at at + 1 so that it does not find the
    // same newline again. Without a closing newline, end is npos and the oversized count makes
    // substr run to the end of the text.
    const std::size_t at = text.find("\nPath=");
    if (at == std::string::npos) continue;
    const std::size_t end = text.find('\n', at + 1);
    if (percent_decode(text.substr(at + 6, end - at - 6)) != original.string()) continue;
    // stem() drops only the last extension, so "report.pdf.trashinfo" leads to files/report.pdf.
    return fl_safety_test::xdg_trash() / "files" / e.path().stem();
  }
  return std::nullopt;
}

// Looks at the link itself, so a dangling link counts as existing; fs::exists on the path would
// follow it and answer false.
bool exists_no_follow(const fs::path& p) { return fs::exists(fs::symlink_status(p)); }

// Requests for paths as they are now, as the basket stages them.
std::vector<fl_safety::TrashRequest> staged(const std::vector<std::string>& paths) {
  std::vector<fl_safety::TrashRequest> out;
  for (const std::string& p : paths) {
    // A path without an identity still gets a request, with a default ItemIdentity. This lets
    // tests pass missing or empty paths and leaves the refusal to the code they check.
    const auto identity = fl_safety::identity_of(p);
    out.push_back({p, identity.value_or(fl_safety::ItemIdentity{})});
  }
  return out;
}

std::vector<std::string> moved_paths(const fl_safety::BatchResult& result) {
  std::vector<std::string> out;
  for (const fl_safety::MovedPath& m : result.moved) out.push_back(m.path);
  return out;
}

// Fails the items it is told to, hands every other item to a real freedesktop Trash, and records
// what it was given and on which thread.
class ScriptedTrash final : public fl_safety::SystemTrash {
 public:
  // Matched against the whole item path, so entries must be spelled exactly as the batch hands
  // them over.
  std::set<std::string> fail;
  bool fail_all = false;
  fl_safety::FreedesktopTrash real;
  std::vector<std::string> calls;
  // Gets one id for each call of move_to_trash, while calls gets one entry for each item.
  std::vector<std::thread::id> threads;

  // Answers by position: out[i] belongs to items[i], whichever way it was decided.
  std::vector<fl_safety::MoveResult> move_to_trash(std::span<const fl_safety::ReachedItem> items) override {
    threads.push_back(std::this_thread::get_id());
    std::vector<fl_safety::MoveResult> out(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      calls.push_back(items[i].path);
      if (fail_all || fail.contains(items[i].path)) {
        out[i] = tl::unexpected(fl_safety::MoveError{fl_safety::MoveFailure::Failed, "simulated failure"});
      } else {
        // A span of one item makes the real Trash return that item's result at index 0, so a
        // scripted failure before or after it has no effect on it.
        out[i] = std::move(real.move_to_trash(items.subspan(i, 1))[0]);
      }
    }
    return out;
  }
};

// The user's own Trash folder of the fallback, made empty for one test and removed after it.
class UserTrash {
 public:
  // An earlier test may have left a folder or a plain file at this path, so it is removed first.
  // The folder must then be created here, because the fallback reports a missing ~/.Trash as a
  // failure instead of making one.
  UserTrash() {
    fs::remove_all(dir());
    fs::create_directories(dir());
  }
  ~UserTrash() { fs::remove_all(dir()); }
  static fs::path dir() { return fl_safety_test::test_home() / ".Trash"; }
};

// A small memory file system mounted below the test home for one test: another device, or a disk
// that can be filled. Needs the right to mount (CI runs as root); `mounted()` says whether it worked.
class SmallMount {
 public:
  SmallMount(const std::string& name, const char* size) : dir_(fl_safety_test::test_home() / name) {
    fs::create_directories(dir_);
    // With size "4m" this gives "size=4m,mode=0755".
    const std::string options = std::string("size=") + size + ",mode=0755";
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallMount() {
    // MNT_DETACH takes the mount out of the tree even while something on it is still open. The
    // mount point can then be removed, and the error_code overload keeps a file system error from
    // being thrown out of the destructor.
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  [[nodiscard]] bool mounted() const { return mounted_; }
  [[nodiscard]] const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
};

// Goes from <trash>/files/<name> two levels up and down to <trash>/info/<name>.trashinfo, so it
// works for the Trash of another volume as well. A missing record reads as an empty string, which
// makes the searches in the tests fail.
std::string info_record_of(const fs::path& trashed_to) {
  const fs::path trash = trashed_to.parent_path().parent_path();
  return fl_safety_test::read_file(trash / "info" / (trashed_to.filename().string() + ".trashinfo"));
}

TEST(RealTrash, MovesFilesFoldersAndLinksWithoutDeletingAnything) {
  const fs::path dir = fl_safety_test::fresh_dir("real_moves");
  fl_safety_test::write_file(dir / "report.pdf", "pdf bytes");
  fs::create_directories(dir / "project/src");
  fl_safety_test::write_file(dir / "project/src/main.c", "int main;");
  // The byte 0xFF never occurs in UTF-8, so this name only survives if paths are treated as bytes.
  // The space ends the hex escape in the literal and is itself a character that the info file has
  // to escape.
  fl_safety_test::write_file(dir / "caf\xFF name.txt", "odd");
  // The target does not exist, so a move that followed the link would find nothing to move.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  const std::vector<std::string> paths = {(dir / "report.pdf").string(), (dir / "project").string(),
                                          (dir / "caf\xFF name.txt").string(), (dir / "dangling").string()};

  const BatchOutcome out = fl_safety::move_many_to_trash_with_fallback(staged(paths));

  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(moved_paths(*out), paths);
  EXPECT_TRUE(out->failed.empty());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_FALSE(exists_no_follow(paths[i]));
    // The record must decode to the original path byte for byte, and its name must lead to the
    // same entry that the result reports.
    EXPECT_EQ(find_in_xdg_trash(paths[i]), fs::path(out->moved[i].trashed_to));
  }
  EXPECT_EQ(fl_safety_test::read_file(out->moved[0].trashed_to), "pdf bytes");
  EXPECT_EQ(fl_safety_test::read_file(fs::path(out->moved[1].trashed_to) / "src/main.c"), "int main;");
  EXPECT_EQ(fl_safety_test::read_file(out->moved[2].trashed_to), "odd");
  EXPECT_NE(info_record_of(out->moved[2].trashed_to).find("caf%FF%20name.txt\nDeletionDate="), std::string::npos);
  EXPECT_TRUE(fs::is_symlink(out->moved[3].trashed_to));
  EXPECT_EQ(fs::read_symlink(out->moved[3].trashed_to), dir / "nowhere");
}

TEST(RealTrash, OneBadPathRefusesTheWholeBatch) {
  const fs::path dir = fl_safety_test::fresh_dir("refused");
  fl_safety_test::write_file(dir / "keep1", "1");
  fl_safety_test::write_file(dir / "keep2", "2");
  // Leads out of the test folder, so that a harmless looking path ends in a protected one. The
  // expected error names the resolved path below /etc, not the link.
  fs::create_symlink("/etc", dir / "etc_link");
  const std::vector<std::string> paths = {(dir / "keep1").string(),           "/usr/bin", (dir / "gone").string(),
                                          (dir / "etc_link/passwd").string(), "",         (dir / "keep2").string()};

  const BatchOutcome out = fl_safety::move_many_to_trash_with_fallback(staged(paths));

  ASSERT_FALSE(out.has_value());
  const std::vector<SafetyError> expected = {
      {SafetyErrorKind::Protected, "/usr/bin", {}},
      {SafetyErrorKind::NotFound, (dir / "gone").string(), {}},
      {SafetyErrorKind::Protected, fs::canonical("/etc").string() + "/passwd", {}},
      {SafetyErrorKind::Protected, "", {}},
  };
  // One error for each refused path, in the order of the request: indexes 1 to 4 here, while keep1
  // and keep2 at 0 and 5 add none.
  EXPECT_EQ(out.error(), expected);
  EXPECT_EQ(fl_safety_test::read_file(dir / "keep1"), "1");
  EXPECT_EQ(fl_safety_test::read_file(dir / "keep2"), "2");
  // keep1 comes first in the batch, so it would already be in the Trash if paths were checked one
  // by one while moving.
  EXPECT_FALSE(find_in_xdg_trash(dir / "keep1").has_value());
  EXPECT_TRUE(fs::exists("/etc/passwd"));
}

TEST(RealTrash, EmptyBatchIsEmptyResult) {
  const BatchOutcome out = fl_safety::move_many_to_trash_with_fallback({});
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->moved.empty());
  EXPECT_TRUE(out->failed.empty());
}

// What is already in the Trash keeps its content: an entry of files/ without an info file, an
// info file without its entry, and a name moved twice.
TEST(RealTrash, NeverOverwritesWhatIsInTheTrash) {
  const fs::path files = fl_safety_test::xdg_trash() / "files";
  const fs::path info = fl_safety_test::xdg_trash() / "info";
  fs::create_directories(files);
  fs::create_directories(info);
  fl_safety_test::write_file(files / "orphan.txt", "older trashed content");
  fl_safety_test::write_file(info / "lonely.txt.trashinfo", "[Trash Info]\nPath=/elsewhere\n");
  const fs::path dir = fl_safety_test::fresh_dir("no_overwrite");
  fl_safety_test::write_file(dir / "orphan.txt", "new");
  fl_safety_test::write_file(dir / "lonely.txt", "new lonely");

  const BatchOutcome out = fl_safety::move_many_to_trash_with_fallback(
      staged({(dir / "orphan.txt").string(), (dir / "lonely.txt").string()}));

  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->moved.size(), 2u);
  EXPECT_EQ(fl_safety_test::read_file(files / "orphan.txt"), "older trashed content");
  // A name is free only if neither files/ nor info/ uses it. orphan.txt is taken in the first and
  // lonely.txt in the second, so both items get the suffix .2. The reported path is a resolved
  // one, hence canonical.
  EXPECT_EQ(out->moved[0].trashed_to, (fs::canonical(files) / "orphan.txt.2").string());
  EXPECT_EQ(fl_safety_test::read_file(out->moved[0].trashed_to), "new");
  EXPECT_EQ(fl_safety_test::read_file(info / "lonely.txt.trashinfo"), "[Trash Info]\nPath=/elsewhere\n");
  EXPECT_EQ(out->moved[1].trashed_to, (fs::canonical(files) / "lonely.txt.2").string());
  // The Trash outlives this test, so the two planted halves are taken out again; otherwise later
  // tests would meet them.
  fs::remove(files / "orphan.txt");
  fs::remove(info / "lonely.txt.trashinfo");
}

// A name that is not UTF-8 is moved by its bytes: its lossy twin stays where it is.
TEST(RealTrash, MovesTheRawNameNotItsLossyTwin) {
  const fs::path dir = fl_safety_test::fresh_dir("raw_name");
  fl_safety_test::write_file(dir / "a\xFF", "raw");
  // EF BF BD is the UTF-8 form of U+FFFD, the character that a lossy conversion puts in place of
  // the byte 0xFF. A move that went through such a conversion would take this file instead.
  fl_safety_test::write_file(dir / "a\xEF\xBF\xBD", "twin");

  const BatchOutcome out = fl_safety::move_many_to_trash_with_fallback(staged({(dir / "a\xFF").string()}));

  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->moved.size(), 1u);
  EXPECT_EQ(fl_safety_test::read_file(out->moved[0].trashed_to), "raw");
  EXPECT_EQ(fl_safety_test::read_file(dir / "a\xEF\xBF\xBD"), "twin");
  EXPECT_FALSE(exists_no_follow(dir / "a\xFF"));
}

// Items that are not what was staged any more are skipped as changed, and nothing moves.
TEST(RealTrash, AnItemThatChangedSinceItWasStagedIsSkipped) {
  const fs::path dir = fl_safety_test::fresh_dir("changed");
  fl_safety_test::write_file(dir / "replaced", "staged");
  fl_safety_test::write_file(dir / "rewritten", "staged");
  fs::create_directories(dir / "folder");
  fl_safety_test::write_file(dir / "folder/inside", "staged");
  fs::create_directories(dir / "elsewhere");
  fl_safety_test::write_file(dir / "elsewhere/inside", "other");
  const std::vector<std::string> paths = {(dir / "replaced").string(), (dir / "rewritten").string(),
                                          (dir / "folder/inside").string()};
  // The identities must be taken before the changes below, or the requests would describe the new
  // files and nothing would count as changed.
  const std::vector<fl_safety::TrashRequest> requests = staged(paths);
  // A new file under the old name. The file system may reuse the freed inode number, but
  // "impostor" has 8 bytes where "staged" had 6, so the two still differ in size.
  fs::remove(dir / "replaced");
  fl_safety_test::write_file(dir / "replaced", "impostor");
  // The same file with new content: the name and the inode stay, so an identity made only of these
  // would miss the change.
  fl_safety_test::write_file(dir / "rewritten", "longer content");
  // The path folder/inside still resolves, but now through a link to another folder's file.
  fs::rename(dir / "folder", dir / "folder.aside");
  fs::create_directory_symlink(dir / "elsewhere", dir / "folder");

  const BatchOutcome out = fl_safety::move_many_to_trash_with_fallback(requests);

  // A changed item does not refuse the batch as a protected or missing path does; the batch
  // succeeds and lists the item under failed.
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->moved.empty());
  ASSERT_EQ(out->failed.size(), 3u);
  for (const FailedPath& f : out->failed) {
    SCOPED_TRACE(f.path);
    EXPECT_EQ(f.error.kind, SafetyErrorKind::Changed);
    EXPECT_EQ(fl_safety::to_string(f.error), "changed since it was added: " + f.path);
  }
  EXPECT_EQ(fl_safety_test::read_file(dir / "replaced"), "impostor");
  EXPECT_EQ(fl_safety_test::read_file(dir / "elsewhere/inside"), "other");
  EXPECT_EQ(fl_safety_test::read_file(dir / "folder.aside/inside"), "staged");
}

// The worst moments, made deterministic through the seam between the last check and the rename.
TEST(RealTrash, SwapsBetweenTheCheckAndTheMoveNeverMoveAnythingElse) {
  const fs::path vault = fl_safety_test::test_home() / "Library/vault";
  fs::create_directories(vault);
  fl_safety_test::write_file(vault / "f", "protected");
  const fs::path dir = fl_safety_test::fresh_dir("seam");
  fs::create_directories(dir / "parent");
  fl_safety_test::write_file(dir / "parent/f", "staged");
  fs::create_directory_symlink(vault, dir / "decoy");
  fl_safety_test::write_file(dir / "g", "staged g");
  fl_safety_test::write_file(dir / "impostor", "impostor");

  {
    // The folder is exchanged with a link into a protected place: the staged file still moves, from
    // the folder that was checked, and the protected one stays.
    fl_safety::FreedesktopTrash trash;
    trash.before_rename = [&](const fl_safety::ReachedItem&) {
      // Swaps both names in one step: parent becomes the link to the vault and decoy the real
      // folder. From here on the path parent/f names the protected file, so only a rename made
      // relative to the folder that was checked takes the staged one.
      ASSERT_EQ(::renameat2(AT_FDCWD, (dir / "parent").c_str(), AT_FDCWD, (dir / "decoy").c_str(), RENAME_EXCHANGE), 0);
    };
    const BatchOutcome out = fl_safety::move_many_to_trash_with_fallback(staged({(dir / "parent/f").string()}), trash);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->moved.size(), 1u);
    EXPECT_EQ(fl_safety_test::read_file(out->moved[0].trashed_to), "staged");
    EXPECT_EQ(fl_safety_test::read_file(vault / "f"), "protected");
  }
  {
    // Another file takes the staged one's name: it is put back, and the item is reported changed.
    fl_safety::FreedesktopTrash trash;
    // Runs when the checks on g have passed, so the rename that follows picks up the impostor.
    // This can only be noticed after the move, by comparing what arrived with what was staged.
    trash.before_rename = [&](const fl_safety::ReachedItem&) {
      fs::rename(dir / "g", dir / "g.aside");
      fs::rename(dir / "impostor", dir / "g");
    };
    const BatchOutcome out = fl_safety::move_many_to_trash_with_fallback(staged({(dir / "g").string()}), trash);
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->moved.empty());
    ASSERT_EQ(out->failed.size(), 1u);
    EXPECT_EQ(out->failed[0].error.kind, SafetyErrorKind::Changed);
    EXPECT_EQ(fl_safety_test::read_file(dir / "g"), "impostor");
    EXPECT_EQ(fl_safety_test::read_file(dir / "g.aside"), "staged g");
    // The record written for the undone move must go too, or the Trash would list an item that it
    // does not hold.
    EXPECT_FALSE(find_in_xdg_trash(dir / "g").has_value());
  }
  fs::remove_all(fl_safety_test::test_home() / "Library");
}

// A real race, bounded in time: a thread keeps exchanging the staged file's folder with a link
// into a protected place while single-item batches run. Whatever each batch answers must be true.
TEST(RealTrash, ARacingFolderSwapNeverMovesAProtectedFile) {
  const fs::path vault = fl_safety_test::test_home() / "Library/race_vault";
  fs::create_directories(vault);
  const fs::path dir = fl_safety_test::fresh_dir("race");
  fs::create_directories(dir / "parent");
  fs::create_directory_symlink(vault, dir / "decoy");
  // The descriptor stays on the real folder whichever of the two names it has at the moment. Files
  // are created and looked up through it, so the test's own bookkeeping is not caught in the race.
  const int real_dir = ::open((dir / "parent").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(real_dir, 0);

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop.load())
      ::renameat2(AT_FDCWD, (dir / "parent").c_str(), AT_FDCWD, (dir / "decoy").c_str(), RENAME_EXCHANGE);
  });
  int moved = 0;
  int held = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int round = 0; std::chrono::steady_clock::now() < until; ++round) {
    // A new name for each round, because a file held back in an earlier round is still in the
    // folder and O_EXCL would fail on it.
    const std::string name = "f" + std::to_string(round);
    const std::string content = "staged " + std::to_string(round);
    // Gives the protected folder a file of the same name, so that the staged path resolves
    // whichever way the swap stands and a wrong move would have something to take.
    fl_safety_test::write_file(vault / name, "protected");
    const int fd = ::openat(real_dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    // The identity comes from the open descriptor, after the write. staged() would go by the path
    // and could reach the vault's file through the swapped link.
    struct stat st {};
    ::fstat(fd, &st);
    ::close(fd);
    const fl_safety::TrashRequest request{(dir / "parent" / name).string(), fl_safety::identity_from(st)};

    const BatchOutcome out = fl_safety::move_many_to_trash_with_fallback(std::span(&request, 1));

    // Checked before looking at the answer, since it must hold for a move, a skipped item and a
    // refused batch alike.
    ASSERT_EQ(fl_safety_test::read_file(vault / name), "protected") << "round " << round;
    struct stat left {};
    const bool still_there = ::fstatat(real_dir, name.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0;
    // The other branch covers both a refused batch and one whose only item failed, as a swap may
    // be met at either stage. In both cases the file must still be in its folder.
    if (out && out->moved.size() == 1) {
      ++moved;
      ASSERT_FALSE(still_there) << "reported trashed, but still in its folder, round " << round;
      ASSERT_EQ(fl_safety_test::read_file(out->moved[0].trashed_to), content) << "round " << round;
    } else {
      ++held;
      ASSERT_TRUE(still_there) << "reported not moved, but gone, round " << round;
    }
  }
  stop = true;
  swapper.join();
  ::close(real_dir);
  fs::remove_all(fl_safety_test::test_home() / "Library");
  std::cout << "race: " << moved << " moved, " << held << " held back\n";
  // Timing decides how the rounds split, so either count may be zero. Only their sum, the number
  // of rounds, has a lower bound, which catches a run that hardly tested anything.
  EXPECT_GT(moved + held, 10);
}

// Items on another file system go to that volume's own Trash, with paths relative to its top.
TEST(RealTrash, ItemsOnAnotherVolumeGoToThatVolumesTrash) {
  const SmallMount volume("volume", "4m");
  if (!volume.mounted()) GTEST_SKIP() << "needs the right to mount a tmpfs";
  const std::string uid = std::to_string(::getuid());
  fs::create_directories(volume.dir() / "work");
  fl_safety_test::write_file(volume.dir() / "work/own.txt", "own");
  fl_safety_test::write_file(volume.dir() / "work/shared.txt", "shared");

  BatchOutcome out = fl_safety::move_many_to_trash_with_fallback(staged({(volume.dir() / "work/own.txt").string()}));
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->moved.size(), 1u) << (out->failed.empty() ? "" : fl_safety::to_string(out->failed[0].error));
  // The user id is part of the name, so for id 0 the folder is .Trash-0.
  const fs::path own_trash = volume.dir() / (".Trash-" + uid);
  EXPECT_EQ(out->moved[0].trashed_to, (own_trash / "files/own.txt").string());
  EXPECT_EQ(fs::status(own_trash).permissions(), fs::perms::owner_all);
  // The record holds the path below the mount point, without a leading slash, so it stays valid
  // when the volume is mounted elsewhere.
  EXPECT_NE(info_record_of(out->moved[0].trashed_to).find("\nPath=work/own.txt\n"), std::string::npos);

  // A shared .Trash with the sticky bit takes precedence.
  fs::create_directories(volume.dir() / ".Trash");
  ::chmod((volume.dir() / ".Trash").c_str(), 01777);
  // The mode was set with chmod because creating a folder applies the umask. With 01777 the shared
  // folder is used, although .Trash-<uid> already exists from the first move.
  out = fl_safety::move_many_to_trash_with_fallback(staged({(volume.dir() / "work/shared.txt").string()}));
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->moved.size(), 1u);
  EXPECT_EQ(out->moved[0].trashed_to, (volume.dir() / ".Trash" / uid / "files/shared.txt").string());
  EXPECT_EQ(fl_safety_test::read_file(out->moved[0].trashed_to), "shared");
}

// On a full disk the restore record cannot be written: the item stays and nothing is left behind.
TEST(RealTrash, AFullDiskFailsTheItemAndLeavesNoEmptyRecord) {
  const SmallMount disk("full_disk", "256k");
  if (!disk.mounted()) GTEST_SKIP() << "needs the right to mount a tmpfs";
  // Puts the Trash on the same small disk as the item, so the move itself would be a plain rename
  // and the record is what needs space. Declared after the mount, it restores the variable before
  // the disk is unmounted.
  const ScopedEnv data("XDG_DATA_HOME", (disk.dir() / "data").string());
  // The folders and the item must be made before the disk is filled, as there is no room for them
  // afterwards.
  fs::create_directories(disk.dir() / "data/Trash/files");
  fs::create_directories(disk.dir() / "data/Trash/info");
  fl_safety_test::write_file(disk.dir() / "item.txt", "keep me");
  {
    std::ofstream filler(disk.dir() / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    // Adds 4096 bytes at a time until a write fails and the stream turns false; 256k holds no more
    // than 64 such blocks. The scope closes the file before the batch runs.
    while (filler.write(block.data(), block.size())) {
    }
  }

  const BatchOutcome out = fl_safety::move_many_to_trash_with_fallback(staged({(disk.dir() / "item.txt").string()}));

  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->moved.empty());
  ASSERT_EQ(out->failed.size(), 1u);
  const std::string& message = out->failed[0].error.message;
  EXPECT_NE(message.find("write the restore record: No space left on device (os error 28)"), std::string::npos)
      << message;
  EXPECT_EQ(fl_safety_test::read_file(disk.dir() / "item.txt"), "keep me");
  // Creating an empty file can work on a full disk even though writing to it does not, so the
  // started record has to be removed again.
  EXPECT_TRUE(fs::is_empty(disk.dir() / "data/Trash/info"));
  EXPECT_TRUE(fs::is_empty(disk.dir() / "data/Trash/files"));
}

TEST(TrashFallback, FailedItemIsRenamedPastCollisions) {
  const UserTrash user_trash;
  fl_safety_test::write_file(UserTrash::dir() / "report.pdf", "old 1");
  fl_safety_test::write_file(UserTrash::dir() / "report.pdf 2", "old 2");
  // A dangling link also occupies its name. A check that followed links would take "report.pdf 3"
  // for free, and the rename would replace the link.
  fs::create_symlink(UserTrash::dir() / "nowhere", UserTrash::dir() / "report.pdf 3");
  const fs::path dir = fl_safety_test::fresh_dir("fallback");
  for (const char* name : {"a.txt", "report.pdf", "c.txt"}) fl_safety_test::write_file(dir / name, name);
  const std::vector<std::string> paths = {(dir / "a.txt").string(), (dir / "report.pdf").string(),
                                          (dir / "c.txt").string()};
  ScriptedTrash facility;
  facility.fail = {paths[1]};

  const BatchOutcome out = fl_safety::move_many_to_trash_with_fallback(staged(paths), facility);

  ASSERT_TRUE(out.has_value());
  // The result keeps the order of the request, although the middle item went another way than its
  // neighbours.
  EXPECT_EQ(moved_paths(*out), paths);
  EXPECT_TRUE(out->failed.empty());
  // Every item is offered to the system Trash first, and the fallback takes only the one that
  // failed there.
  EXPECT_EQ(facility.calls, paths);
  EXPECT_EQ(fl_safety_test::read_file(UserTrash::dir() / "report.pdf"), "old 1");
  EXPECT_EQ(fl_safety_test::read_file(UserTrash::dir() / "report.pdf 2"), "old 2");
  EXPECT_TRUE(fs::is_symlink(UserTrash::dir() / "report.pdf 3"));
  // The names report.pdf, "report.pdf 2" and "report.pdf 3" are taken, so the first free one is
  // "report.pdf 4". The fallback puts a space before the number, where the freedesktop Trash above
  // uses a dot.
  EXPECT_EQ(out->moved[1].trashed_to, (fs::canonical(UserTrash::dir()) / "report.pdf 4").string());
  EXPECT_EQ(fl_safety_test::read_file(UserTrash::dir() / "report.pdf 4"), "report.pdf");
  EXPECT_TRUE(find_in_xdg_trash(paths[0]).has_value());
  EXPECT_TRUE(find_in_xdg_trash(paths[2]).has_value());
}

TEST(TrashFallback, EntryNames) {
  struct Case {
    std::string path;
    std::string name;
  };
  // Paths without a usable last part, such as "/", "." or "a/..", get the name "item". Trailing
  // slashes and a trailing "/." are dropped first, so "/a/b/." gives "b", and bytes that are not
  // UTF-8 pass through unchanged.
  const Case cases[] = {
      {"/", "item"},
      {"", "item"},
      {".", "item"},
      {"a/..", "item"},
      {"///", "item"},
      {"/a/b/", "b"},
      {"/a/b/.", "b"},
      {"photo.jpg", "photo.jpg"},
      {"/x/caf\xFF", "caf\xFF"},
      {"/x/a b.tar.gz", "a b.tar.gz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fl_safety::trash_entry_name(c.path), c.name);
  }
}

TEST(TrashFallback, GivesUpAfterTenThousandNames) {
  const UserTrash user_trash;
  fl_safety_test::write_file(UserTrash::dir() / "x", "");
  // The plain name counts as the first one and the numbers start at 2, so x and "x 2" to "x 10000"
  // make exactly ten thousand taken names.
  for (int i = 2; i <= 10'000; ++i) fl_safety_test::write_file(UserTrash::dir() / ("x " + std::to_string(i)), "");
  const fs::path dir = fl_safety_test::fresh_dir("collisions");
  fl_safety_test::write_file(dir / "x", "keep");
  ScriptedTrash facility;
  facility.fail_all = true;

  const BatchOutcome out = fl_safety::move_many_to_trash_with_fallback(staged({(dir / "x").string()}), facility);

  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->failed.size(), 1u);
  EXPECT_EQ(out->failed[0].error.message,
            "backend: simulated failure; fallback: too many name collisions in trash directory");
  EXPECT_EQ(fl_safety_test::read_file(dir / "x"), "keep");
}

TEST(TrashFallback, BothWaysFailingIsReportedAndKeepsTheItem) {
  const std::string home = fl_safety_test::test_home().string();
  struct Case {
    const char* name;
    std::optional<std::string> home;
    bool trash_is_file;
    std::string fallback_text;
  };
  const Case cases[] = {
      {"HOME unset", std::nullopt, false, "HOME is not set"},
      {"HOME empty", "", false, "HOME is not set"},
      {"no ~/.Trash", home, false, "~/.Trash does not exist"},
      {"~/.Trash is a file", home, true, "~/.Trash does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A plain file in place of the folder must give the same answer as no folder at all.
    if (c.trash_is_file) fl_safety_test::write_file(UserTrash::dir(), "not a folder");
    const fs::path dir = fl_safety_test::fresh_dir("both_fail");
    fl_safety_test::write_file(dir / "f", "keep");
    const std::vector<std::string> paths = {(dir / "f").string()};
    ScriptedTrash facility;
    facility.fail_all = true;

    BatchOutcome out;
    {
      const auto requests = staged(paths);
      // HOME is changed only around the batch. The requests are built before, and the helpers take
      // the home from the slot in temp_home.cpp, so they keep working while the variable is unset
      // or empty.
      const ScopedEnv env("HOME", c.home);
      out = fl_safety::move_many_to_trash_with_fallback(requests, facility);
    }

    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->moved.empty());
    const std::vector<FailedPath> expected = {
        {paths[0], {SafetyErrorKind::Trash, paths[0], "backend: simulated failure; fallback: " + c.fallback_text}}};
    EXPECT_EQ(out->failed, expected);
    EXPECT_EQ(fl_safety_test::read_file(dir / "f"), "keep");
    // Removes the plain file of the last case; for the others there is nothing at this path, which
    // remove_all accepts.
    fs::remove_all(UserTrash::dir());
  }
}

TEST(RealTrash, UnusableTrashFoldersFailTheItemAndKeepIt) {
  // The freedesktop Trash and ~/.Trash both replaced by plain files for the length of the test.
  const fs::path trash = fl_safety_test::xdg_trash();
  const fs::path aside = trash.string() + ".aside";
  // Makes sure that there is a folder to set aside when this test runs first or alone.
  fs::create_directories(trash);
  fs::rename(trash, aside);
  fl_safety_test::write_file(trash, "not a folder");
  fl_safety_test::write_file(UserTrash::dir(), "not a folder");
  const fs::path dir = fl_safety_test::fresh_dir("unusable");
  fl_safety_test::write_file(dir / "f", "keep");

  const BatchOutcome out = fl_safety::move_many_to_trash_with_fallback(staged({(dir / "f").string()}));

  // Everything is put back before the first ASSERT, because a failing one leaves the function at
  // once and later tests would find plain files where the Trash belongs.
  fs::remove(trash);
  fs::rename(aside, trash);
  fs::remove(UserTrash::dir());
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->moved.empty());
  ASSERT_EQ(out->failed.size(), 1u);
  const std::string& message = out->failed[0].error.message;
  EXPECT_TRUE(message.starts_with("backend: ")) << message;
  EXPECT_NE(message.find("Not a directory"), std::string::npos) << message;
  EXPECT_TRUE(message.ends_with("; fallback: ~/.Trash does not exist")) << message;
  EXPECT_EQ(fl_safety_test::read_file(dir / "f"), "keep");
}

TEST(RealTrash, ItemThatVanishesBeforeItsMoveIsSkippedAlone) {
  const fs::path dir = fl_safety_test::fresh_dir("vanish");
  const fs::path aside = fl_safety_test::fresh_dir("vanish_aside");
  for (const char* name : {"a", "b", "c"}) fl_safety_test::write_file(dir / name, name);
  const std::vector<std::string> paths = {(dir / "a").string(), (dir / "b").string(), (dir / "c").string()};
  fl_safety::FreedesktopTrash facility;
  facility.before_rename = [&](const fl_safety::ReachedItem& item) {
    // Runs during the move of a, when the batch as a whole has already been accepted, and takes b
    // away before its turn. The comparison keeps it to one time; a second rename of b would throw.
    if (item.path == paths[0]) fs::rename(paths[1], aside / "b");
  };

  const BatchOutcome out = fl_safety::move_many_to_trash_with_fallback(staged(paths), facility);

  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(moved_paths(*out), (std::vector<std::string>{paths[0], paths[2]}));
  ASSERT_EQ(out->failed.size(), 1u);
  EXPECT_EQ(out->failed[0].path, paths[1]);
  // A path missing from the start refuses the whole batch as NotFound, but one that disappears
  // after that check counts as Changed and costs only itself.
  EXPECT_EQ(out->failed[0].error.kind, SafetyErrorKind::Changed);
  EXPECT_EQ(fl_safety_test::read_file(aside / "b"), "b");
}

// Runs jobs on its own thread, as a windowing system's main loop would, once `open` is called.
class LoopRunner final : public fl_safety::MainThreadRunner {
 public:
  explicit LoopRunner(bool open) : open_(open), thread_([this] { loop(); }) {}
  ~LoopRunner() override {
    {
      // Opens the loop as well as stopping it, so jobs that were posted while it was closed still
      // run before the join returns.
      const std::lock_guard lock(mutex_);
      stop_ = true;
      open_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  // True only means that the job is queued. While the loop is closed, jobs pile up here and the
  // poster gets no sign of it.
  bool post(std::function<void()> job) override {
    {
      const std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
    return true;
  }
  void open() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // A closed loop sleeps through new jobs; it wakes when it is open and has work, or when it
      // has to stop.
      changed_.wait(lock, [&] { return (open_ && !jobs_.empty()) || stop_; });
      while (!jobs_.empty()) {
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        // The lock is released while the job runs, so other threads, and the job itself, can post
        // without a deadlock. The queue may have grown in the meantime, which is why the condition
        // is tested again on each pass.
        lock.unlock();
        job();
        lock.lock();
      }
      // Tested only after the queue is empty, so stopping does not drop a job that is already
      // queued.
      if (stop_) return;
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  bool open_;
  bool stop_ = false;
  // Declared last because members are built in this order: the thread starts in loop() at once and
  // uses the mutex, the condition, the queue and both flags.
  std::thread thread_;
};

// Stands for a main loop that takes no work; the batch is then expected to run on the calling
// thread.
class RefusingRunner final : public fl_safety::MainThreadRunner {
 public:
  bool post(std::function<void()>) override { return false; }
};

// Accepts the job but destroys it unrun when post returns, like a loop that shuts down with work
// still queued.
class DroppingRunner final : public fl_safety::MainThreadRunner {
 public:
  bool post(std::function<void()>) override { return true; }
};

TEST(MainThreadBatch, RunsWhereTheRunnerSaysAndReturnsItsOutcome) {
  const fs::path dir = fl_safety_test::fresh_dir("main_thread");
  for (const char* name : {"inline", "loop", "refused"}) fl_safety_test::write_file(dir / name, name);
  ScriptedTrash facility;

  fl_safety::InlineRunner inline_runner;
  BatchOutcome out = fl_safety::trash_batch_on_main_thread(inline_runner, staged({(dir / "inline").string()}),
                                                           fl_safety::MAIN_THREAD_WAIT, facility);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->moved.size(), 1u);

  LoopRunner loop(true);
  out = fl_safety::trash_batch_on_main_thread(loop, staged({(dir / "loop").string()}), fl_safety::MAIN_THREAD_WAIT,
                                              facility);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->moved.size(), 1u);

  RefusingRunner refusing;
  out = fl_safety::trash_batch_on_main_thread(refusing, staged({(dir / "refused").string()}),
                                              fl_safety::MAIN_THREAD_WAIT, facility);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->moved.size(), 1u);

  // The inline and the refused batch run on the calling thread and the middle one on the loop's
  // thread, with one call of the facility for each batch.
  const std::vector<std::thread::id> expected = {std::this_thread::get_id(), loop.id(), std::this_thread::get_id()};
  EXPECT_EQ(facility.threads, expected);
  EXPECT_TRUE(fs::is_empty(dir));

  // A refusal has to come back through the runner as an error, not as a batch with failed items.
  out = fl_safety::trash_batch_on_main_thread(loop, staged({"/usr"}));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().size(), 1u);
}

TEST(MainThreadBatch, NoReplyInTimeFailsEveryPath) {
  const fs::path dir = fl_safety_test::fresh_dir("busy");
  fl_safety_test::write_file(dir / "a", "a");
  fl_safety_test::write_file(dir / "b", "b");
  const std::vector<std::string> paths = {(dir / "a").string(), (dir / "b").string()};
  std::vector<FailedPath> expected;
  for (const std::string& p : paths) {
    expected.push_back({p, {SafetyErrorKind::Trash, p, std::string(fl_safety::TRASH_TIMEOUT_MESSAGE)}});
  }

  {
    // The loop starts closed, so the job is queued but cannot answer within the 50 milliseconds.
    LoopRunner busy(false);
    const BatchOutcome out = fl_safety::trash_batch_on_main_thread(busy, staged(paths), std::chrono::milliseconds(50));
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->moved.empty());
    EXPECT_EQ(out->failed, expected);
    EXPECT_TRUE(fs::exists(paths[0]));
    busy.open();  // the job still runs to its end once the loop gets to it
  }
  // The runner's destructor has joined its thread by now, so the move is complete. A timeout
  // therefore does not promise that the item stays: the job runs later, after the call and its
  // temporary requests are gone, and must own what it needs.
  EXPECT_FALSE(fs::exists(paths[0]));
  EXPECT_TRUE(find_in_xdg_trash(paths[1]).has_value());

  // A job dropped unrun closes the channel: the answer comes without waiting out the limit.
  DroppingRunner dropping;
  const auto start = std::chrono::steady_clock::now();
  // Both files are already in the Trash at this point, which does not matter because the job never
  // looks at them. The answer must be the same as for a timeout.
  const BatchOutcome out = fl_safety::trash_batch_on_main_thread(dropping, staged(paths));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->failed, expected);
}

}  // namespace
