// ncdu's JSON export format, written from a scan and read into a scan tree, so that scans move
// between Ferrolune, ncdu (`ncdu -o FILE`, `ncdu -f FILE`) and gdu (`gdu -o FILE`).
//
//   fl_core::NcduExportStream stream(writer, "/data", "1.3.8", time(nullptr));
//   scanner.export_stream = &stream;   // the walk writes the export as it goes
//   auto tree = fl_core::decode_ncdu_export(json);   // tl::expected<Tree, SnapshotError>
//
// A folder /data holding a folder "docs" with one 3-byte file, a 3-byte file with two links, a
// folder that could not be read and a mount point left out by -x:
//
//   [1,2,{"progname":"ferrolune","progver":"1.3.8","timestamp":1700000000},
//   [{"name":"/data","asize":4096,"dsize":4096,"dev":2049},
//   {"name":"f","asize":3,"dsize":4096,"ino":131,"hlnkc":true,"nlink":2},
//   [{"name":"mnt","dev":2050,"excluded":"othfs"}],
//   [{"name":"locked","asize":4096,"dsize":4096,"read_error":true}],
//   [{"name":"docs","asize":4096,"dsize":4096},
//   {"name":"a.txt","asize":3,"dsize":4096}]]]
//
// A folder is an array: its own entry first, then its children; anything else is an object.
// Symbolic links and other entries that are neither files nor folders carry "notreg". Every link
// of a file with several hard links carries the file's size with "ino", "nlink" and "hlnkc", and
// "dev" appears where a folder's device differs from its parent's, so ncdu counts such a file
// once. Names are written as their raw bytes, with '"', '\' and control characters escaped.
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
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "fl_core/arena.hpp"
#include "fl_core/scanner.hpp"
#include "fl_core/snapshot.hpp"

namespace fl_core {

inline constexpr std::uint64_t NCDU_MAX_TOKEN_BYTES = 1 << 16;
// The start of every message about an export that cannot be read.
inline constexpr std::string_view MSG_NCDU_PREFIX = "ncdu export: ";

// The export of a stored tree, in its stored order: the sizes the tree holds (folders 0), no inode
// fields. A scan is exported as it is walked instead (NcduExportStream).
[[nodiscard]] std::string encode_ncdu_export(const Tree& tree, std::string_view program_version,
                                             std::int64_t timestamp);

// What an export says of one entry besides its name, from its metadata.
struct ExportFacts {
  std::uint64_t apparent_bytes = 0;  // "asize": the length
  std::uint64_t disk_bytes = 0;      // "dsize": what it occupies, as the scan counts it
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t link_count = 0;
  std::optional<std::int64_t> mtime;
};

// Why an entry was left out, as ncdu names it.
enum class ExportExclusion : std::uint8_t { Pattern, OtherFileSystem };

// The export of a scan written while the scanner walks (Scanner::export_stream), so that it costs
// memory for one folder's listing, not for the whole tree. It is what `ncdu -o` writes of the same
// folder: each folder's own "asize"/"dsize", "read_error" on a folder that could not be read (or
// not wholly) and on an entry whose metadata could not be read, "excluded":"pattern" and
// "excluded":"othfs" entries for what the walk left out, every link of a hard-linked file with
// the file's size and "ino"/"nlink"/"hlnkc", "dev" where a folder's device differs from its
// parent's, and `root_name` (the full path) as the root's name.
//
// The walk calls `folder` when it starts reading a folder (depth 0 for the root), then `entry`,
// `excluded` and `unreadable` for what the listing holds besides the folders it will read later,
// then `folder_done`; folders come depth first, each before its subfolders. A folder's listing is
// held until it is done (its entry, first in its array, says whether it could be read), up to
// about 64 KiB; a larger one follows its entry as it comes. The text goes to `write` in pieces of
// about 64 KiB; the first failure is kept and later pieces are dropped.
class NcduExportStream {
 public:
  using Writer = std::function<tl::expected<void, std::string>(std::string_view)>;
  NcduExportStream(Writer write, std::string root_name, std::string_view program_version, std::int64_t timestamp);

  void folder(std::uint32_t depth, std::string_view name, const ExportFacts* facts);
  void entry(std::string_view name, NodeKind kind, const ExportFacts* facts);
  void excluded(std::string_view name, ExportExclusion why, bool is_folder, const ExportFacts* facts);
  void folder_done(bool read_error);
  // Closes every open folder and hands on the rest; the first write failure, if any.
  [[nodiscard]] tl::expected<void, std::string> finish();

 private:
  void flush_if_full();
  std::string& listing_out();
  void after_listing_entry();
  void write_folder_entry(bool read_error);
  Writer write_;
  std::string root_name_;
  std::string out_;
  std::string listing_;  // the entries of the folder being read, written once it is done
  struct Pending {
    std::uint32_t depth;
    std::string name;
    std::optional<ExportFacts> facts;
  };
  std::optional<Pending> pending_;  // the folder being read
  bool header_written_ = false;     // its entry is out: the rest of its listing follows it directly
  struct Open {
    std::uint32_t depth;
    std::uint64_t device;
  };
  std::vector<Open> open_;
  std::optional<std::string> failure_;
};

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
