/*
 * Moves staged items to the Trash in batches, and goes ahead only if each item still is what it
 * was when it was staged. A batch is first validated as a whole; then, round by round, items are
 * reached through open folder descriptors and handed to the system facility, and what that fails
 * to move is renamed into the user's own Trash folder. Identity (device, inode, type and, for
 * regular files, size and time) is compared again around the fallback rename, because paths can
 * change meaning between steps. The main-thread entry point posts this work as a job and waits a
 * limited time for its reply.
 */
#include "fl_safety/trash.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fl_base/mount_table.hpp"
#include "fl_base/os_error.hpp"
#include "folder_access.hpp"

namespace fl_safety {
namespace {

constexpr std::string_view FALLBACK_ITEM_NAME = "item";
constexpr std::string_view USER_TRASH_DIR = ".Trash";
// Items reached and handed to the Trash together: their restore records are flushed to disk in one
// go, while the folders they hold open stay few.
constexpr std::size_t ITEMS_PER_ROUND = 256;
// Open folders kept for the items that follow; a folder with many staged items is opened once.
constexpr std::size_t CACHED_FOLDERS = 32;

FallbackError os_failure(int code) { return FallbackError{FallbackErrorKind::Os, code, fl_base::os_error_text(code)}; }

// Empty parts and "." are skipped, so "/a/b/./" gives "b". A path ending in ".." names no entry of
// its own and gives nothing, as does "/".
std::optional<std::string_view> last_component(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(begin, end - begin);
    if (!part.empty() && part != ".") last = part;
    begin = end + 1;
  }
  if (last == "..") return std::nullopt;
  return last;
}

// Open folders by real location, for the items of one batch.
class FolderCache {
 public:
  // The handle takes ownership of the descriptor and closes it with its last holder. Emptying the
  // full cache therefore leaves folders open for items already reached, which share the handle.
  tl::expected<std::shared_ptr<FolderHandle>, int> open(const std::string& location) {
    if (const auto it = folders_.find(location); it != folders_.end()) return it->second;
    const tl::expected<int, int> fd = open_folder_no_links(location);
    if (!fd) return tl::unexpected(fd.error());
    auto handle = std::make_shared<FolderHandle>(*fd);
    if (folders_.size() >= CACHED_FOLDERS) folders_.clear();
    folders_.emplace(location, handle);
    return handle;
  }
  void forget(const std::string& location) { folders_.erase(location); }
  void clear() { folders_.clear(); }

