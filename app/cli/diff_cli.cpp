#include <cstdio>

#include "cli/cli.hpp"

namespace ferrolune_app::cli {

int run_diff(std::span<const std::string_view>) {
  std::fputs("ferrolune diff: not built yet\n", stderr);
  return 1;
}

}  // namespace ferrolune_app::cli
