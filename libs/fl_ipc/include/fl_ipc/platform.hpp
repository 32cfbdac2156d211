// The platform whose rules the queries follow: which folders are the Trash, which places belong to
// the system, where the caches are, which files are installers.
//
//   const fl_ipc::Platform platform = fl_ipc::native_platform();   // Linux in a Linux build
//   auto report = fl_ipc::cleanup_report(tree, platform, fl_ipc::cleanup_now());
//
// The application decides it once and hands it to every query whose rules differ; a test passes
// either value to check both rule sets on one machine.
#pragma once

#include <cstdint>
#include <string_view>

namespace fl_ipc {

enum class Platform : std::uint8_t { MacOs, Linux };

// "macos" or "linux", as get_runtime_status reports it.
[[nodiscard]] constexpr std::string_view platform_name(Platform platform) noexcept {
  return platform == Platform::MacOs ? "macos" : "linux";
}

// The platform this program was built for.
[[nodiscard]] constexpr Platform native_platform() noexcept {
#ifdef __APPLE__
  return Platform::MacOs;
#else
  return Platform::Linux;
#endif
}

}  // namespace fl_ipc
