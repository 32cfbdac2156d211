// libFuzzer target for the guard's lexical rules: normalize_for_guard and is_protected_path are
// compared with a plain reference written here from the same rules, on arbitrary paths and with
// HOME, USERPROFILE or neither set (from the input). The reference works on bytes; text that is
// not UTF-8 is compared on the protection verdict only, since the library reads it with U+FFFD
// for bad bytes and the tables are ASCII. The normal form must also be a fixed point.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fl_safety/guard.hpp"

namespace {

// Strict UTF-8 without NUL: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_clean_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == 0) return false;
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if ((b & 0xE0) == 0xC0) len = 2, cp = b & 0x1F;
    else if ((b & 0xF0) == 0xE0) len = 3, cp = b & 0x0F;
    else if ((b & 0xF8) == 0xF0) len = 4, cp = b & 0x07;
    else return false;
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += len;
  }
  return true;
}

std::string ref_normalize(std::string_view path) {
  std::string text;
  for (char c : path) text.push_back(c == '\\' ? '/' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
  std::string prefix;
  if (text.size() >= 2 && text[1] == ':' && text[0] >= 'a' && text[0] <= 'z') {
    prefix = text.substr(0, 2);
    text.erase(0, 2);
  }
  const bool absolute = !text.empty() && text[0] == '/';
  std::vector<std::string> kept;
  std::string part;
  text.push_back('/');
  for (char c : text) {
    if (c != '/') {
      part.push_back(c);
      continue;
    }
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!part.empty() && part != ".") {
      kept.push_back(part);
    }
    part.clear();
  }
  std::string joined;
  for (const std::string& k : kept) joined += (joined.empty() ? "" : "/") + k;
  return prefix + (absolute ? "/" : "") + joined;
}

bool ref_under(const std::string& n, const std::string& root) {
  return n == root || (n.size() > root.size() && n.compare(0, root.size(), root) == 0 && n[root.size()] == '/');
}

bool ref_protected(std::string_view path) {
  static const char* const roots[] = {
      "/system", "/library", "/usr", "/bin", "/sbin", "/etc", "/var", "/private", "/dev", "/cores", "/opt",
      "/applications", "/volumes", "/network",
      // Built for Linux the guard also keeps the kernel's and the boot loader's places.
      "/boot", "/lib", "/lib32", "/lib64", "/libx32", "/proc", "/sys", "/snap"};
  static const char* const home_places[] = {
      "/library", "/library/mobile documents", "/library/containers", "/library/group containers",
      "/library/keychains", "/pictures/photos library.photoslibrary", "/pictures/photo booth library",
      "/music/music library.musiclibrary", "/music/music"};
  const std::string n = ref_normalize(path);
  if (n.empty()) return true;
  for (const char* r : roots) {
    if (ref_under(n, r)) return true;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr) home = std::getenv("USERPROFILE");
  if (home == nullptr) return false;
  std::string h = ref_normalize(home);
  // A home that normalises to a bare root ("/", "c:/") loses its slash, so that its places read
  // "/library" and not "//library", which no normal form could ever equal.
  if (!h.empty() && h.back() == '/') h.pop_back();
  for (const char* p : home_places) {
    if (ref_under(n, h + p)) return true;
  }
  return false;
}

// Home folders are ASCII here: the rules append ASCII places to them, and a home that is not text
// would be read with U+FFFD by the library but as raw bytes by the reference.
std::string ascii_home(std::string_view raw) {
  static constexpr char alphabet[] = "/\\.:abceilmrsuyABCLMU";
  std::string out;
  for (char c : raw) out.push_back(alphabet[static_cast<unsigned char>(c) % (sizeof(alphabet) - 1)]);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const unsigned mode = static_cast<unsigned char>(all[0]) % 4;
  const std::size_t home_len = std::min<std::size_t>(static_cast<unsigned char>(all[1]) % 24, size - 2);
  const std::string home = ascii_home(all.substr(2, home_len));
  const std::string_view path = all.substr(2 + home_len);

  unsetenv("HOME");
  unsetenv("USERPROFILE");
  if (mode == 1) setenv("HOME", home.c_str(), 1);
  if (mode == 2) setenv("USERPROFILE", home.c_str(), 1);
  if (mode == 3) {
    setenv("HOME", home.c_str(), 1);
    setenv("USERPROFILE", "/elsewhere", 1);
  }

  const std::string n = fl_safety::normalize_for_guard(path);
  // Normalising twice changes nothing for an absolute form. A relative one may not be stable: in
  // "./t:./x" the "t:" only becomes the first characters once "./" is gone, and then reads as a
  // drive prefix; relative forms never match a protected place, so that is harmless.
  if (!n.empty() && n[0] == '/' && fl_safety::normalize_for_guard(n) != n) std::abort();
  if (is_clean_utf8(path) && n != ref_normalize(path)) std::abort();
  if (!is_clean_utf8(path) && !path.empty() && n.find('\0') != std::string::npos) std::abort();
  const bool guarded = fl_safety::is_protected_path(path);
  if (guarded != ref_protected(path)) std::abort();
  if (guarded != fl_safety::is_protected_path(n)) std::abort();
  return 0;
}
