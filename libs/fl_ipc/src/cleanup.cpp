#include "fl_ipc/cleanup.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <limits>
#include <span>
#include <string>

#include "fl_core/numeric.hpp"
#include "fl_ipc/categories.hpp"
#include "fl_ipc/tree_sums.hpp"
#include "fl_safety/guard.hpp"

namespace fl_ipc {
namespace {

using fl_core::NodeId;
using fl_core::NodeKind;
using fl_core::Tree;

constexpr std::string_view DEVELOPER_DIR_NAMES[] = {
    "node_modules", "deriveddata", ".npm", ".gradle", ".pnpm-store", ".m2", "huggingface", "coresimulator",
};
constexpr std::string_view CACHE_DIR_NAMES[] = {"cache", "caches", ".cache", "_cacache", "cachedata"};
constexpr std::string_view SYSTEM_AREA_NAMES[] = {
    "system",      "library", "applications", "private", "usr", "windows", "program files", "program files (x86)",
    "programdata", ".git",    "homebrew",     "cellar",
};
constexpr std::string_view INSTALLER_EXTENSIONS[] = {"dmg", "pkg", "iso", "xip", "ipsw"};

constexpr std::string_view LINUX_DEVELOPER_DIR_NAMES[] = {"node_modules", "__pycache__"};
constexpr std::string_view LINUX_CACHE_DIR_NAMES[] = {"cache", "caches", ".cache"};
// Besides the system's own areas: Steam libraries (on any drive) and Wine prefixes, whose files
// are a game's or a Windows program's and never forgotten.
constexpr std::string_view LINUX_SYSTEM_AREA_NAMES[] = {
    "windows",  "program files", "program files (x86)", "programdata", ".git",
    "homebrew", "cellar",        "steamapps",           "drive_c",
};
// An AppImage is the program itself, not an installer: it is never listed as one.
constexpr std::string_view LINUX_INSTALLER_EXTENSIONS[] = {
    "dmg", "pkg", "iso", "xip", "ipsw", "deb", "rpm", "run", "flatpak", "flatpakref", "snap",
};
// Build outputs that the project's own tool makes again: a Python virtual environment (it holds
// pyvenv.cfg), a CMake build folder (CMakeCache.txt), and dist/ or .next/ beside a package.json.
constexpr std::string_view VENV_MARKER[] = {"pyvenv.cfg"};
constexpr std::string_view CMAKE_BUILD_MARKER[] = {"cmakecache.txt"};
constexpr std::string_view JS_BUILD_OUTPUT_NAMES[] = {"dist", ".next"};
constexpr std::string_view JS_MANIFEST_NAME[] = {"package.json"};

constexpr std::string_view DOWNLOADS_NAME[] = {"downloads"};
constexpr std::string_view MOBILESYNC_NAME[] = {"mobilesync"};
constexpr std::string_view BACKUP_NAME[] = {"backup"};
constexpr std::string_view RUST_TARGET_NAME[] = {"target"};
constexpr std::string_view RUST_MANIFEST_NAME[] = {"cargo.toml"};

// What a folder at a fixed place is to the report.
enum class PlaceRule : std::uint8_t {
  Item,             // an item of `group` by what it is
  EachChildFolder,  // each folder directly inside it is an item of `group` (one per application)
  Programs,         // programs and their data: no file inside is a forgotten one
};

struct KnownPlace {
  std::string path;  // absolute, no trailing "/"
  PlaceRule rule;
  CleanupGroupKind group;  // of an Item or EachChildFolder place
};

// An unset, empty or relative value gives nothing. Trailing slashes are removed because the path
// is later compared as text: "/home/u//" becomes "/home/u", and "/" stays as it is.
std::optional<std::string> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  std::string path(value);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// `rest` ("/.cache", or "") appended to the folder `base`, without doubling the "/" of the root.
std::string joined(std::string_view base, std::string_view rest) {
  return base == "/" && !rest.empty() ? std::string(rest) : std::string(base) + std::string(rest);
}

// The Linux places of the table in the header, as the environment names them now. Relative
// values of the variables are ignored, as the base-directory rules ask. Without HOME only the
// places given by absolute variables remain.
std::vector<KnownPlace> linux_known_places() {
  const std::optional<std::string> home = absolute_env("HOME");
  // The folder that `variable` names, else `in_home` inside HOME.
  const auto folder = [&](const char* variable, std::string_view in_home) -> std::optional<std::string> {
    if (variable != nullptr) {
      if (std::optional<std::string> set = absolute_env(variable)) return set;
    }
    if (!home) return std::nullopt;
    return joined(*home, in_home);
  };
  std::vector<KnownPlace> places;
  const auto add = [&](std::optional<std::string> base, std::string_view rest, CleanupGroupKind group,
                       PlaceRule rule = PlaceRule::Item) {
    if (base) places.push_back({joined(*base, rest), rule, group});
  };
  const std::optional<std::string> cache_home = folder("XDG_CACHE_HOME", "/.cache");
  const std::optional<std::string> data_home = folder("XDG_DATA_HOME", "/.local/share");
  // Go keeps its module cache in $GOMODCACHE, else the first folder of $GOPATH, else ~/go.
  std::optional<std::string> go_modules = absolute_env("GOMODCACHE");
  if (!go_modules) {
    const char* gopath = std::getenv("GOPATH");
    const std::string first = gopath != nullptr ? std::string(gopath).substr(0, std::string(gopath).find(':')) : "";
    if (!first.empty() && first.front() == '/') {
      go_modules = joined(first, "/pkg/mod");
    } else if (home) {
      go_modules = joined(*home, "/go/pkg/mod");
    }
  }
  add(cache_home, "", CleanupGroupKind::Caches, PlaceRule::EachChildFolder);
  add(folder(nullptr, "/.npm"), "", CleanupGroupKind::Caches);
  add(folder("CARGO_HOME", "/.cargo"), "/registry", CleanupGroupKind::DevArtifacts);
  add(folder(nullptr, "/.m2"), "/repository", CleanupGroupKind::DevArtifacts);
  add(folder("GRADLE_USER_HOME", "/.gradle"), "/caches", CleanupGroupKind::DevArtifacts);
  add(data_home, "/pnpm/store", CleanupGroupKind::DevArtifacts);
  add(folder(nullptr, "/.yarn"), "/berry/cache", CleanupGroupKind::DevArtifacts);
  add(go_modules, "", CleanupGroupKind::DevArtifacts);
  add(absolute_env("GOCACHE") ? absolute_env("GOCACHE")
      : cache_home            ? std::optional(joined(*cache_home, "/go-build"))
                              : std::nullopt,
      "", CleanupGroupKind::DevArtifacts);
  // Game libraries, Wine prefixes of game launchers, and Flatpak's and Snap's installations.
  const auto add_programs = [&](const std::optional<std::string>& base, std::string_view rest) {
    if (base) places.push_back({joined(*base, rest), PlaceRule::Programs, CleanupGroupKind::LargeOldFiles});
  };
  for (const std::string_view rest : {"/.steam", "/Games", "/.config/heroic", "/.var/app", "/snap"}) {
    add_programs(home, rest);
  }
  for (const std::string_view rest : {"/Steam", "/lutris", "/flatpak"}) add_programs(data_home, rest);
  return places;
}

// The last part of an absolute path.
std::string_view last_part(std::string_view path) { return path.substr(path.rfind('/') + 1); }

// What differs between the platforms, gathered once per report.
struct PlatformRules {
  Platform platform;
  // The spans view constant arrays that live as long as the program, so the struct can be returned
  // and copied freely.
  std::span<const std::string_view> developer_dir_names;
  std::span<const std::string_view> cache_dir_names;
  std::span<const std::string_view> system_area_names;
  std::vector<KnownPlace> known_places;  // Linux only
};

PlatformRules rules_for(Platform platform) {
  if (platform == Platform::Linux) {
    return {platform, LINUX_DEVELOPER_DIR_NAMES, LINUX_CACHE_DIR_NAMES, LINUX_SYSTEM_AREA_NAMES, linux_known_places()};
  }
  return {platform, DEVELOPER_DIR_NAMES, CACHE_DIR_NAMES, SYSTEM_AREA_NAMES, {}};
}

// The enumerator value is the position of the group's list; cleanup_report casts the position back
// to the kind.
constexpr std::size_t group_index(CleanupGroupKind kind) { return static_cast<std::size_t>(kind); }

// now - then, clamped to the i64 range instead of wrapping.
std::int64_t saturating_sub(std::int64_t now, std::int64_t then) noexcept {
  std::int64_t diff = 0;
  if (!__builtin_sub_overflow(now, then, &diff)) return diff;
  // Subtracting a negative number can overflow only upwards and subtracting any other only
  // downwards, so the sign of `then` picks the limit.
  return then < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

class Walker {
 public:
  Walker(const Tree& tree, CleanupLists& lists, std::int64_t now, Platform platform)
      : tree_(tree), lists_(lists), now_(now), rules_(rules_for(platform)) {}

  // Visits `id` with `flags`; returns the flags for its children when it is to be opened.
  std::optional<WalkFlags> visit(NodeId id, WalkFlags flags) {
    switch (tree_.kind(id)) {
      case NodeKind::Dir: return visit_folder(id, flags);
      case NodeKind::File: visit_file(id, flags); return std::nullopt;
      // Links are neither listed nor followed, so what they point to is not counted through them.
      case NodeKind::Symlink:
      case NodeKind::Other: return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  std::optional<WalkFlags> visit_folder(NodeId id, WalkFlags flags) {
    const std::string_view name = tree_.name(id);
    const bool root = id == 0;
    const KnownPlace* place = nullptr;
    if (!root) {
      const std::uint64_t bytes = tree_.subtree_bytes(id);
      if (is_trash_folder(tree_, id, rules_.platform)) {
        if (bytes > 0) add_if_deletable(CleanupGroupKind::Trash, id, bytes);
        return std::nullopt;
      }
      if (flags.parent_is_mobilesync && bytes >= CLEANUP_FOLDER_MIN_BYTES && matches_any(name, BACKUP_NAME)) {
        add_if_deletable(CleanupGroupKind::IosBackups, id, bytes);
        return std::nullopt;
      }
      place = known_place(id);
      // The cache home and the programs' places are opened, never items by their names.
      if (place && place->rule == PlaceRule::EachChildFolder) each_child_of_ = {id, place->group};
      if ((!place || place->rule == PlaceRule::Item) && bytes >= CLEANUP_FOLDER_MIN_BYTES) {
        if (place) {
          add_if_deletable(place->group, id, bytes);
          return std::nullopt;
        }
        if (each_child_of_ && tree_.parent(id) == each_child_of_->first) {
          add_if_deletable(each_child_of_->second, id, bytes);
          return std::nullopt;
        }
        if (is_developer_folder(id)) {
          add_if_deletable(CleanupGroupKind::DevArtifacts, id, bytes);
          return std::nullopt;
        }
        if (matches_any(name, rules_.cache_dir_names)) {
          add_if_deletable(CleanupGroupKind::Caches, id, bytes);
          return std::nullopt;
        }
      }
    }
    // The root's name is its full path, so it can only mark Downloads or MobileSync when the scan
    // itself was given such a bare name; by its name it never marks a system area. On Linux a
    // root inside a system place does, by where it is.
    const bool system_place = (rules_.platform == Platform::Linux && is_linux_system_place(tree_, id)) ||
                              (place && place->rule == PlaceRule::Programs);
    return WalkFlags{
        flags.inside_downloads || matches_any(name, DOWNLOADS_NAME),
        flags.inside_system || system_place || (!root && matches_any(name, rules_.system_area_names)),
        matches_any(name, MOBILESYNC_NAME),
    };
  }

  void visit_file(NodeId id, WalkFlags flags) {
    const std::uint64_t size = tree_.logical_size(id);
    // An installer is judged as an installer only, never also as a large old file.
    if (flags.inside_downloads && size >= INSTALLER_MIN_BYTES && installer_ext(tree_.name(id), rules_.platform)) {
      add_if_deletable(CleanupGroupKind::Installers, id, size);
      return;
    }
    // Comes after the installer test, so an installer below Downloads is listed even inside a
    // system area.
    if (flags.inside_system || size < LARGE_FILE_MIN_BYTES) return;
    const std::optional<std::int64_t> mtime = tree_.mtime_unix_secs(id);
    // A file without a modification time cannot be shown to be old and is left out. The clamped
    // difference keeps an extreme time from wrapping into a wrong age.
    if (!mtime || saturating_sub(now_, *mtime) < LARGE_FILE_MIN_AGE_SECS) return;
    add_if_deletable(CleanupGroupKind::LargeOldFiles, id, size);
  }

  // The platform's known place that a folder is, if any. The full path is built only for a folder
  // whose name is the last part of one of them.
  const KnownPlace* known_place(NodeId id) const {
    const std::string_view name = tree_.name(id);
    std::optional<std::string> path;
    for (const KnownPlace& place : rules_.known_places) {
      if (last_part(place.path) != name) continue;
      if (!path) path = tree_.path_of(id);
      if (*path == place.path) return &place;
    }
    return nullptr;
  }

  // A folder of build outputs or downloaded packages by its name or what it holds.
  bool is_developer_folder(NodeId id) const {
    if (matches_any(tree_.name(id), rules_.developer_dir_names) || is_rust_target_dir(tree_, id)) return true;
    if (rules_.platform != Platform::Linux) return false;
    if (holds_child_named(tree_, id, VENV_MARKER) || holds_child_named(tree_, id, CMAKE_BUILD_MARKER)) return true;
    return matches_any(tree_.name(id), JS_BUILD_OUTPUT_NAMES) &&
           holds_child_named(tree_, tree_.parent(id), JS_MANIFEST_NAME);
  }

  // One path reconstruction serves both the guard and the item. A Trash folder is protected from
  // being moved, yet it is exactly what the Trash group lists, to be emptied.
  void add_if_deletable(CleanupGroupKind group, NodeId id, std::uint64_t bytes) {
    std::string path = tree_.path_of(id);
    const std::optional<fl_safety::Protection> protection = fl_safety::lexical_protection(path);
    if (protection && !(group == CleanupGroupKind::Trash && protection->kind == fl_safety::ProtectionKind::InTrash)) {
      return;
    }
    // The path is moved into the item only now that the guard has read it. The name is copied, so
    // the item does not depend on the tree.
    lists_[group_index(group)].push_back(CleanupItem{id, std::string(tree_.name(id)), std::move(path), bytes,
                                                     tree_.mtime_unix_secs(id), tree_.kind(id) == NodeKind::Dir});
  }

  const Tree& tree_;
  CleanupLists& lists_;
  std::int64_t now_;
  PlatformRules rules_;
  // The folder whose child folders are items each (the cache home), once the walk has met it.
  std::optional<std::pair<NodeId, CleanupGroupKind>> each_child_of_;
};

// Serialises the whole report just to measure it, and turns an exception on the way into an error
// value.
IpcResult<std::size_t> json_length(const CleanupReport& report) {
  try {
    return to_json(report).size();
  } catch (const std::exception& e) {
    return tl::unexpected(serialisation_failed(e.what()));
  }
}

}  // namespace

// A value outside the enumerators gets CheckFirst, the badge that asks for the user's attention.
// Without a default label the compiler can warn when a new kind has no case.
CleanupBadge cleanup_badge_of(CleanupGroupKind kind) noexcept {
  switch (kind) {
    case CleanupGroupKind::DevArtifacts: return CleanupBadge::Redownloadable;
    case CleanupGroupKind::Caches: return CleanupBadge::Safe;
    case CleanupGroupKind::LargeOldFiles: return CleanupBadge::CheckFirst;
    case CleanupGroupKind::IosBackups: return CleanupBadge::CheckFirst;
    case CleanupGroupKind::Installers: return CleanupBadge::Safe;
    case CleanupGroupKind::Trash: return CleanupBadge::Trash;
  }
  return CleanupBadge::CheckFirst;
}

// A clock set before 1970 gives 0 instead of a negative time.
std::int64_t cleanup_now() noexcept {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

bool installer_ext(std::string_view name, Platform platform) noexcept {
  const std::string_view trimmed = trimmed_name_bytes(name);
  const std::size_t dot = trimmed.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == trimmed.size()) return false;
  return matches_any(trimmed.substr(dot + 1), platform == Platform::Linux
                                                  ? std::span<const std::string_view>(LINUX_INSTALLER_EXTENSIONS)
                                                  : std::span<const std::string_view>(INSTALLER_EXTENSIONS));
}

bool holds_child_named(const Tree& tree, NodeId folder, std::span<const std::string_view> names) noexcept {
  if (!tree.contains(folder)) return false;
  for (const NodeId child : tree.children(folder)) {
    if (tree.contains(child) && matches_any(tree.name(child), names)) return true;
  }
  return false;
}

bool is_rust_target_dir(const Tree& tree, NodeId id) noexcept {
  if (id == 0 || !tree.contains(id) || !matches_any(tree.name(id), RUST_TARGET_NAME)) return false;
  return holds_child_named(tree, tree.parent(id), RUST_MANIFEST_NAME);
}

// Makes no exception for Trash folders, unlike the check in Walker.
bool deletable(const Tree& tree, NodeId id) { return !fl_safety::is_protected_path(tree.path_of(id)); }

std::optional<CleanupItem> item_from(const Tree& tree, NodeId id, std::uint64_t bytes) {
  if (!tree.contains(id)) return std::nullopt;
  return CleanupItem{id,    std::string(tree.name(id)), tree.path_of(id),
                     bytes, tree.mtime_unix_secs(id),   tree.kind(id) == NodeKind::Dir};
}

void walk(const Tree& tree, NodeId id, WalkFlags flags, CleanupLists& lists, std::int64_t now, Platform platform) {
  if (!tree.contains(id)) return;
  Walker walker(tree, lists, now, platform);
  struct Frame {
    NodeId folder;
    std::uint32_t next_child;
    WalkFlags child_flags;
  };
  std::vector<Frame> stack;
  std::size_t visits_left = tree.node_count() - 1;
  if (const std::optional<WalkFlags> child_flags = walker.visit(id, flags)) stack.push_back({id, 0, *child_flags});
  while (!stack.empty()) {
    Frame& top = stack.back();
    const fl_core::ChildIds children = tree.children(top.folder);
    if (top.next_child >= children.size()) {
      stack.pop_back();
      continue;
    }
    const NodeId child = children[top.next_child++];
    const WalkFlags inherited = top.child_flags;
    if (!tree.contains(child)) continue;
    if (visits_left == 0) return;
    --visits_left;
    if (const std::optional<WalkFlags> child_flags = walker.visit(child, inherited)) {
      stack.push_back({child, 0, *child_flags});
    }
  }
}

// Sorts before cutting, so the largest items are the ones kept. The sort is stable: items of equal
// size stay in the order of the walk.
CleanupGroup finish_group(std::vector<CleanupItem> items, CleanupGroupKind kind, CleanupBadge badge) {
  std::stable_sort(items.begin(), items.end(),
                   [](const CleanupItem& a, const CleanupItem& b) { return a.bytes > b.bytes; });
  CleanupGroup group;
  group.kind = kind;
  group.badge = badge;
  // The total and the count cover the full list, so they can exceed what the items kept in the
  // group add up to.
  for (const CleanupItem& item : items) group.total_bytes = fl_core::sat_add(group.total_bytes, item.bytes);
  group.item_count = saturate_u32(items.size());
  if (items.size() > CLEANUP_ITEMS_PER_GROUP) items.resize(CLEANUP_ITEMS_PER_GROUP);
  group.items = std::move(items);
  return group;
}

IpcResult<CleanupReport> cleanup_report(const Tree& tree, std::int64_t now, Platform platform, const TreeSums* sums) {
  CleanupLists lists;
  if (const TreeSums* usable = usable_sums(sums, tree, platform)) {
    lists = usable->cleanup_candidates();
    std::erase_if(lists[group_index(CleanupGroupKind::LargeOldFiles)], [now](const CleanupItem& item) {
      return !item.mtime_unix_secs || saturating_sub(now, *item.mtime_unix_secs) < LARGE_FILE_MIN_AGE_SECS;
    });
  } else {
    walk(tree, 0, WalkFlags{}, lists, now, platform);
  }

  CleanupReport report;
  report.groups.reserve(CLEANUP_GROUP_COUNT);
  for (std::size_t i = 0; i < CLEANUP_GROUP_COUNT; ++i) {
    const auto kind = static_cast<CleanupGroupKind>(i);
    report.groups.push_back(finish_group(std::move(lists[i]), kind, cleanup_badge_of(kind)));
    report.total_bytes = fl_core::sat_add(report.total_bytes, report.groups.back().total_bytes);
  }

  for (;;) {
    const IpcResult<std::size_t> length = json_length(report);
    if (!length) return tl::unexpected(length.error());
    if (*length <= RESPONSE_CAP_BYTES) return report;
    CleanupGroup* largest = &report.groups.front();
    for (CleanupGroup& group : report.groups) {
      if (group.items.size() >= largest->items.size()) largest = &group;
    }
    if (largest->items.empty()) return tl::unexpected(cleanup_report_too_large(*length));
    largest->items.resize(largest->items.size() / 2);
  }
}

}  // namespace fl_ipc
