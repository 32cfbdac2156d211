/*
 * Builds small file trees in memory and checks which of their paths a cleanup report offers, in
 * which group and with what totals. Builder collects folders and files, done() adds up the folder
 * sizes and hands the tree over, and cleanup_report reads it with a fixed time and a platform.
 * items_by_path reduces a report to path and group; comparing that map whole also catches items
 * that should not be there. The rules depend on HOME and other environment variables, so the
 * Cleanup fixture saves, clears and restores them around each test. Some tests also call helpers
 * such as finish_group, installer_ext and walk directly.
 */
#include "fl_ipc/cleanup.hpp"

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fl_core/numeric.hpp"

namespace fl_ipc {
namespace {

using fl_core::NodeId;
using fl_core::NodeKind;
using fl_core::Tree;
using G = CleanupGroupKind;

// The present, in seconds, as handed to cleanup_report. A fixed value keeps ages the same on every
// run: a file stamped NOW - 180 * DAY is exactly 180 days old whenever the test runs.
constexpr std::int64_t NOW = 1'800'000'000;
constexpr std::int64_t DAY = 86'400;
constexpr std::uint64_t MIB = 1'048'576;
constexpr std::uint64_t GIB = 1'073'741'824;

// A tree built in code; folders get their sizes from the files put in them.
struct Builder {
  // done() moves this tree out, so a Builder yields one tree and must not be added to afterwards.
  Tree tree;
  // The root given here is node 0, which is why the tests pass a plain 0 as the parent of
  // top-level folders.
  explicit Builder(std::string_view root = "/data") : tree(Tree::with_root(root, NodeKind::Dir)) {}
  // A folder starts with 0 bytes and gets its real size in done(). Its time is NOW, which the
  // badge test later reads back from a reported folder.
  NodeId dir(NodeId parent, std::string_view name) { return tree.push_child(parent, name, NodeKind::Dir, 0, NOW); }
  // The default time NOW makes a file too new for the large old files group, so a test must pass
  // an older time to get one there. std::nullopt stands for a file whose time is unknown.
  NodeId file(NodeId parent, std::string_view name, std::uint64_t size, std::optional<std::int64_t> mtime = NOW) {
    return tree.push_child(parent, name, NodeKind::File, size, mtime);
  }
  // The sizes must be added up before the move: until then folders still hold the 0 that dir()
  // gave them, and no folder would reach a size threshold.
  Tree done() {
    tree.recompute_subtree_bytes();
    return std::move(tree);
  }
};

// The guard and the Linux places read the environment on every report; these tests pin HOME away
// from the trees they build and clear the variables that would move the places.
class Cleanup : public ::testing::Test {
 protected:
  // HOME is in the list although SetUp gives it a new value, because its real value has to be
  // saved and put back as well.
  static constexpr const char* PINNED[] = {
      "HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "CARGO_HOME", "GRADLE_USER_HOME", "GOMODCACHE", "GOPATH", "GOCACHE"};
  void SetUp() override {
    for (const char* name : PINNED) {
      // The value is copied into a std::string before unsetenv, since the pointer from getenv may
      // not outlive a change to the environment. A null pointer, meaning the variable was not set,
      // is kept as std::nullopt so that it differs from a variable set to an empty string.
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
    // This has to come after the loop, which would otherwise record the test value as the real one
    // and then clear it.
    setenv("HOME", "/home/me", 1);
  }
  // GoogleTest also runs this after a failed ASSERT, so a failing test does not pass its
  // environment on to the next. A variable that was unset before is unset again rather than left
  // empty, and variables that a test set itself are undone too, as long as they are in PINNED.
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name, value->c_str(), 1);
      else
        unsetenv(name);
    }
  }

