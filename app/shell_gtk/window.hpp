// The desktop front door: one window hosting the embedded page, with the backend behind its bridge.
//
//   return ferrolune_app::shell::run_window({});                  // `ferrolune`
//   return ferrolune_app::shell::run_window({.self_test = true});  // `ferrolune --self-test`
#pragma once

namespace ferrolune_app::shell {

struct WindowOptions {
  // Open the real window, check that the page loads, calls the backend and receives an event from
  // a worker thread, print the timings, then exit: 0 when every step passed, 1 otherwise.
  bool self_test = false;
};

// Runs the window until it is closed and returns the process exit status: 1 with a message on
// stderr (naming `ferrolune serve`) when there is no display or the build has no window. The
// process ends without waiting for a running scan.
int run_window(const WindowOptions& options);

}  // namespace ferrolune_app::shell
