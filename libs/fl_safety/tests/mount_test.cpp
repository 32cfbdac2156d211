// The guard and the Trash mover with real mounts (run as root; each test skips, saying why, where
// a mount cannot be made): folders holding a tmpfs or a bind mount stay where they are, a
// bind-mounted alias is judged by where it really is, an item in a btrfs subvolume fails without
// making a Trash nobody lists, and a linked home Trash is followed. After every move, trash-list
// (trash-cli) must list each item the mover says it trashed.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fl_safety/guard.hpp"
#include "fl_safety/trash.hpp"
#include "support/mounts.hpp"
#include "temp_home.hpp"

namespace fs = std::filesystem;
using ferrolune_test::Mount;
using fl_safety::BatchOutcome;

namespace {

std::vector<fl_safety::TrashRequest> staged(const std::vector<std::string>& paths) {
  std::vector<fl_safety::TrashRequest> out;
  for (const std::string& p : paths) out.push_back({p, fl_safety::identity_of(p).value_or(fl_safety::ItemIdentity{})});
  return out;
}

// Every item the batch reports as moved is listed by trash-list under the path it was staged as.
void expect_listed(const fl_safety::BatchResult& result) {
  const auto listed = ferrolune_test::listed_in_trash();
  if (!listed) {
    ADD_FAILURE() << "trash-list is missing (Debian package trash-cli)";
    return;
  }
  for (const fl_safety::MovedPath& m : result.moved) {
    EXPECT_NE(std::find(listed->begin(), listed->end(), m.path), listed->end())
        << m.path << " was reported trashed to " << m.trashed_to << " but trash-list does not list it";
  }
}

std::string reason_of(const std::string& path) {
  const fl_safety::GuardVerdict verdict = fl_safety::guard_verdict(path);
  if (verdict.state != fl_safety::GuardState::Protected) return "not protected";
  return fl_safety::protection_reason(*verdict.protection);
}

// A project folder on `base`'s volume holding a tmpfs, a bind mount of a folder of the same
// volume, and a bind mount of the keychains of the home folder.
void check_folders_holding_mounts(const fs::path& base) {
  const fs::path proj = base / "proj";
  fs::create_directories(proj / "cache");
  fl_safety_test::write_file(proj / "notes.txt", "notes");
  const fs::path other = base / "other";
  fs::create_directories(other);
  fl_safety_test::write_file(other / "kept.txt", "kept");
  const fs::path keychains = fl_safety_test::test_home() / "Library/Keychains";
  fs::create_directories(keychains);
  fl_safety_test::write_file(keychains / "login.keychain", "secret");

  // The keychains live on the home folder's volume: seen from there their bind mount is a second
  // view of the same file system, seen from a tmpfs volume another file system.
  struct stat base_st {
  }, keys_st{};
  ASSERT_EQ(::stat(base.c_str(), &base_st), 0);
  ASSERT_EQ(::stat(keychains.c_str(), &keys_st), 0);
  const std::string keys_kind = base_st.st_dev == keys_st.st_dev ? "(a bind mount)" : "(another file system)";
  const std::string other_kind = "(a bind mount)";

  struct Case {
    const char* name;
    std::string inside;         // the mount point made inside the project
    std::string folder_reason;  // why the project is protected
    std::string point_reason;   // why the mount point itself is
  };
  const std::string mnt = (proj / "cache/mnt").string();
  const std::string alias = (proj / "alias").string();
  const std::string keys = (proj / "keys").string();
  const Case cases[] = {
      {"a tmpfs", mnt, "holds the mount point " + mnt + " (another file system)",
       "is a mount point (another file system)"},
      {"a bind mount of the same volume", alias, "holds the mount point " + alias + " " + other_kind,
       "is a mount point " + other_kind},
      {"a bind mount of the keychains", keys, "holds the mount point " + keys + " " + keys_kind,
       "the same place as " + keychains.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mount m = c.inside == mnt     ? Mount::tmpfs(mnt)
              : c.inside == alias ? Mount::bind(other.string(), alias)
                                  : Mount::bind(keychains.string(), keys);
    if (!m.mounted()) GTEST_SKIP() << m.why_not();
    EXPECT_EQ(reason_of(proj.string()), c.folder_reason);
    EXPECT_EQ(reason_of(c.inside), c.point_reason);
    const BatchOutcome out = fl_safety::move_many_to_trash_with_fallback(staged({proj.string()}));
    ASSERT_FALSE(out.has_value());
    ASSERT_EQ(out.error().size(), 1u);
    EXPECT_EQ(fl_safety::to_string(out.error()[0]),
              "refusing to touch protected path: " + proj.string() + " (" + c.folder_reason + ")");
    EXPECT_TRUE(fs::exists(proj / "notes.txt"));
    EXPECT_EQ(fl_safety_test::read_file(keychains / "login.keychain"), "secret");
    EXPECT_EQ(fl_safety_test::read_file(other / "kept.txt"), "kept");
  }
  // With nothing mounted inside any more, the project moves and the desktop lists it.
  const BatchOutcome out = fl_safety::move_many_to_trash_with_fallback(staged({proj.string()}));
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->moved.size(), 1u) << (out->failed.empty() ? "" : fl_safety::to_string(out->failed[0].error));
  expect_listed(*out);
  EXPECT_EQ(fl_safety_test::read_file(keychains / "login.keychain"), "secret");
}

TEST(Mounts, AFolderHoldingAMountStaysOnTheHomeVolume) {
  check_folders_holding_mounts(fl_safety_test::fresh_dir("mounts_home"));
}

TEST(Mounts, AFolderHoldingAMountStaysOnATmpfsVolume) {
  const fs::path volume = fl_safety_test::test_home() / "tmpfs_volume";
  const Mount m = Mount::tmpfs(volume.string(), "16m");
  if (!m.mounted()) GTEST_SKIP() << m.why_not();
  check_folders_holding_mounts(volume);
}

TEST(Mounts, ABindMountedAliasIsJudgedByWhereItReallyIs) {
  const fs::path keychains = fl_safety_test::test_home() / "Library/Keychains";
  fs::create_directories(keychains);
  fl_safety_test::write_file(keychains / "login.keychain", "secret");
  const fs::path work = fl_safety_test::fresh_dir("alias");
  const Mount m = Mount::bind(keychains.string(), (work / "keys").string());
  if (!m.mounted()) GTEST_SKIP() << m.why_not();

  const std::string alias = (work / "keys/login.keychain").string();
  EXPECT_EQ(fl_safety::guard_check(alias), fl_safety::GuardState::Protected);
  const BatchOutcome out = fl_safety::move_many_to_trash_with_fallback(staged({alias}));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error()[0].path, (keychains / "login.keychain").string());
  EXPECT_EQ(fl_safety_test::read_file(keychains / "login.keychain"), "secret");
}

