#include "fl_safety/guard.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include <sys/stat.h>

#include "fl_base/ascii.hpp"
#include "fl_base/os_error.hpp"
#include "fl_base/utf8.hpp"

namespace fl_safety {
namespace {

// System locations at the root of the disk, protected with everything below them.
constexpr std::string_view PROTECTED_ROOTS[] = {
    "/System",  "/Library", "/usr",   "/bin", "/sbin",         "/etc",     "/var",
    "/private", "/dev",     "/cores", "/opt", "/Applications", "/Volumes", "/Network",
};

#ifdef __linux__
// The same kind of places on Linux that the table above does not name: the boot files, the
// libraries of systems whose /lib is not a link into /usr, the kernel's virtual file systems and
// the runtime state of the system and of each session.
constexpr std::string_view LINUX_SYSTEM_ROOTS[] = {
    "/boot", "/lib", "/lib32", "/lib64", "/libx32", "/proc", "/sys", "/snap", "/run",
};
// Removable drives are mounted below /run/media; what is on them is the user's.
constexpr std::string_view RUNTIME_MEDIA = "/run/media";

// Folders that hold other people's homes, served data and mount points: moving one of them takes
// everything inside along, while what is inside is ordinary content with its own verdict.
constexpr std::string_view LINUX_PLACES_THEMSELVES[] = {
    "/", "/home", "/root", "/srv", "/media", "/mnt", "/run/media",
};

// Keys, keyrings and passwords in the home folder.
constexpr std::string_view LINUX_HOME_PLACES[] = {
    "/.ssh", "/.gnupg", "/.pki", "/.local/share/keyrings", "/.password-store",
};
#endif

// Personal libraries, each appended to the home folder.
constexpr std::string_view PROTECTED_HOME_PLACES[] = {
    "/Library",
    "/Library/Mobile Documents",
    "/Library/Containers",
    "/Library/Group Containers",
    "/Library/Keychains",
    "/Pictures/Photos Library.photoslibrary",
    "/Pictures/Photo Booth Library",
    "/Music/Music Library.musiclibrary",
    "/Music/Music",
};

// The Trash folders below the home folder: the freedesktop Trash at its default place and the
// user Trash that moves fall back to. $XDG_DATA_HOME/Trash is added when that variable is set.
constexpr std::string_view HOME_TRASHES[] = {"/.local/share/Trash", "/.Trash"};

constexpr std::string_view PROTECTED_PREFIX = "refusing to touch protected path: ";
constexpr std::string_view NOT_FOUND_PREFIX = "path does not exist: ";
constexpr std::string_view TRASH_PREFIX = "trash error for ";
constexpr std::string_view IO_PREFIX = "io error for ";
constexpr std::string_view CHANGED_PREFIX = "changed since it was added: ";

// True when `n` is `root` or lies below it: the character after the root must be "/".
bool within(std::string_view n, std::string_view root) {
  if (!n.starts_with(root)) return false;
  return n.size() == root.size() || n[root.size()] == '/' || root == "/";
}

bool strictly_within(std::string_view n, std::string_view root) { return n != root && within(n, root); }

bool is_windows_style(std::string_view text) {
  const bool drive =
      text.size() >= 2 && text[1] == ':' && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'));
  return drive || text.starts_with("\\\\");
}

// How a place protects: with everything below it, or only itself.
enum class Reach : std::uint8_t { Subtree, Itself };

struct Place {
  std::string normal;   // compared form
  std::string display;  // shown in messages
  Reach reach;
  ProtectionKind kind;  // ProtectedPlace or InTrash
};

void add_place(std::vector<Place>& places, std::string_view display, Reach reach,
               ProtectionKind kind = ProtectionKind::ProtectedPlace) {
  places.push_back(Place{normalize_for_guard(display), std::string(display), reach, kind});
}

// A place below a folder given by its normal form: the folder followed by the place in lower case.
// A folder whose normal form ends in "/" ("/", "c:/") loses it, so that "/" and "/Library" give
// "/library" and not "//library", which no normal form could ever equal.
void add_place_below(std::vector<Place>& places, std::string_view folder_normal, std::string_view folder_display,
                     std::string_view place, Reach reach, ProtectionKind kind = ProtectionKind::ProtectedPlace) {
  std::string normal(folder_normal);
  if (normal.ends_with('/')) normal.pop_back();
  std::string display(folder_display);
  while (display.ends_with('/')) display.pop_back();
  places.push_back(Place{normal + normalize_guard_literal(place), display + std::string(place), reach, kind});
}

// The places that do not depend on the environment, computed once.
const std::vector<Place>& fixed_places() {
  static const std::vector<Place> places = [] {
    std::vector<Place> out;
    for (std::string_view root : PROTECTED_ROOTS) add_place(out, root, Reach::Subtree);
#ifdef __linux__
    for (std::string_view root : LINUX_SYSTEM_ROOTS) add_place(out, root, Reach::Subtree);
    for (std::string_view place : LINUX_PLACES_THEMSELVES) add_place(out, place, Reach::Itself);
#endif
    return out;
  }();
  return places;
}

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The places inside the home folder, in the order their names are best shown when a folder
// contains several: the home folder itself first.
std::vector<Place> home_places_of(const std::optional<std::string>& home, const std::optional<std::string>& data) {
  std::vector<Place> out;
  if (!home) return out;
  const std::string h = normalize_for_guard(*home);
  add_place(out, *home, Reach::Itself);
#ifdef __linux__
  for (std::string_view place : LINUX_HOME_PLACES) add_place_below(out, h, *home, place, Reach::Subtree);
#endif
  for (std::string_view place : HOME_TRASHES) {
    add_place_below(out, h, *home, place, Reach::Subtree, ProtectionKind::InTrash);
  }
  if (data && data->starts_with('/')) {
    add_place_below(out, normalize_for_guard(*data), *data, "/Trash", Reach::Subtree, ProtectionKind::InTrash);
  }
  for (std::string_view place : PROTECTED_HOME_PLACES) add_place_below(out, h, *home, place, Reach::Subtree);
  return out;
}

// The places of the home folder named by the environment now. They are built again only when the
// environment changed since the last call on this thread: the guard runs for every staged item
// and every cleanup candidate.
const std::vector<Place>& home_places() {
  struct Built {
    std::optional<std::string> home;
    std::optional<std::string> data;
    std::vector<Place> places;
    bool ready = false;
  };
  thread_local Built built;
  std::optional<std::string> home = env_value("HOME");
  if (!home) home = env_value("USERPROFILE");
  std::optional<std::string> data = env_value("XDG_DATA_HOME");
  if (!built.ready || built.home != home || built.data != data) {
    built.places = home_places_of(home, data);
    built.home = std::move(home);
    built.data = std::move(data);
    built.ready = true;
  }
  return built.places;
}

// A part named like a Trash folder of a volume: ".Trash" (which holds one folder per user) or
// ".Trash-{uid}".
bool is_volume_trash_part(std::string_view part) {
  if (part == ".trash") return true;
  if (!part.starts_with(".trash-") || part.size() == 7) return false;
  for (char c : part.substr(7)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool has_volume_trash_part(std::string_view n) {
  std::size_t begin = 0;
  while (begin <= n.size()) {
    const std::size_t end = std::min(n.find('/', begin), n.size());
    if (is_volume_trash_part(n.substr(begin, end - begin))) return true;
    begin = end + 1;
  }
  return false;
}

// The place's verdict on `n` as a place or as something inside it.
std::optional<Protection> verdict_inside(const Place& place, std::string_view n) {
  if (place.reach == Reach::Itself) {
    if (n == place.normal) return Protection{place.kind, {}};
    return std::nullopt;
  }
  if (!within(n, place.normal)) return std::nullopt;
#ifdef __linux__
  if (place.normal == "/run" && strictly_within(n, RUNTIME_MEDIA)) return std::nullopt;
#endif
  return Protection{place.kind, {}};
}

bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// The canonical form with every link followed, or nothing when it cannot be resolved.
std::optional<std::string> canonical_form(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// The folder that holds the home Trash: $XDG_DATA_HOME when absolute, else $HOME/.local/share.
std::optional<std::string> home_trash_path() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::string(xdg) + "/Trash";
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::string(home) + "/.local/share/Trash";
}

// Where the home Trash really is when it is reached through a link (the mover follows the user's
// own link there): its contents are already in the Trash under that name too.
std::optional<std::string> linked_home_trash(FolderResolutions* resolved) {
  if (resolved != nullptr && resolved->home_trash) return *resolved->home_trash;
  std::optional<std::string> found;
  if (const std::optional<std::string> trash = home_trash_path()) {
    if (std::optional<std::string> real = canonical_form(*trash); real && *real != *trash) found = std::move(real);
  }
  if (resolved != nullptr) resolved->home_trash = found;
  return found;
}

// The verdict the file system adds to the text of the real location `real`: inside a linked home
// Trash, a bind-mounted alias of a protected place, a mount point or a folder holding one. `shown`
// is set to the location the verdict is about when that is not `real` itself.
std::optional<Protection> placement_protection(const std::string& real, const fl_base::MountTable& table,
                                               FolderResolutions* resolved, std::string* shown) {
  if (table.error != 0) return Protection{ProtectionKind::Unverifiable, {}};
  if (const std::optional<std::string> trash = linked_home_trash(resolved)) {
    if (within(real, *trash)) return Protection{ProtectionKind::InTrash, {}};
  }
  if (std::optional<std::string> source = fl_base::bind_source_location(table.entries, real)) {
    if (std::optional<Protection> p = lexical_protection(*source)) {
      if (p->kind == ProtectionKind::ProtectedPlace) p->place = *source;
      *shown = std::move(*source);
      return p;
    }
  }
  const fl_base::MountEntry* inside = fl_base::first_mount_within(table.entries, real);
  if (inside == nullptr) return std::nullopt;
  const bool itself = inside->mount_point.size() == real.size();
  const std::size_t slash = real.rfind('/');
  const std::string around = itself ? (slash == 0 ? std::string("/") : real.substr(0, slash)) : real;
  const fl_base::MountEntry* holder = fl_base::mount_holding(table.entries, around);
  Protection p{itself ? ProtectionKind::IsMountPoint : ProtectionKind::HoldsMountPoint,
               itself ? std::string() : inside->mount_point, holder != nullptr && holder->device == inside->device};
  return p;
}

// The table given, or the one read now into `own`.
const fl_base::MountTable& table_of(const fl_base::MountTable* given, fl_base::MountTable& own) {
  if (given != nullptr) return *given;
  own = fl_base::read_mount_table();
  return own;
}

}  // namespace

std::string_view guard_state_name(GuardState state) noexcept {
  switch (state) {
    case GuardState::Allowed: return "allowed";
    case GuardState::Protected: return "protected";
    case GuardState::Missing: return "missing";
  }
  return "allowed";
}

std::string to_string(const SafetyError& error) {
  std::string out;
  const std::string path = fl_base::lossy_utf8(error.path);
  switch (error.kind) {
    case SafetyErrorKind::Protected:
      out.append(PROTECTED_PREFIX).append(path);
      if (!error.message.empty()) out.append(" (").append(error.message).append(")");
      break;
    case SafetyErrorKind::NotFound: out.append(NOT_FOUND_PREFIX).append(path); break;
    case SafetyErrorKind::Trash: out.append(TRASH_PREFIX).append(path).append(": ").append(error.message); break;
    case SafetyErrorKind::Io: out.append(IO_PREFIX).append(path).append(": ").append(error.message); break;
    case SafetyErrorKind::Changed: out.append(CHANGED_PREFIX).append(path); break;
  }
  return out;
}

std::string protection_reason(const Protection& protection) {
  switch (protection.kind) {
    case ProtectionKind::ProtectedPlace:
      return protection.place.empty() ? std::string() : "the same place as " + fl_base::lossy_utf8(protection.place);
    case ProtectionKind::ContainsProtectedPlace:
      return "contains the protected place " + fl_base::lossy_utf8(protection.place);
    case ProtectionKind::InTrash: return "already in the Trash";
    case ProtectionKind::Unverifiable: return "cannot verify where this is";
    case ProtectionKind::HoldsMountPoint:
      return "holds the mount point " + fl_base::lossy_utf8(protection.place) +
             (protection.same_file_system ? " (a bind mount)" : " (another file system)");
    case ProtectionKind::HoldsOtherDevice:
      return "holds " + fl_base::lossy_utf8(protection.place) + ", another device that its size does not count";
    case ProtectionKind::IsMountPoint:
      return protection.same_file_system ? "is a mount point (a bind mount)" : "is a mount point (another file system)";
  }
  return {};
}

std::string normalize_guard_literal(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = c == '\\' ? '/' : fl_base::ascii_lower(c);
  return out;
}

std::string normalize_for_guard(std::string_view path) {
  std::string text(path);
  const bool windows = is_windows_style(text);
  for (char& c : text) c = c == '\\' && windows ? '/' : fl_base::ascii_lower(c);
  std::string_view examined = text;
  std::string_view prefix;
  if (windows && text.size() >= 2 && text[1] == ':') {
    prefix = examined.substr(0, 2);
    examined.remove_prefix(2);
  }
  const bool absolute = examined.starts_with('/');

  std::vector<std::string_view> kept;
  std::size_t begin = 0;
  while (begin <= examined.size()) {
    std::size_t end = examined.find('/', begin);
    if (end == std::string_view::npos) end = examined.size();
    const std::string_view part = examined.substr(begin, end - begin);
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!part.empty() && part != ".") {
      kept.push_back(part);
    }
    begin = end + 1;
  }

  std::string out(prefix);
  if (absolute) out.push_back('/');
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(kept[i]);
  }
  return out;
}

std::optional<Protection> lexical_protection(std::string_view path) {
  const std::string n = normalize_for_guard(path);
  if (n.empty()) return Protection{ProtectionKind::ProtectedPlace, {}};
  const std::vector<Place>& home = home_places();
  const std::span<const Place> groups[] = {home, fixed_places()};
  for (std::span<const Place> places : groups) {
    for (const Place& place : places) {
      if (std::optional<Protection> verdict = verdict_inside(place, n)) return verdict;
    }
  }
  if (has_volume_trash_part(n)) return Protection{ProtectionKind::InTrash, {}};
  // A folder is judged with what it holds: any protected place below it protects it.
  const std::size_t root_at = n.size() >= 2 && n[1] == ':' ? 2 : 0;
  if (n.size() > root_at && n[root_at] == '/') {
    for (std::span<const Place> places : groups) {
      for (const Place& place : places) {
        if (strictly_within(place.normal, n)) return Protection{ProtectionKind::ContainsProtectedPlace, place.display};
      }
    }
  }
  return std::nullopt;
}

bool is_protected_path(std::string_view path) { return lexical_protection(path).has_value(); }

tl::expected<std::string, int> real_location(std::string_view path, FolderResolutions* resolved_folders) {
  if (path.empty() || has_nul(path)) return tl::unexpected(EINVAL);
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.remove_suffix(1);
  const std::size_t slash = trimmed.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);

