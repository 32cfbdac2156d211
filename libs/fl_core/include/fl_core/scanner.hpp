// The file-system scanner: walks one root into a scan tree, never following a symbolic link.
//
//   fl_core::Scanner scanner;  scanner.one_file_system = true;
//   auto result = scanner.scan("/home");   // result->tree, result->stats, result->error_list
//
// The walk is iterative (an explicit last-in-first-out work stack), so depth costs heap, not call
// stack. With several threads, workers read directories ahead of it (see `threads`). Every directory is opened relative
// to its parent's open descriptor and every entry's metadata is read relative to its open directory, with one metadata
// call per entry; the entry's type comes from the listing. Per-path problems are collected in `error_list` and never
// stop the walk; only the cancel flag and the node limit end it early, and only an unreadable root yields no tree.
//
// Sizes: a directory counts 0; anything else counts what it occupies, its 512-byte blocks × 512,
// as du does, so a file with holes counts only its data and a fully sparse file counts 0. Only on
// a file system that keeps no block counts at all (statfs reports 0 blocks for it: proc, sysfs
// and their kind, whose files all report 0 blocks) does a file count its length instead. That is
// decided once per device, by the first entry met on it, never per file: judged per file, every
// sparse file would fall back to its length, and a 64 GiB disk image holding nothing would count
// 64 GiB on a drive a fraction of that size. A block count of 2^55 or more saturates. A regular
// file with several hard links counts its size once per (device, inode): the first link met
// carries it, later links are added as files of size 0. Every sum saturates at U64_MAX.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "fl_core/arena.hpp"
#include "fl_core/node_lengths.hpp"