TEST(Mounts, AnItemInABtrfsSubvolumeFailsAndNoTrashIsMade) {
  const fs::path top = fl_safety_test::test_home() / "btrfs";
  const Mount m = Mount::btrfs((fl_safety_test::test_home() / "btrfs.img").string(), top.string());
  if (!m.mounted()) GTEST_SKIP() << m.why_not();
  std::string output;
  ASSERT_TRUE(ferrolune_test::run_program({"btrfs", "subvolume", "create", (top / "sub").string()}, &output)) << output;
  fl_safety_test::write_file(top / "sub/inside.txt", "inside");
  fl_safety_test::write_file(top / "top.txt", "top");
  const std::string uid = std::to_string(::getuid());

  BatchOutcome out = fl_safety::move_many_to_trash_with_fallback(staged({(top / "sub/inside.txt").string()}));
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->moved.empty());
  ASSERT_EQ(out->failed.size(), 1u);
  EXPECT_NE(out->failed[0].error.message.find(fl_safety::SUBVOLUME_WITHOUT_TRASH_MESSAGE), std::string::npos)
      << out->failed[0].error.message;
  EXPECT_EQ(fl_safety_test::read_file(top / "sub/inside.txt"), "inside");
  EXPECT_FALSE(fs::exists(top / "sub" / (".Trash-" + uid)));
  EXPECT_FALSE(fs::exists(top / (".Trash-" + uid)));

  // What lies on the mount itself goes to the Trash at its mount point, which the desktop lists.
  out = fl_safety::move_many_to_trash_with_fallback(staged({(top / "top.txt").string()}));
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->moved.size(), 1u) << (out->failed.empty() ? "" : fl_safety::to_string(out->failed[0].error));
  EXPECT_EQ(out->moved[0].trashed_to, (top / (".Trash-" + uid) / "files/top.txt").string());
  expect_listed(*out);
}

