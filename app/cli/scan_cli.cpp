#include <cstdio>

#include "cli/cli.hpp"

namespace ferrolune_app::cli {

int run_scan(std::span<const std::string_view>) {
  std::fputs("ferrolune scan: not built yet\n", stderr);
  return 1;
}

}  // namespace ferrolune_app::cli
