// The Trash mover: moves a batch of staged items to the user's Trash, never deletes, never
// overwrites, and reports per item what really happened.
//
//   auto identity = fl_safety::identity_of(path);                       // when the item is staged
//   fl_safety::BatchOutcome out = fl_safety::move_many_to_trash_with_fallback({{path, *identity}});
//   if (!out) { /* out.error(): every path the guard refused; nothing was touched */ }
//
// The whole batch is refused when any path fails `validate_for_trash`. Otherwise each item is
// reached through directory descriptors: its folder's real location is resolved, then opened from
// "/" one part at a time without following any link, and the guard judges where that descriptor
// really is. The item itself is looked at relative to that descriptor and skipped as changed when
// it is no longer the file, folder or link that was staged (device, inode, type, and for a file its
// size and modification time). Only then is it moved, relative to the same descriptor, so a folder
// swapped for a link between the check and the move changes nothing.
//
// The move itself (`SystemTrash`) goes into the freedesktop Trash of the item's device (see
// `FreedesktopTrash`); when that fails the item is renamed into $HOME/.Trash instead, the same safe
// way. Every input path ends up in exactly one of `moved` and `failed`.
//
// The application runs batches on its main thread through `trash_batch_on_main_thread`, which
// waits for the reply with a time limit and turns a time-out into a failure of every path.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "fl_safety/guard.hpp"

struct stat;

namespace fl_safety {

// What a staged item must still be when it is moved: its metadata without following a link, taken
// when it was staged. Size and modification time count for regular files only, as a folder's
// change with its contents, which are moved along whatever they are.
struct ItemIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t type = 0;  // the S_IFMT bits of the mode
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;

  friend bool operator==(const ItemIdentity&, const ItemIdentity&) = default;
};

[[nodiscard]] ItemIdentity identity_from(const struct stat& st);
// The identity of the path now (no final link followed), or its errno.
[[nodiscard]] tl::expected<ItemIdentity, int> identity_of(std::string_view path);

// One item to move: the path it was staged under (raw bytes) and what it was then.
struct TrashRequest {
  std::string path;
  ItemIdentity identity;
};

struct MovedPath {
  std::string path;
  std::string trashed_to;  // where the item now lies, raw bytes

  friend bool operator==(const MovedPath&, const MovedPath&) = default;
};

struct FailedPath {
  std::string path;
  SafetyError error;  // kind Changed when the item was skipped as changed since it was staged

  friend bool operator==(const FailedPath&, const FailedPath&) = default;
};

// Both lists keep input order; every input path is in exactly one of them.
struct BatchResult {
  std::vector<MovedPath> moved;
  std::vector<FailedPath> failed;
};

// The batch ran (a result), or the preflight refused it and listed every bad path.
using BatchOutcome = tl::expected<BatchResult, std::vector<SafetyError>>;

// Failure text of every path when the main thread did not answer in time.
inline constexpr std::string_view TRASH_TIMEOUT_MESSAGE =
    "trash operation timed out; nothing was confirmed moved \u2014 try again";
// The fallback's own failures.
inline constexpr std::string_view HOME_NOT_SET_MESSAGE = "HOME is not set";
inline constexpr std::string_view NO_USER_TRASH_MESSAGE = "~/.Trash does not exist";
inline constexpr std::string_view TOO_MANY_COLLISIONS_MESSAGE = "too many name collisions in trash directory";
// A file system that cannot rename without the risk of replacing what is at the target.
inline constexpr std::string_view NO_SAFE_RENAME_MESSAGE =
    "this file system cannot move an item without the risk of overwriting another (no RENAME_NOREPLACE)";

// An item whose Trash it cannot be renamed into: in a btrfs subvolume (its own device, but no mount
// of its own, so no Trash that file managers list), on a file system without a mount of its own, or
// on another mount than the Trash of its device (renaming across mounts is refused by the system).
inline constexpr std::string_view SUBVOLUME_WITHOUT_TRASH_MESSAGE =
    "this item is in a btrfs subvolume that has no Trash; nothing was moved";
inline constexpr std::string_view NO_MOUNT_OF_ITS_OWN_MESSAGE =
    "this item is on a file system without a mount of its own, which has no Trash; nothing was moved";
inline constexpr std::string_view NOT_ON_THE_TRASH_MOUNT_MESSAGE =
    "this item is on another mount than its Trash and cannot be moved there without copying; nothing was moved";