// A file reached through a second mount of the home volume cannot be renamed into the home Trash
// (the system refuses renames across mounts), and no Trash is made at the top of that mount.
TEST(Mounts, AnItemOnAnotherMountOfTheHomeVolumeFailsClearly) {
  const fs::path source = fl_safety_test::fresh_dir("bound_source");
  fl_safety_test::write_file(source / "draft.txt", "draft");
  const fs::path alias = fl_safety_test::fresh_dir("bound_alias");
  const Mount m = Mount::bind(source.string(), alias.string());
  if (!m.mounted()) GTEST_SKIP() << m.why_not();

  const BatchOutcome out = fl_safety::move_many_to_trash_with_fallback(staged({(alias / "draft.txt").string()}));
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->moved.empty());
  ASSERT_EQ(out->failed.size(), 1u);
  EXPECT_NE(out->failed[0].error.message.find(fl_safety::NOT_ON_THE_TRASH_MOUNT_MESSAGE), std::string::npos)
      << out->failed[0].error.message;
  EXPECT_EQ(fl_safety_test::read_file(source / "draft.txt"), "draft");
  EXPECT_FALSE(fs::exists(alias / (".Trash-" + std::to_string(::getuid()))));
  const fs::path info = fl_safety_test::xdg_trash() / "info/draft.txt.trashinfo";
  EXPECT_FALSE(fs::exists(info)) << "the reserved restore record is given back";
}

TEST(Mounts, AHomeTrashThatIsTheUsersOwnLinkIsFollowed) {
  const fs::path data = fl_safety_test::fresh_dir("linked_data");
  const fs::path elsewhere = fl_safety_test::fresh_dir("trash_elsewhere");
  fs::create_directory_symlink(elsewhere, data / "Trash");
  const fl_safety_test::ScopedEnv xdg("XDG_DATA_HOME", data.string());
  const fs::path work = fl_safety_test::fresh_dir("linked_work");
  fl_safety_test::write_file(work / "a.txt", "a");
  fl_safety_test::write_file(work / "b.txt", "b");

  BatchOutcome out = fl_safety::move_many_to_trash_with_fallback(staged({(work / "a.txt").string()}));
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->moved.size(), 1u) << (out->failed.empty() ? "" : fl_safety::to_string(out->failed[0].error));
  EXPECT_EQ(fl_safety_test::read_file(elsewhere / "files/a.txt"), "a");
  expect_listed(*out);
  // What the linked Trash holds is in the Trash under its real name too.
  EXPECT_EQ(fl_safety::guard_check((elsewhere / "files/a.txt").string()), fl_safety::GuardState::Protected);

  // A link there that belongs to someone else is not followed.
  if (::geteuid() != 0) GTEST_SKIP() << "giving the link to another user needs root";
  ASSERT_EQ(::lchown((data / "Trash").c_str(), 54321, static_cast<gid_t>(-1)), 0);
  out = fl_safety::move_many_to_trash_with_fallback(staged({(work / "b.txt").string()}));
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->failed.size(), 1u);
  EXPECT_NE(out->failed[0].error.message.find("the home Trash is a link that belongs to someone else"),
            std::string::npos)
      << out->failed[0].error.message;
  EXPECT_EQ(fl_safety_test::read_file(work / "b.txt"), "b");
}

}  // namespace
