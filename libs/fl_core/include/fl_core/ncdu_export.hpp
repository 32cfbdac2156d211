// ncdu's JSON export format, written from a scan and read into a scan tree, so that scans move
// between Ferrolune, ncdu (`ncdu -o FILE`, `ncdu -f FILE`) and gdu (`gdu -o FILE`).
//
//   std::string json = fl_core::encode_ncdu_export(result.tree, result.details, "1.3.8", time(nullptr));
//   auto tree = fl_core::decode_ncdu_export(json);   // tl::expected<Tree, SnapshotError>
//
// A folder /data holding a folder "docs" with one 3-byte file, and a 3-byte file with two links:
//
//   [1,2,{"progname":"ferrolune","progver":"1.3.8","timestamp":1700000000},
//   [{"name":"/data","asize":4096,"dsize":0,"dev":2049},
//   [{"name":"docs","asize":4096,"dsize":0},
//   {"name":"a.txt","asize":3,"dsize":4096}],
//   {"name":"f","asize":3,"dsize":4096,"ino":131,"hlnkc":true,"nlink":2}]]
//
// A folder is an array: its own entry first, then its children; anything else is an object.
// Folders count 0 bytes of their own, as in every scan tree. Symbolic links and other entries
// that are neither files nor folders carry "notreg". Every link of a file with several hard links
// carries the file's size with "ino", "nlink" and "hlnkc", and "dev" appears where a folder's
// device differs from its parent's, so ncdu counts such a file once. Names are written as their
// raw bytes, with '"', '\' and control characters escaped.
//
// Reading takes the same layout from ncdu (format 1.0 to 1.2) and gdu: sizes come from "dsize"
// (0 when missing), a folder's own size is dropped, entries marked "excluded" are left out, and
// of the links of one (device, inode) the first met carries the size, the later ones 0, as the
// scanner counts them (gdu, named in the metadata's "progname", marks only those later links,
// which then count 0). Unknown fields are ignored. Memory grows with the tree read, never with one
// value: a string or number longer than NCDU_MAX_TOKEN_BYTES is refused, and so are names longer
// than SNAPSHOT_MAX_NAME_BYTES, a major version other than 1, and anything that is not this layout.
// Names need not be UTF-8: their bytes are read back exactly as ncdu (and the writer above) wrote them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "fl_core/arena.hpp"
#include "fl_core/scanner.hpp"
#include "fl_core/snapshot.hpp"

namespace fl_core {

inline constexpr std::uint64_t NCDU_MAX_TOKEN_BYTES = 1 << 16;
// The start of every message about an export that cannot be read.
inline constexpr std::string_view MSG_NCDU_PREFIX = "ncdu export: ";

// The export of `tree`, with `details` (one per node, as the scanner keeps them) supplying what
// the tree leaves out. A shorter `details` (a tree not scanned with details) writes the sizes the
// tree holds and no inode fields for the nodes it does not cover.
[[nodiscard]] std::string encode_ncdu_export(const Tree& tree, std::span<const EntryDetails> details,
                                             std::string_view program_version, std::int64_t timestamp);

// Whether a file starting with `first_bytes` is to be read as an export rather than a snapshot:
// its first byte other than JSON white space is '['.
[[nodiscard]] bool looks_like_ncdu_export(std::string_view first_bytes) noexcept;

// The tree held by a whole export. Decode error, its detail starting with MSG_NCDU_PREFIX, for
// anything that is not a readable export (see above).
[[nodiscard]] tl::expected<Tree, SnapshotError> decode_ncdu_export(std::string_view bytes);

// The same for the open file `fd`, read from its current offset to its end (not closed), after
// `already_read`, the bytes a caller took from it to tell what it holds (a pipe cannot be read twice).
[[nodiscard]] tl::expected<Tree, SnapshotError> read_ncdu_export(int fd, std::string already_read = {});

}  // namespace fl_core
