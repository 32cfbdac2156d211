/*
 * Parses the kernel's mount list into entries and answers path questions by scanning them
 * linearly. Reading and parsing are separate, so the questions work on any span of entries, and
 * the pointers they return point into that span and last no longer than it does. Two helpers carry
 * most answers: path_within compares whole path components, and rebased moves a path from one
 * folder to another. bind_source_location uses rebased twice, first to get from the visible path
 * to the place inside the file system, then back out through another mount.
 */
#include "fl_base/mount_table.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fl_base {
namespace {

// Mount points escape space, tab, newline and backslash as a backslash and three octal digits.
std::string unescape_mount_field(std::string_view field) {
  const auto is_octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // The first digit may be at most 3 so that the value fits a byte: \377 is 255, while \400
    // stays as text. \040 gives 0 * 64 + 4 * 8 + 0 = 32, a space.
    if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) && is_octal(field[i + 2]) &&
        is_octal(field[i + 3]) && field[i + 1] <= '3') {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

std::vector<std::string_view> split_spaces(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos >= line.size()) break;
    const std::size_t end = std::min(line.find(' ', pos), line.size());
    fields.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return fields;
}

// An empty field or one with a non-digit gives 0 instead of an error, so a bad id does not drop
// its line.
std::uint64_t number_of(std::string_view field) {
  std::uint64_t n = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// `path` with `folder` (at or above it) replaced by `by`.
std::string rebased(std::string_view path, std::string_view folder, std::string_view by) {
  // The rest keeps its leading '/', so "/mnt/a" moved from "/mnt" to "/" is "/a" and not "//a".
  // Under "/" the whole path is the rest, except for "/" itself, which leaves nothing.
  std::string_view rest = folder != "/" ? path.substr(folder.size()) : path == "/" ? std::string_view() : path;
  std::string out(by == "/" && !rest.empty() ? std::string_view() : by);
  out.append(rest);
  return out.empty() ? std::string("/") : out;
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> mounts;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    const auto fields = split_spaces(text.substr(pos, end - pos));
    pos = end + 1;
    // id parent major:minor root mount-point options [optional fields...] - type source super-options
    const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    // Six fields must come before the dash, and the type and source after it; the super options
    // may be absent, which leaves the subvolume empty.
    if (dash == fields.end() || dash - fields.begin() < 6 || fields.end() - dash < 3) continue;
    std::string subvolume;
    if (fields.end() - dash > 3) {
      for (std::string_view rest = *(dash + 3); !rest.empty();) {
        const std::size_t comma = std::min(rest.find(','), rest.size());
        if (const std::string_view option = rest.substr(0, comma); option.starts_with("subvol=")) {
          subvolume = unescape_mount_field(option.substr(7));
        }
        rest.remove_prefix(std::min(comma + 1, rest.size()));
      }
    }
    mounts.push_back(MountEntry{
        .id = number_of(fields[0]),
        .parent_id = number_of(fields[1]),
        .device = std::string(fields[2]),
        .root = unescape_mount_field(fields[3]),
        .mount_point = unescape_mount_field(fields[4]),
        .fs_type = std::string(*(dash + 1)),
        .source = unescape_mount_field(*(dash + 2)),
        .subvolume = std::move(subvolume),
    });
  }
  return mounts;
}

MountTable read_mount_table() {
  MountTable table;
  std::unique_ptr<std::FILE, decltype(&std::fclose)> in(std::fopen("/proc/self/mountinfo", "re"), &std::fclose);
  if (!in) {
    table.error = errno;
    return table;
  }
  std::string text;
  char chunk[16384];
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, in.get());
    text.append(chunk, n);
    if (n < sizeof chunk) break;
  }
  if (std::ferror(in.get()) != 0) {
    // EIO stands in when errno is 0, so that a failed read cannot look like a table that was read.
    table.error = errno != 0 ? errno : EIO;
    return table;
  }
  table.entries = parse_mountinfo(text);
  return table;
}

bool path_within(std::string_view path, std::string_view folder) noexcept {
  if (!path.starts_with(folder)) return false;
  // A bare prefix is not enough: "/mnt/ab" starts with "/mnt/a" but its next character is 'b'. A
  // folder ending in '/', such as "/", already stops at a component boundary.
  return path.size() == folder.size() || folder.ends_with('/') || path[folder.size()] == '/';
}

const MountEntry* mount_holding(std::span<const MountEntry> mounts, std::string_view path) {
  if (!path.starts_with('/')) return nullptr;
  const MountEntry* best = nullptr;
  for (const MountEntry& m : mounts) {
    if (!path_within(path, m.mount_point)) continue;
    // Mount points of equal length that both hold this path are the same folder, so >= lets the
    // later entry win.
    if (best == nullptr || m.mount_point.size() >= best->mount_point.size()) best = &m;
  }
  return best;
}

const MountEntry* first_mount_within(std::span<const MountEntry> mounts, std::string_view folder) {
  for (const MountEntry& m : mounts) {
    if (path_within(m.mount_point, folder)) return &m;
  }
  return nullptr;
}

std::optional<std::string> bind_source_location(std::span<const MountEntry> mounts, std::string_view path) {
  const MountEntry* holder = mount_holding(mounts, path);
  if (holder == nullptr) return std::nullopt;
  // The place inside the file system, as the mount table's root fields spell it.
  const std::string inside = rebased(path, holder->mount_point, holder->root);
  const MountEntry* widest = nullptr;
  for (const MountEntry& m : mounts) {
    if (m.device != holder->device || !path_within(inside, m.root)) continue;
    // The lower mount id breaks ties between equally short roots, so the choice does not depend on
    // table order.
    if (widest == nullptr || m.root.size() < widest->root.size() ||
        (m.root.size() == widest->root.size() && m.id < widest->id)) {
      widest = &m;
    }
  }
  if (widest == nullptr || widest == holder) return std::nullopt;
  // With "/data/a" bound at "/mnt/b" and the whole file system at "/", "/mnt/b/x" is first
  // "/data/a/x" inside, then "/data/a/x" again through the mount at "/".
  return rebased(inside, widest->root, widest->mount_point);
}

std::vector<std::uint64_t> same_file_system_devices(std::span<const MountEntry> mounts, std::string_view root) {
  std::string resolved(root);
  // realpath allocates its result here, so it must be freed; on failure the root stays as given,
  // and a relative one then matches no mount and gives an empty list.
  if (char* real = ::realpath(resolved.c_str(), nullptr)) {
    resolved = real;
    std::free(real);
  }
  const MountEntry* holder = mount_holding(mounts, resolved);
  std::vector<std::uint64_t> devices;
  if (holder == nullptr || holder->fs_type != "btrfs") return devices;
  for (const MountEntry& m : mounts) {
    if (m.fs_type != "btrfs" || m.device != holder->device) continue;
    struct stat st {};
    // The number comes from stat because m.device is the same for all entries that get here, while
    // st_dev differs by subvolume. A mount point that cannot be examined is left out, and a
    // subvolume mounted twice is listed twice.
    if (::stat(m.mount_point.c_str(), &st) == 0) devices.push_back(static_cast<std::uint64_t>(st.st_dev));
  }
  return devices;
}

}  // namespace fl_base
