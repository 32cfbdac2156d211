// The desktop front door: one window hosting the embedded page, with the backend behind its bridge.
//
//   return ferrolune_app::shell::run_window();   // ferrolune-window, which `ferrolune` hands over to
#pragma once

namespace ferrolune_app::shell {

class WindowWatcher;  // window_watcher.hpp: hooks for a program that checks the window at work

// Runs the window until it is closed and returns the process exit status: 1 with a message on
// stderr (naming `ferrolune serve`) when there is no display or the build has no window. The
// process ends without waiting for a running scan. Without a watcher the status is 0 once the
// window is closed; a watcher may close it with a status of its own.
int run_window(WindowWatcher* watcher = nullptr);

}  // namespace ferrolune_app::shell
