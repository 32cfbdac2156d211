#include "fl_safety/trash.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>

namespace fl_safety {
namespace {

constexpr std::string_view FALLBACK_ITEM_NAME = "item";
constexpr std::string_view USER_TRASH_DIR = ".Trash";

class GioTrash final : public SystemTrash {
 public:
  tl::expected<void, std::string> move_to_trash(const std::string& path) override {
    if (path.find('\0') != std::string::npos) return tl::unexpected(os_error_text(EINVAL));
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const bool ok = g_file_trash(file, nullptr, &error) != FALSE;
    g_object_unref(file);
    if (ok) return {};
    std::string text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return tl::unexpected(std::move(text));
  }
};

FallbackError os_failure(int code) { return FallbackError{FallbackErrorKind::Os, code, os_error_text(code)}; }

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

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.ends_with('/')) out.push_back('/');
  out.append(name);
  return out;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Moves `from` to `to` unless `to` exists. RENAME_NOREPLACE closes the gap between the existence
// check and the rename, so an item that appeared there meanwhile is never overwritten; on a file
// system without that flag the plain rename after the check is the best there is.
int rename_no_replace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int code = errno;
  if (code != EINVAL) return code;
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// One reply, sent at most once; the channel closes when the job holding the sender is destroyed,
// whether or not it ran.
struct ReplyChannel {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<BatchOutcome> reply;
  bool closed = false;
};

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

BatchResult timed_out(const std::vector<std::string>& paths) {
  BatchResult result;
  result.failed.reserve(paths.size());
  for (const std::string& path : paths) {
    result.failed.push_back(
        {path, SafetyError{SafetyErrorKind::Trash, path, std::string(TRASH_TIMEOUT_MESSAGE)}});
  }
  return result;
}

}  // namespace

std::string trash_entry_name(std::string_view path) {
  return std::string(last_component(path).value_or(FALLBACK_ITEM_NAME));
}

SystemTrash& system_trash() {
  static GioTrash trash;
  return trash;
}

tl::expected<void, FallbackError> fallback_rename_into_user_trash(const std::string& path) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return tl::unexpected(FallbackError{FallbackErrorKind::NotFound, 0, std::string(HOME_NOT_SET_MESSAGE)});
  }
  const std::string trash_dir = join(home, USER_TRASH_DIR);
  if (!is_directory(trash_dir)) {
    return tl::unexpected(FallbackError{FallbackErrorKind::NotFound, 0, std::string(NO_USER_TRASH_MESSAGE)});
  }
  if (path.find('\0') != std::string::npos) return tl::unexpected(os_failure(EINVAL));

  const std::string name = trash_entry_name(path);
  std::string candidate = join(trash_dir, name);
  std::uint32_t counter = 1;
  for (;;) {
    struct stat st {};
    if (lstat(candidate.c_str(), &st) != 0) {
      const int code = rename_no_replace(path, candidate);
      if (code == 0) return {};
      if (code != EEXIST) return tl::unexpected(os_failure(code));
    }
    ++counter;
    if (counter > MAX_TRASH_NAME_CANDIDATES) {
      return tl::unexpected(
          FallbackError{FallbackErrorKind::AlreadyExists, 0, std::string(TOO_MANY_COLLISIONS_MESSAGE)});
    }
    candidate = join(trash_dir, name + " " + std::to_string(counter));
  }
}

BatchOutcome move_many_to_trash_with_fallback(std::span<const std::string> paths, SystemTrash& facility) {
  std::vector<SafetyError> refused;
  for (const std::string& path : paths) {
    if (auto ok = validate_for_trash(path); !ok) refused.push_back(std::move(ok.error()));
  }
  if (!refused.empty()) return tl::unexpected(std::move(refused));

  BatchResult result;
  for (const std::string& path : paths) {
    const tl::expected<void, std::string> system = facility.move_to_trash(path);
    if (system) {
      result.moved.push_back(path);
      continue;
    }
    const tl::expected<void, FallbackError> fallback = fallback_rename_into_user_trash(path);
    if (fallback) {
      result.moved.push_back(path);
      continue;
    }
    std::string message = "backend: " + system.error() + "; fallback: " + fallback.error().text;
    result.failed.push_back({path, SafetyError{SafetyErrorKind::Trash, path, std::move(message)}});
  }
  return result;
}

BatchOutcome trash_batch_on_main_thread(MainThreadRunner& runner, std::vector<std::string> paths,
                                        std::chrono::milliseconds wait, SystemTrash& facility) {
  auto channel = std::make_shared<ReplyChannel>();
  auto sender = std::make_shared<ReplySender>(channel);
  std::function<void()> job = [sender, copy = paths, &facility]() {
    sender->send(move_many_to_trash_with_fallback(copy, facility));
  };
  sender.reset();
  if (!runner.post(std::move(job))) return move_many_to_trash_with_fallback(paths, facility);

  std::unique_lock lock(channel->mutex);
  channel->changed.wait_for(lock, wait, [&] { return channel->reply.has_value() || channel->closed; });
  if (channel->reply) return std::move(*channel->reply);
  return timed_out(paths);
}

}  // namespace fl_safety
