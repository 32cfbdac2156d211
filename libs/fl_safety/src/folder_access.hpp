// Reaching folders and moving entries without following links: the operating system's side of
// the Trash mover. One implementation per platform (folder_access_linux.cpp here).
//
//   auto fd = open_folder_no_links("/home/me/work");     // fails if any part is a link
//   auto at = descriptor_location(*fd);                   // where that folder really is now
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace fl_safety {

// Opens the folder at the absolute path `location` from "/", part by part, refusing to follow any
// link on the way (ELOOP or ENOTDIR then). The descriptor may only serve as the folder of *at calls.
[[nodiscard]] tl::expected<int, int> open_folder_no_links(std::string_view location);

// The real location of an open folder as the kernel knows it now, or an errno (ENAMETOOLONG when
// it does not fit the system's path limit).
[[nodiscard]] tl::expected<std::string, int> descriptor_location(int fd);

// Renames `from_name` in `from_dir` to `to_name` in `to_dir`, failing with EEXIST rather than
// replacing anything there. 0 or an errno; EINVAL or ENOSYS when the file system or kernel cannot
// promise that, and then nothing was renamed.
[[nodiscard]] int rename_no_replace(int from_dir, const std::string& from_name, int to_dir, const std::string& to_name);

// The id of the mount an open descriptor lies on, as the mount table numbers mounts, or an errno.
[[nodiscard]] tl::expected<std::uint64_t, int> mount_id_of(int fd);

// Makes everything written so far to the file system holding `fd` durable. 0 or an errno.
[[nodiscard]] int sync_file_system(int fd);

}  // namespace fl_safety
