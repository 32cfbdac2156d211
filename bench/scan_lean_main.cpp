// `ferrolune scan` built without the desktop window: the same command-line code in a process that
// does not load the WebKitGTK libraries, so bench/scan_compare.sh can show what the scan itself
// costs in memory beside what the whole program costs.
//   scan_lean ROOT [--json]
#include <span>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  return ferrolune_app::cli::run_scan(args);
}
