/*
 * Replaces the running process with the window program in the same folder. The folder comes from
 * the kernel's link to the running executable, so the working directory matters only when that
 * link cannot be read. Control comes back to the caller only when the exec failed, after a message
 * on stderr.
 */
#include "shell_gtk/window_launch.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace ferrolune_app::shell {
namespace {

constexpr const char* WINDOW_EXECUTABLE = "ferrolune-window";

// The folder of the running executable, or "" when the system does not say.
std::string own_folder() {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return {};
  // readlink adds no terminating null, so the returned length decides where the path ends.
  const std::string path(buffer, static_cast<std::size_t>(length));
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

int exec_window(bool self_test) {
  const std::string folder = own_folder();
  const std::string window = (folder.empty() ? std::string(".") : folder) + "/" + WINDOW_EXECUTABLE;
  char* argv[] = {const_cast<char*>(window.c_str()), const_cast<char*>(self_test ? "--self-test" : nullptr),
                  nullptr};
  ::execv(window.c_str(), argv);
  // Reached only when execv failed; errno is copied before the stdio calls below can overwrite it.
  const int error = errno;
  if (error == ENOENT) {
    std::fputs(
        "ferrolune: this installation has no desktop window.\n"
        "Run `ferrolune serve` to use Ferrolune in a browser instead.\n",
        stderr);
  } else {
    std::fprintf(stderr, "ferrolune: cannot start the desktop window %s: %s\n"
                         "Run `ferrolune serve` to use Ferrolune in a browser instead.\n",
                 window.c_str(), std::strerror(error));
  }
  return 1;
}

}  // namespace ferrolune_app::shell