 private:
  // The names are kept as bare pointers because they point at the string literals in PINNED, which
  // live as long as the program.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Every reported item as path -> group.
std::map<std::string, G> items_by_path(const CleanupReport& report) {
  // A map sorts by path and so drops the order of groups and items. Callers compare only what was
  // found and where; order, sizes and totals have checks of their own further down.
  std::map<std::string, G> out;
  for (const CleanupGroup& g : report.groups) {
    for (const CleanupItem& item : g.items) out.emplace(item.path, g.kind);
  }
  return out;
}

// One tree holds a case on each side of the thresholds, and the expected map is compared whole. A
// path built here but absent from the map, such as recent.mov at 179 days or small.mov at one byte
// under 1 GiB, must therefore be absent from the report.
TEST_F(Cleanup, WalkFindsEachKindAtItsThresholds) {
  Builder b;
  const NodeId root = 0;
  // Developer folders: exactly 10 MiB counts; one byte less is opened (its Trash folder shows it).
  b.file(b.dir(b.dir(root, "a"), "node_modules"), "blob", 10 * MIB);
  const NodeId small = b.dir(b.dir(root, "b"), " Node_Modules ");
  // With the 5 bytes in .Trash the folder comes to 10 MiB - 6 + 5 = 10 MiB - 1, one byte short.
  // The walk then goes inside, and the .Trash found there is the proof; at full size the folder
  // would be listed itself and .Trash would not.
  b.file(small, "blob", 10 * MIB - 6);
  b.file(b.dir(small, ".Trash"), "x", 5);
  // A Rust target folder needs a Cargo.toml beside it; without one it is opened.
  const NodeId rust = b.dir(root, "rust");
  // The upper-case name shows that the search for the file beside target ignores case, as the
  // folder is expected in the report.
  b.file(rust, "CARGO.TOML", 10);
  b.file(b.dir(rust, "target"), "lib.rlib", 12 * MIB);
  const NodeId not_rust = b.dir(root, "notrust");
  // The target folder has 11 MiB, enough to count, but no Cargo.toml beside it. The walk opens it
  // and lists the cache folder inside instead.
  b.file(b.dir(b.dir(not_rust, "target"), "cache"), "c", 11 * MIB);
  // A cache inside a system area still counts.
  b.file(b.dir(b.dir(root, "Library"), "Caches"), "c", 12 * MIB);
  // Large old files: 1 GiB and 180 days at least, outside system areas, with a known time.
  const NodeId docs = b.dir(root, "Documents");
  b.file(docs, "old.mov", 2 * GIB, NOW - 181 * DAY);
  // Exactly 1 GiB and exactly 180 days old: both limits are inclusive, so this file is expected.
  b.file(docs, "edge.mov", GIB, NOW - 180 * DAY);
  b.file(docs, "recent.mov", 2 * GIB, NOW - 179 * DAY);
  b.file(docs, "small.mov", GIB - 1, NOW - 400 * DAY);
  // A file without a time has no known age, so it is left out however large it is.
  b.file(docs, "no_time.mov", 2 * GIB, std::nullopt);
  // NOW minus the smallest 64-bit value does not fit in a signed 64-bit integer. The file must
  // still count as old, so the age may not be worked out with a plain subtraction that overflows.
  b.file(docs, "ancient.mov", 2 * GIB, std::numeric_limits<std::int64_t>::min());
  b.file(b.dir(b.dir(root, "Library"), "Movies"), "old.mov", 2 * GIB, NOW - 181 * DAY);
  // Installers: below a Downloads folder only, judged as installers and nothing else.
  const NodeId downloads = b.dir(root, "Downloads");
  b.file(downloads, "app.dmg", 30 * MIB);
  b.file(b.dir(downloads, "sub"), "os.IPSW", 30 * MIB);
  // At 2 GiB and 400 days this file also meets the limits for large old files. It is expected
  // under Installers alone, so the installer rule comes first.
  b.file(downloads, "huge.iso", 2 * GIB, NOW - 400 * DAY);
  // One byte below 25 MiB, so too small for an installer and far too small for a large old file.
  b.file(downloads, "tiny.pkg", 25 * MIB - 1);
  // The name is nothing but an extension, which does not make an installer even at 30 MiB.
  b.file(downloads, ".dmg", 30 * MIB);
  // Being inside Downloads does not hide other files: one that is no installer is still judged as
  // a large old file.
  b.file(downloads, "old.mov", 2 * GIB, NOW - 400 * DAY);
  b.file(b.dir(root, "elsewhere"), "app.dmg", 30 * MIB);
  // Device backups: a Backup folder directly inside MobileSync only.
  const NodeId mobilesync = b.dir(root, "MobileSync");
  b.file(b.dir(mobilesync, "Backup"), "db", 20 * MIB);
  // Here the Backup folder sits one level too deep, with deeper between it and MobileSync, so it
  // must not be listed.
  b.file(b.dir(b.dir(mobilesync, "deeper"), "Backup"), "db", 20 * MIB);
  // Trash folders: only with bytes, and nothing inside them is reported on its own.
  b.dir(root, ".Trash");
  // Both the node_modules folder and the old file below would count on their own elsewhere. Here
  // they are covered by the one .Trashes item, so their bytes are not offered twice. The .Trash
  // made just above stays empty and is not listed.
  const NodeId trash = b.dir(b.dir(root, "u"), ".Trashes");
  b.file(b.dir(trash, "node_modules"), "blob", 20 * MIB);
  b.file(trash, "old.mov", 2 * GIB, NOW - 400 * DAY);
  const Tree tree = b.done();

  const IpcResult<CleanupReport> report = cleanup_report(tree, NOW, Platform::MacOs);

  ASSERT_TRUE(report.has_value());
  const std::map<std::string, G> expected = {
      {"/data/a/node_modules", G::DevArtifacts},
      {"/data/b/ Node_Modules /.Trash", G::Trash},
      {"/data/rust/target", G::DevArtifacts},
      {"/data/notrust/target/cache", G::Caches},
      {"/data/Library/Caches", G::Caches},
      {"/data/Documents/old.mov", G::LargeOldFiles},
      {"/data/Documents/edge.mov", G::LargeOldFiles},
      {"/data/Documents/ancient.mov", G::LargeOldFiles},
      {"/data/Downloads/app.dmg", G::Installers},
      {"/data/Downloads/sub/os.IPSW", G::Installers},
      {"/data/Downloads/huge.iso", G::Installers},
      {"/data/Downloads/old.mov", G::LargeOldFiles},
      {"/data/MobileSync/Backup", G::IosBackups},
      {"/data/u/.Trashes", G::Trash},
  };
  EXPECT_EQ(items_by_path(*report), expected);
}

// One machine's folders, reported by each platform's rules. Package managers' folders count on
// Linux where they really are, and only there; Linux installers and Trash folders join the macOS
// ones; nothing inside a Trash folder is ever offered.
TEST_F(Cleanup, EachPlatformFindsItsOwnRulesInOneTree) {
  Builder b("/");
  // Returns the folder for an absolute path and makes the missing parts. It looks among the
  // existing children first, so that rows with a common prefix share nodes instead of adding a
  // second /home. For "/home/me" it takes "home" from 1 to 5, then "me" from 6 to 8, and stops
  // when begin is 9. An empty path gives the root.
  const auto path_dir = [&](std::string_view path) {
    NodeId at = 0;
    std::size_t begin = 1;
    while (begin < path.size()) {
      // find returns npos for the last part, which has no slash after it; std::min turns that into
      // the end of the path.
      const std::size_t end = std::min(path.find('/', begin), path.size());
      const std::string_view part = path.substr(begin, end - begin);
      NodeId found = fl_core::NO_NODE;
      for (const NodeId child : b.tree.children(at)) {
        if (b.tree.name(child) == part) found = child;
      }
      at = found != fl_core::NO_NODE ? found : b.dir(at, part);
      begin = end + 1;
    }
    return at;
  };
  // One file and what each platform should make of it. Where the platforms list different folders
  // for the same file, a second row repeats the path with size 0 and names the other item: for
  // .cache/pip/http/a, macOS lists /home/me/.cache and Linux /home/me/.cache/pip.
  struct Case {
    const char* path;  // a file; its folders are made on the way
    std::uint64_t size;
    std::int64_t mtime;
    const char* item;  // the reported item that holds it, or "" for none
    // An empty value means that this row expects no item on that platform.
    std::optional<G> on_macos;
    std::optional<G> on_linux;
  };
  // 400 days is well past the 180-day limit, so for these rows the place decides and not the age.
  const std::int64_t OLD = NOW - 400 * DAY;
  const std::optional<G> NO;
  // All rows share one tree, so they affect each other. On macOS the five files under
  // /home/me/.cache together make the single .cache item, and a row such as .cache/tiny/c with ""
  // adds no expectation of its own although its bytes are inside that item. A new row may change
  // the size of an item that another row expects.
  const Case cases[] = {
      // On Linux each application's cache folder is an item of its own; small ones are left.
      {"/home/me/.cache/pip/http/a", 20 * MIB, NOW, "/home/me/.cache", G::Caches, NO},
      {"/home/me/.cache/pip/http/a", 0, NOW, "/home/me/.cache/pip", NO, G::Caches},
      {"/home/me/.cache/mozilla/firefox/b", 30 * MIB, NOW, "/home/me/.cache/mozilla", NO, G::Caches},
      {"/home/me/.cache/tiny/c", 5 * MIB, NOW, "", NO, NO},
      {"/home/me/.cache/loose-file", 20 * MIB, NOW, "", NO, NO},
      {"/home/me/.cache/go-build/aa/obj", 20 * MIB, NOW, "/home/me/.cache/go-build", NO, G::DevArtifacts},
      {"/home/me/.npm/_cacache/b", 20 * MIB, NOW, "/home/me/.npm", G::DevArtifacts, G::Caches},
      {"/home/me/.cargo/registry/cache/c.crate", 20 * MIB, NOW, "/home/me/.cargo/registry", NO, G::DevArtifacts},
      {"/home/me/.cargo/registry/cache/c.crate", 0, NOW, "/home/me/.cargo/registry/cache", G::Caches, NO},
      {"/home/me/.cargo/bin/rg", 20 * MIB, NOW, "", NO, NO},
      {"/home/me/.m2/repository/d.jar", 20 * MIB, NOW, "/home/me/.m2", G::DevArtifacts, NO},
      {"/home/me/.m2/repository/d.jar", 0, NOW, "/home/me/.m2/repository", NO, G::DevArtifacts},
      {"/home/me/.gradle/caches/e.jar", 20 * MIB, NOW, "/home/me/.gradle", G::DevArtifacts, NO},
      {"/home/me/.gradle/caches/e.jar", 0, NOW, "/home/me/.gradle/caches", NO, G::DevArtifacts},
      {"/home/me/.local/share/pnpm/store/v3/f", 20 * MIB, NOW, "/home/me/.local/share/pnpm/store", NO, G::DevArtifacts},
      {"/home/me/.yarn/berry/cache/g.zip", 20 * MIB, NOW, "/home/me/.yarn/berry/cache", G::Caches, G::DevArtifacts},
      // Only the real places count on Linux, not a folder that happens to share a name.
      {"/home/me/src/app/.gradle/h", 20 * MIB, NOW, "/home/me/src/app/.gradle", G::DevArtifacts, NO},
      {"/home/me/src/app/registry/i", 20 * MIB, NOW, "", NO, NO},
      {"/home/me/src/app/node_modules/j", 20 * MIB, NOW, "/home/me/src/app/node_modules", G::DevArtifacts,
       G::DevArtifacts},
      {"/home/me/src/app/build/cache/k", 20 * MIB, NOW, "/home/me/src/app/build/cache", G::Caches, G::Caches},
      // The home Trash is listed whole on Linux; on macOS it is not a Trash folder, and the guard
      // still keeps everything inside it out of every group.
      {"/home/me/.local/share/Trash/files/.cache/l", 20 * MIB, NOW, "/home/me/.local/share/Trash", NO, G::Trash},
      {"/home/me/.local/share/Trash/files/old.iso", 2 * GIB, OLD, "/home/me/.local/share/Trash", NO, G::Trash},
      {"/media/usb/.Trash-1000/files/m", 5 * MIB, NOW, "/media/usb/.Trash-1000", NO, G::Trash},
      {"/media/usb/.Trash/1000/files/n", 5 * MIB, NOW, "/media/usb/.Trash", G::Trash, G::Trash},
      {"/home/me/Downloads/a.deb", 30 * MIB, NOW, "/home/me/Downloads/a.deb", NO, G::Installers},
      {"/home/me/Downloads/b.RPM", 30 * MIB, NOW, "/home/me/Downloads/b.RPM", NO, G::Installers},
      // An AppImage is the program: never an installer, at most a large old file.
      {"/home/me/Downloads/c.AppImage", 30 * MIB, NOW, "", NO, NO},
      {"/home/me/Downloads/old.AppImage", 2 * GIB, OLD, "/home/me/Downloads/old.AppImage", G::LargeOldFiles,
       G::LargeOldFiles},
      {"/home/me/Downloads/d.run", 30 * MIB, NOW, "/home/me/Downloads/d.run", NO, G::Installers},
      {"/home/me/Downloads/e.flatpak", 30 * MIB, NOW, "/home/me/Downloads/e.flatpak", NO, G::Installers},
      {"/home/me/Downloads/f.flatpakref", 30 * MIB, NOW, "/home/me/Downloads/f.flatpakref", NO, G::Installers},
      {"/home/me/Downloads/g.snap", 30 * MIB, NOW, "/home/me/Downloads/g.snap", NO, G::Installers},
      {"/home/me/Downloads/h.dmg", 30 * MIB, NOW, "/home/me/Downloads/h.dmg", G::Installers, G::Installers},
      {"/home/me/Downloads/i.exe", 30 * MIB, NOW, "", NO, NO},
      {"/home/me/Videos/j.deb", 30 * MIB, NOW, "", NO, NO},
      {"/home/me/MobileSync/Backup/k", 20 * MIB, NOW, "/home/me/MobileSync/Backup", G::IosBackups, G::IosBackups},
      // Large old files: the system's places and folders are left out.
      {"/usr/lib/big.img", 2 * GIB, OLD, "", NO, NO},
      {"/srv/data/old.img", 2 * GIB, OLD, "/srv/data/old.img", G::LargeOldFiles, G::LargeOldFiles},
      {"/run/media/me/USB/old.mov", 2 * GIB, OLD, "/run/media/me/USB/old.mov", G::LargeOldFiles, G::LargeOldFiles},
      {"/home/me/work/Library/old.mov", 2 * GIB, OLD, "/home/me/work/Library/old.mov", NO, G::LargeOldFiles},
      {"/home/me/work/.git/old.pack", 2 * GIB, OLD, "", NO, NO},
      // Games, Wine prefixes, Flatpak and Snap: their files belong to programs, never forgotten.
      {"/home/me/.local/share/Steam/steamapps/common/G/data.pak", 2 * GIB, OLD,
       "/home/me/.local/share/Steam/steamapps/common/G/data.pak", G::LargeOldFiles, NO},
      {"/home/me/.steam/root/big.bin", 2 * GIB, OLD, "/home/me/.steam/root/big.bin", G::LargeOldFiles, NO},
      {"/mnt/games/SteamLibrary/steamapps/common/H/data.pak", 2 * GIB, OLD,
       "/mnt/games/SteamLibrary/steamapps/common/H/data.pak", G::LargeOldFiles, NO},
      {"/home/me/Games/Heroic/Prefixes/g/pfx.img", 2 * GIB, OLD, "/home/me/Games/Heroic/Prefixes/g/pfx.img",
       G::LargeOldFiles, NO},
      {"/home/me/.local/share/lutris/runners/big.bin", 2 * GIB, OLD, "/home/me/.local/share/lutris/runners/big.bin",
       G::LargeOldFiles, NO},
      {"/home/me/old-wine/drive_c/games/level.dat", 2 * GIB, OLD, "/home/me/old-wine/drive_c/games/level.dat",
       G::LargeOldFiles, NO},
      {"/home/me/.local/share/flatpak/repo/objects/o", 2 * GIB, OLD, "/home/me/.local/share/flatpak/repo/objects/o",
       G::LargeOldFiles, NO},
      {"/home/me/.var/app/org.app/data/d.db", 2 * GIB, OLD, "/home/me/.var/app/org.app/data/d.db", G::LargeOldFiles,
       NO},
      {"/home/me/snap/firefox/common/c.db", 2 * GIB, OLD, "/home/me/snap/firefox/common/c.db", G::LargeOldFiles, NO},
      // Build outputs and package stores their tools make again.
      {"/home/me/go/pkg/mod/cache/download/m.zip", 20 * MIB, NOW, "/home/me/go/pkg/mod/cache", G::Caches, NO},
      {"/home/me/go/pkg/mod/cache/download/m.zip", 0, NOW, "/home/me/go/pkg/mod", NO, G::DevArtifacts},
      {"/home/me/src/py/env/pyvenv.cfg", 100, NOW, "", NO, NO},
      {"/home/me/src/py/env/lib/site-packages/np.so", 20 * MIB, NOW, "/home/me/src/py/env", NO, G::DevArtifacts},
      {"/home/me/src/py/pkg/__pycache__/m.pyc", 20 * MIB, NOW, "/home/me/src/py/pkg/__pycache__", NO, G::DevArtifacts},
      {"/home/me/src/cpp/out/CMakeCache.txt", 100, NOW, "", NO, NO},
      {"/home/me/src/cpp/out/lib/big.a", 20 * MIB, NOW, "/home/me/src/cpp/out", NO, G::DevArtifacts},
      {"/home/me/src/web/package.json", 100, NOW, "", NO, NO},
      {"/home/me/src/web/dist/bundle.js", 20 * MIB, NOW, "/home/me/src/web/dist", NO, G::DevArtifacts},
      {"/home/me/src/web/.next/cache/webpack/w", 20 * MIB, NOW, "/home/me/src/web/.next/cache", G::Caches, NO},
      {"/home/me/src/web/.next/cache/webpack/w", 0, NOW, "/home/me/src/web/.next", NO, G::DevArtifacts},
      {"/home/me/src/notes/dist/report.pdf", 20 * MIB, NOW, "", NO, NO},  // no package.json beside it
  };
  for (const Case& c : cases) {
    const std::string_view path(c.path);
    const std::size_t slash = path.rfind('/');
    const NodeId folder = path_dir(path.substr(0, slash));
    // A row of size 0 only adds an expectation; writing its file again would put a second node
    // with the same name in the folder.
    if (c.size > 0) b.file(folder, path.substr(slash + 1), c.size, c.mtime);
  }
  const Tree tree = b.done();

  // The same tree is judged twice, so a difference between the two reports comes from the
  // platform's rules and not from the input.
  for (const Platform platform : {Platform::MacOs, Platform::Linux}) {
    SCOPED_TRACE(platform_name(platform));
    std::map<std::string, G> expected;
    for (const Case& c : cases) {
      const std::optional<G> group = platform == Platform::MacOs ? c.on_macos : c.on_linux;
      // Several rows may name the same item, as the two files in the home Trash do. emplace keeps
      // the first entry, which leaves one expected item for both.
      if (group) expected.emplace(c.item, *group);
    }
    const IpcResult<CleanupReport> report = cleanup_report(tree, NOW, platform);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(items_by_path(*report), expected);
    // Listing a folder and also something inside it would count the same bytes twice, which could
    // push the total above the size of the whole tree.
    EXPECT_LE(report->total_bytes, tree.subtree_bytes(0));
  }
}

// $XDG_CACHE_HOME, $XDG_DATA_HOME and the package managers' own variables move their places.
TEST_F(Cleanup, LinuxPlacesFollowTheEnvironment) {
  Builder b("/");
  const NodeId elsewhere = b.dir(0, "elsewhere");
  const NodeId cache_home = b.dir(elsewhere, "cache-home");
  b.file(b.dir(cache_home, "app"), "a", 20 * MIB);
  b.file(b.dir(cache_home, "go-build"), "a", 20 * MIB);
  b.file(b.dir(b.dir(b.dir(elsewhere, "data"), "pnpm"), "store"), "b", 20 * MIB);
  b.file(b.dir(b.dir(elsewhere, "cargo"), "registry"), "c", 20 * MIB);
  b.file(b.dir(b.dir(b.dir(elsewhere, "gopath"), "pkg"), "mod"), "d", 20 * MIB);
  b.file(b.dir(elsewhere, "gocache"), "e", 20 * MIB);
  const Tree tree = b.done();
  // With the variables cleared, nothing under /elsewhere is a known place. This baseline shows
  // that the items found below are there because of the variables.
  EXPECT_TRUE(items_by_path(*cleanup_report(tree, NOW, Platform::Linux)).empty());

  // The slash at the end must not matter: the expected paths below have a single slash after
  // cache-home.
  setenv("XDG_CACHE_HOME", "/elsewhere/cache-home/", 1);
  setenv("XDG_DATA_HOME", "/elsewhere/data", 1);
  setenv("CARGO_HOME", "elsewhere/cargo", 1);                  // not absolute: ignored
  setenv("GOPATH", "/elsewhere/gopath:/elsewhere/second", 1);  // the first folder holds the modules
  // cargo/registry is missing because its variable holds a relative path, and gocache because
  // GOCACHE is not set yet. go-build sits in the moved cache folder and counts as a developer
  // folder for now.
  std::map<std::string, G> expected = {
      {"/elsewhere/cache-home/app", G::Caches},
      {"/elsewhere/cache-home/go-build", G::DevArtifacts},
      {"/elsewhere/data/pnpm/store", G::DevArtifacts},
      {"/elsewhere/gopath/pkg/mod", G::DevArtifacts},
  };
  EXPECT_EQ(items_by_path(*cleanup_report(tree, NOW, Platform::Linux)), expected);
  // The variables are still set, yet macOS finds nothing: its rules do not follow them.
  EXPECT_TRUE(items_by_path(*cleanup_report(tree, NOW, Platform::MacOs)).empty());
  setenv("CARGO_HOME", "/elsewhere/cargo", 1);
  // Once GOCACHE names another folder, go-build in the cache folder is no longer Go's build cache
  // but one more application's cache.
  setenv("GOCACHE", "/elsewhere/gocache", 1);
  // The old entry has to go first, because emplace leaves an existing key as it is and the group
  // would stay DevArtifacts.
  expected.erase("/elsewhere/cache-home/go-build");
  expected.emplace("/elsewhere/cache-home/go-build", G::Caches);  // an application's cache again
  expected.emplace("/elsewhere/cargo/registry", G::DevArtifacts);
  expected.emplace("/elsewhere/gocache", G::DevArtifacts);
  EXPECT_EQ(items_by_path(*cleanup_report(tree, NOW, Platform::Linux)), expected);
}

TEST_F(Cleanup, ReportHasSixGroupsWithBadgesAndTotals) {
  Builder b;
  b.file(b.dir(0, "node_modules"), "x", 11 * MIB);
  // The lower-case name works as a Downloads folder too, as the two installers in it are expected
  // below.
  const NodeId downloads = b.dir(0, "downloads");
  b.file(downloads, "a.dmg", 30 * MIB, std::nullopt);
  b.file(downloads, "b.xip", 40 * MIB, std::nullopt);
  const Tree tree = b.done();

  const IpcResult<CleanupReport> report = cleanup_report(tree, NOW, Platform::MacOs);

  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->groups.size(), CLEANUP_GROUP_COUNT);
  const CleanupBadge badges[] = {CleanupBadge::Redownloadable, CleanupBadge::Safe, CleanupBadge::CheckFirst,
                                 CleanupBadge::CheckFirst,     CleanupBadge::Safe, CleanupBadge::Trash};
  // The report holds each group at the index of its enum value, empty ones included, so the checks
  // below can use fixed indexes such as 4 for installers. A new order in the enum would break
  // them.
  for (std::size_t i = 0; i < CLEANUP_GROUP_COUNT; ++i) {
    EXPECT_EQ(report->groups[i].kind, static_cast<G>(i));
    EXPECT_EQ(report->groups[i].badge, badges[i]);
  }
  // 11 MiB in node_modules plus 30 and 40 MiB of installers.
  EXPECT_EQ(report->total_bytes, 81 * MIB);
  const CleanupGroup& installers = report->groups[4];
  EXPECT_EQ(installers.total_bytes, 70 * MIB);
  EXPECT_EQ(installers.item_count, 2u);
  ASSERT_EQ(installers.items.size(), 2u);
  // The larger file comes first although it was added second. Its unknown time does not keep it
  // out, as installers are not judged by age, and it is passed on as std::nullopt.
  const CleanupItem& first = installers.items[0];
  EXPECT_EQ(first.name, "b.xip");
  EXPECT_EQ(first.path, "/data/downloads/b.xip");
  EXPECT_EQ(first.bytes, 40 * MIB);
  EXPECT_EQ(first.mtime_unix_secs, std::nullopt);
  EXPECT_FALSE(first.kind_is_dir);
  EXPECT_TRUE(report->groups[0].items.at(0).kind_is_dir);
  EXPECT_EQ(report->groups[0].items.at(0).mtime_unix_secs, NOW);
}

// The name of the scanned root has no effect; only folders met below it count. So app.dmg is no
// installer here, and old.mov is listed although it lies in a Library folder, while the first test
// leaves out the one in /data/Library/Movies.
TEST_F(Cleanup, ScanRootedAtDownloadsOrSystemFolderSetsNoFlag) {
  Builder downloads("/home/me/Downloads");
  downloads.file(0, "app.dmg", 30 * MIB);
  EXPECT_TRUE(items_by_path(*cleanup_report(downloads.done(), NOW, Platform::MacOs)).empty());

  Builder library("/data/Library");
  library.file(0, "old.mov", 2 * GIB, NOW - 400 * DAY);
  const std::map<std::string, G> expected = {{"/data/Library/old.mov", G::LargeOldFiles}};
  EXPECT_EQ(items_by_path(*cleanup_report(library.done(), NOW, Platform::MacOs)), expected);
}

TEST_F(Cleanup, ProtectedPathsAreLeftOutAndNotOpened) {
  Builder b("/");
  // The 20 MiB in .Trash would be listed if the walk went into this protected folder, so its
  // absence shows that the folder was skipped with all it contains.
  const NodeId modules = b.dir(b.dir(b.dir(0, "usr"), "lib"), "node_modules");
  b.file(b.dir(modules, ".Trash"), "x", 20 * MIB);
  // This is the Library of the HOME that SetUp pins. Its Caches folder is not listed, whereas
  // /data/Library/Caches in the first test is.
  const NodeId home_library = b.dir(b.dir(b.dir(0, "home"), "me"), "Library");
  b.file(b.dir(home_library, "Caches"), "x", 20 * MIB);
  b.file(b.dir(0, "tmp"), "old.mov", 2 * GIB, NOW - 400 * DAY);
  const Tree tree = b.done();

  const std::map<std::string, G> expected = {{"/tmp/old.mov", G::LargeOldFiles}};
  EXPECT_EQ(items_by_path(*cleanup_report(tree, NOW, Platform::MacOs)), expected);
  EXPECT_FALSE(deletable(tree, modules));
  // NO_NODE names no entry in the tree, and the answer must be a refusal.
  EXPECT_FALSE(deletable(tree, fl_core::NO_NODE));
}

TEST_F(Cleanup, GroupOf250KeepsTheLargest100AndCountsAll) {
  Builder b;
  const NodeId docs = b.dir(0, "docs");
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < 250; ++i) {
    // The sizes run from 1 GiB to 1 GiB + 49 MiB. The 100 places go to the 20 largest sizes with
    // five files each, 49 down to 30, so the last one kept is the fifth file of size 30: f230,
    // after f30, f80, f130 and f180.
    const std::uint64_t size = GIB + (i % 50) * MIB;  // five files share each size
    b.file(docs, "f" + std::to_string(i), size, NOW - 400 * DAY);
    total += size;
  }
  const Tree tree = b.done();

