/*
 * Checks how paths are cleaned, judged and refused before a move to the Trash. The tests start
 * with the text of a path (normalising, protected roots, home and Trash locations), then move to
 * real files and links, where the resolved location decides as well. Most of them loop over a
 * table of cases, with SCOPED_TRACE naming the row that failed. The home folder comes from
 * environment variables, so tests that rely on a certain home set it before the first guard call.
 * The later tests build their trees in the test home and remove its Library folder at the end.
 */
#include "fl_safety/guard.hpp"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "temp_home.hpp"

namespace fs = std::filesystem;
using fl_safety::GuardState;
using fl_safety::SafetyError;
using fl_safety::SafetyErrorKind;
using fl_safety_test::ScopedEnv;

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// Normalising works on the text alone: ASCII letters are lowered, while other bytes pass through
// unchanged, whether or not they form valid UTF-8. Comparisons against protected roots can then
// ignore case without decoding the path.
TEST(GuardNormalize, LexicalForms) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"empty stays empty", "", ""},
      {"root stays root", "/", "/"},
      {"only separators", "///", "/"},
      {"case, doubled and trailing slashes", "/Users//Me/Library/", "/users/me/library"},
      {"dot and dot-dot", "/a/./b/../c", "/a/c"},
      {"dot-dot never climbs above the root", "/../../usr/bin", "/usr/bin"},
      {"relative dot-dot is dropped", "../x/./", "x"},
      {"a backslash is part of a name", "/lib/..\\..\\x\\", "/lib/..\\..\\x\\"},
      {"a leading backslash is a name too", "\\usr\\lib", "\\usr\\lib"},
      {"drive, absolute", "C:\\Windows\\", "c:/windows"},
      {"drive, relative", "C:foo\\..\\bar", "c:bar"},
      {"drive alone", "D:", "d:"},
      {"UNC prefix", "\\\\Server\\Share\\x", "/server/share/x"},
      {"digit is no drive", "1:/x", "1:/x"},
      {"non-ASCII letters keep their case", "/\xC3\x89t\xC3\xA9", "/\xC3\x89t\xC3\xA9"},
      {"bytes that are not UTF-8 stay as they are", "/A\xFF/b", "/a\xFF/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fl_safety::normalize_for_guard(c.in), c.out);
  }
  // The literal form lowers case and turns backslashes into slashes, but leaves dot parts and the
  // trailing slash in place.
  EXPECT_EQ(fl_safety::normalize_guard_literal("/A/./B\\..\\"), "/a/./b/../");
}

TEST(GuardProtected, CannotBeTalkedRound) {
  // The expected answers for home places depend on this value, so it must be set before the table
  // is checked.
  const ScopedEnv home("HOME", "/Users/me");
  struct Case {
    const char* name;
    std::string path;
    bool protected_;
  };
  // Matching goes by whole parts: /usr/lib is below /usr, /usrdata is not. It also works upwards,
  // since moving a folder would take a protected place inside it along; that is why /Users and /
  // are refused. Dots are resolved first: in /Users/me/../../usr/bin the two climbs cancel me and
  // Users, leaving /usr/bin. An empty path counts as protected. A volume's Trash is recognised as
  // .Trash or .Trash- with a number, so .Trash-me stays free.
  const Case cases[] = {
      {"root entry below", "/System/Library/Fonts", true},
      {"upper case", "/SYSTEM", true},
      {"trailing slash", "/system/", true},
      {"longer name is not the root", "/Systems", false},
      {"prefix without separator", "/usrdata", false},
      {"climbing out of home", "/Users/me/../../usr/bin", true},
      {"climbing above the root", "/../../../etc/passwd", true},
      {"dots and doubled slashes", "//usr/.//lib//", true},
      {"dot-dot back into a root", "/tmp/../Library/x", true},
      {"dot-dot out of a root", "/usr/../tmp/x", false},
      {"a backslash name cannot climb out", "/Users/me/Library/..\\..\\..\\escaped/f", true},
      {"a backslash name is no separator", "/Users/me\\Library\\Keychains", false},
      {"invalid UTF-8 below a root", "/usr/\xFF\xFE", true},
      {"invalid UTF-8 glued to a root", "/usr\xFF", false},
      {"the root holds every protected place", "/", true},
      {"only separators", "///", true},
      {"empty path", "", true},
      {"home library below", "/Users/me/Library/Caches/x", true},
      {"home library in other case", "/users/ME/library", true},
      {"music library", "/Users/me/Music/Music", true},
      {"a folder holding the music library", "/Users/me/Music", true},
      {"the home folder itself", "/Users/me/", true},
      {"the folder of homes", "/Users", true},
      {"photos library content", "/users/me/pictures/photos library.photoslibrary/x", true},
      {"photos library lookalike", "/Users/me/Pictures/Photos Library.photoslibraryX", false},
      {"other music folder", "/Users/me/Music/Other", false},
      {"downloads", "/Users/me/Downloads/a.dmg", false},
      {"dot-dot out of the library", "/Users/me/Library/../Documents", false},
      {"another user's library", "/Users/you/Library", false},
      {"drive prefix does not match a root", "C:\\usr", false},
      {"the user Trash", "/Users/me/.Trash/old.txt", true},
      {"a volume's Trash", "/media/disk/.Trash-1000/files/x", true},
      {"a volume's shared Trash", "/media/disk/.Trash", true},
      {"not a Trash name", "/media/disk/.Trash-me", false},
#ifdef __linux__
      {"boot files", "/boot/vmlinuz", true},
      {"lookalike of boot", "/bootstrap", false},
      {"the freedesktop Trash", "/Users/me/.local/share/Trash/info", true},
      {"a folder holding the Trash", "/Users/me/.local", true},
      {"keys", "/Users/me/.ssh/id_ed25519", true},
      {"keyrings", "/Users/me/.local/share/keyrings/login.keyring", true},
      {"passwords", "/Users/me/.password-store", true},
      {"the folder of homes on Linux", "/home", true},
      {"in another home", "/home/other/film.mkv", false},
      {"served data itself", "/srv", true},
      {"served data inside", "/srv/www/old.tar", false},
      {"a mount point folder", "/mnt", true},
      {"on a mounted drive", "/mnt/data/film.mkv", false},
      {"runtime state", "/run/user/1000/bus", true},
      {"a removable drive", "/run/media/me/USB/film.mkv", false},
      {"the removable drives folder", "/run/media", true},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fl_safety::is_protected_path(c.path), c.protected_);
  }
}

