/*
 * Pins down how a node gets its category and how a folder's bytes are split by category. The name
 * helpers are tested first, then the rules built on them: folder names, extensions, the context
 * inherited from an ancestor, and the Linux rules that go by path. The last tests sum file sizes
 * into one slot per category and pick the heaviest slot. Trees are built by hand, parents before
 * children, and the weights are memoised in a cache that the caller owns and passes in.
 */
#include "fl_ipc/categories.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace fl_ipc {
namespace {

using fl_core::NO_NODE;
using fl_core::NodeId;
using fl_core::NodeKind;
using fl_core::Tree;
using C = TreemapCategoryDto;
// The empty rule stands both for a folder name that matches nothing and for a node with no context
// to inherit, so it appears as an input as well as an expected result.
constexpr CategoryRule NONE = std::nullopt;

// Only the two ends are trimmed, so the space inside "Lib rary" stays, and a name made of nothing
// but white space shrinks to an empty view.
TEST(Categories, TrimmedNameBytesStripsAsciiWhiteSpaceOnly) {
  EXPECT_EQ(trimmed_name_bytes(" \t\n\f\rLib rary \r\n"), "Lib rary");
  EXPECT_EQ(trimmed_name_bytes(" \t "), "");
  EXPECT_EQ(trimmed_name_bytes("\vx\v"), "\vx\v");          // vertical tab is not trimmed
  EXPECT_EQ(trimmed_name_bytes("\xC2\xA0x"), "\xC2\xA0x");  // nor is a no-break space
}

// The candidate is trimmed and folded before the comparison, while the list entries are already in
// lower case. The whole name has to match: "cache" is not accepted for "caches", and an empty list
// matches nothing.
TEST(Categories, MatchesAnyFoldsOnlyAsciiLetters) {
  constexpr std::string_view LIST[] = {"caches", "deriveddata"};
  EXPECT_TRUE(matches_any("  DerivedData ", LIST));
  EXPECT_TRUE(matches_any("CACHES", LIST));
  EXPECT_FALSE(matches_any("cache", LIST));
  EXPECT_FALSE(matches_any("caches", {}));
}

// A folder rule needs the full trimmed name, ASCII case aside, so "librar" and "library2" get
// none. App bundles go by their suffix instead and need at least one character before it: "x.APP"
// matches, ".app" does not.
TEST(Categories, DirectoryRules) {
  struct Case {
    const char* name;
    std::string folder;
    CategoryRule expected;
  };
  // The literal with the non-ASCII capital is split in two because B is a hex digit: written as
  // one piece, the escape \xB0 would swallow the letter that follows it.
  const Case cases[] = {
      {"system name", "Library", C::System},
      {"upper case", "LIBRARY", C::System},
      {"surrounded by white space", " \tLibrary\r\n", C::System},
      {"name with spaces inside", "Program Files (x86)", C::System},
      {"trash folder is system", ".Trash", C::System},
      {"developer name", "node_modules", C::Dev},
      {"dot developer name", ".GIT", C::Dev},
      {"user documents", "Downloads", C::Documents},
      {"user music", "Music", C::Video},
      {"user pictures", "Pictures", C::Images},
      {"app bundle", "Foo.app", C::System},
      {"shortest app bundle", "x.APP", C::System},
      {"app bundle with trailing space", "Foo.app  ", C::System},
      {"bare .app", ".app", NONE},
      {"prefix of a rule", "librar", NONE},
      {"rule with suffix", "library2", NONE},
      {"non-ASCII capital is not folded",
       "L\xC4\xB0"
       "BRARY",
       NONE},
      {"non-ASCII lower in place of ASCII", "libr\xC3\xA1ry", NONE},
      {"white space only", "  \t ", NONE},
      {"empty", "", NONE},
      {"plain folder", "projects", NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dir_rule_category(c.folder), c.expected);
  }
}

// The order of precedence is folder rule, extension, context, then Other. With the context System,
// "a.png" is still Images by its extension, while "notes.bin" has no known extension and falls
// back to System. Folder rules apply to directories only, yet extensions count for every kind of
// node, so a directory called "data.zip" is Archives.
TEST(Categories, CategoryWithContext) {
  struct Case {
    const char* name;
    std::string node_name;
    NodeKind kind;
    CategoryRule context;
    C expected;
  };
  // An extension needs text on both sides of the last dot after trimming: ".jpg" and "photo. "
  // have none. Bytes before the dot need not be valid UTF-8.
  const Case cases[] = {
      {"folder rule first", "Foo.app", NodeKind::Dir, C::Dev, C::System},
      {"file named like a bundle has no rule", "Foo.app", NodeKind::File, NONE, C::Other},
      {"file named like a bundle takes the context", "Foo.app", NodeKind::File, C::Dev, C::Dev},
      {"file named like a rule folder", "Library", NodeKind::File, NONE, C::Other},
      {"last dot counts", "backup.tar.gz", NodeKind::File, NONE, C::Archives},
      {"extension case folded", "archive.TAR.GZ", NodeKind::File, NONE, C::Archives},
      {"extension before context", "a.png", NodeKind::File, C::System, C::Images},
      {"context when no extension", "notes.bin", NodeKind::File, C::System, C::System},
      {"no extension no context", "Makefile", NodeKind::File, NONE, C::Other},
      {"dot last", "photo.", NodeKind::File, C::Dev, C::Dev},
      {"dot first", ".jpg", NodeKind::File, NONE, C::Other},
      {"dot file", ".zshrc", NodeKind::File, NONE, C::Other},
      {"trimmed before the extension", " clip.MP4 \n", NodeKind::File, NONE, C::Video},
      {"trailing space does not hide dot-last", "photo. ", NodeKind::File, NONE, C::Other},
      {"folder without rule by extension", "data.zip", NodeKind::Dir, NONE, C::Archives},
      {"link by extension", "x.jpg", NodeKind::Symlink, NONE, C::Images},
      {"other kind by extension", "pipe.sock", NodeKind::Other, C::Video, C::Video},
      {"longest extension", "m.SafeTensors", NodeKind::File, NONE, C::Dev},
      {"audio is video", "song.flac", NodeKind::File, NONE, C::Video},
      {"document", "report.pages", NodeKind::File, NONE, C::Documents},
      {"one letter", "main.c", NodeKind::File, NONE, C::Dev},
      {"unknown long extension", "x.abcdefghijklmnopqrstuvwxyz", NodeKind::File, NONE, C::Other},
      {"non-ASCII extension", "x.J\xC3\x89PG", NodeKind::File, NONE, C::Other},
      {"invalid UTF-8 before the dot", "\xFF\xFE.pdf", NodeKind::File, NONE, C::Documents},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(category_with_context(c.node_name, c.kind, c.context), c.expected);
  }
}

// This check sees the name alone, without path or platform. The leading dot or dollar sign is part
// of the name, so a plain "Trash" is refused here; TrashFoldersPerPlatform covers the place where
// Linux accepts it.
TEST(Categories, TrashNames) {
  for (const char* yes : {".Trash", " .TRASHES ", "$Recycle.Bin", ".trash"}) {
    SCOPED_TRACE(yes);
    EXPECT_TRUE(is_trash_dir_name(yes));
  }
  for (const char* no : {".Trash2", "Trash", "$recycle", ""}) {
    SCOPED_TRACE(no);
    EXPECT_FALSE(is_trash_dir_name(no));
  }
}

// The places of the system are "system" on Linux by where they are; macOS keeps its name rules,
// under which most of them have none ("opt" is a developer folder there).
TEST(Categories, LinuxSystemPlacesArePlatformRules) {
  // The root is named "/" so that the paths of its descendants start at the top of the file
  // system, which the Linux rules depend on: "usr" counts directly under the root but not under
  // /home/me.
  Tree t = Tree::with_root("/", NodeKind::Dir);
  const auto dir = [&](NodeId parent, std::string_view name) {
    return t.push_child(parent, name, NodeKind::Dir, 0, std::nullopt);
  };
  const NodeId usr = dir(0, "usr");
  const NodeId usr_lib = dir(usr, "lib");
  const NodeId libc = t.push_child(usr_lib, "libc.so.6", NodeKind::File, 1, std::nullopt);
  const NodeId var = dir(0, "var");
  const NodeId home = dir(0, "home");
  const NodeId me = dir(home, "me");
  const NodeId run = dir(0, "run");
  struct Case {
    const char* name;
    NodeId id;
    C on_macos;
    C on_linux;
  };
  // Several rows add their folder to the tree while the table is being filled. All nodes therefore
  // exist before the loop asks its first question.
  const Case cases[] = {
      {"/usr", usr, C::Other, C::System},
      {"a file in /usr/lib inherits it", libc, C::Other, C::System},
      {"/lib64", dir(0, "lib64"), C::Other, C::System},
      {"/libx32", dir(0, "libx32"), C::Other, C::System},
      {"/bin", dir(0, "bin"), C::Other, C::System},
      {"/sbin", dir(0, "sbin"), C::Other, C::System},
      {"/etc", dir(0, "etc"), C::Other, C::System},
      {"/boot", dir(0, "boot"), C::Other, C::System},
      {"/opt", dir(0, "opt"), C::Dev, C::System},
      {"/snap", dir(0, "snap"), C::Other, C::System},
      {"/proc", dir(0, "proc"), C::Other, C::System},
      {"/sys", dir(0, "sys"), C::Other, C::System},
      {"/run holds the drives too", run, C::Other, C::Other},
      {"/run/user", dir(run, "user"), C::Other, C::System},
      {"/run/media", dir(run, "media"), C::Other, C::Other},
      {"/var/lib", dir(var, "lib"), C::Other, C::System},
      {"/var/cache (a cache name on macOS)", dir(var, "cache"), C::System, C::System},
      {"/var", var, C::Other, C::Other},
      {"/var/tmp", dir(var, "tmp"), C::Other, C::Other},
      {"/home", home, C::Other, C::Other},
      {"lib below the top", dir(me, "lib"), C::Other, C::Other},
      {"usr below the top", dir(me, "usr"), C::Other, C::Other},
      {"names are exact bytes on Linux", dir(0, "USR"), C::Other, C::Other},
      {"name rules stay", dir(me, "Library"), C::System, C::System},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [platform, expected] :
         {std::pair{Platform::MacOs, c.on_macos}, std::pair{Platform::Linux, c.on_linux}}) {
      // The search starts at the parent because ancestor_context looks at its start node first.
      // For libc.so.6 it climbs from /usr/lib and finds System on Linux but nothing on macOS,
      // where the file ends up as Other.
      const CategoryRule context = ancestor_context(t, t.parent(c.id), platform);
      EXPECT_EQ(node_category(t, c.id, context, platform), expected) << platform_name(platform);
    }
  }
}

