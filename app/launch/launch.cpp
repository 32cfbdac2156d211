#include "launch/launch.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace ferrolune_app::launch {
namespace {

constexpr const char* WINDOW_EXECUTABLE = "ferrolune-window";
constexpr const char* SERVE_EXECUTABLE = "ferrolune-serve";

// The folder of the running executable, or "." when the system does not say.
std::string own_folder() {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  const std::string_view path(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos || slash == 0 ? std::string_view(".") : path.substr(0, slash));
}

// Executes the helper `name` with `args`: from the helpers' folder of an installation
// (FERROLUNE_HELPER_DIR, relative to this executable's folder), else from this executable's own
// folder, as in the build tree. Returns errno when neither starts; `path` is the last one tried.
int exec_helper(const char* name, const std::vector<std::string>& args, std::string& path) {
  const std::string folder = own_folder();
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(nullptr);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int error = ENOENT;
  std::string candidates[] = {folder + "/" FERROLUNE_HELPER_DIR "/" + name, folder + "/" + name};
  for (std::string& candidate : candidates) {
    argv[0] = candidate.data();
    ::execv(candidate.c_str(), argv.data());
    error = errno;
    path = std::move(candidate);
    // Only a helper that is not there sends us on to the next place; any other failure is reported.
    if (error != ENOENT) return error;
  }
  return error;
}

}  // namespace

int exec_window(const std::vector<std::string>& folders, std::optional<std::uint64_t> max_entries) {
  std::string path;
  std::vector<std::string> args;
  if (max_entries) args.insert(args.end(), {"--max-entries", std::to_string(*max_entries)});
  // The folders are operands even where one begins with a dash.
  if (!folders.empty()) args.emplace_back("--");
  args.insert(args.end(), folders.begin(), folders.end());
  const int error = exec_helper(WINDOW_EXECUTABLE, args, path);
  if (error == ENOENT) {
    std::fputs(
        "ferrolune: this installation has no desktop window.\n"
        "Run `ferrolune serve` to use Ferrolune in a browser instead.\n",
        stderr);
  } else {
    std::fprintf(stderr,
                 "ferrolune: cannot start the desktop window %s: %s\n"
                 "Run `ferrolune serve` to use Ferrolune in a browser instead.\n",
                 path.c_str(), std::strerror(error));
  }
  return 1;
}

int exec_serve(const std::vector<std::string>& args) {
  std::string path;
  const int error = exec_helper(SERVE_EXECUTABLE, args, path);
  std::fprintf(stderr, "ferrolune serve: cannot start %s: %s\n", path.c_str(), std::strerror(error));
  return 1;
}

}  // namespace ferrolune_app::launch
