/*
 * Gives each transfer a file in a freshly made folder, and builds the header that names a download
 * for the browser. Appending and finishing share one descriptor and one error text; the first
 * error sticks, so a failed append also shows in the result of finish_writing. Destruction closes
 * the descriptor if it is still open and removes the folder. download_name has to run before
 * attachment_header, which puts the name between quotes without escaping it.
 */
#include "serve/file_transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "fl_base/fd_io.hpp"
#include "fl_base/os_error.hpp"

namespace ferrolune_app::serve {

tl::expected<PrivateFile, std::string> PrivateFile::create(std::string_view name) {
  const char* tmp = std::getenv("TMPDIR");
  // Only an absolute TMPDIR counts. Unset, empty or relative, it gives way to /tmp, so the path
  // never depends on the working directory.
  const std::string base = tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
  std::string folder = base + "/ferrolune-transfer-XXXXXX";
  // mkdtemp makes the folder with mode 0700.
  if (::mkdtemp(folder.data()) == nullptr) {
    return tl::make_unexpected("cannot make a private temporary folder in " + base + ": " +
                               fl_base::os_error_text(errno));
  }
  std::string path = folder + "/" + std::string(name);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Saved first because rmdir may overwrite errno. The folder must go here: no PrivateFile
    // exists yet whose destructor would remove it.
    const int code = errno;
    ::rmdir(folder.c_str());
    return tl::make_unexpected("cannot make a private temporary file in " + base + ": " + fl_base::os_error_text(code));
  }
  return PrivateFile(std::move(folder), std::move(path), fd);
}

// The source ends with fd_ -1 and an empty folder_, which makes its destructor do nothing;
// otherwise it would delete the folder the new object now owns. The explicit clear is needed
// because a moved-from string has no guaranteed content.
PrivateFile::PrivateFile(PrivateFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      error_(std::move(other.error_)) {
  other.folder_.clear();
  other.path_.clear();
}

PrivateFile::~PrivateFile() {
  if (fd_ >= 0) ::close(fd_);
  if (folder_.empty()) return;
  // A failed save may leave its own temporary file beside ours: the folder is ours alone, so
  // whatever is in it goes.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

bool PrivateFile::append(std::string_view bytes) {
  if (!error_.empty()) return false;
  if (fd_ < 0) {
    error_ = "the file is no longer open for writing";
    return false;
  }
  if (const int code = fl_base::write_all(fd_, bytes)) {
    error_ = fl_base::os_error_text(code);
    return false;
  }
  return true;
}

bool PrivateFile::finish_writing() {
  if (fd_ < 0) return error_.empty();
  // Given up before closing, so that neither a second call nor the destructor closes a number that
  // may by then belong to another file.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && error_.empty()) error_ = fl_base::os_error_text(errno);
  return error_.empty();
}

std::string download_name(std::string_view wanted, std::string_view fallback) {
  const std::size_t slash = wanted.find_last_of('/');
  if (slash != std::string_view::npos) wanted.remove_prefix(slash + 1);
  std::string name;
  for (const char c : wanted) {
    const auto byte = static_cast<unsigned char>(c);
    name.push_back(byte < 0x20 || byte == 0x7F || c == '"' || c == '\\' ? '_' : c);
  }
  // "reports/" leaves an empty segment and so yields the fallback, which is returned unfiltered.
  if (name.empty() || name == "." || name == "..") return std::string(fallback);
  return name;
}

std::string attachment_header(std::string_view name) {
  std::string ascii;
  std::string encoded;
  bool plain = true;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) plain = false;
    ascii.push_back(byte >= 0x80 ? '_' : c);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      encoded.push_back(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      encoded += escaped;
    }
  }
  // "é.fls" (bytes C3 A9 for the é) gives filename="__.fls" and then filename*=UTF-8''%C3%A9.fls.
  std::string value = "attachment; filename=\"" + ascii + "\"";
  if (!plain) value += "; filename*=UTF-8''" + encoded;
  return value;
}

}  // namespace ferrolune_app::serve
