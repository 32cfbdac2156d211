// The desktop front door: one window hosting the embedded page, with the backend behind its bridge.
//
//   return ferrolune_app::shell::run_window(folders);   // ferrolune-window, which `ferrolune` hands over to
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ferrolune_app::shell {

class WindowWatcher;  // window_watcher.hpp: hooks for a program that checks the window at work

// Runs the window until it is closed and returns the process exit status: 1 with a message on
// stderr (naming `ferrolune serve`) when there is no display or the build has no window. The
// process ends without waiting for a running scan. Without a watcher the status is 0 once the
// window is closed; a watcher may close it with a status of its own.
//
// `folders` (absolute paths): the window scans the first one as soon as the page is ready. The
// window is a single instance on the session bus: when one is already open, the folder goes to it
// (which raises itself and scans it) and this process ends with 0. Without a session bus, or with
// a watcher, every run opens a window of its own.
//
// `max_entries` (--max-entries) is the node limit of every scan this window runs; without it, the
// limit that follows memory. A folder handed to a window already open is scanned with that
// window's own limit.
int run_window(const std::vector<std::string>& folders = {}, WindowWatcher* watcher = nullptr,
               std::optional<std::uint64_t> max_entries = std::nullopt);

}  // namespace ferrolune_app::shell
