// Snapshot files: one scan tree stored on disk so that it can be compared with a later scan.
//
//   auto saved = fl_core::save_snapshot(tree, "/tmp/before.fls");   // !saved: snapshot_error_message(saved.error())
//   auto back = fl_core::load_snapshot("/tmp/before.fls");   // tl::expected<Tree, SnapshotError>
//
// A one-node tree whose root is "/" (a dir, sizes 0, no time, no children) is stored as
//
//   46 4C 53 31 01 00            "FLS1", version 1 (u16)
//   <zstd frame, level 3>        decompresses to these 54 bytes:
//     01 00 00 00 00 00 00 00    node count (u64)
//     00 00 00 00                name form, always 0 = raw bytes (u32)
//     01 00 00 00 00 00 00 00    name length (u64)
//     2F                         "/"
//     00 00 00 00                parent (u32)
//     00 00 00 00 00 00 00 00    child count (u64), then that many u32 child ids
//     00 .. 00 (8)  00 .. 00 (8) logical_size, subtree_bytes (u64)
//     00                         modification-time flag; when 1, an i64 of seconds follows
//     01 00 00 00                kind (u32): 0 file, 1 dir, 2 symlink, 3 other
//
// and, when the writer gives one, a provenance frame follows the body: a zstd skippable frame
// holding the scan's facts as JSON (see provenance.hpp). zstd decoders step over skippable frames,
// so files with the frame load in readers that predate it, and files without it (older ones, or
// ones written without facts) load as before: the frame is read only by read_provenance.
//
// Every integer is little-endian and fixed-width; records follow in node-id order. Any valid zstd
// stream is accepted on load (several frames, skippable frames, no content size); bytes after the
// last record are ignored (only the first 64 MiB of them are decompressed, to learn whether the
// stream is sound). A declared count only ever reserves a bounded amount of memory up front, names
// are at most SNAPSHOT_MAX_NAME_BYTES long, and the tree's links are checked as each record arrives
// (the checks of `check_structure`), so loading a file costs memory in proportion to the tree it
// really holds, and no later walk can loop or read out of range. Running out of memory is an Io
// error with the system's text, never an exception.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "fl_core/arena.hpp"
#include "fl_core/provenance.hpp"

namespace fl_core {

enum class SnapshotErrorKind : std::uint8_t {
  Io,                  // reading or writing the file, or zstd, failed
  Decode,              // the body is not a node list (or the tree cannot be stored)
  BadMagic,            // six bytes or more, not starting with "FLS1"
  UnsupportedVersion,  // "FLS1" with a version other than 1
  Truncated,           // fewer than six bytes
};

struct SnapshotError {
  SnapshotErrorKind kind;
  // The underlying error's text (Io, Decode); empty for the other kinds.
  std::string detail;
  // The version read from the file (UnsupportedVersion); 0 otherwise.
  std::uint16_t version = 0;
};

inline constexpr std::string_view SNAPSHOT_MAGIC = "FLS1";
inline constexpr std::uint16_t SNAPSHOT_VERSION = 1;
inline constexpr int SNAPSHOT_ZSTD_LEVEL = 3;
// Longest name a snapshot may hold: a file name is at most 255 bytes on the systems we scan, and
// the root's name is a path. A longer one is a decode error on load and refused on save.
inline constexpr std::uint64_t SNAPSHOT_MAX_NAME_BYTES = 4096;
// Largest file load_snapshot reads, a snapshot or an export alike: about 750 million entries as a
// snapshot and 200 million as an ncdu export, more than the memory of the machines we run on
// could hold as a tree. A larger file is refused before any byte of it is read, and so is an
// upload to serve mode that would be larger.
inline constexpr std::uint64_t SNAPSHOT_MAX_FILE_BYTES = std::uint64_t{16} << 30;

inline constexpr std::string_view MSG_SNAPSHOT_IO = "snapshot io error: ";
inline constexpr std::string_view MSG_SNAPSHOT_DECODE = "snapshot decode error: ";
inline constexpr std::string_view MSG_SNAPSHOT_BAD_MAGIC = "not a Ferrolune snapshot (bad magic)";
inline constexpr std::string_view MSG_SNAPSHOT_VERSION = "unsupported snapshot version: ";
inline constexpr std::string_view MSG_SNAPSHOT_TRUNCATED = "snapshot file truncated";
inline constexpr std::string_view MSG_SNAPSHOT_TOO_LARGE = "larger than the 16 GiB a snapshot may be: ";
// Decoder text for name form 1, a name stored by a system whose names are UTF-16.
inline constexpr std::string_view MSG_SNAPSHOT_NEEDS_FILE =
    "a snapshot is read from a regular file, not a pipe: save it to a file first (an ncdu or gdu export may come "
    "through a pipe)";
inline constexpr std::string_view MSG_SNAPSHOT_WIDE_NAME = "cannot deserialize Windows OS string on Unix";

// The message shown to the user, e.g. "snapshot io error: No such file or directory (os error 2)"
// or "unsupported snapshot version: 2".
[[nodiscard]] std::string snapshot_error_message(const SnapshotError& error);

// The whole file image for `tree`: header, one zstd frame and, when `provenance` is given, the
// provenance frame after it (without one, the image depends on the tree alone). Decode error for a tree that fails
// `check_structure` (such as one without nodes) or holds a name longer than SNAPSHOT_MAX_NAME_BYTES,
// since it could not be loaded again; Io error when zstd fails.
[[nodiscard]] tl::expected<std::string, SnapshotError> encode_snapshot(const Tree& tree,
                                                                       const Provenance* provenance = nullptr);

// The tree stored in a whole file image. Truncated, BadMagic, UnsupportedVersion as the header
// says; Io when the body is not zstd data; Decode when the decompressed bytes are not a sound node
// list (including a tree without nodes, parents after children, child lists that disagree).
[[nodiscard]] tl::expected<Tree, SnapshotError> decode_snapshot(std::string_view file_bytes);

// Writes the snapshot of `tree` (and the provenance frame, when given) to `path` as fl_base::ReplacingFile saves
// (fl_base/replacing_file.hpp), so a failed save leaves an existing file as it was and leaves no partial file. Io
// error (with the system's text, or one of the writer's own) for a directory, an unwritable file or folder, a full
// disk, a link another user planted in a shared folder.
[[nodiscard]] tl::expected<void, SnapshotError> save_snapshot(const Tree& tree, const std::string& path,
                                                              const Provenance* provenance = nullptr);

// Reads `path` and decodes it (see decode_snapshot), or, when the file starts as an ncdu or gdu JSON
// export does, reads it as one (see ncdu_export.hpp). Only a regular file is read: anything else
// (a FIFO, a device) is an Io error "not a regular file (a pipe)" without a byte read or a wait.
// Io error too for a path holding a NUL byte (MSG_PATH_HAS_NUL), a symbolic link to nothing, a file
// of more than SNAPSHOT_MAX_FILE_BYTES (MSG_SNAPSHOT_TOO_LARGE and its size), and whatever the
// system refuses.
[[nodiscard]] tl::expected<Tree, SnapshotError> load_snapshot(const std::string& path);

// A tree from a stream that can be read only once, from its start (a pipe, standard input): an
// ncdu or gdu export, read as it arrives under the same limits as an export in a file. A snapshot
// needs a regular file (MSG_SNAPSHOT_NEEDS_FILE). `fd` is read to its end, not closed.
[[nodiscard]] tl::expected<Tree, SnapshotError> load_export_stream(int fd);

}  // namespace fl_core
