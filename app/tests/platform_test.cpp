// The Linux platform layer: mount-table parsing and volume selection on fixture texts, the
// file-system size rule, and the exact program words each opener starts (through a fake runner).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fl_core/numeric.hpp"
#include "platform/desktop_open.hpp"
#include "platform/memory.hpp"
#include "platform/scan_roots.hpp"
#include "support/fixture_tree.hpp"
#include "tests/doubles.hpp"

namespace ferrolune_app::platform {
namespace {

using ferrolune_test::RecordingRunner;

// A desktop with a USB stick, a second disk under /mnt, network shares, a bind mount, a btrfs
// subvolume of the root disk mounted at /home and a bind mount of a folder inside it, /boot, and
// the usual kernel file systems.
constexpr const char* MOUNTINFO = R"(22 1 0:21 / /sys rw,nosuid - sysfs sysfs rw
23 1 0:22 / /proc rw,nosuid - proc proc rw
24 1 0:5 / /dev rw,nosuid shared:2 - devtmpfs udev rw,size=8000000k
26 1 8:2 /@ / rw,relatime shared:1 - btrfs /dev/sda2 rw,subvol=/@
27 26 8:2 /@home /home rw,relatime shared:30 - btrfs /dev/sda2 rw,subvol=/@home
28 26 8:1 / /boot/efi rw,relatime shared:31 - vfat /dev/sda1 rw
29 24 0:25 / /dev/shm rw shared:3 - tmpfs tmpfs rw
30 26 0:26 / /run rw,nosuid - tmpfs tmpfs rw,size=1600000k
31 30 8:17 / /run/media/ada/USB\040STICK rw,nosuid,nodev shared:40 - exfat /dev/sdb1 rw
32 26 8:33 / /mnt/data rw,relatime shared:41 - ext4 /dev/sdc1 rw
33 26 8:33 /backups /srv/backups rw,relatime shared:41 - ext4 /dev/sdc1 rw
34 26 0:40 / /mnt/share rw,relatime shared:42 - nfs4 nas:/export rw
35 26 7:3 / /snap/core/1 ro,nodev shared:43 - squashfs /dev/loop3 ro
36 26 8:49 / /data rw,relatime shared:44 - xfs /dev/sdd1 rw
37 26 8:33 / /media/again rw,relatime shared:45 - ext4 /dev/sdc1 rw
38 26 0:41 / /mnt/ram rw - tmpfs tmpfs rw
40 26 0:42 / /srv/nfs rw,relatime shared:46 - nfs nas:/srv rw,vers=3
41 26 8:2 /@home/ada/proj /proj rw,relatime shared:30 - btrfs /dev/sda2 rw,subvol=/@home
not a mount line
39 26 8:65 / /mnt/broken rw
)";

TEST(Mountinfo, ParsesFieldsAndDecodesEscapes) {
  const auto mounts = parse_mountinfo(MOUNTINFO);
  ASSERT_EQ(mounts.size(), 18u);  // the two malformed lines are skipped
  EXPECT_EQ(mounts[3].device, "8:2");
  EXPECT_EQ(mounts[3].root, "/@");
  EXPECT_EQ(mounts[3].mount_point, "/");
  EXPECT_EQ(mounts[3].fs_type, "btrfs");
  EXPECT_EQ(mounts[3].source, "/dev/sda2");
  EXPECT_EQ(mounts[8].mount_point, "/run/media/ada/USB STICK");
  EXPECT_EQ(mounts[8].fs_type, "exfat");  // after the optional "shared:40" field
  EXPECT_EQ(mounts[4].subvolume, "/@home");
  EXPECT_EQ(mounts[8].subvolume, "");

  const auto tricky = parse_mountinfo("1 0 8:1 / /mnt/a\\134b\\011c\\012d\\777 rw - ext4 /dev/x rw\n");
  ASSERT_EQ(tricky.size(), 1u);
  EXPECT_EQ(tricky[0].mount_point, "/mnt/a\\b\tc\nd\\777");  // \777 is no valid byte and stays
  EXPECT_TRUE(parse_mountinfo("").empty());
}

TEST(Mountinfo, SelectsOneEntryPerRealFileSystem) {
  const auto mounts = parse_mountinfo(MOUNTINFO);
  std::vector<std::string> points;
  for (const MountEntry& m : select_volume_mounts(mounts)) points.push_back(m.mount_point);
  // Taken: the /home subvolume of the root disk, a network share outside /mnt. Left out: kernel
  // and memory file systems, /boot/efi, the bind mount of /mnt/data and its second mount at
  // /media/again, the snap image, /mnt/ram, the bind mount of a folder of the /home subvolume.
  const std::vector<std::string> expected = {"/home",   "/run/media/ada/USB STICK", "/mnt/data", "/mnt/share", "/data",
                                             "/srv/nfs"};
  EXPECT_EQ(points, expected);
  std::vector<std::string> network;
  for (const MountEntry& m : select_volume_mounts(mounts)) {
    if (is_network_fs(m.fs_type)) network.push_back(m.mount_point);
  }
  EXPECT_EQ(network, (std::vector<std::string>{"/mnt/share", "/srv/nfs"}));
  EXPECT_EQ(root_fs_type(mounts), "btrfs");
  EXPECT_EQ(root_fs_type({}), std::nullopt);
}

// The btrfs subvolumes of the btrfs that holds a scan's root count as its file system; any other
// file system has no such list. The fixture's mount points are measured on this machine, where
// "/" exists and /proj does not.
TEST(Mountinfo, SubvolumesOfTheRootsBtrfsCountAsItsFileSystem) {
  const auto mounts = parse_mountinfo(MOUNTINFO);
  struct stat top {};
  ASSERT_EQ(::stat("/", &top), 0);
  const auto of_home = fl_base::same_file_system_devices(mounts, "/home/ada");
  EXPECT_NE(std::find(of_home.begin(), of_home.end(), static_cast<std::uint64_t>(top.st_dev)), of_home.end());
  EXPECT_EQ(fl_base::same_file_system_devices(mounts, "/"), of_home);
  EXPECT_TRUE(fl_base::same_file_system_devices(mounts, "/mnt/data/photos").empty());
  EXPECT_TRUE(fl_base::same_file_system_devices(mounts, "/srv/nfs").empty());
  EXPECT_TRUE(fl_base::same_file_system_devices({}, "/").empty());
}

TEST(Mountinfo, TopmostRootMountGivesTheType) {
  const auto mounts = parse_mountinfo(
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 0:30 / / rw - overlay overlay rw\n");
  EXPECT_EQ(root_fs_type(mounts), "overlay");
  EXPECT_TRUE(select_volume_mounts(mounts).empty());
}

TEST(SpaceSizes, FollowTheStatvfsRule) {
  struct Case {
    const char* name;
    std::uint64_t blocks, free, available, fragment, block;
    std::uint64_t total, avail, used;
  };
  const Case cases[] = {
      {"fragment size is the unit", 1000, 300, 250, 4096, 1 << 20, 4096000, 1024000, 2867200},
      // 5 % reserved for root: df shows used 600 and available 350 of 1000, not used 650.
      {"reserved blocks are not used", 1000, 400, 350, 1, 1, 1000, 350, 600},
      {"block size when fragment size is 0", 10, 4, 4, 0, 512, 5120, 2048, 3072},
      {"free above total gives used 0", 10, 20, 20, 1, 1, 10, 20, 0},
      {"products saturate", fl_core::U64_MAX / 2, 0, fl_core::U64_MAX / 2, 4, 4, fl_core::U64_MAX, fl_core::U64_MAX,
       fl_core::U64_MAX},
      {"empty file system", 0, 0, 0, 4096, 4096, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SpaceSizes s = space_sizes(c.blocks, c.free, c.available, c.fragment, c.block);
    EXPECT_EQ(s.total_bytes, c.total);
    EXPECT_EQ(s.available_bytes, c.avail);
    EXPECT_EQ(s.used_bytes, c.used);
  }
}

TEST(ScanRoots, OsLabelPrefersPrettyName) {
  EXPECT_EQ(os_label("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
            "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(os_label("NAME=Fedora\nPRETTY_NAME=\"\"\n"), "Fedora");
  EXPECT_EQ(os_label("ID=arch\n"), "Linux");
  EXPECT_EQ(os_label(""), "Linux");
}

// A scanned root is a drive when it is "/" or any mount point, whatever the file system; the
// system's label names "/", the last component everything else.
TEST(ScanRoots, RootIdentityTellsDrivesFromFolders) {
  const auto mounts = parse_mountinfo(MOUNTINFO);
  struct Case {
    const char* path;
    RootKind kind;
    const char* name;
  };
  const Case cases[] = {
      {"/", RootKind::Drive, "Debian 12"},         {"/home", RootKind::Drive, "home"},
      {"/home/ada", RootKind::Folder, "ada"},      {"/mnt/data/", RootKind::Drive, "data"},
      {"/mnt/ram", RootKind::Drive, "ram"},        {"/run/media/ada/USB STICK", RootKind::Drive, "USB STICK"},
      {"/run/media/ada", RootKind::Folder, "ada"}, {"/srv/backups/2024", RootKind::Folder, "2024"},
  };
  for (const Case& c : cases) {
    const RootIdentity id = root_identity(c.path, mounts, "Debian 12");
    EXPECT_EQ(id.kind, c.kind) << c.path;
    EXPECT_EQ(id.name, c.name) << c.path;
  }
}

TEST(ScanRoots, RootEntryComesFirstAndIsMeasured) {
  const auto roots = list_scan_roots();
  ASSERT_FALSE(roots.empty());
  const ScanRoot& root = roots.front();
  EXPECT_EQ(root.id, "root");
  EXPECT_EQ(root.path, "/");
  EXPECT_EQ(root.kind, "root");
  EXPECT_TRUE(root.is_system);
  EXPECT_FALSE(root.is_removable);
  EXPECT_FALSE(root.label.empty());
  EXPECT_TRUE(root.filesystem.has_value());
  ASSERT_TRUE(root.total_bytes.has_value());
  EXPECT_GT(*root.total_bytes, 0u);
  // As df shows them: the blocks reserved for root are neither used nor available to the user.
  ASSERT_TRUE(root.used_bytes && root.available_bytes);
  EXPECT_LE(*root.used_bytes + *root.available_bytes, *root.total_bytes);
  for (std::size_t i = 1; i < roots.size(); ++i) {
    EXPECT_EQ(roots[i].id, "volume-" + roots[i].label);
    EXPECT_EQ(roots[i].kind, "volume");
    EXPECT_FALSE(roots[i].is_system);
  }
}

TEST(ScanRoots, MeasureOfAMissingPathIsNull) {
  const SpaceSizes s = measure_path("/nonexistent/ferrolune");
  EXPECT_FALSE(s.total_bytes || s.available_bytes || s.used_bytes);
}

constexpr auto WAITED = RecordingRunner::Kind::Waited;
constexpr auto DETACHED = RecordingRunner::Kind::Detached;

const tl::expected<int, std::string> NOT_STARTED =
    tl::make_unexpected(std::string("No such file or directory (os error 2)"));

// Sets or unsets environment variables for one test and puts them back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The D-Bus words that ask the file manager to show the Trash view.
std::vector<std::string> show_trash_words() {
  return {"call",          "--session",
          "--timeout",     "5",
          "--dest",        "org.freedesktop.FileManager1",
          "--object-path", "/org/freedesktop/FileManager1",
          "--method",      "org.freedesktop.FileManager1.ShowFolders",
          "['trash:///']", "\"\""};
}

// The Trash view first (where Restore and Empty are), through the file manager or gio; the raw
// files folder only when neither can show it.
TEST(OpenTrash, ShowsTheTrashViewThenFallsBackToItsFilesFolder) {
  ScopedEnv home("HOME", "/home/ada lovelace");
  ScopedEnv data("XDG_DATA_HOME", nullptr);
  const RecordingRunner::Call show{"gdbus", show_trash_words(), WAITED};
  const RecordingRunner::Call gio{"gio", {"open", "trash:///"}, WAITED};
  const RecordingRunner::Call folder{"xdg-open", {"file:///home/ada%20lovelace/.local/share/Trash/files"}, DETACHED};
  const RecordingRunner::Call gio_folder{
      "gio", {"open", "file:///home/ada%20lovelace/.local/share/Trash/files"}, DETACHED};
  struct Case {
    const char* what;
    std::vector<tl::expected<int, std::string>> answers;
    std::vector<RecordingRunner::Call> calls;
  };
  const Case cases[] = {
      {"the file manager shows it", {0}, {show}},
      {"no file manager on the bus: gio", {1, 0}, {show, gio}},
      {"no gdbus at all: gio", {NOT_STARTED, 0}, {show, gio}},
      {"no gvfs: the files folder", {1, 2, 0}, {show, gio, folder}},
      {"no xdg-open either: gio on the folder", {1, NOT_STARTED, NOT_STARTED, 0}, {show, gio, folder, gio_folder}},
  };
  for (const Case& c : cases) {
    RecordingRunner runner;
    runner.answers = c.answers;
    EXPECT_EQ(open_trash(runner), true) << c.what;
    EXPECT_EQ(runner.calls, c.calls) << c.what;
  }
  RecordingRunner runner;
  runner.answers = {NOT_STARTED, NOT_STARTED, NOT_STARTED, NOT_STARTED};
  const auto outcome = open_trash(runner);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "open Trash: No such file or directory (os error 2)");
}

TEST(OpenTrash, HonoursAbsoluteXdgDataHomeOnly) {
  ScopedEnv home("HOME", "/home/ada");
  {
    ScopedEnv data("XDG_DATA_HOME", "/data/ada");
    RecordingRunner runner;
    runner.answers = {1, 1};
    ASSERT_TRUE(open_trash(runner));
    EXPECT_EQ(runner.calls.at(2).args.at(0), "file:///data/ada/Trash/files");
  }
  ScopedEnv data("XDG_DATA_HOME", "relative/share");
  RecordingRunner runner;
  runner.answers = {1, 1};
  ASSERT_TRUE(open_trash(runner));
  EXPECT_EQ(runner.calls.at(2).args.at(0), "file:///home/ada/.local/share/Trash/files");
}

TEST(OpenTrash, HomeUnsetOrEmptyIsAnError) {
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv home("HOME", value);
    RecordingRunner runner;
    const auto outcome = open_trash(runner);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "HOME is not set");
    EXPECT_TRUE(runner.calls.empty());
  }
}

