#include "fl_safety/trash.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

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

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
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
  if (!fs::is_directory(info)) return std::nullopt;
  for (const fs::directory_entry& e : fs::directory_iterator(info)) {
    const std::string text = fl_safety_test::read_file(e.path());
    const std::size_t at = text.find("\nPath=");
    if (at == std::string::npos) continue;
    const std::size_t end = text.find('\n', at + 1);
    if (percent_decode(text.substr(at + 6, end - at - 6)) != original.string()) continue;
    return fl_safety_test::xdg_trash() / "files" / e.path().stem();
  }
  return std::nullopt;
}

bool exists_no_follow(const fs::path& p) { return fs::exists(fs::symlink_status(p)); }

// Fails for the paths it is told to, hands every other path to the real Trash, and records calls.
class ScriptedTrash final : public fl_safety::SystemTrash {
 public:
  std::set<std::string> fail;
  bool fail_all = false;
  std::function<void(const std::string&)> before;
  std::vector<std::string> calls;
  std::vector<std::thread::id> threads;

  tl::expected<void, std::string> move_to_trash(const std::string& path) override {
    calls.push_back(path);
    threads.push_back(std::this_thread::get_id());
    if (before) before(path);
    if (fail_all || fail.contains(path)) return tl::unexpected(std::string("simulated failure"));
    return fl_safety::system_trash().move_to_trash(path);
  }
};

// The user's own Trash folder of the fallback, made empty for one test and removed after it.
class UserTrash {
 public:
  UserTrash() {
    fs::remove_all(dir());
    fs::create_directories(dir());
  }
  ~UserTrash() { fs::remove_all(dir()); }
  static fs::path dir() { return fl_safety_test::test_home() / ".Trash"; }
};

TEST(RealTrash, MovesFilesFoldersAndLinksWithoutDeletingAnything) {
  const fs::path dir = fl_safety_test::fresh_dir("real_moves");
  fl_safety_test::write_file(dir / "report.pdf", "pdf bytes");
  fs::create_directories(dir / "project/src");
  fl_safety_test::write_file(dir / "project/src/main.c", "int main;");
  fl_safety_test::write_file(dir / "caf\xFF name.txt", "odd");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  const std::vector<std::string> paths = {(dir / "report.pdf").string(), (dir / "project").string(),
                                          (dir / "caf\xFF name.txt").string(), (dir / "dangling").string()};

  const BatchOutcome out = fl_safety::move_many_to_trash_with_fallback(paths);

  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->moved, paths);
  EXPECT_TRUE(out->failed.empty());
  for (const std::string& p : paths) {
    SCOPED_TRACE(p);
    EXPECT_FALSE(exists_no_follow(p));
    EXPECT_TRUE(find_in_xdg_trash(p).has_value());
  }
  EXPECT_EQ(fl_safety_test::read_file(*find_in_xdg_trash(paths[0])), "pdf bytes");
  EXPECT_EQ(fl_safety_test::read_file(*find_in_xdg_trash(paths[1]) / "src/main.c"), "int main;");
  EXPECT_EQ(fl_safety_test::read_file(*find_in_xdg_trash(paths[2])), "odd");
  const fs::path link = *find_in_xdg_trash(paths[3]);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), dir / "nowhere");
}

TEST(RealTrash, OneBadPathRefusesTheWholeBatch) {
  const fs::path dir = fl_safety_test::fresh_dir("refused");
  fl_safety_test::write_file(dir / "keep1", "1");
  fl_safety_test::write_file(dir / "keep2", "2");
  fs::create_symlink("/etc", dir / "etc_link");
  const std::vector<std::string> paths = {(dir / "keep1").string(), "/usr/bin", (dir / "gone").string(),
                                          (dir / "etc_link/passwd").string(), "", (dir / "keep2").string()};

  const BatchOutcome out = fl_safety::move_many_to_trash_with_fallback(paths);

  ASSERT_FALSE(out.has_value());
  const std::vector<SafetyError> expected = {
      {SafetyErrorKind::Protected, "/usr/bin", {}},
      {SafetyErrorKind::NotFound, (dir / "gone").string(), {}},
      {SafetyErrorKind::Protected, fs::canonical("/etc/passwd").string(), {}},
      {SafetyErrorKind::Protected, "", {}},
  };
  EXPECT_EQ(out.error(), expected);
  EXPECT_EQ(fl_safety_test::read_file(dir / "keep1"), "1");
  EXPECT_EQ(fl_safety_test::read_file(dir / "keep2"), "2");
  EXPECT_FALSE(find_in_xdg_trash(dir / "keep1").has_value());
  EXPECT_TRUE(fs::exists("/etc/passwd"));
}

