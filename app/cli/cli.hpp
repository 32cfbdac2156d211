// The command-line front door: `ferrolune scan ROOT …` and `ferrolune diff BEFORE AFTER …`.
//
//   return ferrolune_app::cli::run_scan(args);   // args: everything after "scan"
//
// Each returns the process exit status: 0 on success, 1 when the work failed (message on stderr),
// 2 on a usage error.
#pragma once

#include <span>
#include <string_view>

namespace ferrolune_app::cli {

int run_scan(std::span<const std::string_view> args);
int run_diff(std::span<const std::string_view> args);

}  // namespace ferrolune_app::cli
