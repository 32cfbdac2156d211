// The mount table's questions on a fixture table: which mount holds a path, which lie inside a
// folder, and where a bind-mounted path really is.
#include "fl_base/mount_table.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// A btrfs root and home, a tmpfs inside a project, a bind mount of a home folder inside it, a
// second mount of the whole root disk, a separate data disk with a bind mount of one of its
// folders, and a mount over a mount.
constexpr const char* MOUNTINFO = R"(26 1 8:2 /@ / rw - btrfs /dev/sda2 rw,subvol=/@
27 26 8:2 /@home /home rw - btrfs /dev/sda2 rw,subvol=/@home
40 27 0:50 / /home/me/proj/cache/mnt rw - tmpfs tmpfs rw
41 27 8:2 /@home/me/Library/Keychains /home/me/proj/keys rw - btrfs /dev/sda2 rw,subvol=/@home
42 26 8:2 /@ /mnt/alias rw - btrfs /dev/sda2 rw,subvol=/@
50 26 8:33 / /mnt/data rw - ext4 /dev/sdc1 rw
51 26 8:33 /backups /srv/backups rw - ext4 /dev/sdc1 rw
60 26 0:60 / /mnt/over rw - tmpfs tmpfs rw
61 26 0:61 / /mnt/over rw - tmpfs tmpfs rw
)";

TEST(MountTable, ParsesIdsAndFields) {
  const auto mounts = fl_base::parse_mountinfo(MOUNTINFO);
  ASSERT_EQ(mounts.size(), 9u);
  EXPECT_EQ(mounts[2].id, 40u);
  EXPECT_EQ(mounts[2].parent_id, 27u);
  EXPECT_EQ(mounts[2].mount_point, "/home/me/proj/cache/mnt");
  EXPECT_EQ(mounts[3].root, "/@home/me/Library/Keychains");
}

TEST(MountTable, AnswersWhereAPathIs) {
  const auto mounts = fl_base::parse_mountinfo(MOUNTINFO);
  struct Case {
    const char* name;
    const char* path;
    const char* holder;                     // mount point of the mount holding the path
    const char* first_inside;               // first mount at or below the path, or null
    std::optional<std::string> real_place;  // through the widest mount of its file system
  };
  const Case cases[] = {
      {"the root itself", "/", "/", "/", std::nullopt},
      {"a home folder", "/home/me/docs", "/home", nullptr, std::nullopt},
      {"a folder holding a tmpfs and a bind mount", "/home/me/proj", "/home", "/home/me/proj/cache/mnt", std::nullopt},
      {"only by whole components", "/home/me/pro", "/home", nullptr, std::nullopt},
      {"the mount point itself", "/home/me/proj/cache/mnt", "/home/me/proj/cache/mnt", "/home/me/proj/cache/mnt",
       std::nullopt},
      {"inside a tmpfs", "/home/me/proj/cache/mnt/x", "/home/me/proj/cache/mnt", nullptr, std::nullopt},
      {"through a bind mount of a home folder", "/home/me/proj/keys/login.keychain", "/home/me/proj/keys", nullptr,
       "/home/me/Library/Keychains/login.keychain"},
      {"the bind mount's own top", "/home/me/proj/keys", "/home/me/proj/keys", "/home/me/proj/keys",
       "/home/me/Library/Keychains"},
      {"a second mount of the root subvolume", "/mnt/alias/etc/passwd", "/mnt/alias", nullptr, "/etc/passwd"},
      {"a bind mount of a data disk folder", "/srv/backups/a", "/srv/backups", nullptr, "/mnt/data/backups/a"},
      {"the data disk itself", "/mnt/data/backups/a", "/mnt/data", nullptr, std::nullopt},
      {"the mount on top of another", "/mnt/over/f", "/mnt/over", nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fl_base::MountEntry* holder = fl_base::mount_holding(mounts, c.path);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->mount_point, c.holder);
    const fl_base::MountEntry* inside = fl_base::first_mount_within(mounts, c.path);
    EXPECT_EQ(inside ? inside->mount_point : std::string(), c.first_inside ? c.first_inside : "");
    EXPECT_EQ(fl_base::bind_source_location(mounts, c.path), c.real_place);
  }
  EXPECT_EQ(fl_base::mount_holding(mounts, "/mnt/over")->id, 61u);  // the one mounted last is on top
  EXPECT_EQ(fl_base::mount_holding(mounts, "relative/path"), nullptr);
  EXPECT_EQ(fl_base::mount_holding({}, "/"), nullptr);
}

TEST(MountTable, ReadsThisProcesssTable) {
  const fl_base::MountTable table = fl_base::read_mount_table();
  ASSERT_EQ(table.error, 0);
  EXPECT_NE(fl_base::mount_holding(table.entries, "/"), nullptr);
}

}  // namespace