class RevealPath : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "sub dir");
    std::ofstream(dir_ / "sub dir" / "été.txt") << "x";
    file_ = (dir_ / "sub dir" / "été.txt").native();
  }

  std::string uri(const std::filesystem::path& p) { return file_uri(p.native()); }
  std::vector<std::string> show_items_words() {
    return {"call",
            "--session",
            "--timeout",
            "5",
            "--dest",
            "org.freedesktop.FileManager1",
            "--object-path",
            "/org/freedesktop/FileManager1",
            "--method",
            "org.freedesktop.FileManager1.ShowItems",
            "['" + uri(file_) + "']",
            "\"\""};
  }

  const ferrolune_test::TempDir temp_{"fl-reveal"};
  const std::filesystem::path dir_ = temp_.path();
  std::string file_;
};

TEST_F(RevealPath, AsksTheFileManagerOverDbus) {
  RecordingRunner runner;
  EXPECT_EQ(reveal_path(runner, " \t" + file_ + "\xE2\x80\x83\n"), true);  // EM SPACE trimmed too
  const std::vector<RecordingRunner::Call> expected = {{"gdbus", show_items_words(), WAITED}};
  EXPECT_EQ(runner.calls, expected);
  EXPECT_NE(uri(file_).find("sub%20dir/%C3%A9t%C3%A9.txt"), std::string::npos);
}

