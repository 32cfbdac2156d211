// The time to move many small staged files of one folder to the Trash, the way a basket commit
// does (preflight, reach through descriptors, restore records, renames), under a temporary HOME.
//
//   build/bench/trash_bench [COUNT] [BASE]   # 10000 files below BASE (default: the current folder)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fl_safety/trash.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10'000;
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::current_path();
  std::string pattern = (base / "trash-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path home = pattern;
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  fs::create_directories(home / "work");

  std::vector<fl_safety::TrashRequest> items;
  for (int i = 0; i < count; ++i) {
    const fs::path file = home / "work" / ("file-" + std::to_string(i) + ".txt");
    std::ofstream(file) << "x";
    items.push_back({file.string(), *fl_safety::identity_of(file.string())});
  }

  const auto start = std::chrono::steady_clock::now();
  const fl_safety::BatchOutcome out = fl_safety::move_many_to_trash_with_fallback(items);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const std::size_t moved = out ? out->moved.size() : 0;
  std::printf("%d staged files: %zu moved in %.3f s\n", count, moved, seconds);
  fs::remove_all(home);
  return moved == static_cast<std::size_t>(count) ? 0 : 1;
}
