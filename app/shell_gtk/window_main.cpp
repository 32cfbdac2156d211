// The desktop window's own executable. `ferrolune` without a command hands over to it with exec,
// so the command line and serve mode never load the WebKitGTK libraries (about 50 MB resident
// before any work is done).
#include <cstdio>
#include <string_view>

#include "shell_gtk/window.hpp"

int main(int argc, char** argv) {
  ferrolune_app::shell::WindowOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--self-test") {
      options.self_test = true;
    } else {
      std::fprintf(stderr, "ferrolune-window: unknown option '%s'\n", argv[i]);
      return 2;
    }
  }
  return ferrolune_app::shell::run_window(options);
}