  std::optional<std::string> resolved;
  if (trimmed == "/" || name == "." || name == "..") {
    resolved = canonical_form(std::string(trimmed));
  } else {
    const std::string folder = slash == std::string_view::npos ? std::string(".")
                               : slash == 0                    ? std::string("/")
                                                               : std::string(trimmed.substr(0, slash));
    if (resolved_folders == nullptr) {
      resolved = canonical_form(folder);
    } else {
      auto it = resolved_folders->folders.find(folder);
      if (it == resolved_folders->folders.end()) {
        std::optional<std::string> canonical = canonical_form(folder);
        const int code = errno;
        it = resolved_folders->folders
                 .emplace(folder, canonical ? tl::expected<std::string, int>(std::move(*canonical))
                                            : tl::expected<std::string, int>(tl::unexpected(code)))
                 .first;
      }
      if (!it->second) return tl::unexpected(it->second.error());
      resolved = *it->second;
    }
    if (resolved) {
      if (!resolved->ends_with('/')) resolved->push_back('/');
      resolved->append(name);
    }
  }
  if (!resolved) return tl::unexpected(errno);
  if (resolved->size() >= PATH_MAX) return tl::unexpected(ENAMETOOLONG);
  return std::move(*resolved);
}

GuardVerdict guard_verdict(std::string_view path, const fl_base::MountTable* mounts) {
  if (std::optional<Protection> p = lexical_protection(path)) return {GuardState::Protected, std::move(p)};
  if (has_nul(path)) return {GuardState::Missing, std::nullopt};
  const std::string owned(path);
  struct stat st {};
  if (lstat(owned.c_str(), &st) != 0) return {GuardState::Missing, std::nullopt};
  const tl::expected<std::string, int> real = real_location(owned);
  if (!real) return {GuardState::Protected, Protection{ProtectionKind::Unverifiable, {}}};
  if (std::optional<Protection> p = lexical_protection(*real)) return {GuardState::Protected, std::move(p)};
  fl_base::MountTable own;
  std::string shown;
  if (std::optional<Protection> p = placement_protection(*real, table_of(mounts, own), nullptr, &shown)) {
    return {GuardState::Protected, std::move(p)};
  }
  if (S_ISLNK(st.st_mode)) {
    const std::optional<std::string> target = canonical_form(owned);
    if (target) {
      if (std::optional<Protection> p = lexical_protection(*target)) return {GuardState::Protected, std::move(p)};
    }
  }
  return {GuardState::Allowed, std::nullopt};
}

