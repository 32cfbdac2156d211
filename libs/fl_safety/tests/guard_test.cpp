#include "fl_safety/guard.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "temp_home.hpp"

namespace fs = std::filesystem;
using fl_safety::GuardState;
using fl_safety::SafetyError;
using fl_safety::SafetyErrorKind;
using fl_safety_test::ScopedEnv;

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(GuardNormalize, LexicalForms) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"empty stays empty", "", ""},
      {"root stays root", "/", "/"},
      {"only separators", "//\\\\/", "/"},
      {"case, doubled and trailing slashes", "/Users//Me/Library/", "/users/me/library"},
      {"dot and dot-dot", "/a/./b/../c", "/a/c"},
      {"dot-dot never climbs above the root", "/../../usr/bin", "/usr/bin"},
      {"relative dot-dot is dropped", "../x/./", "x"},
      {"backslashes", "\\usr\\lib", "/usr/lib"},
      {"drive, absolute", "C:\\Windows\\", "c:/windows"},
      {"drive, relative", "C:foo\\..\\bar", "c:bar"},
      {"drive alone", "D:", "d:"},
      {"digit is no drive", "1:/x", "1:/x"},
      {"non-ASCII letters keep their case", "/\xC3\x89t\xC3\xA9", "/\xC3\x89t\xC3\xA9"},
      {"invalid UTF-8 read with replacements", "/A\xFF/b", "/a" + R + "/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fl_safety::normalize_for_guard(c.in), c.out);
  }
  EXPECT_EQ(fl_safety::normalize_guard_literal("/A/./B\\..\\"), "/a/./b/../");
}

TEST(GuardProtected, CannotBeTalkedRound) {
  const ScopedEnv home("HOME", "/Users/me");
  struct Case {
    const char* name;
    std::string path;
    bool protected_;
  };
  const Case cases[] = {
      {"root entry below", "/System/Library/Fonts", true},
      {"upper case", "/SYSTEM", true},
      {"trailing slash", "/system/", true},
      {"longer name is not the root", "/Systems", false},
      {"prefix without separator", "/usrdata", false},
      {"climbing out of home", "/Users/me/../../usr/bin", true},
      {"climbing above the root", "/../../../etc/passwd", true},
      {"dots and doubled slashes", "//usr/.//lib//", true},
      {"backslashes", "\\private\\var\\db", true},
      {"mixed separators and case", "\\Volumes/External\\x", true},
      {"dot-dot back into a root", "/tmp/../Library/x", true},
      {"dot-dot out of a root", "/usr/../tmp/x", false},
      {"invalid UTF-8 below a root", "/usr/\xFF\xFE", true},
      {"invalid UTF-8 glued to a root", "/usr\xFF", false},
      {"root itself is not in the tables", "/", false},
      {"only separators", "///", false},
      {"empty path", "", true},
      {"home library below", "/Users/me/Library/Caches/x", true},
      {"home library in other case", "/users/ME/library", true},
      {"home library via backslash", "/Users/me\\Library\\Keychains", true},
      {"music library", "/Users/me/Music/Music", true},
      {"photos library content", "/users/me/pictures/photos library.photoslibrary/x", true},
      {"photos library lookalike", "/Users/me/Pictures/Photos Library.photoslibraryX", false},
      {"other music folder", "/Users/me/Music/Other", false},
      {"downloads", "/Users/me/Downloads/a.dmg", false},
      {"dot-dot out of the library", "/Users/me/Library/../Documents", false},
      {"another user's library", "/Users/you/Library", false},
      {"drive prefix does not match a root", "C:\\usr", false},
#ifdef __linux__
      {"boot files", "/boot/vmlinuz", true},
      {"lookalike of boot", "/bootstrap", false},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fl_safety::is_protected_path(c.path), c.protected_);
  }
}

TEST(GuardProtected, HomeComesFromHomeThenUserProfile) {
  {
    const ScopedEnv home("HOME", std::nullopt);
    const ScopedEnv profile("USERPROFILE", std::nullopt);
    EXPECT_FALSE(fl_safety::is_protected_path("/Users/me/Library"));
    EXPECT_TRUE(fl_safety::is_protected_path("/usr/lib"));
  }
  {
    const ScopedEnv home("HOME", std::nullopt);
    const ScopedEnv profile("USERPROFILE", "C:\\Users\\Me");
    EXPECT_TRUE(fl_safety::is_protected_path("c:/users/me/library/x"));
    EXPECT_FALSE(fl_safety::is_protected_path("C:\\Users\\Me\\Downloads"));
  }
  {
    const ScopedEnv home("HOME", "/home/a/");
    const ScopedEnv profile("USERPROFILE", "/home/b");
    EXPECT_TRUE(fl_safety::is_protected_path("/home/a/Library"));
    EXPECT_FALSE(fl_safety::is_protected_path("/home/b/Library"));
  }
  {
    const ScopedEnv home("HOME", "/");
    EXPECT_TRUE(fl_safety::is_protected_path("/Pictures/Photo Booth Library"));
  }
}

TEST(GuardCheck, LooksAtTheFileSystem) {
  const fs::path dir = fl_safety_test::fresh_dir("guard_check");
  const fs::path file = dir / "a.txt";
  fl_safety_test::write_file(file, "x");
  const fs::path odd = dir / "caf\xFF";
  fl_safety_test::write_file(odd, "x");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  fs::create_symlink("/etc", dir / "etc_link");
  fs::create_directories(fl_safety_test::test_home() / "Library");
  fs::create_symlink(fl_safety_test::test_home() / "Library", dir / "library_link");
  fl_safety_test::write_file(fl_safety_test::test_home() / "Library/prefs", "x");

  struct Case {
    const char* name;
    std::string path;
    GuardState state;
    std::optional<SafetyError> error;
  };
  const std::string etc_passwd = fs::canonical("/etc/passwd").string();
  const std::string prefs = fs::canonical(fl_safety_test::test_home() / "Library/prefs").string();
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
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

TEST(GuardCheck, StateNamesAndErrorTexts) {
  EXPECT_EQ(fl_safety::guard_state_name(GuardState::Allowed), "allowed");
  EXPECT_EQ(fl_safety::guard_state_name(GuardState::Protected), "protected");
  EXPECT_EQ(fl_safety::guard_state_name(GuardState::Missing), "missing");

  struct Case {
    SafetyError error;
    std::string text;
  };
  const Case cases[] = {
      {{SafetyErrorKind::Protected, "/usr", {}}, "refusing to touch protected path: /usr"},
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