 private:
  std::map<std::string, std::shared_ptr<FolderHandle>, std::less<>> folders_;
};

// Reaches the staged item: its real location, its folder opened without following links and
// verified to be there, and the item in it verified to be the staged one.
tl::expected<ReachedItem, SafetyError> reach(const TrashRequest& request, FolderCache& folders,
                                             FolderResolutions& resolved) {
  const auto error = [&](SafetyErrorKind kind, std::string message = {}) {
    return tl::unexpected(SafetyError{kind, request.path, std::move(message)});
  };
  // The folder's resolution may come from the cache filled during validation, so it can be out of
  // date here. The link-free open and the location check below catch a folder that has moved or
  // been replaced since.
  const tl::expected<std::string, int> real = real_location(request.path, &resolved);
  if (!real) {
    if (real.error() == ENOENT || real.error() == ENOTDIR) return error(SafetyErrorKind::NotFound);
    return error(SafetyErrorKind::Protected, protection_reason({ProtectionKind::Unverifiable, {}}));
  }
  if (const std::optional<Protection> p = lexical_protection(*real)) {
    return tl::unexpected(SafetyError{SafetyErrorKind::Protected, *real, protection_reason(*p)});
  }
  // The location is absolute, so a slash is always found: "/data/a.txt" splits into "/data" and
  // "a.txt", while "/a.txt" keeps "/" as its folder instead of an empty string.
  const std::size_t slash = real->rfind('/');
  ReachedItem item;
  item.folder_location = slash == 0 ? std::string("/") : real->substr(0, slash);
  item.name = real->substr(slash + 1);
  item.identity = request.identity;
  item.path = request.path;

  auto folder = folders.open(item.folder_location);
  if (!folder) {
    // The location had its links resolved, so meeting a link or a non-folder on the way means that
    // something was swapped since then.
    if (folder.error() == ELOOP || folder.error() == ENOTDIR) return error(SafetyErrorKind::Changed);
    if (folder.error() == ENOENT) return error(SafetyErrorKind::NotFound);
    return error(SafetyErrorKind::Io, fl_base::os_error_text(folder.error()));
  }
  item.folder = std::move(*folder);
  const tl::expected<std::string, int> where = descriptor_location(item.folder->fd());
  if (!where) return error(SafetyErrorKind::Protected, protection_reason({ProtectionKind::Unverifiable, {}}));
  // A descriptor follows its folder when that is renamed, so a cached one may now lie elsewhere.
  // Dropping it lets the next item of this folder open the location afresh.
  if (*where != item.folder_location) {
    folders.forget(item.folder_location);
    return error(SafetyErrorKind::Changed);
  }
  struct stat st {};
  if (::fstatat(item.folder->fd(), item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return error(SafetyErrorKind::NotFound);
    return error(SafetyErrorKind::Io, fl_base::os_error_text(errno));
  }
  // The name may now belong to a different file, or to the same file with new content; both count
  // as changed.
  if (identity_from(st) != request.identity) return error(SafetyErrorKind::Changed);
  return item;
}

// One reply, sent at most once; the channel closes when the job holding the sender is destroyed,
// whether or not it ran.
struct ReplyChannel {
  // The mutex guards both the reply and the closed flag. Closed without a reply tells the waiter
  // that none will come.
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<BatchOutcome> reply;
  bool closed = false;
};

// Closing happens in the destructor, so a job that is dropped without running still wakes the
// waiter. Copying is disabled because each copy's destructor would close the channel early; jobs
// share one sender through a shared_ptr instead.
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<ReplyChannel> channel) : channel_(std::move(channel)) {}
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ~ReplySender() {
    const std::lock_guard lock(channel_->mutex);
    channel_->closed = true;
    channel_->changed.notify_all();
  }
  void send(BatchOutcome outcome) {
    const std::lock_guard lock(channel_->mutex);
    channel_->reply = std::move(outcome);
    channel_->changed.notify_all();
  }

 private:
  std::shared_ptr<ReplyChannel> channel_;
};

// Reports every item as failed with the timeout message, since without a reply nothing is known
// about where the items are.
BatchResult timed_out(const std::vector<TrashRequest>& items) {
  BatchResult result;
  result.failed.reserve(items.size());
  for (const TrashRequest& item : items) {
    result.failed.push_back(
        {item.path, SafetyError{SafetyErrorKind::Trash, item.path, std::string(TRASH_TIMEOUT_MESSAGE)}});
  }
  return result;
}

}  // namespace

