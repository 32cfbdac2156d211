// The protected-path guard: may this path ever be moved to the Trash?
//
//   fl_safety::is_protected_path("/USR//lib/../bin/");        // true: it normalises to /usr/bin
//   fl_safety::guard_check("/tmp/link-to-etc/hosts");          // GuardState::Protected (canonical form)
//
// The lexical test compares the normal form of a path (ASCII lower case, "\" read as "/", no ".",
// "..", empty or trailing parts, an optional drive prefix kept) against two fixed tables: system
// locations at the root of the disk, and personal libraries inside the home folder (HOME, else
// USERPROFILE). The three-valued `guard_check` and the strict `validate_for_trash` then look at the
// file system: a path that does not exist is missing, and a path whose canonical form (every link
// followed) lies in a protected place is protected, so a link cannot talk the guard round.
//
// Paths are raw bytes; text that is not UTF-8 is read with U+FFFD for bad bytes. Nothing here
// changes anything on disk, nothing is cached, and every function may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace fl_safety {

// Codes 0, 1, 2 in this order; the names are the JSON form.
enum class GuardState : std::uint8_t { Allowed = 0, Protected = 1, Missing = 2 };

// "allowed", "protected", "missing".
[[nodiscard]] std::string_view guard_state_name(GuardState state) noexcept;

enum class SafetyErrorKind : std::uint8_t { Protected, NotFound, Trash, Io };

// The error of the guard and of the Trash mover. `path` is raw bytes; `message` is the Trash
// failure text for `Trash`, the operating system's error text for `Io`, and empty otherwise.
struct SafetyError {
  SafetyErrorKind kind;
  std::string path;
  std::string message;

  friend bool operator==(const SafetyError&, const SafetyError&) = default;
};

// The display text, with the path as lossy UTF-8:
//   Protected  "refusing to touch protected path: {path}"
//   NotFound   "path does not exist: {path}"
//   Trash      "trash error for {path}: {message}"
//   Io         "io error for {path}: {message}"
[[nodiscard]] std::string to_string(const SafetyError& error);

// The operating system's text for errno value `code`: "No such file or directory (os error 2)".
[[nodiscard]] std::string os_error_text(int code);

// The lexical normal form. "" stays "", "/" stays "/", "C:\\Windows\\" gives "c:/windows", and
// "/a/../../b" gives "/b" (a path never climbs above its root). Links are not followed.
[[nodiscard]] std::string normalize_for_guard(std::string_view path);

// ASCII lower case and "\" turned into "/"; nothing else. Used for the fixed table entries.
[[nodiscard]] std::string normalize_guard_literal(std::string_view text);

// True when the normal form is empty, or equals or lies below a protected root or a protected
// place inside the home folder ("/usr" protects "/usr/lib" but not "/usrdata"). The roots are the
// 14 system locations (/system, /library, /usr, ... /network) and, built for Linux, also /boot,
// /lib, /lib32, /lib64, /libx32, /proc, /sys and /snap. With neither HOME nor USERPROFILE set only
// the roots protect. Purely lexical.
[[nodiscard]] bool is_protected_path(std::string_view path);

// Protected when `is_protected_path` holds for the path or for its canonical form; missing when
// its own metadata (a final link not followed) cannot be read; allowed otherwise, including a
// dangling link and a path that exists but cannot be resolved (judged by its own text).
[[nodiscard]] GuardState guard_check(std::string_view path);

// The strict form run before a batch: Protected(path) for a lexically protected path;
// NotFound(path) or Io(path, error) when its own metadata cannot be read; Protected(canonical form)
// when the canonical form is protected; nothing otherwise.
[[nodiscard]] tl::expected<void, SafetyError> validate_for_trash(std::string_view path);

}  // namespace fl_safety
