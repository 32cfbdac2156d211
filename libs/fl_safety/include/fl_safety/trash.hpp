// The Trash mover: moves a batch of paths to the user's Trash, never deletes, and reports per path.
//
//   fl_safety::BatchOutcome out = fl_safety::move_many_to_trash_with_fallback(paths);
//   if (!out) { /* out.error(): every path the guard refused; nothing was touched */ }
//
// The whole batch is refused when any path fails `validate_for_trash`. Otherwise each path goes,
// one call per path, to the system Trash (GIO's g_file_trash: the freedesktop Trash under
// $XDG_DATA_HOME/Trash, files/ and info/*.trashinfo), and when that fails it is renamed into
// $HOME/.Trash instead. Every input path ends up in exactly one of `moved` and `failed`.
//
// The application runs batches on its main thread through `trash_batch_on_main_thread`, which
// waits for the reply with a time limit and turns a time-out into a failure of every path.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "fl_safety/guard.hpp"

namespace fl_safety {

struct FailedPath {
  std::string path;
  SafetyError error;

  friend bool operator==(const FailedPath&, const FailedPath&) = default;
};

// Both lists keep input order; every input path is in exactly one of them.
struct BatchResult {
  std::vector<std::string> moved;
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

// Candidate names per item in the fallback: the plain name, then "name 2" to "name 10000".
inline constexpr std::uint32_t MAX_TRASH_NAME_CANDIDATES = 10'000;
// How long `trash_batch_on_main_thread` waits for the main thread by default.
inline constexpr std::chrono::milliseconds MAIN_THREAD_WAIT{60'000};

// The system move-to-Trash facility, one path per call. Success means the item is in the Trash;
// an error (its diagnostic text) means it was not moved. Tests substitute a failing one.
class SystemTrash {
 public:
  virtual ~SystemTrash() = default;
  [[nodiscard]] virtual tl::expected<void, std::string> move_to_trash(const std::string& path) = 0;
};

// The real facility: GIO's g_file_trash, which never deletes and never copies across devices.
[[nodiscard]] SystemTrash& system_trash();

enum class FallbackErrorKind : std::uint8_t { NotFound, AlreadyExists, Os };

// `os_code` is the errno value for `Os` and 0 otherwise; `text` is the message shown.
struct FallbackError {
  FallbackErrorKind kind;
  int os_code;
  std::string text;
};

// The name an item gets in $HOME/.Trash: the path's last component (trailing slashes and "." parts
// ignored), or "item" when there is none, as for "/", "." and "a/..". Raw bytes.
[[nodiscard]] std::string trash_entry_name(std::string_view path);

// Renames `path` into $HOME/.Trash under `trash_entry_name`, or "{name} {n}" for the first n from 2
// that is free (photo.jpg, "photo.jpg 2", ...); an existing entry is never replaced. Errors:
// NotFound "HOME is not set" (also for an empty HOME), NotFound "~/.Trash does not exist",
// AlreadyExists "too many name collisions in trash directory", or the rename's own Os error.
[[nodiscard]] tl::expected<void, FallbackError> fallback_rename_into_user_trash(const std::string& path);

// Preflight with `validate_for_trash` over every path; then, in input order, `facility` and, when it
// fails, the fallback. A path whose both ways fail is in `failed` with Trash(path, "backend:
// {facility error}; fallback: {rename error}"). An empty list gives an empty result.
[[nodiscard]] BatchOutcome move_many_to_trash_with_fallback(std::span<const std::string> paths,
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
[[nodiscard]] BatchOutcome trash_batch_on_main_thread(MainThreadRunner& runner,
                                                      std::vector<std::string> paths,
                                                      std::chrono::milliseconds wait = MAIN_THREAD_WAIT,
                                                      SystemTrash& facility = system_trash());

}  // namespace fl_safety