TEST_F(RevealPath, OpensTheParentFolderWhenTheCallFails) {
  RecordingRunner runner;
  runner.answers = {1, 0};
  EXPECT_EQ(reveal_path(runner, file_), true);
  // The D-Bus call ends by itself and its answer decides; the opener is only started.
  const std::vector<RecordingRunner::Call> expected = {{"gdbus", show_items_words(), WAITED},
                                                       {"xdg-open", {uri(dir_ / "sub dir")}, DETACHED}};
  EXPECT_EQ(runner.calls, expected);

  RecordingRunner folder;  // a trailing slash still names the folder, whose parent is opened
  folder.answers = {1, 0};
  EXPECT_EQ(reveal_path(folder, (dir_ / "sub dir").native() + "//"), true);
  ASSERT_EQ(folder.calls.size(), 2u);
  EXPECT_EQ(folder.calls[0].args[10], "['" + uri(dir_ / "sub dir") + "']");
  EXPECT_EQ(folder.calls[1].args, std::vector<std::string>{uri(dir_)});
}

TEST_F(RevealPath, ErrorsOnlyWhenNothingCanStart) {
  RecordingRunner runner;
  runner.answers = {NOT_STARTED, NOT_STARTED, NOT_STARTED};
  const auto outcome = reveal_path(runner, file_);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "show in file manager: No such file or directory (os error 2)");
}