GuardState guard_check(std::string_view path, const fl_base::MountTable* mounts) {
  return guard_verdict(path, mounts).state;
}

tl::expected<void, SafetyError> validate_for_trash(std::string_view path, FolderResolutions* resolved,
                                                   const fl_base::MountTable* mounts) {
  const std::string owned(path);
  const auto refuse = [](std::string where, const Protection& p) {
    return tl::unexpected(SafetyError{SafetyErrorKind::Protected, std::move(where), protection_reason(p)});
  };
  if (std::optional<Protection> p = lexical_protection(path)) return refuse(owned, *p);
  if (has_nul(path)) {
    return tl::unexpected(SafetyError{SafetyErrorKind::Io, owned, fl_base::os_error_text(EINVAL)});
  }
  struct stat st {};
  if (lstat(owned.c_str(), &st) != 0) {
    const int code = errno;
    if (code == ENOENT) return tl::unexpected(SafetyError{SafetyErrorKind::NotFound, owned, {}});
    return tl::unexpected(SafetyError{SafetyErrorKind::Io, owned, fl_base::os_error_text(code)});
  }
  const tl::expected<std::string, int> real = real_location(owned, resolved);
  if (!real) return refuse(owned, Protection{ProtectionKind::Unverifiable, {}});
  if (std::optional<Protection> p = lexical_protection(*real)) return refuse(*real, *p);
  fl_base::MountTable own;
  std::string shown;
  if (std::optional<Protection> p = placement_protection(*real, table_of(mounts, own), resolved, &shown)) {
    // The error names the real place, which then says it all.
    if (!shown.empty() && p->kind == ProtectionKind::ProtectedPlace) p->place.clear();
    return refuse(shown.empty() ? *real : shown, *p);
  }
  if (S_ISLNK(st.st_mode)) {
    if (const std::optional<std::string> target = canonical_form(owned)) {
      if (std::optional<Protection> p = lexical_protection(*target)) return refuse(*target, *p);
    }
  }
  return {};
}

}  // namespace fl_safety