TEST(GuardProtected, HomeComesFromHomeThenUserProfile) {
  {
    // With neither variable set there is no home to build places from, so a home library is not
    // recognised, yet the system roots still hold.
    const ScopedEnv home("HOME", std::nullopt);
    const ScopedEnv profile("USERPROFILE", std::nullopt);
    EXPECT_FALSE(fl_safety::is_protected_path("/Users/me/Library"));
    EXPECT_TRUE(fl_safety::is_protected_path("/usr/lib"));
  }
  {
    // USERPROFILE stands in when HOME is unset, and goes through the same normalising as the path:
    // C:\Users\Me becomes c:/users/me, which matches the lower-case query with forward slashes.
    const ScopedEnv home("HOME", std::nullopt);
    const ScopedEnv profile("USERPROFILE", "C:\\Users\\Me");
    EXPECT_TRUE(fl_safety::is_protected_path("c:/users/me/library/x"));
    EXPECT_FALSE(fl_safety::is_protected_path("C:\\Users\\Me\\Downloads"));
  }
  {
    // HOME wins when both are set, and the profile's library is then not protected. The trailing
    // slash in HOME must not spoil the match.
    const ScopedEnv home("HOME", "/home/a/");
    const ScopedEnv profile("USERPROFILE", "/home/b");
    EXPECT_TRUE(fl_safety::is_protected_path("/home/a/Library"));
    EXPECT_FALSE(fl_safety::is_protected_path("/home/b/Library"));
  }
  {
    // A home of / must join to /Pictures/..., not to a doubled slash that no normalised path could
    // match.
    const ScopedEnv home("HOME", "/");
    EXPECT_TRUE(fl_safety::is_protected_path("/Pictures/Photo Booth Library"));
  }
  {
    // XDG_DATA_HOME moves the Trash with it, but only the Trash folder there is protected, not its
    // neighbours.
    const ScopedEnv home("HOME", "/home/me");
    const ScopedEnv data("XDG_DATA_HOME", "/data/me");
    EXPECT_TRUE(fl_safety::is_protected_path("/data/me/Trash/files/x"));
    EXPECT_FALSE(fl_safety::is_protected_path("/data/me/other"));
  }
}