namespace fl_core {

class NcduExportStream;

// What a walk has counted: the one definition that the scanner's results, its progress events, the
// command line and the application's records share.
struct ScanCounters {
  std::uint64_t files = 0;
  std::uint64_t dirs = 0;
  std::uint64_t bytes = 0;  // saturating sum of every non-directory node's size
  std::uint64_t errors = 0;
  std::uint64_t symlinks_skipped = 0;
  std::uint64_t mounts_skipped = 0;
};

struct ScanStats : ScanCounters {
  std::uint64_t elapsed_ms = 0;  // whole milliseconds of the finished scan; 0 while it runs
};

// One per-path problem; `message` is the system's text followed by " (os error N)".
struct ScanError {
  std::string path;
  std::string message;
};

// The failure of the root's own metadata: the only error that leaves no tree.
struct RootError {
  int code;             // errno value
  std::string message;  // the system's text followed by " (os error N)"
};

struct ProgressLargestItem {
  std::string name;
  std::string path;
  std::uint64_t bytes;
  NodeKind kind;
};

struct ProgressEvent : ScanCounters {
  std::uint64_t elapsed_ns = 0;
  std::string current_path;                         // the directory being read; the root in the final event
  std::vector<ProgressLargestItem> largest_so_far;  // at most 12, largest first; empty at the end
};

// A regular file with more than one hard link, as the walk met it. Of the links of one (device,
// inode) the tree counts only the first link met; a comparison needs to know they are one file.
struct LinkedFile {
  NodeId node;
  std::uint64_t device;
  std::uint64_t inode;
  bool operator==(const LinkedFile&) const = default;
};

struct ScanResult {
  ScanStats stats;
  Tree tree;                          // rolled up, also after a cancel or the node limit
  std::vector<ScanError> error_list;  // in the order met, not capped
  // The folders on another device that `one_file_system` left out (mount points, btrfs
  // subvolumes), raw paths in the order met: what the tree's sizes do not include.
  std::vector<std::string> other_devices_left_out;
  // Every file node with more than one link, in node order (always kept: few files have them).
  std::vector<LinkedFile> linked_files;
  // One per node, by node id, when `keep_apparent_sizes` was set (empty otherwise): the length of a
  // file, link or other entry, as `du --apparent-size` counts it (0 for a folder, and for a hard
  // link whose file was met before, as the tree's sizes do); not rolled up.
  NodeLengths apparent_sizes;
  bool canceled = false;
  bool limit_reached = false;
};

// The scanner's default number of threads: the processors the process may use (its CPU affinity
// and its control group's CPU quota), between 1 and 12, where more stop paying.
[[nodiscard]] unsigned default_scan_threads() noexcept;
// The same for a scan of `root`: at most 2 when it lies on a rotational disk, where parallel reads
// seek.
[[nodiscard]] unsigned default_scan_threads(std::string_view root);
// How many threads a default scan of `root` may grow to while it waits for the disk (see
// `Scanner::disk_bound_threads`): three per processor, at most 64; on a rotational disk no more
// than `default_scan_threads(root)`.
[[nodiscard]] unsigned default_disk_bound_threads(std::string_view root);

// At least this much of the listings read ahead may wait for the walk: a tree of a million entries
// read with 15 threads needs it to scan at full speed (bench/NOTES.md).
inline constexpr std::uint64_t DEFAULT_READ_AHEAD_MIN_BYTES = std::uint64_t{32} << 20;

// The configuration of one walk. `scan` keeps no state between calls and may be called again.
struct Scanner {
  // Stop with `limit_reached` once the tree holds this many nodes.
  std::optional<std::uint64_t> max_nodes;
  // Leave out directories on a device other than the root's, unless listed in `same_device_ids`.
  bool one_file_system = false;
  std::vector<std::uint64_t> same_device_ids;
  // Directories left out silently. A path matches when it has the same components (repeated
  // separators and interior "." ignored) with the same bytes up to ASCII case; it never matches
  // its descendants, which are simply not reached.
  std::vector<std::string> skip_dirs;
  // Entries left out silently when they match one of these shell patterns: a pattern without '/'
  // by the entry's name at any depth, one with '/' by its path below the root or a tail of it
  // (see exclude.hpp). A folder left out is not read.
  std::vector<std::string> exclude_names;
  // When set, the walk writes ncdu's export of the scan to it as it goes (see ncdu_export.hpp),
  // what it leaves out and what it cannot read included; the caller finishes it.
  NcduExportStream* export_stream = nullptr;
  // Fill `ScanResult::apparent_sizes`: 2 to 3 bytes more per node.
  bool keep_apparent_sizes = false;
  // Called after an added entry once 33 ms have passed or `progress_every` entries were added since
  // the last event, and once more at the end.
  std::function<void(const ProgressEvent&)> on_progress;
  std::uint64_t progress_every = 4096;
  // Called with the tree as built so far (not rolled up) once the current interval has passed:
  // `live_interval`, stretched to 8 times the last call's duration when that is longer.
  std::function<void(const Tree&, const ScanStats&)> on_live_tree;
  std::chrono::nanoseconds live_interval = std::chrono::seconds(2);
  // When the first live call comes, counted from the start; unset: after `live_interval`. A short
  // first wait shows a fast walk's partial tree before it has grown past what a caller will copy.
  std::optional<std::chrono::nanoseconds> first_live_after;
  // Set by another thread to stop the walk; read (relaxed) before each directory and each entry.
  std::shared_ptr<std::atomic<bool>> cancel_flag;
  // How many threads read: 1 walks on the calling thread alone; N more starts N workers (N - 1 when
  // N reaches the processors the process may use) that open, list and read the metadata of
  // directories, each depth first on a stack of its own, while the
  // walk builds the tree from their listings on the calling thread, in the one-thread order, and
  // reads itself a directory it reaches before any worker. The result, the callbacks and their
  // order are the same for every value; only the time differs.
  unsigned threads = default_scan_threads();
  // With more than one thread: the bytes of listings read ahead that may wait for the walk, at
  // least, before the workers keep to the folders the walk needs soonest (the bound also grows with
  // the entries listed). Only the memory and the time depend on it.
  std::uint64_t read_ahead_min_bytes = DEFAULT_READ_AHEAD_MIN_BYTES;
  // With several threads, workers join, up to this many threads in all, while the listings come
  // from block reads with the processors mostly idle: a cold cache on a drive that serves many
  // reads at once, where more of them in flight keep its queue full. Not above `threads`: none.
  unsigned disk_bound_threads = 0;

  // Walks `root` (its bytes become the root node's name unchanged). Fails only when the root's own
  // metadata cannot be read. A root that is not a directory gives a one-node tree; a root
  // directory that cannot be listed gives the root alone and one ScanError with the root's path.
  // Callbacks run synchronously on the calling thread; an exception they throw leaves `scan`
  // with every descriptor closed.
  [[nodiscard]] tl::expected<ScanResult, RootError> scan(std::string_view root) const;
};

// The error of a root folder that could not be listed (no permission, say): the tree then holds
// only the root, and the first error is the root's own. Such a scan found nothing, however it
// ended. Nothing when the root was listed or is not a folder.
[[nodiscard]] const ScanError* unlisted_root_error(const ScanResult& result, std::string_view root);

// The device id of `path`, its final symbolic link not followed; nothing when it cannot be read.
[[nodiscard]] std::optional<std::uint64_t> device_of(std::string_view path);

}  // namespace fl_core