FolderHandle::~FolderHandle() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, which the destructor skips, so the descriptor is closed once.
FolderHandle::FolderHandle(FolderHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// Checks both halves of the item's place: the open folder still lies at its recorded location, and
// the name in it still leads to the staged identity. Any failure to find out counts as not in
// place.
bool still_in_place(const ReachedItem& item) {
  const tl::expected<std::string, int> where = descriptor_location(item.folder->fd());
  if (!where || *where != item.folder_location) return false;
  struct stat st {};
  return ::fstatat(item.folder->fd(), item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         identity_from(st) == item.identity;
}

ItemIdentity identity_from(const struct stat& st) {
  ItemIdentity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.type = static_cast<std::uint32_t>(st.st_mode & S_IFMT);
  // Size and time are recorded for regular files only. A folder's time changes whenever an entry
  // is added or removed, which would make it look like another item. Two seconds and 5 ns become
  // 2000000005.
  if (S_ISREG(st.st_mode)) {
    id.size = static_cast<std::int64_t>(st.st_size);
    id.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  }
  return id;
}

tl::expected<ItemIdentity, int> identity_of(std::string_view path) {
  // A C string ends at the first NUL, so lstat would otherwise examine a shorter, different path.
  if (path.find('\0') != std::string_view::npos) return tl::unexpected(EINVAL);
  const std::string owned(path);
  struct stat st {};
  if (::lstat(owned.c_str(), &st) != 0) return tl::unexpected(errno);
  return identity_from(st);
}

std::string trash_entry_name(std::string_view path) {
  return std::string(last_component(path).value_or(FALLBACK_ITEM_NAME));
}

tl::expected<std::string, FallbackError> fallback_rename_into_user_trash(const ReachedItem& item) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return tl::unexpected(FallbackError{FallbackErrorKind::NotFound, 0, std::string(HOME_NOT_SET_MESSAGE)});
  }
  std::string trash_path(home);
  if (!trash_path.ends_with('/')) trash_path.push_back('/');
  trash_path.append(USER_TRASH_DIR);
  // A link at this place is followed. The descriptor pins the folder found now, so later steps
  // work in it even if the path is redirected.
  const int trash_fd = ::open(trash_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (trash_fd < 0) {
    return tl::unexpected(FallbackError{FallbackErrorKind::NotFound, 0, std::string(NO_USER_TRASH_MESSAGE)});
  }
  const FolderHandle trash(trash_fd);
  const tl::expected<std::string, int> trash_location = descriptor_location(trash.fd());
  if (!trash_location) return tl::unexpected(os_failure(trash_location.error()));

  const auto changed = [] {
    return tl::unexpected(FallbackError{FallbackErrorKind::Changed, 0, "changed since it was added"});
  };
  if (!still_in_place(item)) return changed();
  struct stat st {};

  const std::string name = trash_entry_name(item.name);
  // The first candidate is the plain name, then "name 2", "name 3" and so on up to the limit.
  for (std::uint32_t counter = 1; counter <= MAX_TRASH_NAME_CANDIDATES; ++counter) {
    const std::string candidate = counter == 1 ? name : name + " " + std::to_string(counter);
    // This check merely skips names known to be taken. The rename that refuses to replace is what
    // protects an entry created in between, and its EEXIST moves on to the next candidate.
    if (::fstatat(trash.fd(), candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    const int code = rename_no_replace(item.folder->fd(), item.name, trash.fd(), candidate);
    if (code == EEXIST) continue;
    // Without a rename that refuses to replace, the move is given up, since a plain rename could
    // overwrite something in the Trash.
    if (code == EINVAL || code == ENOSYS) {
      return tl::unexpected(FallbackError{FallbackErrorKind::Os, code, std::string(NO_SAFE_RENAME_MESSAGE)});
    }
    if (code != 0) return tl::unexpected(os_failure(code));
    if (::fstatat(trash.fd(), candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && identity_from(st) == item.identity) {
      return *trash_location + "/" + candidate;
    }
    // Another item took the staged one's name between the check and the move: put it back.
    if (rename_no_replace(trash.fd(), candidate, item.folder->fd(), item.name) == 0) return changed();
    return tl::unexpected(FallbackError{FallbackErrorKind::Os, 0,
                                        "another item took its place and was moved to " + *trash_location + "/" +
                                            candidate + "; it can be restored from there"});
  }
  return tl::unexpected(FallbackError{FallbackErrorKind::AlreadyExists, 0, std::string(TOO_MANY_COLLISIONS_MESSAGE)});
}

BatchOutcome move_many_to_trash_with_fallback(std::span<const TrashRequest> items, SystemTrash& facility) {
  std::vector<SafetyError> refused;
  FolderResolutions resolved;
  // The mount table as it is now, not as it was when the items were staged: a mount made since
  // inside one of them keeps it from moving.
  const fl_base::MountTable mounts = fl_base::read_mount_table();
  // One refusal stops the whole batch before anything has moved, and all refusals are collected so
  // that the caller sees them together.
  for (const TrashRequest& item : items) {
    if (auto ok = validate_for_trash(item.path, &resolved, &mounts); !ok) refused.push_back(std::move(ok.error()));
  }
  if (!refused.empty()) return tl::unexpected(std::move(refused));

  // Both lists are indexed like the request. Each item ends with exactly one of the two filled,
  // which the final loop relies on when it dereferences them and which keeps results in request
  // order.
  std::vector<std::optional<std::string>> moved_to(items.size());
  std::vector<std::optional<SafetyError>> errors(items.size());
  FolderCache folders;
  // With 600 items the rounds cover 0 to 255, 256 to 511 and 512 to 599.
  for (std::size_t start = 0; start < items.size(); start += ITEMS_PER_ROUND) {
    const std::size_t end = std::min(items.size(), start + ITEMS_PER_ROUND);
    std::vector<ReachedItem> reached;
    std::vector<std::size_t> index;
    for (std::size_t i = start; i < end; ++i) {
      tl::expected<ReachedItem, SafetyError> item = reach(items[i], folders, resolved);
      if (!item) {
        errors[i] = std::move(item.error());
        continue;
      }
      reached.push_back(std::move(*item));
      // Items that could not be reached leave gaps: if 0 and 2 are reached, the index holds {0, 2}
      // and the second result belongs to item 2.
      index.push_back(i);
    }
    std::vector<MoveResult> results = facility.move_to_trash(reached);
    // Results are matched by position, so a short answer is filled up with failures, and those
    // items go on to the fallback.
    results.resize(reached.size(), tl::unexpected(MoveError{MoveFailure::Failed, "the Trash gave no answer"}));

    bool folder_moved = false;
    for (std::size_t k = 0; k < reached.size(); ++k) {
      const std::size_t i = index[k];
      const std::string& path = items[i].path;
      std::optional<std::string> went;
      if (results[k]) {
        went = std::move(*results[k]);
      } else if (results[k].error().kind == MoveFailure::Changed) {
        errors[i] = SafetyError{SafetyErrorKind::Changed, path, {}};
      } else {
        tl::expected<std::string, FallbackError> fallback = fallback_rename_into_user_trash(reached[k]);
        if (fallback) {
          went = std::move(*fallback);
        } else if (fallback.error().kind == FallbackErrorKind::Changed) {
          errors[i] = SafetyError{SafetyErrorKind::Changed, path, {}};
        } else {
          errors[i] = SafetyError{SafetyErrorKind::Trash, path,
                                  "backend: " + results[k].error().text + "; fallback: " + fallback.error().text};
        }
      }
      if (went) {
        moved_to[i] = std::move(went);
        folder_moved = folder_moved || reached[k].identity.type == S_IFDIR;
      }
    }
    // Folders held open below a moved folder now lie in the Trash.
    if (folder_moved) folders.clear();
  }

  BatchResult result;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (moved_to[i])
      result.moved.push_back({items[i].path, std::move(*moved_to[i])});
    else
      result.failed.push_back({items[i].path, std::move(*errors[i])});
  }
  return result;
}

BatchOutcome trash_batch_on_main_thread(MainThreadRunner& runner, std::vector<TrashRequest> items,
                                        std::chrono::milliseconds wait, SystemTrash& facility) {
  auto channel = std::make_shared<ReplyChannel>();
  auto sender = std::make_shared<ReplySender>(channel);
  // The job owns a copy of the items because it may run after this call has returned. The facility
  // is held by reference and must outlive the job.
  std::function<void()> job = [sender, copy = items, &facility]() {
    sender->send(move_many_to_trash_with_fallback(copy, facility));
  };
  // The job must be the sender's sole owner. A reference kept here would hold the channel open,
  // and a dropped job would then cost the full wait.
  sender.reset();
  // When the runner does not take the job, the move runs on the calling thread.
  if (!runner.post(std::move(job))) return move_many_to_trash_with_fallback(items, facility);

  std::unique_lock lock(channel->mutex);
  // The condition is tested before sleeping, so a reply sent before the wait began is not missed.
  channel->changed.wait_for(lock, wait, [&] { return channel->reply.has_value() || channel->closed; });
  // The reply is looked at before anything else, because a finished job also closes the channel.
  if (channel->reply) return std::move(*channel->reply);
  return timed_out(items);
}

}  // namespace fl_safety
