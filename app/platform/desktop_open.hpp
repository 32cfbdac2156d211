// Handing things to the desktop: open the Trash folder, show a file in the file manager, open the
// privacy settings. Each starts a system program through a SystemRunner: the openers (xdg-open,
// gio open) are started and never waited for; only the D-Bus call is waited for, as it ends by
// itself.
//
//   SpawnRunner runner;
//   auto shown = ferrolune_app::platform::reveal_path(runner, "/home/ada/big.iso");  // true, false or error
//
// Only a program that cannot be started is an error.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/system_runner.hpp"

namespace ferrolune_app::platform {

inline constexpr std::string_view HOME_NOT_SET = "HOME is not set";
inline constexpr std::string_view OPEN_TRASH_FAILED = "open Trash: ";
inline constexpr std::string_view PATH_MUST_NOT_BE_EMPTY = "path must not be empty";
// Linux's words for the failure that macOS calls "reveal path in Finder".
inline constexpr std::string_view REVEAL_PATH_FAILED = "show in file manager: ";

// Opens the file manager's Trash view (trash:///, where the user restores and empties): the D-Bus
// call org.freedesktop.FileManager1.ShowFolders, else `gio open trash:///`. When neither succeeds,
// opens the Trash's files folder ($XDG_DATA_HOME/Trash/files, XDG_DATA_HOME defaulting to
// $HOME/.local/share) as a file:// URI with the default handler: xdg-open, or `gio open` where
// xdg-open is not installed. HOME unset or empty: HOME_NOT_SET. No opener starts:
// OPEN_TRASH_FAILED + error. Otherwise true: a view was shown or an opener started. Nothing here
// empties the Trash.
[[nodiscard]] tl::expected<bool, std::string> open_trash(SystemRunner& runner);

// Shows `path` (trimmed of white space; made absolute against the working folder) selected in the
// file manager through the D-Bus call org.freedesktop.FileManager1.ShowItems; when that call fails,
// opens the folder that contains it instead. Blank path: PATH_MUST_NOT_BE_EMPTY; a NUL byte, which
// would cut the path short: fl_base::MSG_PATH_HAS_NUL. A path that does
// not exist answers false without starting anything. The fallback opener cannot start:
// REVEAL_PATH_FAILED + error. Otherwise true: the call succeeded or the fallback opener started.
[[nodiscard]] tl::expected<bool, std::string> reveal_path(SystemRunner& runner, std::string_view path);

// There is no system-wide privacy pane that gates file access on Linux: always false, nothing run.
[[nodiscard]] tl::expected<bool, std::string> open_full_disk_access_settings();

// "file://" + the absolute path with every byte outside A–Z a–z 0–9 - . _ ~ / percent-encoded.
[[nodiscard]] std::string file_uri(std::string_view absolute_path);

}  // namespace ferrolune_app::platform