  const IpcResult<CleanupReport> report = cleanup_report(tree, NOW, Platform::MacOs);

  ASSERT_TRUE(report.has_value());
  const CleanupGroup& group = report->groups[2];
  // Count and total are taken over all 250 files, including the 150 that are not listed.
  EXPECT_EQ(group.item_count, 250u);
  EXPECT_EQ(group.total_bytes, total);
  ASSERT_EQ(group.items.size(), 100u);
  // Largest first; equal sizes in walk order: f49, f99, f149, f199, f249, then f48, ...
  EXPECT_EQ(group.items[0].name, "f49");
  EXPECT_EQ(group.items[4].name, "f249");
  EXPECT_EQ(group.items[5].name, "f48");
  EXPECT_EQ(group.items[99].name, "f230");
  for (std::size_t i = 1; i < group.items.size(); ++i) EXPECT_GE(group.items[i - 1].bytes, group.items[i].bytes);
}

// The sum of the two sizes, U64_MAX - 1 + 5, would wrap round to 3. The total has to stop at the
// largest value instead, while each item keeps its own size.
TEST_F(Cleanup, FinishGroupSaturatesTotals) {
  std::vector<CleanupItem> items(2);
  items[0].bytes = fl_core::U64_MAX - 1;
  items[1].bytes = 5;
  const CleanupGroup group = finish_group(items, G::Trash, CleanupBadge::Trash);
  EXPECT_EQ(group.total_bytes, fl_core::U64_MAX);
  EXPECT_EQ(group.items[0].bytes, fl_core::U64_MAX - 1);
  EXPECT_EQ(finish_group({}, G::Caches, CleanupBadge::Safe).item_count, 0u);
}