TEST_F(RevealPath, BlankAndMissingPaths) {
  for (const char* blank : {"", "   ", "\t\n", "\xC2\xA0\xE3\x80\x80"}) {
    RecordingRunner runner;
    const auto outcome = reveal_path(runner, blank);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "path must not be empty");
    EXPECT_TRUE(runner.calls.empty());
  }
  RecordingRunner runner;
  EXPECT_EQ(reveal_path(runner, (dir_ / "missing").native()), false);
  // A NUL byte would show another file than the one named.
  const auto cut = reveal_path(runner, file_ + std::string("\0.txt", 5));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "path must not contain a NUL byte");
  EXPECT_TRUE(runner.calls.empty());
}

TEST(DesktopOpen, FullDiskAccessSettingsAnswerFalse) { EXPECT_EQ(open_full_disk_access_settings(), false); }

TEST(SpawnRunner, RunsProgramsWithoutAShellAndWaits) {
  SpawnRunner runner;
  EXPECT_EQ(runner.run("true", {}), 0);
  EXPECT_EQ(runner.run("sh", {"-c", "exit 7"}), 7);
  // One word stays one argument, shell characters included.
  EXPECT_EQ(runner.run("test", {"a b;c", "=", "a b;c"}), 0);
  const auto missing = runner.run("ferrolune-no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// An opener is started and left alone: start returns while it still runs, in a session of its
// own, with /dev/null for its standard streams, none of our other descriptors (not even one
// opened without O_CLOEXEC), and signals as a fresh program has them.
TEST(SpawnRunner, StartsOpenersDetachedWithNothingInherited) {
  const ferrolune_test::TempDir temp("fl-start");
  const std::filesystem::path dir = temp.path();
  const std::string listing = (dir / "fds").native();
  const std::string pid_file = (dir / "pid").native();
  int leaked[2];
  ASSERT_EQ(::pipe(leaked), 0);  // without O_CLOEXEC on purpose
  sigset_t term, previous;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &previous), 0);  // as serve mode's threads have it

  SpawnRunner runner;
  const auto started = runner.start("sh", {"-c",
                                           "ls -l /proc/$$/fd > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; echo $$ > "
                                           "\"$2.tmp\"; mv \"$2.tmp\" \"$2\"; exec sleep 30",
                                           "sh", listing, pid_file});
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::close(leaked[0]);
  ::close(leaked[1]);
  ASSERT_TRUE(started) << started.error();

  for (int i = 0; i < 500 && !std::filesystem::exists(pid_file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream pid_in(pid_file);
  pid_t pid = 0;
  ASSERT_TRUE(pid_in >> pid) << "the started program never ran";
  EXPECT_EQ(::kill(pid, 0), 0);  // still running: start did not wait for it
  EXPECT_EQ(::getsid(pid), pid);
  std::ifstream fds_in(listing);
  const std::string fds((std::istreambuf_iterator<char>(fds_in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(fds.find("pipe:"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
  for (const char* stream : {" 0 -> /dev/null", " 2 -> /dev/null"})
    EXPECT_NE(fds.find(stream), std::string::npos) << fds;

  ASSERT_EQ(::kill(pid, SIGTERM), 0);  // not blocked in the child: it ends, and is reaped for us
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = ::kill(pid, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

TEST(SpawnRunner, StopsWaitingForAProgramThatStaysOpen) {
  SpawnRunner runner(std::chrono::milliseconds(200));
  const auto started = std::chrono::steady_clock::now();
  // The program lets go of the test's standard error, which the runner hands to waited programs, so
  // that the test itself ends as soon as the runner stops waiting.
  EXPECT_EQ(runner.run("sh", {"-c", "exec sleep 5 2>/dev/null"}), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(runner.run("sh", {"-c", "exit 3"}), 3);  // quick programs still report their status
}

}  // namespace
}  // namespace ferrolune_app::platform

TEST(Memory, MemAvailableIsReadFromTheMeminfoText) {
  using ferrolune_app::platform::parse_mem_available;
  struct Case {
    const char* text;
    std::optional<std::uint64_t> bytes;
  };
  const Case cases[] = {
      {"MemTotal:       24512344 kB\nMemFree:         1000000 kB\nMemAvailable:   20123456 kB\n", 20123456ull * 1024},
      {"MemAvailable: 0 kB", 0},
      {"MemTotal:       24512344 kB\n", std::nullopt},  // kernels before 3.14
      {"MemAvailable:   12 MB\n", std::nullopt},        // a unit the file never uses
      {"MemAvailable:   many kB\n", std::nullopt},
      {"MemAvailable:   18446744073709551615 kB\n", std::nullopt},  // overflows in bytes
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_mem_available(c.text), c.bytes) << c.text;
  EXPECT_TRUE(ferrolune_app::platform::available_memory_bytes().has_value());
}
