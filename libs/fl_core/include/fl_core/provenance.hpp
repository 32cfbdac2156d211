// Where a snapshot came from: the facts of the scan that made it (root, device, file system, the
// volume's space at the start and the end, times, counters, options) and the basket commits made
// since that tree was scanned. They travel in the snapshot file, after its body, so that a later
// comparison can say whether two scans cover the same place and where a change in free space went.
//
//   fl_core::Provenance facts = fl_core::scan_start_facts("/home", fl_core::system_identity("1.4.0"));
//   auto saved = fl_core::save_snapshot(tree, "/tmp/after.fls", &facts);
//   fl_core::ProvenanceRead read = fl_core::read_provenance("/tmp/after.fls");  // facts or warnings
//
// The record is one JSON object in a zstd skippable frame (magic 0x184D2A50, a little-endian u32
// length, then the UTF-8 text), for example
//
//   50 2A 4D 18  9A 01 00 00  {"format":"ferrolune-provenance/1","program_version":"1.4.0",...}
//
// Every field is optional when read: a field that is missing or has the wrong type is left unset
// (and, when present but unusable, named in a warning), so each figure built on it says "not
// recorded" rather than being guessed. A frame over PROVENANCE_MAX_BYTES, a truncated frame or
// text that is not JSON gives a warning and no facts; reading one never fails a load and never
// holds more than PROVENANCE_MAX_BYTES of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fl_core/scanner.hpp"