// Candidate names per item in the Trash: the plain name and then 9,999 numbered ones.
inline constexpr std::uint32_t MAX_TRASH_NAME_CANDIDATES = 10'000;
// How long `trash_batch_on_main_thread` waits for the main thread by default.
inline constexpr std::chrono::milliseconds MAIN_THREAD_WAIT{60'000};

// An open folder; the descriptor closes with its owner. Moving hands the descriptor on.
class FolderHandle {
 public:
  explicit FolderHandle(int fd) noexcept : fd_(fd) {}
  ~FolderHandle();
  FolderHandle(FolderHandle&& other) noexcept;
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  [[nodiscard]] int fd() const noexcept { return fd_; }

 private:
  int fd_;
};

// An item reached for a move: its folder held open, that folder's real location (verified through
// the descriptor), the item's name in it and what it must still be. Raw bytes.
struct ReachedItem {
  std::shared_ptr<FolderHandle> folder;
  std::string folder_location;
  std::string name;
  ItemIdentity identity;
  std::string path;  // as staged, for messages
};

// True while the reached item is still where and what it was: its folder is still at its location
// and the name in it still names the staged file, folder or link.
[[nodiscard]] bool still_in_place(const ReachedItem& item);

// Why a move did not happen: it failed (nothing changed), or the item turned out not to be the
// staged one any more (nothing changed either).
enum class MoveFailure : std::uint8_t { Failed, Changed };

struct MoveError {
  MoveFailure kind;
  std::string text;
};

using MoveResult = tl::expected<std::string, MoveError>;  // where the item went, or why not

// The move-to-Trash facility for items already reached. Success means the item is in the Trash
// (the text says where); an error means it was not moved. Tests substitute one that fails.
class SystemTrash {
 public:
  virtual ~SystemTrash() = default;
  // One result per item, in order.
  [[nodiscard]] virtual std::vector<MoveResult> move_to_trash(std::span<const ReachedItem> items) = 0;
};

// The freedesktop Trash, relative to the items' folder descriptors: the home Trash
// ($XDG_DATA_HOME/Trash, which may be this user's link to a folder of this user's) for items on its
// device; else, with $topdir the mount point of the mount that holds the item (from the mount
// table), $topdir/.Trash/$uid when $topdir/.Trash is a real folder with the sticky bit, else
// $topdir/.Trash-$uid, created with mode 0700. An item on another device than its mount's top (a
// btrfs subvolume) fails with SUBVOLUME_WITHOUT_TRASH_MESSAGE before anything is created; one the
// system will not rename into its Trash (EXDEV) with NOT_ON_THE_TRASH_MOUNT_MESSAGE. Each item's
// name is reserved by creating its info file exclusively and writing its whole restore record; the
// records of a group of items are flushed to disk together before any of them moves; then the item
// is renamed without replacing anything (RENAME_NOREPLACE), and checked to be the staged one at its
// new place. Any failure removes the info file it created and leaves the item where it was. It
// never renames plainly, overwrites, copies or unlinks a user's file.
class FreedesktopTrash final : public SystemTrash {
 public:
  // Runs after an item has been checked and just before it is renamed: a seam for tests that change
  // the file system at the worst moment.
  std::function<void(const ReachedItem&)> before_rename;

  [[nodiscard]] std::vector<MoveResult> move_to_trash(std::span<const ReachedItem> items) override;
};

// The real facility of this platform.
[[nodiscard]] SystemTrash& system_trash();

// A path in the form restore records and file URIs spell it: every byte but unreserved characters
// and "/" percent-encoded ("/a b\xFF" gives "/a%20b%FF").
[[nodiscard]] std::string percent_encode_path(std::string_view path);

enum class FallbackErrorKind : std::uint8_t { NotFound, AlreadyExists, Os, Changed };

// `os_code` is the errno value for `Os` and 0 otherwise; `text` is the message shown.
struct FallbackError {
  FallbackErrorKind kind;
  int os_code;
  std::string text;
};

// The name an item gets in $HOME/.Trash: the path's last component (trailing slashes and "." parts
// ignored), or "item" when there is none, as for "/", "." and "a/..". Raw bytes.
[[nodiscard]] std::string trash_entry_name(std::string_view path);

// Renames the reached item into $HOME/.Trash under its name, or "{name} {n}" for the first n from 2
// that is free (photo.jpg, "photo.jpg 2", ...), with RENAME_NOREPLACE: an existing entry is never
// replaced. Answers where it went. Errors: NotFound "HOME is not set" (also for an empty HOME),
// NotFound "~/.Trash does not exist", AlreadyExists "too many name collisions in trash directory",
// Os with the rename's own error (or the message above when the file system cannot rename without
// replacing), Changed when another item took the staged one's place (it is put back).
[[nodiscard]] tl::expected<std::string, FallbackError> fallback_rename_into_user_trash(const ReachedItem& item);

// Preflight with `validate_for_trash` over every path; then each item is reached as described at the
// top, handed to `facility` and, when that fails, to the fallback. A path whose both ways fail is in
// `failed` with Trash(path, "backend: {facility error}; fallback: {rename error}"); an item that is
// not the staged one any more is in `failed` with Changed(path). An empty list gives an empty result.
[[nodiscard]] BatchOutcome move_many_to_trash_with_fallback(std::span<const TrashRequest> items,
                                                            SystemTrash& facility = system_trash());

// Hands jobs to the thread that owns the windowing system's main loop (in serve mode, the lane
// that runs commands). `post` runs `job` at once, before returning, when the caller already is
// that thread, and otherwise queues it and wakes the loop. It returns false when the loop accepts
// no more jobs; the job is then destroyed without running. A queued job may also be destroyed
// unrun when the loop stops; its reply channel then closes.
class MainThreadRunner {
 public:
  virtual ~MainThreadRunner() = default;
  [[nodiscard]] virtual bool post(std::function<void()> job) = 0;
};

// Runs every job at once on the calling thread: for front doors whose commands already run on the
// thread that may touch the Trash (serve mode's lane, the command line).
class InlineRunner final : public MainThreadRunner {
 public:
  bool post(std::function<void()> job) override {
    job();
    return true;
  }
};

// Runs the batch on `runner`'s thread and waits up to `wait` for its outcome, which is returned as
// it is. With no reply in time (or the job dropped unrun) every path is in `failed` with
// Trash(path, TRASH_TIMEOUT_MESSAGE); the job still runs to its end if it started, so it may move
// items reported as failed. When the runner refuses the job the batch runs on the calling thread.
// `facility` must outlive the job (the default one lives as long as the process).
[[nodiscard]] BatchOutcome trash_batch_on_main_thread(MainThreadRunner& runner, std::vector<TrashRequest> items,
                                                      std::chrono::milliseconds wait = MAIN_THREAD_WAIT,
                                                      SystemTrash& facility = system_trash());

}  // namespace fl_safety