TEST_F(Cleanup, OversizedReportHalvesTheFullestGroupLaterOnTies) {
  // 100 caches of about 4 KB of JSON each and 100 large old files of about 7 KB each: 1.1 MB in all.
  // Halving the later group (large old files) is enough; halving caches instead would be too.
  Builder b;
  // The long folder name ends up in the path of each cache below it, about 3,900 bytes apiece. For
  // the large old files the long part is the file name, which is written both as the name and in
  // the path, hence about 7 KB each.
  const NodeId caches = b.dir(0, std::string(3'900, 'c'));
  const NodeId files = b.dir(0, "files");
  for (int i = 0; i < 100; ++i) {
    b.file(b.dir(b.dir(caches, "d" + std::to_string(i)), "Caches"), "x", 11 * MIB);
    b.file(files, std::string(3'400, 'f') + std::to_string(i), 2 * GIB, NOW - 400 * DAY);
  }
  const Tree tree = b.done();

  const IpcResult<CleanupReport> report = cleanup_report(tree, NOW, Platform::MacOs);

  ASSERT_TRUE(report.has_value());
  EXPECT_LE(to_json(*report).size(), RESPONSE_CAP_BYTES);
  // Both groups start with 100 items, so they tie and the later one is cut. That leaves about 400
  // KB of caches and 350 KB of files, under the cap after one step.
  EXPECT_EQ(report->groups[1].items.size(), 100u);
  EXPECT_EQ(report->groups[2].items.size(), 50u);
  // Trimming shortens only the list. The count and the totals still describe all 100 files: 100 ×
  // 2 GiB here, plus 100 × 11 MiB of caches in the report's total.
  EXPECT_EQ(report->groups[2].item_count, 100u);
  EXPECT_EQ(report->groups[2].total_bytes, 200 * GIB);
  EXPECT_EQ(report->total_bytes, 200 * GIB + 1100 * MIB);
  // All the files have the same size, so they stand in walk order, and the cut keeps the front of
  // the list.
  EXPECT_EQ(report->groups[2].items[0].name, std::string(3'400, 'f') + "0");
}

TEST_F(Cleanup, NameAndTreeHelpers) {
  struct Case {
    const char* name;
    bool installer;
  };
  // The last extension decides, spaces and tabs around the name and upper case are ignored, and
  // something must stand before the dot. A space inside the extension is not removed, so "a.dm g"
  // fails.
  const Case cases[] = {
      {"a.dmg", true},   {" A.PKG\t", true}, {"x.tar.iso", true}, {"Xcode.xip", true},
      {"os.ipsw", true}, {".dmg", false},    {"a.", false},       {"dmg", false},
      {"a.dmgx", false}, {"a.dm g", false},  {"", false},         {"a.exe", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(installer_ext(c.name, Platform::MacOs), c.installer);
    EXPECT_EQ(installer_ext(c.name, Platform::Linux), c.installer);
  }
  for (const char* linux_only : {"a.deb", "a.RPM", "setup.run", "a.flatpak", "a.flatpakref", "a.snap"}) {
    SCOPED_TRACE(linux_only);
    EXPECT_FALSE(installer_ext(linux_only, Platform::MacOs));
    EXPECT_TRUE(installer_ext(linux_only, Platform::Linux));
  }
  EXPECT_FALSE(installer_ext("Tool.AppImage", Platform::Linux));  // the program itself

  Builder b;
  const NodeId project = b.dir(0, "p");
  // This entry is a folder with spaces round its name, and it still makes TARGET a Rust target
  // folder: the check goes by the trimmed name and not by the kind of entry.
  b.dir(project, " Cargo.toml ");
  const NodeId target = b.dir(project, "TARGET");
  const NodeId lone_target = b.dir(b.dir(0, "q"), "target");
  const Tree tree = b.done();
  EXPECT_TRUE(is_rust_target_dir(tree, target));
  EXPECT_FALSE(is_rust_target_dir(tree, lone_target));
  // The root has no parent in which a Cargo.toml could be looked up, and 999 is beyond the six
  // nodes of this tree. Both must give false.
  EXPECT_FALSE(is_rust_target_dir(tree, 0));
  EXPECT_FALSE(is_rust_target_dir(tree, 999));

  // The size comes from the argument and not from the tree: the folder is empty, yet the item
  // reports 7 bytes.
  const std::optional<CleanupItem> item = item_from(tree, target, 7);
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->path, "/data/p/TARGET");
  EXPECT_EQ(item->bytes, 7u);
  EXPECT_FALSE(item_from(tree, 999, 7).has_value());
}

// The nodes are linked by hand, since adding children one by one cannot make a loop. Node 1 lists
// both the root and itself as children, so a walk that followed every link would never end. The
// test passes only if walk returns and has put nothing in the lists.
TEST_F(Cleanup, ChildListLoopingBackEndsTheWalk) {
  Tree tree;
  tree.append_unlinked("/data", 0, NodeKind::Dir, 0, 30 * MIB, NOW);
  tree.append_unlinked("Caches", 0, NodeKind::Dir, 0, 1, NOW);
  const NodeId root_children[] = {1};
  const NodeId loop_children[] = {0, 1};
  tree.set_children(0, root_children);
  tree.set_children(1, loop_children);

  CleanupLists lists;
  walk(tree, 0, WalkFlags{}, lists, NOW, Platform::MacOs);
  for (const auto& list : lists) EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace fl_ipc