TEST(GuardProtected, ReasonsNameWhatIsProtected) {
  const ScopedEnv home("HOME", "/home/me");
  struct Case {
    std::string path;
    std::optional<std::string> reason;
  };
  // An empty reason means protected with nothing more to say; nullopt means not protected at all.
  // Where a folder is refused for what it holds, the reason names that place in its original
  // spelling, not the lowered form used for matching.
  const Case cases[] = {
      {"/usr/lib", ""},
      {"/home/me/Music", "contains the protected place /home/me/Music/Music Library.musiclibrary"},
      {"/home", ""},
      {"/home/me/Documents/..", ""},
      {"/home/me/.local/share", "contains the protected place /home/me/.local/share/keyrings"},
      {"/home/me/.local/share/Trash/files/x", "already in the Trash"},
      {"/home/me/Downloads/x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto p = fl_safety::lexical_protection(c.path);
    // Has to stop the test on a mismatch, because the branch below dereferences both optionals
    // after testing just one.
    ASSERT_EQ(p.has_value(), c.reason.has_value());
    if (p) {
      EXPECT_EQ(fl_safety::protection_reason(*p), *c.reason);
    }
  }
}

TEST(GuardCheck, LooksAtTheFileSystem) {
  const fs::path dir = fl_safety_test::fresh_dir("guard_check");
  const fs::path file = dir / "a.txt";
  fl_safety_test::write_file(file, "x");
  // The byte FF can never occur in UTF-8, so this checks that a name is handled as raw bytes.
  const fs::path odd = dir / "caf\xFF";
  fl_safety_test::write_file(odd, "x");
  // The link itself is what would be trashed, so a missing target must not make it count as
  // missing.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  fs::create_symlink("/etc", dir / "etc_link");
  fs::create_directories(fl_safety_test::test_home() / "Library");
  fs::create_symlink(fl_safety_test::test_home() / "Library", dir / "library_link");
  // Leads to the folder holding the test home, so that the refusal for containing a protected
  // place is also reached through a link.
  fs::create_directory_symlink(fl_safety_test::test_home().parent_path(), dir / "up_link");
  fs::create_directories(fl_safety_test::xdg_trash() / "info");
  fl_safety_test::write_file(fl_safety_test::test_home() / "Library/prefs", "x");

  struct Case {
    const char* name;
    std::string path;
    GuardState state;
    std::optional<SafetyError> error;
  };
  // The guard reports the resolved path, so the expected ones are resolved too; otherwise a link
  // higher up would make the texts differ.
  const std::string etc_passwd = fs::canonical("/etc/passwd").string();
  const std::string prefs = fs::canonical(fl_safety_test::test_home() / "Library/prefs").string();
  // The state is coarser than the error: a path below a file and one with a NUL byte are both
  // Missing, but validation reports them as Io with the system's message. The NUL strings need an
  // explicit length of 2, or they would end at the NUL. For paths through links, the error carries
  // the real location instead of the path passed in.
  const Case cases[] = {
      {"plain file", file.string(), GuardState::Allowed, std::nullopt},
      {"folder", dir.string(), GuardState::Allowed, std::nullopt},
      {"non-UTF-8 name", odd.string(), GuardState::Allowed, std::nullopt},
      {"dangling link", (dir / "dangling").string(), GuardState::Allowed, std::nullopt},
      {"does not exist", (dir / "gone").string(), GuardState::Missing,
       SafetyError{SafetyErrorKind::NotFound, (dir / "gone").string(), {}}},
      {"below a file", (file / "child").string(), GuardState::Missing,
       SafetyError{SafetyErrorKind::Io, (file / "child").string(), "Not a directory (os error 20)"}},
      {"NUL byte", file.string() + std::string("\0x", 2), GuardState::Missing,
       SafetyError{SafetyErrorKind::Io, file.string() + std::string("\0x", 2), "Invalid argument (os error 22)"}},
      {"lexically protected", "/usr/bin", GuardState::Protected,
       SafetyError{SafetyErrorKind::Protected, "/usr/bin", {}}},
      {"below a link into a root", (dir / "etc_link/passwd").string(), GuardState::Protected,
       SafetyError{SafetyErrorKind::Protected, etc_passwd, {}}},
      {"a link into a root", (dir / "etc_link").string(), GuardState::Protected,
       SafetyError{SafetyErrorKind::Protected, "/etc", {}}},
      {"below a link into the home library", (dir / "library_link/prefs").string(), GuardState::Protected,
       SafetyError{SafetyErrorKind::Protected, prefs, {}}},
      {"the home folder", fl_safety_test::test_home().string(), GuardState::Protected,
       SafetyError{SafetyErrorKind::Protected, fl_safety_test::test_home().string(), {}}},
      {"the Trash's own folders", (fl_safety_test::xdg_trash() / "info").string(), GuardState::Protected,
       SafetyError{SafetyErrorKind::Protected, (fl_safety_test::xdg_trash() / "info").string(),
                   "already in the Trash"}},
      {"the folder above the home, through a link", (dir / "up_link").string() + "/.", GuardState::Protected,
       SafetyError{SafetyErrorKind::Protected, fl_safety_test::test_home().parent_path().string(),
                   "contains the protected place " + fl_safety_test::test_home().string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both entry points get the same path, so the state and the validation result cannot drift
    // apart unnoticed.
    EXPECT_EQ(fl_safety::guard_check(c.path), c.state);
    const auto validated = fl_safety::validate_for_trash(c.path);
    if (c.error) {
      ASSERT_FALSE(validated.has_value());
      EXPECT_EQ(validated.error(), *c.error);
    } else {
      EXPECT_TRUE(validated.has_value());
    }
  }
  fs::remove_all(fl_safety_test::test_home() / "Library");
}

// A protected file whose real location is longer than the system's path limit, reached through a
// short link: its text proves nothing, so it is refused rather than judged by the text.
TEST(GuardCheck, APathWhoseRealLocationCannotBeEstablishedIsRefused) {
  const fs::path deep = fl_safety_test::test_home() / "Library/deep";
  fs::create_directories(deep);
  const std::string part(200, 'd');
  // The tree is built through directory handles, because each call then sees one 200-byte name
  // instead of a full path that would soon pass the limit.
  int dir = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  std::string first_half;
  // Each level adds 201 bytes with its slash, so 25 levels come to 5025, beyond Linux's PATH_MAX
  // of 4096. The parent handle is closed once the child is open.
  for (int level = 0; level < 25; ++level) {
    ASSERT_EQ(::mkdirat(dir, part.c_str(), 0700), 0);
    const int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    dir = next;
    // Collects levels 0 to 11, 2412 bytes, which become the target of the short link.
    if (level < 12) first_half += "/" + part;
  }
  const int file = ::openat(dir, "secret", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ::close(file);
  ::close(dir);
  const fs::path work = fl_safety_test::fresh_dir("long_real");
  fs::create_directory_symlink(deep.string() + first_half, work / "short");
  // The link replaces the first twelve levels, so the remaining thirteen add 2613 bytes and the
  // text still fits.
  std::string item = (work / "short").string() + "/.";
  for (int level = 12; level < 25; ++level) item += "/" + part;
  item += "/secret";
  // If the text itself were too long, the system would reject it for that, and the unresolvable
  // real location would not be tested.
  ASSERT_LT(item.size(), static_cast<std::size_t>(PATH_MAX));

  const fl_safety::GuardVerdict verdict = fl_safety::guard_verdict(item);
  EXPECT_EQ(verdict.state, GuardState::Protected);
  ASSERT_TRUE(verdict.protection.has_value());
  EXPECT_EQ(fl_safety::protection_reason(*verdict.protection), "cannot verify where this is");
  const auto validated = fl_safety::validate_for_trash(item);
  ASSERT_FALSE(validated.has_value());
  // With no real location known, the message shows the path as it was given.
  EXPECT_EQ(fl_safety::to_string(validated.error()),
            "refusing to touch protected path: " + item + " (cannot verify where this is)");
  // The tree is deeper than a single path can express, and rm can descend it step by step. A
  // result of 0 confirms that nothing was left behind by a failed removal.
  EXPECT_EQ(std::system(("rm -rf '" + (fl_safety_test::test_home() / "Library").string() + "'").c_str()), 0);
}

TEST(GuardCheck, StateNamesAndErrorTexts) {
  EXPECT_EQ(fl_safety::guard_state_name(GuardState::Allowed), "allowed");
  EXPECT_EQ(fl_safety::guard_state_name(GuardState::Protected), "protected");
  EXPECT_EQ(fl_safety::guard_state_name(GuardState::Missing), "missing");

  struct Case {
    SafetyError error;
    std::string text;
  };
  // Details follow a protected path in parentheses and are dropped when empty, whereas Trash and
  // Io errors put them after a colon. A byte that is not UTF-8 is shown as U+FFFD, so the text can
  // be printed although the error keeps the raw path.
  const Case cases[] = {
      {{SafetyErrorKind::Protected, "/usr", {}}, "refusing to touch protected path: /usr"},
      {{SafetyErrorKind::Protected, "/", "contains the protected place /usr"},
       "refusing to touch protected path: / (contains the protected place /usr)"},
      {{SafetyErrorKind::Changed, "/a", {}}, "changed since it was added: /a"},
      {{SafetyErrorKind::NotFound, "/x/\xFF", {}}, "path does not exist: /x/" + R},
      {{SafetyErrorKind::Trash, "/a", "backend: b; fallback: c"}, "trash error for /a: backend: b; fallback: c"},
      {{SafetyErrorKind::Io, "/a", "Permission denied (os error 13)"},
       "io error for /a: Permission denied (os error 13)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fl_safety::to_string(c.error), c.text);
  }
}

}  // namespace
