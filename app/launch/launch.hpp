// `ferrolune` itself holds only the command line (scan, diff, help, version). The desktop window
// (ferrolune-window) and serve mode (ferrolune-serve) are executables of their own, installed in
// libexec/ferrolune/ (beside `ferrolune` in the build tree),
// started in place of this process, so a command-line scan loads neither WebKitGTK nor the HTTP
// server nor GIO: a smaller and faster process for the one job that touches millions of entries.
//
//   return ferrolune_app::launch::exec_window();   // returns only on failure
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ferrolune_app::launch {

// Replaces this process with the window executable (see above), passing on the folders to open
// (absolute paths) and the node limit of its scans (--max-entries, already checked). Returns the
// exit status to use when that is impossible (1, with a message naming `ferrolune serve`).
int exec_window(const std::vector<std::string>& folders = {}, std::optional<std::uint64_t> max_entries = std::nullopt);

// Replaces this process with the serve executable, passing `args` (everything
// after "serve") on. Returns 1, with a message, when that is impossible.
int exec_serve(const std::vector<std::string>& args);

}  // namespace ferrolune_app::launch
