#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fl_base/fd_io.hpp"
#include "fl_base/mount_table.hpp"
#include "fl_base/os_error.hpp"
#include "fl_safety/trash.hpp"
#include "folder_access.hpp"

namespace fl_safety {
namespace {

constexpr std::string_view INFO_SUFFIX = ".trashinfo";
constexpr int OPEN_DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One Trash: its files/ and info/ folders, where it is, and the volume's top folder when it is a
// volume's Trash (restore records then hold paths relative to that folder).
struct TrashFolder {
  FolderHandle files;
  FolderHandle info;
  std::string location;
  std::string top;
};

using TrashOrError = tl::expected<TrashFolder*, std::string>;

// Opens (creating with mode 0700 when missing) the folder `name` in `parent`; never through a link.
tl::expected<FolderHandle, int> open_or_create(int parent, const char* name) {
  if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return tl::unexpected(errno);
  const int fd = ::openat(parent, name, OPEN_DIR_FLAGS);
  if (fd < 0) return tl::unexpected(errno);
  return FolderHandle(fd);
}

std::string failure_text(std::string_view what, int code) {
  return std::string(what) + ": " + fl_base::os_error_text(code);
}

// Fills files/ and info/ of the Trash folder `trash`.
tl::expected<TrashFolder, std::string> trash_in(FolderHandle trash, std::string top) {
  auto files = open_or_create(trash.fd(), "files");
  if (!files) return tl::unexpected(failure_text("open the Trash's files folder", files.error()));
  auto info = open_or_create(trash.fd(), "info");
  if (!info) return tl::unexpected(failure_text("open the Trash's info folder", info.error()));
  auto location = descriptor_location(trash.fd());
  if (!location) return tl::unexpected(failure_text("locate the Trash", location.error()));
  return TrashFolder{std::move(*files), std::move(*info), std::move(*location), std::move(top)};
}

// The folder that holds the home Trash: $XDG_DATA_HOME, or $HOME/.local/share.
tl::expected<std::string, std::string> data_home() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return std::string(xdg);
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return tl::unexpected(std::string(HOME_NOT_SET_MESSAGE));
  return std::string(home) + "/.local/share";
}

// The device of the home Trash: that of its folder, or of the nearest folder above that exists.
tl::expected<dev_t, std::string> home_trash_device() {
  auto data = data_home();
  if (!data) return tl::unexpected(data.error());
  std::string at = *data;
  for (;;) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) return st.st_dev;
    const std::size_t slash = at.rfind('/');
    if (slash == std::string::npos || at == "/") return tl::unexpected(failure_text("find the home Trash", errno));
    at = slash == 0 ? std::string("/") : at.substr(0, slash);
  }
}

