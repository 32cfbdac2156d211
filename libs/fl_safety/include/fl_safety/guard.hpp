// The protected-path guard: may this path ever be moved to the Trash?
//
//   fl_safety::is_protected_path("/USR//lib/../bin/");        // true: it normalises to /usr/bin
//   fl_safety::guard_check("/tmp/link-to-etc/hosts");          // GuardState::Protected (real location)
//
// The lexical test compares the normal form of a path (ASCII lower case, no ".", "..", empty or
// trailing parts, an optional drive prefix kept; "\" is a separator only in Windows-style paths
// with a drive letter or a UNC prefix, and an ordinary byte of a name everywhere else) against
// fixed tables: system locations at the root of the disk, places that are protected themselves
// but not their contents ("/", "/home", "/mnt", ...), personal places inside the home folder (HOME,
// else USERPROFILE), and the Trash folders. A path that contains a protected place is protected
// too, so neither HOME nor "/" can take the places inside them along.
//
// The three-valued `guard_check` and the strict `validate_for_trash` then look at the file system:
// a path that does not exist is missing, and the real location of an existing path (its folder
// with every link followed, then its own name) is judged by the same tables. An existing path
// whose real location cannot be established is refused: the guard never judges by text alone
// what it could not verify. A path reached through a bind mount is judged by where it really is as
// well (the same place through the mount that shows its whole file system), and a path that is a
// mount point, or holds one anywhere below it, is protected: moving it would take another file
// system (or a second view of this one) into the Trash, and emptying the Trash would delete it.
// The mount table is read at the moment of the check; a table that cannot be read leaves nothing
// verifiable.
//
// Paths are raw bytes throughout: a name that is not UTF-8 is compared byte for byte and never
// confused with its lossy twin. Nothing here changes anything on disk, nothing is cached, and every
// function may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "fl_base/mount_table.hpp"

namespace fl_safety {

// Codes 0, 1, 2 in this order; the names are the JSON form.
enum class GuardState : std::uint8_t { Allowed = 0, Protected = 1, Missing = 2 };

// "allowed", "protected", "missing".
[[nodiscard]] std::string_view guard_state_name(GuardState state) noexcept;

// `Changed`: the item at the path is no longer the one that was staged (another file, folder or
// link took its name, or a folder on its way became a link).
enum class SafetyErrorKind : std::uint8_t { Protected, NotFound, Trash, Io, Changed };

// The error of the guard and of the Trash mover. `path` is raw bytes; `message` is the Trash
// failure text for `Trash`, the operating system's error text for `Io`, why a path is protected
// for `Protected` (empty for a protected place itself), and empty otherwise.
struct SafetyError {
  SafetyErrorKind kind;
  std::string path;
  std::string message;

  friend bool operator==(const SafetyError&, const SafetyError&) = default;
};

// The display text, with the path as lossy UTF-8:
//   Protected  "refusing to touch protected path: {path}", then " ({message})" when there is one
//   NotFound   "path does not exist: {path}"
//   Trash      "trash error for {path}: {message}"
//   Io         "io error for {path}: {message}"
//   Changed    "changed since it was added: {path}"
[[nodiscard]] std::string to_string(const SafetyError& error);

// Why a path is protected.
enum class ProtectionKind : std::uint8_t {
  ProtectedPlace,          // a protected place or something inside one
  ContainsProtectedPlace,  // a folder with a protected place inside it
  InTrash,                 // a Trash folder or something already in one
  Unverifiable,            // it exists, but where it really is could not be established
  HoldsMountPoint,         // a folder with a mount point somewhere below it
  IsMountPoint,            // something mounted here
  HoldsOtherDevice,        // a folder holding another device that is no mount point (a btrfs subvolume)
};

struct Protection {
  ProtectionKind kind;
  // The protected place inside (ContainsProtectedPlace), the mount point (HoldsMountPoint), the
  // folder held (HoldsOtherDevice), the protected place a bind mount shows again (ProtectedPlace).
  std::string place;
  // For the mount kinds: the mount shows the same file system as the folder around it (a bind mount).
  bool same_file_system = false;

  friend bool operator==(const Protection&, const Protection&) = default;
};

// The reason shown to the user: "" for ProtectedPlace (the path says it all), or "the same place as
// {place}" when it is reached through a bind mount, "contains the
// protected place {place}", "already in the Trash", "cannot verify where this is", "holds the
// mount point {place} (another file system)" or "(a bind mount)", "is a mount point (another file
// system)" or "(a bind mount)", "holds {place}, another device that its size does not count".
[[nodiscard]] std::string protection_reason(const Protection& protection);

// The lexical normal form. "" stays "", "/" stays "/", "C:\\Windows\\" gives "c:/windows", and
// "/a/../../b" gives "/b" (a path never climbs above its root). Links are not followed.
[[nodiscard]] std::string normalize_for_guard(std::string_view path);

// ASCII lower case and "\" turned into "/"; nothing else. Used for the fixed table entries.
[[nodiscard]] std::string normalize_guard_literal(std::string_view text);

// The lexical verdict, or nothing when the path is not protected by its text. The empty path is
// protected. Purely lexical: reads only the environment (HOME, USERPROFILE, XDG_DATA_HOME).
[[nodiscard]] std::optional<Protection> lexical_protection(std::string_view path);

// `lexical_protection(path).has_value()`.
[[nodiscard]] bool is_protected_path(std::string_view path);

// Folders already resolved, for callers that resolve many paths of the same folders in one go
// (a batch of ten thousand files of one folder resolves it once). Only as fresh as its first look:
// whoever acts on a location still verifies it at that moment.
struct FolderResolutions {
  std::map<std::string, tl::expected<std::string, int>, std::less<>> folders;
  // Where the home Trash really is, when it is reached through a link; looked up once.
  std::optional<std::optional<std::string>> home_trash;
};

// Where an existing path really is: its folder with every link followed, joined with its own
// name, so a final link stays a link. A last part of "." or ".." is resolved whole. An errno value
// when it cannot be established (including a result longer than the system's path limit).
[[nodiscard]] tl::expected<std::string, int> real_location(std::string_view path,
                                                           FolderResolutions* resolved = nullptr);

// The guard's verdict with its reason: protected by its text or by its real location (or, for a
// link, by where it leads, when that resolves; or, through a bind mount, by where the place really
// is); protected when it is or holds a mount point; missing when its own metadata (no final link
// followed) cannot be read; protected as unverifiable when it exists but its real location or the
// mount table cannot be established; allowed otherwise, including a dangling link. `mounts` is the
// table to judge by (read now when not given).
struct GuardVerdict {
  GuardState state = GuardState::Missing;
  std::optional<Protection> protection;  // set exactly when `state` is Protected
};
[[nodiscard]] GuardVerdict guard_verdict(std::string_view path, const fl_base::MountTable* mounts = nullptr);

// `guard_verdict(path).state`.
[[nodiscard]] GuardState guard_check(std::string_view path, const fl_base::MountTable* mounts = nullptr);

// The strict form run before a batch: Protected(path) for a lexically protected path;
// NotFound(path) or Io(path, error) when its own metadata cannot be read; Protected(path,
// "cannot verify where this is") when its real location or the mount table cannot be established;
// Protected(real location, link target or bind mount source) when that is protected;
// Protected(real location, "holds the mount point ...") for a mount point or a folder holding one;
// nothing otherwise. A Protected error carries its reason as the message.
[[nodiscard]] tl::expected<void, SafetyError> validate_for_trash(std::string_view path,
                                                                 FolderResolutions* resolved = nullptr,
                                                                 const fl_base::MountTable* mounts = nullptr);

}  // namespace fl_safety
