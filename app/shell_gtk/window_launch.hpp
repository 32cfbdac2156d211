// Opening the desktop window from `ferrolune`: the window lives in its own executable beside this
// one (ferrolune-window), started in place of this process.
//
//   return ferrolune_app::shell::exec_window(/*self_test=*/false);   // returns only on failure
#pragma once

namespace ferrolune_app::shell {

// Replaces this process with the window executable found next to it. Returns the exit status to
// use when that is impossible (1, with a message naming `ferrolune serve`).
int exec_window(bool self_test);

}  // namespace ferrolune_app::shell