// The home Trash folder in `data`: a real folder (created when missing), or a link of this user's to
// a folder of this user's, which is followed once; from there on only descriptors are used.
tl::expected<FolderHandle, std::string> open_home_trash_folder(int data) {
  struct stat st {};
  if (::fstatat(data, "Trash", &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
    auto trash = open_or_create(data, "Trash");
    if (!trash) return tl::unexpected(failure_text("open the home Trash", trash.error()));
    return std::move(*trash);
  }
  const uid_t me = ::getuid();
  if (st.st_uid != me) return tl::unexpected(std::string("the home Trash is a link that belongs to someone else"));
  const int fd = ::openat(data, "Trash", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(failure_text("open the folder the home Trash links to", errno));
  FolderHandle trash(fd);
  if (::fstat(trash.fd(), &st) != 0) return tl::unexpected(failure_text("open the home Trash", errno));
  if (st.st_uid != me) {
    return tl::unexpected(std::string("the home Trash links to a folder that belongs to someone else"));
  }
  return trash;
}

// $XDG_DATA_HOME/Trash, or $HOME/.local/share/Trash; the folders on the way are created as needed.
tl::expected<TrashFolder, std::string> open_home_trash() {
  auto data_or_error = data_home();
  if (!data_or_error) return tl::unexpected(data_or_error.error());
  const std::string& data = *data_or_error;
  for (std::size_t at = data.find('/', 1);; at = data.find('/', at + 1)) {
    const std::string prefix = data.substr(0, at);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return tl::unexpected(failure_text("create the home Trash's folder", errno));
    }
    if (at == std::string::npos) break;
  }
  const int data_fd = ::open(data.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (data_fd < 0) return tl::unexpected(failure_text("open the home Trash's folder", errno));
  const FolderHandle data_dir(data_fd);
  auto trash = open_home_trash_folder(data_dir.fd());
  if (!trash) return tl::unexpected(trash.error());
  return trash_in(std::move(*trash), {});
}

// The top folder of the mount `mount`: its mount point, opened without following links and checked
// to be the root of that very mount (not a folder another mount covers it with).
tl::expected<FolderHandle, std::string> mount_top(const fl_base::MountEntry& mount) {
  auto fd = open_folder_no_links(mount.mount_point);
  if (!fd) return tl::unexpected(failure_text("open the top of the item's volume", fd.error()));
  FolderHandle top(*fd);
  const tl::expected<std::uint64_t, int> id = mount_id_of(top.fd());
  if (id && *id != mount.id) {
    return tl::unexpected(std::string("the top of the item's volume is covered by another mount"));
  }
  return top;
}

// The top of a mount that holds items of the batch, and its device.
struct Volume {
  std::shared_ptr<FolderHandle> top;
  dev_t device = 0;
};

tl::expected<Volume, std::string> volume_of(const fl_base::MountEntry& mount) {
  auto top = mount_top(mount);
  if (!top) return tl::unexpected(top.error());
  struct stat st {};
  if (::fstat(top->fd(), &st) != 0) return tl::unexpected(failure_text("look at the top of the item's volume", errno));
  return Volume{std::make_shared<FolderHandle>(std::move(*top)), st.st_dev};
}

// The mount an item's folder lies on, and the folder's device.
struct FolderPlace {
  const fl_base::MountEntry* mount = nullptr;
  dev_t device = 0;
};

tl::expected<FolderPlace, std::string> place_of(const FolderHandle& folder, const std::string& location,
                                                const fl_base::MountTable& table) {
  if (table.error != 0) return tl::unexpected(failure_text("read the mount table", table.error));
  struct stat st {};
  if (::fstat(folder.fd(), &st) != 0) return tl::unexpected(failure_text("look at the item's folder", errno));
  const fl_base::MountEntry* mount = nullptr;
  // The kernel's own answer where it gives one; the mount table's longest match otherwise.
  if (const tl::expected<std::uint64_t, int> id = mount_id_of(folder.fd())) {
    for (const fl_base::MountEntry& m : table.entries) {
      if (m.id == *id) mount = &m;
    }
  } else {
    mount = fl_base::mount_holding(table.entries, location);
  }
  if (mount == nullptr) return tl::unexpected(std::string("the item's volume is not in the mount table"));
  return FolderPlace{mount, st.st_dev};
}

// $topdir/.Trash/$uid when $topdir/.Trash is a real folder with the sticky bit, else
// $topdir/.Trash-$uid; either must be a folder of this user's, not a link.
tl::expected<TrashFolder, std::string> open_volume_trash(const std::shared_ptr<FolderHandle>& top) {
  auto top_location = descriptor_location(top->fd());
  if (!top_location) return tl::unexpected(failure_text("locate the top of the item's volume", top_location.error()));
  const std::string uid = std::to_string(::getuid());

  const auto owned_by_me = [](const FolderHandle& fd) {
    struct stat st {};
    return ::fstat(fd.fd(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
  };
  struct stat shared {};
  if (::fstatat(top->fd(), ".Trash", &shared, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(shared.st_mode) &&
      (shared.st_mode & S_ISVTX) != 0) {
    const int shared_fd = ::openat(top->fd(), ".Trash", OPEN_DIR_FLAGS);
    if (shared_fd >= 0) {
      const FolderHandle shared_dir(shared_fd);
      if (auto mine = open_or_create(shared_dir.fd(), uid.c_str()); mine && owned_by_me(*mine)) {
        return trash_in(std::move(*mine), *top_location);
      }
    }
  }
  const std::string own_name = ".Trash-" + uid;
  auto own = open_or_create(top->fd(), own_name.c_str());
  if (!own) return tl::unexpected(failure_text("open the volume's Trash " + own_name, own.error()));
  if (!owned_by_me(*own)) return tl::unexpected("the volume's Trash " + own_name + " belongs to someone else");
  return trash_in(std::move(*own), *top_location);
}

std::string deletion_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// The n-th candidate name in files/ (n from 1): the name itself, then "{name}.{n}". Shortened, at a
// character boundary when it is UTF-8, so that its info file's name fits the system's name limit.
std::string candidate_name(std::string_view name, std::uint32_t n) {
  const std::string suffix = n == 1 ? std::string() : "." + std::to_string(n);
  const std::size_t room = NAME_MAX - INFO_SUFFIX.size() - suffix.size();
  std::size_t keep = std::min(name.size(), room);
  if (keep < name.size()) {
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  }
  return std::string(name.substr(0, keep)) + suffix;
}

// An item on its way: the Trash it goes to, its reserved name and the info file created for it.
struct Pending {
  std::size_t index = 0;
  TrashFolder* trash = nullptr;
  std::string original;  // the item's real location
  std::string name;      // in files/
  std::uint32_t attempt = 0;
  dev_t info_device = 0;
  ino_t info_inode = 0;
  bool reserved = false;
};

std::string info_name_of(const std::string& name) { return name + std::string(INFO_SUFFIX); }

// Removes the info file this move created, and only that file.
void remove_own_info(Pending& p) {
  if (!p.reserved) return;
  p.reserved = false;
  const std::string info = info_name_of(p.name);
  struct stat st {};
  if (::fstatat(p.trash->info.fd(), info.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (st.st_dev != p.info_device || st.st_ino != p.info_inode) return;
  ::unlinkat(p.trash->info.fd(), info.c_str(), 0);
}

// The restore record: the path relative to the volume's top folder for a volume's Trash.
std::string restore_record(const Pending& p) {
  std::string_view path = p.original;
  const std::string& top = p.trash->top;
  if (!top.empty()) {
    const std::string prefix = top == "/" ? top : top + "/";
    if (path.starts_with(prefix)) path.remove_prefix(prefix.size());
  }
  return "[Trash Info]\nPath=" + percent_encode_path(path) + "\nDeletionDate=" + deletion_date() + "\n";
}

// Reserves the next free name for `p` by creating its info file exclusively and writing the whole
// record into it; with `sync_now` the record is also made durable at once. An error text, or none.
std::optional<std::string> reserve(Pending& p, std::string_view item_name, bool sync_now) {
  const std::string record = restore_record(p);
  while (p.attempt < MAX_TRASH_NAME_CANDIDATES) {
    ++p.attempt;
    const std::string name = candidate_name(item_name, p.attempt);
    struct stat taken {};
    // An entry of files/ without an info file (left by a crash or another program) keeps its name.
    if (::fstatat(p.trash->files.fd(), name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) continue;
    const std::string info = info_name_of(name);
    const int fd =
        ::openat(p.trash->info.fd(), info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return failure_text("create the restore record", errno);
    }
    struct stat st {};
    ::fstat(fd, &st);
    p.name = name;
    p.info_device = st.st_dev;
    p.info_inode = st.st_ino;
    p.reserved = true;
    bool written = fl_base::write_all(fd, record) == 0 && (!sync_now || ::fsync(fd) == 0);
    int code = written ? 0 : errno;
    if (::close(fd) != 0 && written) {
      written = false;
      code = errno;
    }
    if (!written) {
      remove_own_info(p);
      return failure_text("write the restore record", code);
    }
    return std::nullopt;
  }
  return std::string(TOO_MANY_COLLISIONS_MESSAGE);
}

bool same_identity(const ItemIdentity& staged, const struct stat& now) { return identity_from(now) == staged; }

std::string joined(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.ends_with('/')) out.push_back('/');
  out.append(name);
  return out;
}

// Checks that the reached item is still where and what it was. A failure text kind, or none.
std::optional<MoveError> still_the_staged_item(const ReachedItem& item) {
  if (!still_in_place(item)) return MoveError{MoveFailure::Changed, "it is not the item that was added, where it was"};
  if (const std::optional<Protection> p = lexical_protection(joined(item.folder_location, item.name))) {
    SafetyError refused{SafetyErrorKind::Protected, joined(item.folder_location, item.name), protection_reason(*p)};
    return MoveError{MoveFailure::Failed, to_string(refused)};
  }
  return std::nullopt;
}

}  // namespace

std::vector<MoveResult> FreedesktopTrash::move_to_trash(std::span<const ReachedItem> items) {
  std::vector<MoveResult> results(items.size(), tl::unexpected(MoveError{MoveFailure::Failed, "not attempted"}));
  // The Trash of each mount, opened once per batch.
  std::optional<tl::expected<TrashFolder, std::string>> home;
  std::map<std::uint64_t, tl::expected<TrashFolder, std::string>> volumes;
  // Items on the home Trash's device go there or nowhere: never into a Trash at the top of that
  // device, which other users may be able to read.
  const tl::expected<dev_t, std::string> home_device = home_trash_device();
  // A volume's Trash is at the top of the mount that holds the item ($topdir), as the mount table
  // says: never merely where the device number changes, which inside a btrfs file system is a
  // subvolume that no file manager looks into.
  const fl_base::MountTable table = fl_base::read_mount_table();
  std::map<std::uint64_t, tl::expected<Volume, std::string>> tops;
  std::map<const FolderHandle*, tl::expected<FolderPlace, std::string>> places;
  const auto trash_for = [&](const ReachedItem& item) -> TrashOrError {
    auto [place, fresh_place] = places.try_emplace(item.folder.get(), tl::unexpected(std::string()));
    if (fresh_place) place->second = place_of(*item.folder, item.folder_location, table);
    if (!place->second) return tl::unexpected(place->second.error());
    const fl_base::MountEntry& mount = *place->second->mount;
    auto [top, fresh_top] = tops.try_emplace(mount.id, tl::unexpected(std::string()));
    if (fresh_top) top->second = volume_of(mount);
    if (!top->second) return tl::unexpected(top->second.error());
    const auto device =
        item.identity.type == S_IFDIR ? static_cast<dev_t>(item.identity.device) : place->second->device;
    if (device != top->second->device) {
      return tl::unexpected(
          std::string(mount.fs_type == "btrfs" ? SUBVOLUME_WITHOUT_TRASH_MESSAGE : NO_MOUNT_OF_ITS_OWN_MESSAGE));
    }
    if (!home_device || *home_device == top->second->device) {
      if (!home) home = open_home_trash();
      if (!*home) return tl::unexpected(home->error());
      return &**home;
    }
    auto [it, fresh] = volumes.try_emplace(mount.id, tl::unexpected(std::string()));
    if (fresh) it->second = open_volume_trash(top->second->top);
    if (!it->second) return tl::unexpected(it->second.error());
    return &*it->second;
  };

  // First every restore record is written, then all of them are flushed together, and only then
  // does anything move: a move never leaves an item in the Trash without a complete record, and one
  // flush per Trash costs what a flush per item (a few milliseconds each) would cost ten thousand
  // times over.
  std::vector<Pending> pending;
  pending.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ReachedItem& item = items[i];
    TrashOrError trash = trash_for(item);
    if (!trash) {
      results[i] = tl::unexpected(MoveError{MoveFailure::Failed, trash.error()});
      continue;
    }
    Pending p;
    p.index = i;
    p.trash = *trash;
    p.original = joined(item.folder_location, item.name);
    if (std::optional<std::string> error = reserve(p, item.name, false)) {
      results[i] = tl::unexpected(MoveError{MoveFailure::Failed, std::move(*error)});
      continue;
    }
    pending.push_back(std::move(p));
  }
  std::map<TrashFolder*, int> flushed;
  for (Pending& p : pending) {
    auto [it, fresh] = flushed.try_emplace(p.trash, 0);
    if (fresh) it->second = sync_file_system(p.trash->info.fd());
  }

  for (Pending& p : pending) {
    const ReachedItem& item = items[p.index];
    const auto fail = [&](MoveError error) {
      remove_own_info(p);
      results[p.index] = tl::unexpected(std::move(error));
    };
    if (const int code = flushed[p.trash]; code != 0) {
      fail({MoveFailure::Failed, failure_text("flush the restore records", code)});
      continue;
    }
    if (std::optional<MoveError> changed = still_the_staged_item(item)) {
      fail(std::move(*changed));
      continue;
    }
    if (before_rename) before_rename(item);
    int code = rename_no_replace(item.folder->fd(), item.name, p.trash->files.fd(), p.name);
    while (code == EEXIST) {
      // Someone took the name since it was reserved: give it up, reserve the next one, flushed at once.
      remove_own_info(p);
      if (std::optional<std::string> error = reserve(p, item.name, true)) {
        code = -1;
        fail({MoveFailure::Failed, std::move(*error)});
        break;
      }
      code = rename_no_replace(item.folder->fd(), item.name, p.trash->files.fd(), p.name);
    }
    if (code == -1) continue;
    if (code == EINVAL || code == ENOSYS) {
      fail({MoveFailure::Failed, std::string(NO_SAFE_RENAME_MESSAGE)});
      continue;
    }
    if (code == EXDEV) {
      fail({MoveFailure::Failed, std::string(NOT_ON_THE_TRASH_MOUNT_MESSAGE)});
      continue;
    }
    if (code != 0) {
      fail({MoveFailure::Failed, fl_base::os_error_text(code)});
      continue;
    }
    const std::string trashed_to = p.trash->location + "/files/" + p.name;
    struct stat moved {};
    if (::fstatat(p.trash->files.fd(), p.name.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_identity(item.identity, moved)) {
      results[p.index] = trashed_to;
      continue;
    }
    // Another item took the staged one's name between the check and the move: put it back.
    if (rename_no_replace(p.trash->files.fd(), p.name, item.folder->fd(), item.name) == 0) {
      fail({MoveFailure::Changed, "another item took its place"});
    } else {
      results[p.index] =
          tl::unexpected(MoveError{MoveFailure::Failed, "another item took its place and was moved to the Trash as " +
                                                            trashed_to + "; it can be restored from there"});
    }
  }
  return results;
}

std::string percent_encode_path(std::string_view path) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                       b == '.' || b == '_' || b == '~' || b == '/';
    if (plain) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(HEX[b >> 4]);
      out.push_back(HEX[b & 15]);
    }
  }
  return out;
}

SystemTrash& system_trash() {
  static FreedesktopTrash trash;
  return trash;
}

}  // namespace fl_safety
