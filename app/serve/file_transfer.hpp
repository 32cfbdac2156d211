// Serve mode's file transfers: a snapshot or a report the browser downloads, a snapshot it
// uploads. Each passes through a private temporary file: a folder of its own (mode 0700) under
// TMPDIR, else /tmp, holding the one file (mode 0600); the file and its folder are removed when the
// PrivateFile ends, however the transfer ended.
//
//   auto file = PrivateFile::create("upload.fls");   // file->path(), file->append(bytes)
//   headers.push_back({"Content-Disposition", attachment_header(download_name(asked, "report.html"))});
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace ferrolune_app::serve {

class PrivateFile {
 public:
  // Makes the folder and, empty and open for appending, the file `name` in it. Error: the
  // system's text, "cannot make a private temporary folder in /tmp: …".
  [[nodiscard]] static tl::expected<PrivateFile, std::string> create(std::string_view name);
  PrivateFile(PrivateFile&& other) noexcept;
  PrivateFile& operator=(PrivateFile&&) = delete;
  PrivateFile(const PrivateFile&) = delete;
  ~PrivateFile();

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] const std::string& folder() const { return folder_; }
  // Appends to the file; false once a write failed (a full disk), with the system's text in error().
  bool append(std::string_view bytes);
  [[nodiscard]] const std::string& error() const { return error_; }
  // Ends the writing, so that another reader sees every byte; false (and error()) when closing failed.
  bool finish_writing();

 private:
  PrivateFile(std::string folder, std::string path, int fd)
      : folder_(std::move(folder)), path_(std::move(path)), fd_(fd) {}
  std::string folder_;
  std::string path_;
  int fd_ = -1;
  std::string error_;
};

// A name for a file a browser saves: the last segment of `wanted` with control characters, quotes
// and backslashes made "_", or `fallback` when nothing is left of it.
[[nodiscard]] std::string download_name(std::string_view wanted, std::string_view fallback);

// The Content-Disposition value that makes a browser save the reply as `name` (from download_name):
// attachment, with the name as ASCII and, when it is not, as UTF-8 too (RFC 6266).
[[nodiscard]] std::string attachment_header(std::string_view name);

}  // namespace ferrolune_app::serve