TEST(RealTrash, EmptyBatchIsEmptyResult) {
  const BatchOutcome out = fl_safety::move_many_to_trash_with_fallback({});
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->moved.empty());
  EXPECT_TRUE(out->failed.empty());
}

TEST(TrashFallback, FailedItemIsRenamedPastCollisions) {
  const UserTrash user_trash;
  fl_safety_test::write_file(UserTrash::dir() / "report.pdf", "old 1");
  fl_safety_test::write_file(UserTrash::dir() / "report.pdf 2", "old 2");
  const fs::path dir = fl_safety_test::fresh_dir("fallback");
  for (const char* name : {"a.txt", "report.pdf", "c.txt"}) fl_safety_test::write_file(dir / name, name);
  const std::vector<std::string> paths = {(dir / "a.txt").string(), (dir / "report.pdf").string(),
                                          (dir / "c.txt").string()};
  ScriptedTrash facility;
  facility.fail = {paths[1]};

  const BatchOutcome out = fl_safety::move_many_to_trash_with_fallback(paths, facility);

  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->moved, paths);
  EXPECT_TRUE(out->failed.empty());
  EXPECT_EQ(facility.calls, paths);
  EXPECT_EQ(fl_safety_test::read_file(UserTrash::dir() / "report.pdf"), "old 1");
  EXPECT_EQ(fl_safety_test::read_file(UserTrash::dir() / "report.pdf 2"), "old 2");
  EXPECT_EQ(fl_safety_test::read_file(UserTrash::dir() / "report.pdf 3"), "report.pdf");
  EXPECT_TRUE(find_in_xdg_trash(paths[0]).has_value());
  EXPECT_TRUE(find_in_xdg_trash(paths[2]).has_value());
}

TEST(TrashFallback, NeverReplacesAnEntryEvenADanglingLink) {
  const UserTrash user_trash;
  fs::create_symlink(UserTrash::dir() / "nowhere", UserTrash::dir() / "notes");
  const fs::path dir = fl_safety_test::fresh_dir("fallback_link");
  fl_safety_test::write_file(dir / "notes", "new");

  ASSERT_TRUE(fl_safety::fallback_rename_into_user_trash((dir / "notes").string()).has_value());

  EXPECT_TRUE(fs::is_symlink(UserTrash::dir() / "notes"));
  EXPECT_EQ(fl_safety_test::read_file(UserTrash::dir() / "notes 2"), "new");
}

TEST(TrashFallback, EntryNames) {
  struct Case {
    std::string path;
    std::string name;
  };
  const Case cases[] = {
      {"/", "item"},        {"", "item"},           {".", "item"},          {"a/..", "item"},
      {"///", "item"},      {"/a/b/", "b"},         {"/a/b/.", "b"},        {"photo.jpg", "photo.jpg"},
      {"/x/caf\xFF", "caf\xFF"}, {"/x/a b.tar.gz", "a b.tar.gz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fl_safety::trash_entry_name(c.path), c.name);
  }

  const UserTrash user_trash;
  const auto root = fl_safety::fallback_rename_into_user_trash("/");
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error().kind, fl_safety::FallbackErrorKind::Os);
  EXPECT_FALSE(exists_no_follow(UserTrash::dir() / "item"));
}

