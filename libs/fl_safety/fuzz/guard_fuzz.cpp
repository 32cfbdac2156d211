// libFuzzer target for the guard's lexical rules: normalize_for_guard and is_protected_path are
// compared with a plain reference written here from the same rules, on arbitrary paths and with
// HOME, USERPROFILE or neither set (from the input). Both work on raw bytes. The normal form of an
// absolute path must also be a fixed point with the same verdict.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fl_safety/guard.hpp"

namespace {

std::string ref_normalize(std::string_view path) {
  const bool windows = (path.size() >= 2 && path[1] == ':' &&
                        ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) ||
                       path.starts_with("\\\\");
  std::string text;
  for (char c : path) {
    text.push_back(c == '\\' && windows ? '/' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
  }
  std::string prefix;
  if (windows && text.size() >= 2 && text[1] == ':') {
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
  if (root == "/") return !n.empty() && n[0] == '/';
  return n == root || (n.size() > root.size() && n.compare(0, root.size(), root) == 0 && n[root.size()] == '/');
}

bool ref_trash_part(const std::string& part) {
  if (part == ".trash") return true;
  if (part.size() <= 7 || part.compare(0, 7, ".trash-") != 0) return false;
  for (std::size_t i = 7; i < part.size(); ++i) {
    if (part[i] < '0' || part[i] > '9') return false;
  }
  return true;
}

bool ref_protected(std::string_view path) {
  std::vector<std::string> subtrees = {
      "/system", "/library", "/usr", "/bin", "/sbin", "/etc", "/var", "/private", "/dev", "/cores", "/opt",
      "/applications", "/volumes", "/network",
      // Built for Linux the guard also keeps the kernel's, the boot loader's and the runtime's places.
      "/boot", "/lib", "/lib32", "/lib64", "/libx32", "/proc", "/sys", "/snap", "/run"};
  std::vector<std::string> themselves = {"/", "/home", "/root", "/srv", "/media", "/mnt", "/run/media"};
  const char* home = std::getenv("HOME");
  if (home == nullptr) home = std::getenv("USERPROFILE");
  if (home != nullptr) {
    themselves.push_back(ref_normalize(home));
    std::string h = ref_normalize(home);
    if (!h.empty() && h.back() == '/') h.pop_back();
    for (const char* p :
         {"/.ssh", "/.gnupg", "/.pki", "/.local/share/keyrings", "/.password-store", "/.local/share/trash", "/.trash",
          "/library", "/library/mobile documents", "/library/containers", "/library/group containers",
          "/library/keychains", "/pictures/photos library.photoslibrary", "/pictures/photo booth library",
          "/music/music library.musiclibrary", "/music/music"}) {
      subtrees.push_back(h + p);
    }
  }
  const std::string n = ref_normalize(path);
  if (n.empty()) return true;
  for (const std::string& r : subtrees) {
    if (!ref_under(n, r)) continue;
    if (r == "/run" && n != "/run/media" && ref_under(n, "/run/media")) continue;
    return true;
  }
  for (const std::string& t : themselves) {
    if (n == t) return true;
  }
  std::string part;
  for (char c : n + "/") {
    if (c != '/') {
      part.push_back(c);
      continue;
    }
    if (ref_trash_part(part)) return true;
    part.clear();
  }
  const std::size_t root_at = n.size() >= 2 && n[1] == ':' ? 2 : 0;
  if (n.size() > root_at && n[root_at] == '/') {
    for (const std::vector<std::string>* places : {&subtrees, &themselves}) {
      for (const std::string& p : *places) {
        if (p != n && ref_under(p, n)) return true;
      }
    }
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
  unsetenv("XDG_DATA_HOME");
  if (mode == 1) setenv("HOME", home.c_str(), 1);
  if (mode == 2) setenv("USERPROFILE", home.c_str(), 1);
  if (mode == 3) {
    setenv("HOME", home.c_str(), 1);
    setenv("USERPROFILE", "/elsewhere", 1);
  }

  const std::string n = fl_safety::normalize_for_guard(path);
  // Normalising twice changes nothing for an absolute form. A relative one may not be stable: in
  // "./t:./x" the "t:" only becomes the first characters once "./" is gone, and then reads as a
  // drive prefix (and "./\\\\x" as a network path); relative forms never match a protected
  // place, so that is harmless.
  if (!n.empty() && n[0] == '/' && fl_safety::normalize_for_guard(n) != n) std::abort();
  if (n != ref_normalize(path)) std::abort();
  const bool guarded = fl_safety::is_protected_path(path);
  if (guarded != ref_protected(path)) std::abort();
  if (!n.empty() && n[0] == '/' && guarded != fl_safety::is_protected_path(n)) std::abort();
  return 0;
}