// A scan root carries its whole path as its name, so the place has to be read out of that path.
// Doubled and trailing slashes do not matter, but the path must be absolute: "usr/share" is no
// system place.
TEST(Categories, ScanRootInsideALinuxSystemPlace) {
  struct Case {
    const char* root;
    bool system;
  };
  const Case cases[] = {
      {"/usr/share", true}, {"//usr//share/", true}, {"/var/lib/docker", true}, {"/var/cache", true},
      {"/lib64", true},     {"/run", false},         {"/run/user/1000", true},  {"/run/media/me/USB", false},
      {"/var", false},      {"/var/tmp", false},     {"/home/me", false},       {"/", false},
      {"usr/share", false}, {"/home/me/usr", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    const Tree t = Tree::with_root(c.root, NodeKind::Dir);
    EXPECT_EQ(is_linux_system_place(t, 0), c.system);
    EXPECT_EQ(folder_rule(t, 0, Platform::Linux), c.system ? CategoryRule(C::System) : NONE);
    // On macOS even "/var/cache" has no rule as a root, since the full path is compared as a name.
    // A child folder named just "cache" does have one, as the previous test shows.
    EXPECT_EQ(folder_rule(t, 0, Platform::MacOs), NONE);
  }
}

// The home Trash on Linux is found through HOME and XDG_DATA_HOME, so the test sets both for the
// whole process and puts the former values back at the end.
TEST(Categories, TrashFoldersPerPlatform) {
  const char* const saved[] = {"HOME", "XDG_DATA_HOME"};
  std::vector<std::optional<std::string>> old;
  for (const char* name : saved) {
    const char* value = std::getenv(name);
    // The value is copied because the pointer from getenv may stop being valid once setenv changes
    // the variable. An empty optional records that the variable was not set at all, which differs
    // from being set to an empty string.
    old.push_back(value ? std::optional<std::string>(value) : std::nullopt);
  }
  // HOME has to agree with the /home/me folder built below. With XDG_DATA_HOME unset, the data
  // folder is .local/share under the home, which makes .local/share/Trash the home Trash.
  setenv("HOME", "/home/me", 1);
  unsetenv("XDG_DATA_HOME");

  Tree t = Tree::with_root("/", NodeKind::Dir);
  const auto dir = [&](NodeId parent, std::string_view name) {
    return t.push_child(parent, name, NodeKind::Dir, 0, std::nullopt);
  };
  const NodeId me = dir(dir(0, "home"), "me");
  const NodeId share = dir(dir(me, ".local"), "share");
  const NodeId usb = dir(dir(0, "media"), "usb");
  const NodeId data = dir(0, "data");
  struct Case {
    const char* name;
    NodeId id;
    bool on_macos;
    bool on_linux;
  };
  const Case cases[] = {
      {"home Trash", dir(share, "Trash"), false, true},
      {"a Trash folder elsewhere in the home", dir(me, "Trash"), false, false},
      {"volume Trash of a user", dir(usb, ".Trash-1000"), false, true},
      {"volume Trash in another case", dir(usb, ".trash-0"), false, true},
      {"not a user id", dir(usb, ".Trash-me"), false, false},
      {"no user id", dir(usb, ".Trash-"), false, false},
      {"shared volume Trash", dir(usb, ".Trash"), true, true},
      {"a Mac's volume Trash", dir(usb, ".Trashes"), true, true},
      {"a Windows recycle bin", dir(usb, "$RECYCLE.BIN"), true, true},
      {"$XDG_DATA_HOME/Trash while it is unset", dir(data, "Trash"), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_trash_folder(t, c.id, Platform::MacOs), c.on_macos);
    EXPECT_EQ(is_trash_folder(t, c.id, Platform::Linux), c.on_linux);
  }
  // Setting the variable turns the /data/Trash row from false to true, so the answer follows the
  // environment at the time of the call. The index 9 refers to the last row of the table and must
  // move with it if rows are added or reordered.
  setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_TRUE(is_trash_folder(t, cases[9].id, Platform::Linux));
  EXPECT_FALSE(is_trash_folder(t, NO_NODE, Platform::Linux));

  // The checks above are EXPECTs, which carry on after a failure, so this loop is still reached. A
  // failing ASSERT would return early and leave the changed environment to later tests.
  for (std::size_t i = 0; i < std::size(saved); ++i) {
    if (old[i])
      setenv(saved[i], old[i]->c_str(), 1);
    else
      unsetenv(saved[i]);
  }
}

// Two rule folders are nested here: from notes.bin the climb passes pkg and stops at node_modules,
// giving Dev, and never gets to the System rule of Library.
TEST(Categories, AncestorContextTakesTheNearestRuleFolder) {
  Tree t = Tree::with_root("/r", NodeKind::Dir);
  const NodeId lib = t.push_child(0, "Library", NodeKind::Dir, 0, std::nullopt);
  const NodeId nm = t.push_child(lib, "node_modules", NodeKind::Dir, 0, std::nullopt);
  const NodeId inner = t.push_child(nm, "pkg", NodeKind::Dir, 0, std::nullopt);
  const NodeId file = t.push_child(inner, "notes.bin", NodeKind::File, 1, std::nullopt);
  const NodeId lib_file = t.push_child(lib, "x", NodeKind::File, 1, std::nullopt);
  const NodeId file_named_rule = t.push_child(0, "Library", NodeKind::File, 1, std::nullopt);

  EXPECT_EQ(ancestor_context(t, file, Platform::MacOs), C::Dev);
  EXPECT_EQ(ancestor_context(t, nm, Platform::MacOs), C::Dev);  // the node itself is examined first
  EXPECT_EQ(ancestor_context(t, lib_file, Platform::MacOs), C::System);
  EXPECT_EQ(ancestor_context(t, 0, Platform::MacOs), NONE);
  EXPECT_EQ(ancestor_context(t, file_named_rule, Platform::MacOs), NONE);  // files have no rule
  EXPECT_EQ(ancestor_context(t, NO_NODE, Platform::MacOs), NONE);
  // The node count is the first id past the end, so this checks the boundary itself as well as the
  // NO_NODE marker above.
  EXPECT_EQ(ancestor_context(t, static_cast<NodeId>(t.node_count()), Platform::MacOs), NONE);
}

// One step is a move to a parent. The folders called "d" have no rule of their own, so the only
// possible answer is Library, found from 4097 levels below it and no longer from 4098.
TEST(Categories, AncestorContextStopsAfter4097Steps) {
  Tree t = Tree::with_root("/r", NodeKind::Dir);
  NodeId cur = t.push_child(0, "Library", NodeKind::Dir, 0, std::nullopt);
  const NodeId rule_folder = cur;
  NodeId at_limit = NO_NODE;
  for (std::uint32_t depth = 1; depth <= 4098; ++depth) {
    cur = t.push_child(cur, "d", NodeKind::Dir, 0, std::nullopt);
    if (depth == 4097) at_limit = cur;
  }
  // Each pass adds one node and ids are handed out in sequence, so the difference between the ids
  // equals the number of steps up to the rule folder.
  ASSERT_EQ(at_limit - rule_folder, 4097u);
  EXPECT_EQ(ancestor_context(t, at_limit, Platform::MacOs), C::System);
  EXPECT_EQ(ancestor_context(t, cur, Platform::MacOs), NONE);  // 4098 steps away
}

// r/ mixed/{a.mp4 10, b.pdf 10}; r/proj/{node_modules/{x.png 5 GB}}; r/empty/; r/Library/{n.bin 7, p.png 3};
// r/deep/{inner/{s.rs 4}, t.zip 2}
struct WeightsTree {
  Tree t = Tree::with_root("/r", NodeKind::Dir);
  NodeId mixed, proj, nm, empty, lib, deep, inner, zip_folder;

  WeightsTree() {
    mixed = t.push_child(0, "mixed", NodeKind::Dir, 0, std::nullopt);
    t.push_child(mixed, "a.mp4", NodeKind::File, 10, std::nullopt);
    t.push_child(mixed, "b.pdf", NodeKind::File, 10, std::nullopt);
    proj = t.push_child(0, "proj", NodeKind::Dir, 0, std::nullopt);
    nm = t.push_child(proj, "node_modules", NodeKind::Dir, 0, std::nullopt);
    // An image inside a developer folder shows whether that folder was opened: its bytes would
    // then be counted as Images instead of Dev.
    t.push_child(nm, "x.png", NodeKind::File, 5'000'000'000, std::nullopt);
    empty = t.push_child(0, "empty", NodeKind::Dir, 0, std::nullopt);
    lib = t.push_child(0, "Library", NodeKind::Dir, 0, std::nullopt);
    t.push_child(lib, "n.bin", NodeKind::File, 7, std::nullopt);
    t.push_child(lib, "p.png", NodeKind::File, 3, std::nullopt);
    deep = t.push_child(0, "deep", NodeKind::Dir, 0, std::nullopt);
    inner = t.push_child(deep, "inner", NodeKind::Dir, 0, std::nullopt);
    t.push_child(inner, "s.rs", NodeKind::File, 4, std::nullopt);
    t.push_child(deep, "t.zip", NodeKind::File, 2, std::nullopt);
    // This folder has no files and no folder rule, only an extension, for the case where a
    // category must be found without any bytes to weigh.
    zip_folder = t.push_child(0, "data.zip", NodeKind::Dir, 0, std::nullopt);
    // Folders are pushed with 0 bytes, and a rule folder is weighed by its subtree total, so the
    // totals must be filled in before any weights are asked for.
    t.recompute_subtree_bytes();
  }
};

// A child folder with a rule adds its whole subtree to that one category, while a child without a
// rule is summed recursively. In the results, slot 1 is Images, 2 Dev, 4 Archives and 5 System.
TEST(CategoryWeights, SumsChildrenAndStopsAtRuleFolders) {
  WeightsTree w;
  CategoryWeightsCache cache;
  const CategoryWeights proj = category_weights_for_node(cache, w.t, w.proj, NONE, Platform::MacOs);
  EXPECT_EQ(proj, (CategoryWeights{0, 0, 5'000'000'000, 0, 0, 0, 0}));  // not opened: no images

  const CategoryWeights deep = category_weights_for_node(cache, w.t, w.deep, NONE, Platform::MacOs);
  EXPECT_EQ(deep, (CategoryWeights{0, 0, 4, 0, 2, 0, 0}));
  EXPECT_NE(cache.find(w.inner), nullptr);  // the sub-folder was memoised on the way

  // The node asked about is opened even though it has a rule itself. Its png goes to Images by
  // extension, and the 7 bytes of n.bin go to System through the context passed in.
  const CategoryWeights lib = category_weights_for_node(cache, w.t, w.lib, C::System, Platform::MacOs);
  EXPECT_EQ(lib, (CategoryWeights{0, 3, 0, 0, 0, 7, 0}));

  // An id outside the tree gives all zeros and leaves no entry behind in the cache.
  CategoryWeightsCache fresh;
  EXPECT_EQ(category_weights_for_node(fresh, w.t, NO_NODE, NONE, Platform::MacOs), CategoryWeights{});
  EXPECT_EQ(fresh.size(), 0u);
}

TEST(CategoryWeights, FirstContextWinsForTheRequest) {
  WeightsTree w;
  CategoryWeightsCache cache;
  (void)category_weights_for_node(cache, w.t, w.lib, C::System, Platform::MacOs);
  EXPECT_EQ(category_weights_for_node(cache, w.t, w.lib, C::Video, Platform::MacOs),
            (CategoryWeights{0, 3, 0, 0, 0, 7, 0}));
}

// Two files of 2^63 bytes add up to 2^64, which would wrap to 0 in 64 bits; the sum stays at the
// maximum instead. Slot 4 is Archives, the category of .iso files.
TEST(CategoryWeights, AdditionsSaturate) {
  Tree t = Tree::with_root("/r", NodeKind::Dir);
  t.push_child(0, "a.iso", NodeKind::File, 1ull << 63, std::nullopt);
  t.push_child(0, "b.iso", NodeKind::File, 1ull << 63, std::nullopt);
  CategoryWeightsCache cache;
  EXPECT_EQ(category_weights_for_node(cache, t, 0, NONE, Platform::MacOs)[4], UINT64_MAX);
}

TEST(DominantCategory, Cases) {
  WeightsTree w;
  struct Case {
    const char* name;
    NodeId id;
    CategoryRule context;
    C expected;
  };
  // In "mixed", Video and Documents hold 10 bytes each and the later slot wins. Library weighs 7
  // System against 3 Images although no context is given, because its own rule supplies it.
  // Without bytes the choice falls back to the name, then the context, then Other. The id after
  // node_modules is x.png, which was pushed right after it.
  const Case cases[] = {
      {"tie goes to the later category", w.mixed, NONE, C::Documents},
      {"rule child counted whole", w.proj, NONE, C::Dev},
      {"folder's own rule is the context of its files", w.lib, NONE, C::System},
      {"no bytes: context", w.empty, C::Video, C::Video},
      {"no bytes, no context: other", w.empty, NONE, C::Other},
      {"no bytes: extension", w.zip_folder, C::Dev, C::Archives},
      {"file", w.nm + 1, C::System, C::Images},
      {"outside the tree", NO_NODE, C::Dev, C::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty cache, since "empty" is asked about under two contexts and a
    // stored result must not carry over from one row to the next.
    CategoryWeightsCache cache;
    EXPECT_EQ(dominant_category_for_node(cache, w.t, c.id, c.context, Platform::MacOs), c.expected);
  }
}

// Other is the last category, so it wins every tie it is part of: 8 bytes of Images against 8
// bytes without a category give Other.
TEST(DominantCategory, TieWithOtherGoesToOther) {
  Tree t = Tree::with_root("/r", NodeKind::Dir);
  t.push_child(0, "a.jpg", NodeKind::File, 8, std::nullopt);
  t.push_child(0, "readme", NodeKind::File, 8, std::nullopt);
  t.recompute_subtree_bytes();
  CategoryWeightsCache cache;
  EXPECT_EQ(dominant_category_for_node(cache, t, 0, NONE, Platform::MacOs), C::Other);
}

}  // namespace
}  // namespace fl_ipc
