// The window of a build configured without WebKitGTK (FERROLUNE_GUI=OFF).
#include <cstdio>

#include "shell_gtk/window.hpp"

namespace ferrolune_app::shell {

int run_window(const WindowOptions&) {
  std::fputs(
      "ferrolune: this build has no desktop window.\n"
      "Run `ferrolune serve` to use Ferrolune in a browser instead.\n",
      stderr);
  return 1;
}

}  // namespace ferrolune_app::shell
