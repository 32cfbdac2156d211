#include "platform/desktop_open.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "fl_base/os_error.hpp"
#include "fl_base/utf8.hpp"
#include "fl_safety/trash.hpp"

namespace ferrolune_app::platform {
namespace {

constexpr std::string_view TRASH_URI = "trash:///";

// Seconds a ShowItems call may wait for the file manager to start before we fall back; below the
// runner's wait limit, so a slow file manager still gets its fallback.
constexpr const char* SHOW_ITEMS_TIMEOUT_SECONDS = "5";

// Opens `uri` with the desktop's default handler, started and not waited for: without a running
// desktop xdg-open runs the handler itself, in the foreground, for as long as its window stays
// open, and the caller is the command lane or the window's main thread. The error is xdg-open's
// start error when neither xdg-open nor gio could be started.
tl::expected<void, std::string> open_with_default_handler(SystemRunner& runner, const std::string& uri) {
  auto started = runner.start("xdg-open", {uri});
  if (started) return started;
  if (auto gio = runner.start("gio", {"open", uri})) return gio;
  return started;
}

// The words of a gdbus call of org.freedesktop.FileManager1's `method` (ShowItems, ShowFolders) for
// one URI.
std::vector<std::string> show_in_file_manager_words(std::string_view method, const std::string& uri) {
  return {"call",
          "--session",
          "--timeout",
          SHOW_ITEMS_TIMEOUT_SECONDS,
          "--dest",
          "org.freedesktop.FileManager1",
          "--object-path",
          "/org/freedesktop/FileManager1",
          "--method",
          "org.freedesktop.FileManager1." + std::string(method),
          "['" + uri + "']",
          "\"\""};
}

}  // namespace

std::string file_uri(std::string_view absolute_path) {
  return "file://" + fl_safety::percent_encode_path(absolute_path);
}

tl::expected<bool, std::string> open_trash(SystemRunner& runner) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return tl::make_unexpected(std::string(HOME_NOT_SET));
  // The file manager's own Trash view, where Restore and Empty are: through its D-Bus interface,
  // else through gio (which needs gvfs for trash:///). Both end by themselves, so both are waited for.
  const auto shown = runner.run("gdbus", show_in_file_manager_words("ShowFolders", std::string(TRASH_URI)));
  if (shown && *shown == 0) return true;
  const auto opened = runner.run("gio", {"open", std::string(TRASH_URI)});
  if (opened && *opened == 0) return true;
  // Neither can show the Trash: its files folder at least shows what is in it.
  // Relative values of XDG_DATA_HOME are invalid by the base-directory rules and are ignored.
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const std::filesystem::path data_dir = data_home != nullptr && data_home[0] == '/'
                                             ? std::filesystem::path(data_home)
                                             : std::filesystem::path(home) / ".local/share";
  const auto started = open_with_default_handler(runner, file_uri((data_dir / "Trash/files").native()));
  if (!started) return tl::make_unexpected(std::string(OPEN_TRASH_FAILED) + started.error());
  return true;
}

tl::expected<bool, std::string> reveal_path(SystemRunner& runner, std::string_view path) {
  const std::string_view trimmed = fl_base::trim_unicode_space(path);
  if (trimmed.empty()) return tl::make_unexpected(std::string(PATH_MUST_NOT_BE_EMPTY));
  if (trimmed.find('\0') != std::string_view::npos) return tl::make_unexpected(std::string(fl_base::MSG_PATH_HAS_NUL));
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(trimmed), ec);
  struct stat st {};
  if (ec || ::lstat(absolute.c_str(), &st) != 0) return false;
  // "/home/ada/Music/" names the folder Music: its parent is /home/ada, not Music itself.
  while (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();

  const auto shown = runner.run("gdbus", show_in_file_manager_words("ShowItems", file_uri(absolute.native())));
  if (shown && *shown == 0) return true;

  const std::filesystem::path folder = absolute.has_relative_path() ? absolute.parent_path() : absolute;
  const auto started = open_with_default_handler(runner, file_uri(folder.native()));
  if (!started) return tl::make_unexpected(std::string(REVEAL_PATH_FAILED) + started.error());
  return true;
}

tl::expected<bool, std::string> open_full_disk_access_settings() { return false; }

}  // namespace ferrolune_app::platform