TEST(TrashFallback, GivesUpAfterTenThousandNames) {
  const UserTrash user_trash;
  fl_safety_test::write_file(UserTrash::dir() / "x", "");
  for (int i = 2; i <= 10'000; ++i) fl_safety_test::write_file(UserTrash::dir() / ("x " + std::to_string(i)), "");
  const fs::path dir = fl_safety_test::fresh_dir("collisions");
  fl_safety_test::write_file(dir / "x", "keep");

  const auto out = fl_safety::fallback_rename_into_user_trash((dir / "x").string());

  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, fl_safety::FallbackErrorKind::AlreadyExists);
  EXPECT_EQ(out.error().text, "too many name collisions in trash directory");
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
    if (c.trash_is_file) fl_safety_test::write_file(UserTrash::dir(), "not a folder");
    const fs::path dir = fl_safety_test::fresh_dir("both_fail");
    fl_safety_test::write_file(dir / "f", "keep");
    const std::vector<std::string> paths = {(dir / "f").string()};
    ScriptedTrash facility;
    facility.fail_all = true;

    BatchOutcome out;
    {
      const ScopedEnv env("HOME", c.home);
      out = fl_safety::move_many_to_trash_with_fallback(paths, facility);
    }

    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->moved.empty());
    const std::vector<FailedPath> expected = {
        {paths[0], {SafetyErrorKind::Trash, paths[0], "backend: simulated failure; fallback: " + c.fallback_text}}};
    EXPECT_EQ(out->failed, expected);
    EXPECT_EQ(fl_safety_test::read_file(dir / "f"), "keep");
    fs::remove_all(UserTrash::dir());
  }
}

// /dev/shm is a memory file system: GIO refuses to trash there, and a rename from there into the
// home folder crosses devices. Both fail with the system's own text and keep the file.
TEST(RealTrash, OtherFileSystemFailsBothWaysWithTheSystemTexts) {
  struct stat shm {}, home {};
  if (stat("/dev/shm", &shm) != 0 || stat(fl_safety_test::test_home().c_str(), &home) != 0 ||
      shm.st_dev == home.st_dev || access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "needs a writable /dev/shm on another file system";
  }
  const UserTrash user_trash;
  const std::string path = "/dev/shm/fl-safety-" + std::to_string(getpid());
  fl_safety_test::write_file(path, "keep");

  const auto system = fl_safety::system_trash().move_to_trash(path);
  const auto fallback = fl_safety::fallback_rename_into_user_trash(path);

  EXPECT_FALSE(system.has_value());
  ASSERT_FALSE(fallback.has_value());
  EXPECT_EQ(fallback.error().kind, fl_safety::FallbackErrorKind::Os);
  EXPECT_EQ(fallback.error().os_code, EXDEV);
  EXPECT_EQ(fallback.error().text, "Invalid cross-device link (os error 18)");
  EXPECT_EQ(fl_safety_test::read_file(path), "keep");
  fs::remove(path);
}

TEST(RealTrash, UnusableTrashFoldersFailTheItemAndKeepIt) {
  // The freedesktop Trash and ~/.Trash both replaced by plain files for the length of the test.
  const fs::path trash = fl_safety_test::xdg_trash();
  const fs::path aside = trash.string() + ".aside";
  fs::create_directories(trash);
  fs::rename(trash, aside);
  fl_safety_test::write_file(trash, "not a folder");
  fl_safety_test::write_file(UserTrash::dir(), "not a folder");
  const fs::path dir = fl_safety_test::fresh_dir("unusable");
  fl_safety_test::write_file(dir / "f", "keep");
  const std::vector<std::string> paths = {(dir / "f").string()};

  const BatchOutcome out = fl_safety::move_many_to_trash_with_fallback(paths);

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

TEST(RealTrash, ItemThatVanishesAfterTheGuardFailsAlone) {
  const UserTrash user_trash;
  const fs::path dir = fl_safety_test::fresh_dir("vanish");
  const fs::path aside = fl_safety_test::fresh_dir("vanish_aside");
  for (const char* name : {"a", "b", "c"}) fl_safety_test::write_file(dir / name, name);
  const std::vector<std::string> paths = {(dir / "a").string(), (dir / "b").string(), (dir / "c").string()};
  ScriptedTrash facility;
  facility.before = [&](const std::string& path) {
    if (path == paths[0]) fs::rename(paths[1], aside / "b");
  };

  const BatchOutcome out = fl_safety::move_many_to_trash_with_fallback(paths, facility);

  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->moved, (std::vector<std::string>{paths[0], paths[2]}));
  ASSERT_EQ(out->failed.size(), 1u);
  EXPECT_EQ(out->failed[0].path, paths[1]);
  const std::string& message = out->failed[0].error.message;
  EXPECT_TRUE(message.starts_with("backend: ")) << message;
  EXPECT_TRUE(message.ends_with("; fallback: No such file or directory (os error 2)")) << message;
  EXPECT_EQ(fl_safety_test::read_file(aside / "b"), "b");
}