namespace fl_core {

inline constexpr std::uint32_t PROVENANCE_FRAME_MAGIC = 0x184D2A50;
// The frame of hard-linked files (Provenance::linked_files): after the JSON frame, a skippable
// frame of 20-byte records, node id (u32), device (u64), inode (u64), little-endian.
inline constexpr std::uint32_t LINKS_FRAME_MAGIC = 0x184D2A51;
inline constexpr std::size_t LINK_RECORD_BYTES = 20;
inline constexpr std::uint32_t PROVENANCE_MAX_BYTES = std::uint32_t{1} << 20;
inline constexpr std::string_view PROVENANCE_FORMAT = "ferrolune-provenance/1";

// A volume's size as df shows it, in bytes: free counts the blocks reserved for the superuser,
// available does not.
struct VolumeSpace {
  std::uint64_t total = 0;
  std::uint64_t used = 0;
  std::uint64_t free = 0;
  std::uint64_t available = 0;
};

// One commit of the deletion basket: what it moved to the Trash, and where.
struct BasketCommitRecord {
  std::int64_t time_unix_ms = 0;
  std::uint64_t items_moved = 0;
  std::uint64_t items_failed = 0;
  std::uint64_t bytes_moved = 0;
  // Bytes of moved files that had other hard links: their data stays where the other links are,
  // so emptying the Trash frees nothing of it.
  std::uint64_t shared_link_bytes = 0;
  // The Trash folders the items went to (UTF-8, bad bytes as U+FFFD), each once.
  std::vector<std::string> trash_dirs;
  // Bytes of the moved items still present in their Trash when the snapshot was written; unset
  // when that was not measured. Not part of the commit's identity (see same_commit).
  std::optional<std::uint64_t> still_in_trash_bytes;
};

struct ScanOptionsRecord {
  std::optional<std::uint32_t> threads;
  std::optional<bool> one_file_system;
  std::vector<std::string> excludes;
};

struct Provenance {
  std::string program_version;  // empty: not recorded
  std::string host;
  std::optional<std::uint32_t> user_id;
  std::optional<std::string> root_path;  // raw bytes
  // Which volume the root lies on. Each field is compared only when both files record it; any one
  // that differs makes them different volumes (see comparison_warnings). A device number alone
  // does not tell two volumes apart: a tmpfs mounted again, or another stick on the same
  // /dev/sdX, gets the same number.
  std::optional<std::uint64_t> device;
  std::string file_system;            // "ext4", "btrfs", …; empty: not recorded
  std::string volume_uuid;            // its name in /dev/disk/by-uuid; empty: none or not recorded
  std::optional<std::uint64_t> fsid;  // statfs's f_fsid, both halves (a tmpfs gets a new one per mount)
  std::string mount_source;           // the mount table's source ("/dev/sdb1", "tmpfs"); empty: not recorded
  std::optional<VolumeSpace> space_at_start;
  std::optional<VolumeSpace> space_at_end;
  std::optional<std::int64_t> started_unix_ms;
  std::optional<std::int64_t> ended_unix_ms;
  std::optional<std::uint64_t> elapsed_ms;
  std::optional<ScanCounters> counters;
  std::optional<bool> canceled;
  std::optional<bool> limited;
  ScanOptionsRecord options;
  // The user's Trash folders where the scan ran, by real location, whether they exist or not:
  // the home Trash and the Trash folders at the top of the root's volume. Unset: not recorded (an
  // older file), and a comparison then asks this system (see trash_folders_for).
  std::optional<std::vector<std::string>> trash_folders;
  // The tree's files with more than one hard link (see LinkedFile), so that a comparison counts
  // the links of one file as one. Stored in a frame of its own, not in the JSON text. Unset: not
  // recorded (an older file, an export).
  std::optional<std::vector<LinkedFile>> linked_files;
  // Commits made since the tree was scanned, as far as the writer knew them. Unset: not recorded
  // (a writer without a basket, such as the command line), which is not the same as none.
  std::optional<std::vector<BasketCommitRecord>> commits;
};

struct ProvenanceRead {
  std::optional<Provenance> provenance;  // unset: the file holds none, or none that could be read
  std::vector<std::string> warnings;     // why a frame or some of its fields were ignored
};

// True when two records describe the same commit: every field but still_in_trash_bytes equal.
[[nodiscard]] bool same_commit(const BasketCommitRecord& a, const BasketCommitRecord& b);

// The JSON text of the record (keys in a fixed order, texts UTF-8 with bad bytes as U+FFFD).
[[nodiscard]] std::string provenance_json(const Provenance& facts);

// The facts in `text`, field by field; warnings name the fields that were present but unusable.
// Text that is not a JSON object, or whose "format" is not PROVENANCE_FORMAT, gives no facts.
[[nodiscard]] ProvenanceRead parse_provenance(std::string_view text);

// The whole skippable frame: magic, length, JSON text; then, when linked_files is set, the links
// frame. A text over PROVENANCE_MAX_BYTES (only a list of thousands of commits makes one) is
// written without its commits, as not recorded.
[[nodiscard]] std::string provenance_frame(const Provenance& facts);

// The first provenance frame of a snapshot file image, found by walking its zstd frames (body
// frames are stepped over block by block, never decompressed). A file that is not a snapshot (an
// ncdu export) gives nothing and no warning.
[[nodiscard]] ProvenanceRead read_provenance_image(std::string_view file_bytes);
[[nodiscard]] ProvenanceRead read_provenance(const std::string& path);

// Scan facts known before a walk: the program, host and user, the root (resolved to a full path
// without links when it can be), its device and file system, the volume's space and the wall time now. Whatever the
// system will not tell stays unset.
[[nodiscard]] Provenance scan_start_facts(std::string_view root, std::string_view program_version);

// Adds what is known once the walk is over: the volume's space and the wall time now, the
// elapsed time, counters, how complete the scan is and the hard-linked files.
void add_scan_end_facts(Provenance& facts, std::string_view root, const ScanResult& result);

// The Trash folders of the user running this program for a scan of `root`, as real full paths:
// $XDG_DATA_HOME/Trash (by default ~/.local/share/Trash), the mover's fallback ~/.Trash, and at the
// top of the volume holding `root` .Trash/$UID and .Trash-$UID. Each is listed whether it exists or
// not; the folder holding it is resolved through its links.
[[nodiscard]] std::vector<std::string> trash_folders_for(std::string_view root);

// The volume holding `path` (symbolic links followed, as statvfs does); unset when it cannot be read.
[[nodiscard]] std::optional<VolumeSpace> volume_space(const std::string& path);

// A device id as the mount table spells it, "major:minor" ("254:1").
[[nodiscard]] std::string device_text(std::uint64_t device);

// This machine's name as the provenance records it; empty when the system will not tell.
[[nodiscard]] std::string host_name();

// The wall time now in milliseconds since 1970.
[[nodiscard]] std::int64_t unix_now_ms();

}  // namespace fl_core
