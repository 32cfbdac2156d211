// Saving a file so that a failed save changes nothing: the new content is written beside the
// target and renamed over it only once it is complete and durable.
//
//   if (auto written = fl_base::write_file_replacing("/tmp/report.html", html); !written)
//     std::puts(written.error().c_str());   // "Permission denied (os error 13)", ...
//
// The temporary file has no name until it is complete where the file system allows it
// (O_TMPFILE); elsewhere, and for the moment before the rename, it is named
// ".<name>.tmp-<pid>-<n>-<n>". Every save first removes such files that killed saves left in the
// folder. An existing file keeps its permission bits, and a read-only existing file is refused as a
// direct write would be. Only a regular file is replaced: an existing target of another type is
// refused ("not a regular file (a character device)"), as are a path holding a NUL byte
// (MSG_PATH_HAS_NUL) and a symbolic link to nothing.
//
// Symbolic links on the way (the target's own name or a folder above it) are followed only as the
// kernel's protected_symlinks rule would follow them: a link in a folder that is both sticky and
// writable by others (/tmp) is followed only when it belongs to this user or to the folder's owner.
// Anyone may plant a link in such a folder, and following it would replace whatever file of ours it
// points to. Otherwise a link to a file is followed and the file it points to is replaced, the
// link kept.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include <tl/expected.hpp>

namespace fl_base {

// The refusal of a link another user planted in a shared folder.
inline constexpr std::string_view MSG_FOREIGN_LINK =
    "refusing to follow a link owned by another user in a shared folder";

// For a path that is a symbolic link whose target does not exist (found after ENOENT), the text
// that says so, with the link's text: "symbolic link to a file that does not exist (gone.txt)".
// Nothing for any other path.
[[nodiscard]] std::optional<std::string> dangling_link_text(const std::string& path);

// A file written beside its target and put in its place once complete. A file neither committed
// nor moved from is removed when it goes out of scope. Writeback of what has been written is
// started every few megabytes, so the final flush waits only for the tail.
class ReplacingFile {
 public:
  // Prepares the save of `path`; the errors are those of the top of this header, or the system's.
  [[nodiscard]] static tl::expected<ReplacingFile, std::string> open(const std::string& path);

  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&& other) noexcept;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile();

  // Appends `bytes`; the system's error text on failure.
  [[nodiscard]] tl::expected<void, std::string> write(std::string_view bytes);
  // Makes the content durable and puts it in place of the target.
  [[nodiscard]] tl::expected<void, std::string> commit();

 private:
  ReplacingFile() = default;
  template <typename MakeAt>
  tl::expected<void, std::string> take_temp_name(MakeAt&& make_at);
  tl::expected<void, std::string> create_named();
  tl::expected<void, std::string> link_unnamed();
  void discard() noexcept;

  int fd_ = -1;
  std::string temp_;    // empty while the file has no name, and once renamed into place
  std::string folder_;  // the target's folder with its final '/', or "" for the current one
  std::string base_;    // the target's own name
  std::string target_;
  mode_t mode_ = 0;
  bool keep_mode_ = false;
  std::size_t written_ = 0;
  std::size_t flushed_ = 0;
};

// Replaces the file at `path` with `bytes` (see the top of this header). On failure returns the
// error text and leaves an existing file as it was.
[[nodiscard]] tl::expected<void, std::string> write_file_replacing(const std::string& path, std::string_view bytes);

}  // namespace fl_base