// Runs jobs on its own thread, as a windowing system's main loop would, once `open` is called.
class LoopRunner final : public fl_safety::MainThreadRunner {
 public:
  explicit LoopRunner(bool open) : open_(open), thread_([this] { loop(); }) {}
  ~LoopRunner() override {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
      open_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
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
      changed_.wait(lock, [&] { return (open_ && !jobs_.empty()) || stop_; });
      while (!jobs_.empty()) {
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
      }
      if (stop_) return;
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  bool open_;
  bool stop_ = false;
  std::thread thread_;
};

class RefusingRunner final : public fl_safety::MainThreadRunner {
 public:
  bool post(std::function<void()>) override { return false; }
};

class DroppingRunner final : public fl_safety::MainThreadRunner {
 public:
  bool post(std::function<void()>) override { return true; }
};

TEST(MainThreadBatch, RunsWhereTheRunnerSaysAndReturnsItsOutcome) {
  const fs::path dir = fl_safety_test::fresh_dir("main_thread");
  for (const char* name : {"inline", "loop", "refused"}) fl_safety_test::write_file(dir / name, name);
  ScriptedTrash facility;

  fl_safety::InlineRunner inline_runner;
  BatchOutcome out = fl_safety::trash_batch_on_main_thread(inline_runner, {(dir / "inline").string()},
                                                           fl_safety::MAIN_THREAD_WAIT, facility);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->moved.size(), 1u);

  LoopRunner loop(true);
  out = fl_safety::trash_batch_on_main_thread(loop, {(dir / "loop").string()}, fl_safety::MAIN_THREAD_WAIT, facility);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->moved.size(), 1u);

  RefusingRunner refusing;
  out = fl_safety::trash_batch_on_main_thread(refusing, {(dir / "refused").string()}, fl_safety::MAIN_THREAD_WAIT,
                                              facility);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->moved.size(), 1u);

  const std::vector<std::thread::id> expected = {std::this_thread::get_id(), loop.id(), std::this_thread::get_id()};
  EXPECT_EQ(facility.threads, expected);
  EXPECT_TRUE(fs::is_empty(dir));

  out = fl_safety::trash_batch_on_main_thread(loop, {"/usr"});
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
    LoopRunner busy(false);
    const BatchOutcome out = fl_safety::trash_batch_on_main_thread(busy, paths, std::chrono::milliseconds(50));
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->moved.empty());
    EXPECT_EQ(out->failed, expected);
    EXPECT_TRUE(fs::exists(paths[0]));
    busy.open();  // the job still runs to its end once the loop gets to it
  }
  EXPECT_FALSE(fs::exists(paths[0]));
  EXPECT_TRUE(find_in_xdg_trash(paths[1]).has_value());

  // A job dropped unrun closes the channel: the answer comes without waiting out the limit.
  DroppingRunner dropping;
  const auto start = std::chrono::steady_clock::now();
  const BatchOutcome out = fl_safety::trash_batch_on_main_thread(dropping, paths);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->failed, expected);
}

}  // namespace
