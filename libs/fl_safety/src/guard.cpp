#include "fl_safety/guard.hpp"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <glib.h>
#include <sys/stat.h>

namespace fl_safety {
namespace {

// System locations at the root of the disk, compared after `normalize_guard_literal`.
constexpr std::string_view PROTECTED_ROOTS[] = {
    "/System",  "/Library", "/usr",  "/bin",   "/sbin",         "/etc",     "/var",
    "/private", "/dev",     "/cores", "/opt",  "/Applications", "/Volumes", "/Network",
};

#ifdef __linux__
// The same kind of places on Linux that the table above does not name: the boot files, the
// libraries of systems whose /lib is not a link into /usr, and the kernel's virtual file systems.
constexpr std::string_view LINUX_SYSTEM_ROOTS[] = {
    "/boot", "/lib", "/lib32", "/lib64", "/libx32", "/proc", "/sys", "/snap",
};
#endif

// Personal libraries, each appended to the normalised home folder.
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

constexpr std::string_view PROTECTED_PREFIX = "refusing to touch protected path: ";
constexpr std::string_view NOT_FOUND_PREFIX = "path does not exist: ";
constexpr std::string_view TRASH_PREFIX = "trash error for ";
constexpr std::string_view IO_PREFIX = "io error for ";

std::string lossy_text(std::string_view bytes) {
  if (g_utf8_validate_len(bytes.data(), bytes.size(), nullptr)) return std::string(bytes);
  // One U+FFFD per bad byte (a NUL byte included); the tables compared against are ASCII, so the
  // way bad bytes are replaced never changes which paths are protected.
  std::unique_ptr<gchar, decltype(&g_free)> valid(
      g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())), &g_free);
  return std::string(valid.get());
}

// True when `n` is `root` or lies below it: the character after the root must be "/".
bool within(std::string_view n, std::string_view root) {
  if (!n.starts_with(root)) return false;
  return n.size() == root.size() || n[root.size()] == '/';
}

std::vector<std::string> normalize_all(std::span<const std::string_view> table) {
  std::vector<std::string> out;
  out.reserve(table.size());
  for (std::string_view entry : table) out.push_back(normalize_guard_literal(entry));
  return out;
}

// The fixed tables in their compared form, computed once.
const std::vector<std::string>& normalized_roots() {
  static const std::vector<std::string> roots = normalize_all(PROTECTED_ROOTS);
  return roots;
}
const std::vector<std::string>& normalized_home_places() {
  static const std::vector<std::string> places = normalize_all(PROTECTED_HOME_PLACES);
  return places;
}

// A path the operating system could be given: it must not hold a NUL byte, which would cut it short.
bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// The canonical form, or nothing when it cannot be resolved.
std::optional<std::string> canonical_form(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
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
  const std::string path = lossy_text(error.path);
  switch (error.kind) {
    case SafetyErrorKind::Protected: out.append(PROTECTED_PREFIX).append(path); break;
    case SafetyErrorKind::NotFound: out.append(NOT_FOUND_PREFIX).append(path); break;
    case SafetyErrorKind::Trash: out.append(TRASH_PREFIX).append(path).append(": ").append(error.message); break;
    case SafetyErrorKind::Io: out.append(IO_PREFIX).append(path).append(": ").append(error.message); break;
  }
  return out;
}

std::string os_error_text(int code) {
  return std::string(g_strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::string normalize_guard_literal(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    else if (c == '\\') c = '/';
  }
  return out;
}

std::string normalize_for_guard(std::string_view path) {
  const std::string text = normalize_guard_literal(lossy_text(path));
  std::string_view examined = text;
  std::string_view prefix;
  if (text.size() >= 2 && text[1] == ':' && text[0] >= 'a' && text[0] <= 'z') {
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

bool is_protected_path(std::string_view path) {
  const std::string n = normalize_for_guard(path);
  if (n.empty()) return true;
  for (const std::string& root : normalized_roots()) {
    if (within(n, root)) return true;
  }
#ifdef __linux__
  for (std::string_view root : LINUX_SYSTEM_ROOTS) {
    if (within(n, root)) return true;
  }
#endif
  const char* home = std::getenv("HOME");
  if (home == nullptr) home = std::getenv("USERPROFILE");
  if (home == nullptr) return false;
  std::string h = normalize_for_guard(home);
  if (h.ends_with('/')) h.pop_back();  // a home of "/" must not give "//library"
  std::string candidate;
  for (const std::string& place : normalized_home_places()) {
    candidate.assign(h).append(place);
    if (within(n, candidate)) return true;
  }
  return false;
}

GuardState guard_check(std::string_view path) {
  if (is_protected_path(path)) return GuardState::Protected;
  if (has_nul(path)) return GuardState::Missing;
  const std::string owned(path);
  struct stat st {};
  if (lstat(owned.c_str(), &st) != 0) return GuardState::Missing;
  const std::optional<std::string> canonical = canonical_form(owned);
  if (canonical && is_protected_path(*canonical)) return GuardState::Protected;
  return GuardState::Allowed;
}

tl::expected<void, SafetyError> validate_for_trash(std::string_view path) {
  const std::string owned(path);
  if (is_protected_path(path)) return tl::unexpected(SafetyError{SafetyErrorKind::Protected, owned, {}});
  if (has_nul(path)) {
    return tl::unexpected(SafetyError{SafetyErrorKind::Io, owned, os_error_text(EINVAL)});
  }
  struct stat st {};
  if (lstat(owned.c_str(), &st) != 0) {
    const int code = errno;
    if (code == ENOENT) return tl::unexpected(SafetyError{SafetyErrorKind::NotFound, owned, {}});
    return tl::unexpected(SafetyError{SafetyErrorKind::Io, owned, os_error_text(code)});
  }
  const std::optional<std::string> canonical = canonical_form(owned);
  if (canonical && is_protected_path(*canonical)) {
    return tl::unexpected(SafetyError{SafetyErrorKind::Protected, *canonical, {}});
  }
  return {};
}

}  // namespace fl_safety
