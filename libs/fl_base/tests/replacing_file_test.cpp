// Saves through links: a link planted by another user in a shared (sticky, world-writable) folder
// is refused and the file it points to is untouched, while the user's own links, and links in
// folders nobody else may write to, are followed as before. Run as root, the "other user" is an
// unused uid given to the link with lchown.
#include "fl_base/replacing_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

// lchown takes a bare number, so no account has to exist for it. Both tests run as uid 0, so this
// never equals geteuid().
constexpr uid_t OTHER_USER = 54321;

// A file that cannot be opened reads as an empty string, which then fails the comparison in the
// caller.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "fl-replacing-XXXXXX").string();
    // mkdtemp writes the chosen name over the XXXXXX, so it needs the string's own writable
    // buffer.
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing out of the destructor. Symbolic
    // links are removed themselves, not followed.
    fs::remove_all(path, ignored);
  }
};

TEST(ReplacingFile, FollowsOnlyLinksTheKernelWouldFollowInASharedFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  struct Case {
    const char* name;
    mode_t folder_mode;
    uid_t folder_owner;
    uid_t link_owner;
    bool followed;
  };
  const uid_t me = ::geteuid();
  // Refusal needs four things at once: a sticky folder, write permission for others, a link not
  // owned by this user, and a link owner other than the folder's. The first row has them all and
  // each later row drops one; 01755, for instance, lacks the write bit for others.
  const Case cases[] = {
      {"another user's link in a sticky world-writable folder", 01777, me, OTHER_USER, false},
      {"my own link there", 01777, me, me, true},
      {"a link of the folder's owner", 01777, OTHER_USER, OTHER_USER, true},
      {"another user's link in a folder that is not sticky", 0777, me, OTHER_USER, true},
      {"another user's link in a sticky folder only I may write", 01755, me, OTHER_USER, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each row, since a followed save overwrites thesis.tex.
    const TempDir dir;
    const fs::path mine = dir.path / "thesis.tex";
    std::ofstream(mine) << "my thesis";
    const fs::path shared = dir.path / "shared";
    fs::create_directory(shared);
    // Set explicitly because the umask would cut the mode create_directory gives.
    ASSERT_EQ(::chmod(shared.c_str(), c.folder_mode), 0);
    ASSERT_EQ(::chown(shared.c_str(), c.folder_owner, static_cast<gid_t>(-1)), 0);
    const fs::path planted = shared / "report.html";
    fs::create_symlink(mine, planted);
    // lchown changes the link itself; chown would follow it and give away thesis.tex. A group of
    // -1 leaves the group as it is.
    ASSERT_EQ(::lchown(planted.c_str(), c.link_owner, static_cast<gid_t>(-1)), 0);

    const auto written = fl_base::write_file_replacing(planted.string(), "the report");
    if (c.followed) {
      EXPECT_TRUE(written) << (written ? "" : written.error());
      EXPECT_EQ(read_all(mine), "the report");
      // Renaming onto the given path instead of the resolved one would have turned the link into a
      // regular file.
      EXPECT_TRUE(fs::is_symlink(planted));
    } else {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), fl_base::MSG_FOREIGN_LINK);
      EXPECT_EQ(read_all(mine), "my thesis");
    }
  }
}

// Here the last part of the path is a regular file and the foreign link is a folder before it, so
// checking only the final name would let the save through.
TEST(ReplacingFile, RefusesAForeignLinkToAFolderOnTheWay) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  const TempDir dir;
  const fs::path documents = dir.path / "Documents";
  fs::create_directory(documents);
  std::ofstream(documents / "report.html") << "my own report";
  const fs::path shared = dir.path / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  fs::create_directory_symlink(documents, shared / "out");
  ASSERT_EQ(::lchown((shared / "out").c_str(), OTHER_USER, static_cast<gid_t>(-1)), 0);

  const auto written = fl_base::write_file_replacing((shared / "out" / "report.html").string(), "replaced");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), fl_base::MSG_FOREIGN_LINK);
  EXPECT_EQ(read_all(documents / "report.html"), "my own report");
}

}  // namespace
