/*
 * Turns the facts about one scan (host, volume, times, counters, commits, hard links) into frames
 * appended to a snapshot, and finds them again in a snapshot file or image. A scan fills a
 * Provenance in two steps, scan_start_facts before it and add_scan_end_facts after it.
 * provenance_frame then writes a JSON frame, followed directly by a binary links frame when links
 * were collected. Reading goes through a FrameCursor: walk_frames steps over the zstd frames to
 * the JSON frame, parse_provenance checks it field by field, and the links frame is tried next.
 * Bad input gives warnings or an unset result instead of an exception, so a reader has to look at
 * both parts of ProvenanceRead.
 */
#include "fl_core/provenance.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>

#include <nlohmann/json.hpp>

#include "fl_base/base64.hpp"
#include "fl_base/fd_io.hpp"
#include "fl_base/mount_table.hpp"
#include "fl_base/os_error.hpp"
#include "fl_base/utf8.hpp"
#include "fl_core/snapshot.hpp"

namespace fl_core {
namespace {

using json = nlohmann::ordered_json;

constexpr std::uint32_t ZSTD_FRAME_MAGIC = 0xFD2FB528;
// Clears the low four bits, so sixteen neighbouring magic numbers compare as one. The comparison
// in walk_frames works because PROVENANCE_FRAME_MAGIC is the first of its sixteen.
constexpr std::uint32_t SKIPPABLE_MASK = 0xFFFFFFF0;
// Offset of the first frame. walk_frames compares the first four of these bytes with
// SNAPSHOT_MAGIC and steps over the rest unread.
constexpr std::size_t SNAPSHOT_HEADER = 6;

// ---- writing ----

json space_json(const std::optional<VolumeSpace>& space) {
  // An unmeasured space becomes null, which FieldReader::find treats like an absent key, so it
  // reads back as unset without a warning.
  if (!space) return nullptr;
  return {{"total", space->total}, {"used", space->used}, {"free", space->free}, {"available", space->available}};
}

template <typename T>
json optional_json(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

// Empty text is written as null and read back through value_or(""), so it survives the round trip.
// The conversion comes first because dump() throws on a string that is not valid UTF-8.
json text_json(std::string_view text) { return text.empty() ? json(nullptr) : json(fl_base::lossy_utf8(text)); }

// ---- reading, field by field ----

// Reads the fields of one JSON object, collecting a warning for each field that is present with a
// type other than the one expected. `where` prefixes the field names ("commits[2].").
class FieldReader {
 public:
  // Keeps references to the object and the warning list, so both must outlive the reader. Nested
  // readers share the list of their parent, which keeps warnings in the order the fields were
  // read.
  FieldReader(const json& object, std::string where, std::vector<std::string>& warnings)
      : object_(object), where_(std::move(where)), warnings_(warnings) {}

  // Gives the number only when it fits T exactly as an integer. For a 32-bit unsigned field,
  // 5000000000, -1 and 3.0 each give a warning and an unset value instead of a wrapped or rounded
  // one.
  template <typename T>
  std::optional<T> number(std::string_view key) {
    const json* value = find(key);
    if (value == nullptr) return std::nullopt;
    if constexpr (std::is_signed_v<T>) {
      if (value->is_number_integer()) {
        const auto n = value->get<std::int64_t>();
        // The JSON library stores non-negative integers as unsigned, and is_number_integer is true
        // for those too. A value above INT64_MAX would turn negative in the conversion to int64
        // and could then pass the range test below, so it is refused here.
        if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
          return wrong(key);
        }
        if (n >= std::numeric_limits<T>::min() && n <= std::numeric_limits<T>::max()) return static_cast<T>(n);
      }
    } else if (value->is_number_unsigned()) {
      const auto n = value->get<std::uint64_t>();
      if (n <= std::numeric_limits<T>::max()) return static_cast<T>(n);
    }
    return wrong(key);
  }

  std::optional<bool> boolean(std::string_view key) {
    const json* value = find(key);
    if (value == nullptr) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>();
    return wrong(key);
  }

  std::optional<std::string> text(std::string_view key) {
    const json* value = find(key);
    if (value == nullptr) return std::nullopt;
    if (value->is_string()) return value->get<std::string>();
    return wrong(key);
  }

  // A list of texts; unset (with a warning) when any element is not a text.
  std::optional<std::vector<std::string>> texts(std::string_view key) {
    const json* value = find(key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_array()) return wrong(key);
    std::vector<std::string> out;
    for (const json& element : *value) {
      // One bad element refuses the whole list, and the texts gathered so far are thrown away, so
      // a caller never sees a shortened list.
      if (!element.is_string()) return wrong(key);
      out.push_back(element.get<std::string>());
    }
    return out;
  }

  // The object at `key`, or nothing (with a warning when present and not an object).
  const json* object(std::string_view key) {
    const json* value = find(key);
    if (value == nullptr) return nullptr;
    if (value->is_object()) return value;
    wrong(key);
    return nullptr;
  }

  const json* array(std::string_view key) {
    const json* value = find(key);
    if (value == nullptr) return nullptr;
    if (value->is_array()) return value;
    wrong(key);
    return nullptr;
  }

  // Adds a warning about `key` in this object's terms.
  std::nullopt_t wrong(std::string_view key, std::string_view why = "has the wrong type") {
    warnings_.push_back("provenance field \"" + where_ + std::string(key) + "\" " + std::string(why) + "; ignored");
    return std::nullopt;
  }

  [[nodiscard]] const std::string& where() const { return where_; }
  [[nodiscard]] std::vector<std::string>& warnings() { return warnings_; }

 private:
  // The value at `key`; nothing when absent or null (null is how a writer says "not recorded").
  const json* find(std::string_view key) const {
    const auto at = object_.find(key);
    if (at == object_.end() || at->is_null()) return nullptr;
    return &*at;
  }

  const json& object_;
  std::string where_;
  std::vector<std::string>& warnings_;
};

std::optional<VolumeSpace> read_space(FieldReader& parent, std::string_view key) {
  const json* object = parent.object(key);
  if (object == nullptr) return std::nullopt;
  // The nested reader extends the prefix, so a bad figure is reported as "space_at_start.total".
  // The parent then adds its own warning that the whole group is incomplete.
  FieldReader r(*object, parent.where() + std::string(key) + ".", parent.warnings());
  const auto total = r.number<std::uint64_t>("total");
  const auto used = r.number<std::uint64_t>("used");
  const auto free = r.number<std::uint64_t>("free");
  const auto available = r.number<std::uint64_t>("available");
  // Figures compared with each other must come from one measurement: all four or none.
  if (!total || !used || !free || !available) return parent.wrong(key, "is incomplete");
  return VolumeSpace{*total, *used, *free, *available};
}

std::optional<ScanCounters> read_counters(FieldReader& parent) {
  const json* object = parent.object("counters");
  if (object == nullptr) return std::nullopt;
  FieldReader r(*object, "counters.", parent.warnings());
  ScanCounters c;
  // Pairs each key with the member it fills. The counters go into a local object, so when one is
  // missing the early return discards those already stored.
  const std::pair<std::string_view, std::uint64_t*> fields[] = {
      {"files", &c.files},
      {"dirs", &c.dirs},
      {"bytes", &c.bytes},
      {"errors", &c.errors},
      {"symlinks_skipped", &c.symlinks_skipped},
      {"mounts_skipped", &c.mounts_skipped},
  };
  for (const auto& [key, target] : fields) {
    const auto value = r.number<std::uint64_t>(key);
    if (!value) return parent.wrong("counters", "is incomplete");
    *target = *value;
  }
  return c;
}

// The commit list; unset when any record is unusable, since a list with a commit left out would
// understate what was moved.
std::optional<std::vector<BasketCommitRecord>> read_commits(FieldReader& parent) {
  const json* list = parent.array("commits");
  if (list == nullptr) return std::nullopt;
  std::vector<BasketCommitRecord> commits;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const json& element = (*list)[i];
    if (!element.is_object()) return parent.wrong("commits", "holds a record that is not an object");
    // Remembers the number of warnings so that the check below can tell whether this record added
    // one. That matters for still_in_trash_bytes, which may be absent or null: a value of the
    // wrong type also comes back unset, and only the new warning tells the two cases apart.
    const std::size_t warnings_before = parent.warnings().size();
    FieldReader r(element, "commits[" + std::to_string(i) + "].", parent.warnings());
    BasketCommitRecord c;
    const auto time = r.number<std::int64_t>("time_unix_ms");
    const auto moved = r.number<std::uint64_t>("items_moved");
    const auto failed = r.number<std::uint64_t>("items_failed");
    const auto bytes = r.number<std::uint64_t>("bytes_moved");
    const auto shared = r.number<std::uint64_t>("shared_link_bytes");
    const auto dirs = r.texts("trash_dirs");
    c.still_in_trash_bytes = r.number<std::uint64_t>("still_in_trash_bytes");
    if (!time || !moved || !failed || !bytes || !shared || !dirs || parent.warnings().size() != warnings_before) {
      return parent.wrong("commits", "holds an incomplete record");
    }
    c.time_unix_ms = *time;
    c.items_moved = *moved;
    c.items_failed = *failed;
    c.bytes_moved = *bytes;
    c.shared_link_bytes = *shared;
    c.trash_dirs = std::move(*dirs);
    commits.push_back(std::move(c));
  }
  // An empty array gives an empty list, which means no commits were made. That differs from an
  // unset result, which means they were not recorded or could not be used.
  return commits;
}

// The record nests three levels deep (commits, a commit, its Trash folders); a deeper text is not
// one, and refusing it before parsing keeps a crafted frame from building a deep tree of values.
constexpr int PROVENANCE_MAX_DEPTH = 8;

// The deepest nesting of arrays and objects in a JSON text, brackets inside strings not counted.
int nesting_depth(std::string_view text) {
  // For {"a":[{}]} the depth goes 1, 2, 3 and the result is 3. Stray closing brackets can take the
  // depth below zero, but the parser stops at such a text by itself.
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// Puts four bytes together in little-endian order whatever the order of the machine. The casts
// come before the shifts because a byte promoted to int and shifted by 24 could reach the sign
// bit. The caller makes sure that four bytes are there.
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Reads `size` bytes at `offset` into `out`, returning how many there were.
using ReadAt = std::function<std::size_t(std::uint64_t offset, char* out, std::size_t size)>;

// Small reads (frame and block headers) come from a window of the file read at once, so stepping
// over a large body costs a few hundred reads, not one per block.
class FrameCursor {
 public:
  explicit FrameCursor(ReadAt read_at) : read_at_(std::move(read_at)) {}

  // `size` (at most WINDOW) bytes at `offset`; false when the file ends first.
  bool peek(std::uint64_t offset, std::size_t size, const unsigned char*& out) {
    // On a miss the window is reloaded starting at the wanted offset, so a jump in either
    // direction works. A short read leaves filled_ small, and the second test then reports the end
    // of the file.
    if (offset < start_ || offset + size > start_ + filled_) {
      start_ = offset;
      filled_ = read_at_(offset, window_.data(), window_.size());
    }
    if (offset + size > start_ + filled_) return false;
    out = reinterpret_cast<const unsigned char*>(window_.data() + (offset - start_));
    return true;
  }

  // Goes past the window and leaves it as it was, which suits a body that may be larger than the
  // window.
  std::size_t read(std::uint64_t offset, char* out, std::size_t size) { return read_at_(offset, out, size); }

 private:
  static constexpr std::size_t WINDOW = std::size_t{64} << 10;
  ReadAt read_at_;
  std::vector<char> window_ = std::vector<char>(WINDOW);
  std::uint64_t start_ = 0;
  std::size_t filled_ = 0;
};

// The offset after the zstd frame at `offset`, stepping over its blocks by their headers; unset
// when the frame is malformed or cut short (the snapshot loader reports that on its own).
std::optional<std::uint64_t> skip_zstd_frame(FrameCursor& cursor, std::uint64_t offset) {
  const unsigned char* p = nullptr;
  // The caller has already matched the four magic bytes, so the descriptor is the fifth byte of
  // the frame.
  if (!cursor.peek(offset + 4, 1, p)) return std::nullopt;
  const unsigned descriptor = p[0];
  const bool single_segment = (descriptor >> 5) & 1;
  const bool checksum = (descriptor >> 2) & 1;
  constexpr unsigned DICTIONARY_ID_BYTES[] = {0, 1, 2, 4};
  constexpr unsigned CONTENT_SIZE_BYTES[] = {0, 2, 4, 8};
  const unsigned size_flag = descriptor >> 6;
  // A size flag of zero still means one byte of content size when the single-segment bit is set,
  // which is why the table is not used for that case.
  const unsigned content_size = size_flag == 0 ? (single_segment ? 1 : 0) : CONTENT_SIZE_BYTES[size_flag];
  // The header length depends on the descriptor. For 0xA4 the size flag is 2 (4 bytes), the
  // single-segment bit drops the window byte and there is no dictionary id, so the header takes 4
  // + 1 + 0 + 0 + 4 = 9 bytes, with a checksum at the end of the frame.
  offset += 4 + 1 + (single_segment ? 0 : 1) + DICTIONARY_ID_BYTES[descriptor & 3] + content_size;
  // Each round moves forward at least three bytes, so the loop ends at the last block or at the
  // end of the file.
  for (;;) {
    if (!cursor.peek(offset, 3, p)) return std::nullopt;
    const std::uint32_t header = p[0] | (p[1] << 8) | (p[2] << 16);
    const bool last = header & 1;
    const unsigned type = (header >> 1) & 3;
    if (type == 3) return std::nullopt;             // reserved: not a zstd block
    // The bits above the lowest three hold the size. A raw last block of 100 bytes has the header
    // 801 (100 * 8 + 1) and moves the offset by 103. In an RLE block the size is the unpacked
    // length, so it must not be used as a distance.
    offset += 3 + (type == 1 ? 1 : (header >> 3));  // an RLE block stores one byte
    if (last) break;
  }
  return offset + (checksum ? 4 : 0);
}

// The links frame right after the JSON frame, when there is one, into read.provenance. The records
// are read a window at a time, so a length the file does not hold costs no memory.
void read_links_frame(FrameCursor& cursor, std::uint64_t offset, ProvenanceRead& read) {
  const unsigned char* p = nullptr;
  if (!cursor.peek(offset, 8, p) || le32(p) != LINKS_FRAME_MAGIC) return;
  const std::uint32_t length = le32(p + 4);
  if (length % LINK_RECORD_BYTES != 0) {
    read.warnings.push_back("hard-link frame has a partial record; ignored");
    return;
  }
  std::vector<LinkedFile> files;
  constexpr std::size_t RECORDS_PER_PEEK = 1024;
  for (std::uint64_t done = 0; done < length;) {
    // Limits one peek to 1024 records of 20 bytes, 20480 bytes, which fits the cursor's window. A
    // length of 30000 bytes is 1500 records, read as 1024 and then 476.
    const std::size_t records = std::min<std::uint64_t>(RECORDS_PER_PEEK, (length - done) / LINK_RECORD_BYTES);
    if (!cursor.peek(offset + 8 + done, records * LINK_RECORD_BYTES, p)) {
      read.warnings.push_back("hard-link frame is cut short; ignored");
      return;
    }
    for (std::size_t i = 0; i < records; ++i, p += LINK_RECORD_BYTES) {
      // Each record is a 4-byte node followed by an 8-byte device and an 8-byte inode, with the
      // low half first, in the order provenance_frame writes them. The high halves are widened
      // before the shift so that their bits are not lost.
      files.push_back({le32(p), le32(p + 4) | (std::uint64_t{le32(p + 8)} << 32),
                       le32(p + 12) | (std::uint64_t{le32(p + 16)} << 32)});
    }
    done += records * LINK_RECORD_BYTES;
  }
  // Stored after the last record was read, so a frame that is cut short never leaves a partial
  // list. A length of zero stores an empty list, which is not the same as unset.
  read.provenance->linked_files = std::move(files);
}

ProvenanceRead walk_frames(FrameCursor& cursor) {
  ProvenanceRead read;
  const unsigned char* p = nullptr;
  // A file that is too short or has another magic gives an empty result without a warning, just
  // like a snapshot that carries no provenance.
  if (!cursor.peek(0, SNAPSHOT_HEADER, p) || std::memcmp(p, SNAPSHOT_MAGIC.data(), 4) != 0) return read;
  std::uint64_t offset = SNAPSHOT_HEADER;
  while (cursor.peek(offset, 4, p)) {
    const std::uint32_t magic = le32(p);
    if (magic == ZSTD_FRAME_MAGIC) {
      const auto next = skip_zstd_frame(cursor, offset);
      if (!next) return read;
      offset = *next;
      continue;
    }
    // Anything that is neither a zstd frame nor one of the sixteen skippable kinds ends the walk,
    // because its length cannot be known.
    if ((magic & SKIPPABLE_MASK) != PROVENANCE_FRAME_MAGIC) return read;
    if (!cursor.peek(offset, 8, p)) {
      read.warnings.push_back("provenance frame is cut short; ignored");
      return read;
    }
    const std::uint32_t length = le32(p + 4);
    if (magic != PROVENANCE_FRAME_MAGIC) {
      // The length is widened first, since a value close to 2^32 plus the eight header bytes would
      // wrap in 32 bits and send the walk backwards.
      offset += 8 + std::uint64_t{length};
      continue;
    }
    // Checked before the text is allocated, so the length field alone cannot ask for up to 4 GiB.
    if (length > PROVENANCE_MAX_BYTES) {
      read.warnings.push_back("provenance frame of " + std::to_string(length) + " bytes is larger than " +
                              std::to_string(PROVENANCE_MAX_BYTES) + " bytes; ignored");
      return read;
    }
    std::string text(length, '\0');
    if (cursor.read(offset + 8, text.data(), length) != length) {
      read.warnings.push_back("provenance frame is cut short; ignored");
      return read;
    }
    // Replaces the whole result. No warning is lost, as each branch above that adds one also
    // returns. The first provenance frame decides, and later ones are not looked at.
    read = parse_provenance(text);
    if (read.provenance) read_links_frame(cursor, offset + 8 + length, read);
    return read;
  }
  return read;
}

// The mount whose device is `device`: the last line with that device wins, as the last mount over
// a place is the one seen. Null when none has it.
const fl_base::MountEntry* mount_of_device(const std::vector<fl_base::MountEntry>& mounts, std::uint64_t device) {
  const std::string wanted = device_text(device);
  const fl_base::MountEntry* found = nullptr;
  for (const fl_base::MountEntry& m : mounts) {
    // No early exit here: a later match replaces an earlier one.
    if (m.device == wanted) found = &m;
  }
  return found;
}

// The UUID under which /dev/disk/by-uuid lists the block device `block` (followed links give its
// node); empty when none does, as for tmpfs, or where udev keeps no such folder.
std::string uuid_of_block_device(std::uint64_t block) {
  constexpr const char* BY_UUID = "/dev/disk/by-uuid";
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  const std::unique_ptr<DIR, CloseDir> dir(::opendir(BY_UUID));
  if (!dir) return {};
  while (const dirent* entry = ::readdir(dir.get())) {
    // Skips "." and "..", along with other names that start with a dot.
    if (entry->d_name[0] == '.') continue;
    struct stat st {};
    const std::string path = std::string(BY_UUID) + "/" + entry->d_name;
    // Compares st_rdev, the device a node stands for, and not st_dev, the device the node is
    // stored on. stat follows the link, and the name of the link is the UUID.
    if (::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == block) return entry->d_name;
  }
  return {};
}

// The block device behind the volume whose files report `device`: the device itself for most
// file systems, the mount source's node where the files report a device of their own (btrfs).
std::uint64_t block_device_of(std::uint64_t device, const std::string& source) {
  struct stat st {};
  // A source such as "tmpfs" does not begin with a slash and falls through to the files' own
  // device. On btrfs, files may report 0:45 while the source /dev/sda2 is 8:2, and 8:2 is the
  // number uuid_of_block_device can find.
  if (!source.empty() && source.front() == '/' && ::stat(source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
    return st.st_rdev;
  }
  return device;
}

std::optional<std::uint64_t> fsid_of(std::string_view root) {
  struct statfs st {};
  if (fl_base::path_has_nul(root) || ::statfs(std::string(root).c_str(), &st) != 0) return std::nullopt;
  std::uint32_t halves[2];
  static_assert(sizeof st.f_fsid == sizeof halves);
  // The fields of f_fsid are not meant to be read by name, so its bytes are copied out. The first
  // half becomes the low 32 bits: halves 1 and 2 give 0x200000001.
  std::memcpy(halves, &st.f_fsid, sizeof halves);
  return std::uint64_t{halves[0]} | (std::uint64_t{halves[1]} << 32);
}

// `path` with its folder resolved through links, whether or not `path` itself exists.
std::string real_location(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // A path without a folder part, or one directly under "/", has nothing to resolve and comes back
  // unchanged.
  if (slash == std::string::npos || slash == 0) return path;
  std::unique_ptr<char, decltype(&std::free)> folder(::realpath(path.substr(0, slash).c_str(), nullptr), &std::free);
  // The last component is kept as written, even when it is a link itself. If /home leads to
  // /data/home, then /home/u/.Trash becomes /data/home/u/.Trash. A folder that cannot be resolved
  // leaves the path unchanged.
  return folder ? std::string(folder.get()) + path.substr(slash) : path;
}

}  // namespace

std::string host_name() {
  char name[256] = {};
  // The buffer starts zeroed and its last byte is withheld from the call, so the name is
  // terminated even when the system cuts it short.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

bool same_commit(const BasketCommitRecord& a, const BasketCommitRecord& b) {
  // still_in_trash_bytes is left out, so two records of one commit that differ only there count as
  // the same. The order of trash_dirs does matter.
  return a.time_unix_ms == b.time_unix_ms && a.items_moved == b.items_moved && a.items_failed == b.items_failed &&
         a.bytes_moved == b.bytes_moved && a.shared_link_bytes == b.shared_link_bytes && a.trash_dirs == b.trash_dirs;
}

std::string provenance_json(const Provenance& f) {
  // The ordered JSON type writes keys in the order they are set here. linked_files is not part of
  // this text, since provenance_frame writes it as a binary frame of its own.
  json out;
  out["format"] = PROVENANCE_FORMAT;
  out["program_version"] = text_json(f.program_version);
  out["host"] = text_json(f.host);
  out["user_id"] = optional_json(f.user_id);
  out["root"] = f.root_path ? json(fl_base::lossy_utf8(*f.root_path)) : json(nullptr);
  // The root is written twice: as readable text, where invalid bytes may be replaced, and as
  // base64, which keeps the exact bytes of the path. parse_provenance prefers the second.
  out["root_base64"] = f.root_path ? json(fl_base::base64_encode(*f.root_path)) : json(nullptr);
  out["device"] = optional_json(f.device);
  out["file_system"] = text_json(f.file_system);
  out["volume_uuid"] = text_json(f.volume_uuid);
  out["fsid"] = optional_json(f.fsid);
  out["mount_source"] = text_json(f.mount_source);
  out["space_at_start"] = space_json(f.space_at_start);
  out["space_at_end"] = space_json(f.space_at_end);
  out["started_unix_ms"] = optional_json(f.started_unix_ms);
  out["ended_unix_ms"] = optional_json(f.ended_unix_ms);
  out["elapsed_ms"] = optional_json(f.elapsed_ms);
  if (f.counters) {
    const ScanCounters& c = *f.counters;
    out["counters"] = {{"files", c.files},
                       {"dirs", c.dirs},
                       {"bytes", c.bytes},
                       {"errors", c.errors},
                       {"symlinks_skipped", c.symlinks_skipped},
                       {"mounts_skipped", c.mounts_skipped}};
  } else {
    out["counters"] = nullptr;
  }
  out["canceled"] = optional_json(f.canceled);
  out["limited"] = optional_json(f.limited);
  json excludes = json::array();
  for (const std::string& pattern : f.options.excludes) excludes.push_back(fl_base::lossy_utf8(pattern));
  out["options"] = {{"threads", optional_json(f.options.threads)},
                    {"one_file_system", optional_json(f.options.one_file_system)},
                    {"excludes", std::move(excludes)}};
  if (f.trash_folders) {
    json folders = json::array();
    for (const std::string& folder : *f.trash_folders) folders.push_back(fl_base::lossy_utf8(folder));
    out["trash_folders"] = std::move(folders);
  } else {
    // Null stands for not recorded and an empty array for recorded as none. The commits below keep
    // the same distinction, so the two must not be merged.
    out["trash_folders"] = nullptr;
  }
  if (f.commits) {
    json commits = json::array();
    for (const BasketCommitRecord& c : *f.commits) {
      json dirs = json::array();
      for (const std::string& dir : c.trash_dirs) dirs.push_back(fl_base::lossy_utf8(dir));
      commits.push_back({{"time_unix_ms", c.time_unix_ms},
                         {"items_moved", c.items_moved},
                         {"items_failed", c.items_failed},
                         {"bytes_moved", c.bytes_moved},
                         {"shared_link_bytes", c.shared_link_bytes},
                         {"trash_dirs", std::move(dirs)},
                         {"still_in_trash_bytes", optional_json(c.still_in_trash_bytes)}});
    }
    out["commits"] = std::move(commits);
  } else {
    out["commits"] = nullptr;
  }
  return out.dump();
}

ProvenanceRead parse_provenance(std::string_view text) {
  ProvenanceRead read;
  if (nesting_depth(text) > PROVENANCE_MAX_DEPTH) {
    read.warnings.push_back("provenance frame nests too deeply; ignored");
    return read;
  }
  // With the last argument false the parser returns a discarded value on bad input instead of
  // throwing, and the next check catches it.
  const json parsed = json::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    read.warnings.push_back("provenance frame is not a JSON object; ignored");
    return read;
  }
  const auto format = parsed.find("format");
  // The format is checked before any field is read, so a text of another format gives one warning
  // instead of one for each field that does not fit.
  if (format == parsed.end() || !format->is_string() || format->get<std::string>() != PROVENANCE_FORMAT) {
    read.warnings.push_back("provenance frame of an unknown format; ignored");
    return read;
  }
  FieldReader r(parsed, "", read.warnings);
  Provenance f;
  // An absent, null or mistyped text becomes empty, and the mistyped one also leaves a warning.
  // Keys this function does not ask for pass unnoticed.
  f.program_version = r.text("program_version").value_or("");
  f.host = r.text("host").value_or("");
  f.user_id = r.number<std::uint32_t>("user_id");
  if (const auto raw = r.text("root_base64")) {
    f.root_path = fl_base::base64_decode(*raw);
    // After this warning the root is still unset, so the readable text below is used in its place.
    if (!f.root_path) r.wrong("root_base64", "is not base64");
  }
  // A writer that had no raw bytes to give: the text is the best there is.
  if (!f.root_path) f.root_path = r.text("root");
  f.device = r.number<std::uint64_t>("device");
  f.file_system = r.text("file_system").value_or("");
  f.volume_uuid = r.text("volume_uuid").value_or("");
  f.fsid = r.number<std::uint64_t>("fsid");
  f.mount_source = r.text("mount_source").value_or("");
  f.space_at_start = read_space(r, "space_at_start");
  f.space_at_end = read_space(r, "space_at_end");
  f.started_unix_ms = r.number<std::int64_t>("started_unix_ms");
  f.ended_unix_ms = r.number<std::int64_t>("ended_unix_ms");
  f.elapsed_ms = r.number<std::uint64_t>("elapsed_ms");
  f.counters = read_counters(r);
  f.canceled = r.boolean("canceled");
  f.limited = r.boolean("limited");
  // Without an options object the fields of f.options keep their initial values. Inside it, an
  // unusable excludes list becomes an empty one, with a warning.
  if (const json* options = r.object("options")) {
    FieldReader o(*options, "options.", read.warnings);
    f.options.threads = o.number<std::uint32_t>("threads");
    f.options.one_file_system = o.boolean("one_file_system");
    f.options.excludes = o.texts("excludes").value_or(std::vector<std::string>{});
  }
  f.trash_folders = r.texts("trash_folders");
  f.commits = read_commits(r);
  read.provenance = std::move(f);
  return read;
}

std::string provenance_frame(const Provenance& facts) {
  std::string text = provenance_json(facts);
  // Only a session of thousands of commits could pass the readers' cap; its commits are then
  // written as not recorded, which a comparison shows as such, rather than as a frame no reader takes.
  if (text.size() > PROVENANCE_MAX_BYTES && facts.commits) {
    // Works on a copy, so the caller's facts keep their commits.
    Provenance lean = facts;
    lean.commits.reset();
    text = provenance_json(lean);
  }
  // Reserves eight bytes for the magic number and the length, which is known by now because the
  // text has been built. put32 stores both in the byte order le32 reads.
  std::string frame(8, '\0');
  const auto put32 = [&frame](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) frame[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put32(0, PROVENANCE_FRAME_MAGIC);
  put32(4, static_cast<std::uint32_t>(text.size()));
  frame += text;
  // A tree holds fewer than 2^32 / 20 nodes, so the links frame's length always fits.
  if (facts.linked_files) {
    const std::size_t at = frame.size();
    // Grows the string once to its final size before a raw pointer into it is taken, since a later
    // resize could move the buffer. Three links add 8 + 3 * 20 = 68 bytes.
    frame.resize(at + 8 + facts.linked_files->size() * LINK_RECORD_BYTES);
    char* out = frame.data() + at;
    // Captures the pointer by reference, so each call moves it on. The calls must therefore follow
    // the field order of the record exactly.
    const auto put = [&out](std::uint64_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) *out++ = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put(LINKS_FRAME_MAGIC, 4);
    put(facts.linked_files->size() * LINK_RECORD_BYTES, 4);
    for (const LinkedFile& f : *facts.linked_files) {
      put(f.node, 4);
      put(f.device, 8);
      put(f.inode, 8);
    }
  }
  return frame;
}

ProvenanceRead read_provenance_image(std::string_view file_bytes) {
  FrameCursor cursor([file_bytes](std::uint64_t offset, char* out, std::size_t size) -> std::size_t {
    // Must come before the subtraction, which would wrap to a huge count for an offset past the
    // end. The walk can ask for such an offset when a frame states a length the image does not
    // hold.
    if (offset >= file_bytes.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(size, file_bytes.size() - offset);
    std::memcpy(out, file_bytes.data() + offset, n);
    return n;
  });
  return walk_frames(cursor);
}

ProvenanceRead read_provenance(const std::string& path) {
  ProvenanceRead read;
  if (fl_base::path_has_nul(path)) return read;
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer. The type is then checked on
  // the open descriptor, so it is the type of the very file that is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return read;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    FrameCursor cursor([fd](std::uint64_t offset, char* out, std::size_t size) -> std::size_t {
      // Reads at a given offset, so the cursor can jump about without keeping a file position.
      return fl_base::read_all_at(fd, out, size, offset);
    });
    read = walk_frames(cursor);
  }
  ::close(fd);
  // A path that cannot be opened or is not a regular file gives an empty result with no warning,
  // so a caller cannot tell it from a snapshot without provenance.
  return read;
}

std::optional<VolumeSpace> volume_space(const std::string& path) {
  struct statvfs st {};
  if (fl_base::path_has_nul(path) || ::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // The block counts are in units of f_frsize. f_bsize stands in for a file system that leaves
  // that field zero.
  const std::uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  const auto times = [unit](std::uint64_t blocks) {
    // A product that would overflow is held at UINT64_MAX instead of wrapping to a small figure. A
    // unit of zero is divided as one, and the result is then zero.
    return blocks > UINT64_MAX / (unit == 0 ? 1 : unit) ? UINT64_MAX : blocks * unit;
  };
  VolumeSpace space;
  space.total = times(st.f_blocks);
  space.free = times(st.f_bfree);
  space.available = times(st.f_bavail);
  // With 100 blocks of 4096 bytes, 30 free and 20 available, used is 70 * 4096 = 286720. Available
  // can be below free because some blocks may be reserved for the superuser, so used and available
  // need not add up to total. The test keeps odd counts from wrapping.
  space.used = st.f_blocks >= st.f_bfree ? times(st.f_blocks - st.f_bfree) : 0;
  return space;
}

std::string device_text(std::uint64_t device) {
  // Gives text such as "8:1", the form in which mount_of_device compares devices with the mount
  // table.
  return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

std::int64_t unix_now_ms() {
  // This is the wall clock, which can be set while a scan runs. The end time minus the start time
  // may therefore differ from elapsed_ms, which comes from the scan's own statistics.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Provenance scan_start_facts(std::string_view root, std::string_view program_version) {
  Provenance f;
  f.program_version = std::string(program_version);
  f.host = host_name();
  f.user_id = static_cast<std::uint32_t>(::getuid());
  // The root as the system resolves it, so that "." and its full path compare as one root.
  std::unique_ptr<char, decltype(&std::free)> resolved(
      fl_base::path_has_nul(root) ? nullptr : ::realpath(std::string(root).c_str(), nullptr), &std::free);
  // A root that cannot be resolved is recorded as it was given.
  f.root_path = resolved ? std::string(resolved.get()) : std::string(root);
  f.device = device_of(root);
  // Without a device the file system, mount source and UUID stay empty, and the JSON then shows
  // them as null.
  if (f.device) {
    const fl_base::MountTable mounts = fl_base::read_mount_table();
    if (const fl_base::MountEntry* mount = mount_of_device(mounts.entries, *f.device)) {
      f.file_system = mount->fs_type;
      f.mount_source = mount->source;
    }
    // Runs even when no mount matched: the source is then empty and the device number itself is
    // looked up.
    f.volume_uuid = uuid_of_block_device(block_device_of(*f.device, f.mount_source));
  }
  f.fsid = fsid_of(root);
  f.trash_folders = trash_folders_for(root);
  f.space_at_start = volume_space(std::string(root));
  // The start time is taken last, so the lookups above do not count as part of the scan.
  f.started_unix_ms = unix_now_ms();
  return f;
}

std::vector<std::string> trash_folders_for(std::string_view root) {
  std::vector<std::string> out;
  const auto add = [&out](const std::string& path) {
    // Two settings can lead to the same folder, so a path already listed is not added again. The
    // first place it was found keeps its position.
    if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
  };
  const char* home = std::getenv("HOME");
  const char* data_home = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored and the default below HOME is used in its place.
  if (data_home != nullptr && data_home[0] == '/') {
    add(real_location(std::string(data_home) + "/Trash"));
  } else if (home != nullptr && home[0] == '/') {
    add(real_location(std::string(home) + "/.local/share/Trash"));
  }
  if (home != nullptr && home[0] == '/') add(real_location(std::string(home) + "/.Trash"));
  // From here on a failure returns the home folders found so far and leaves out those of the
  // volume.
  if (fl_base::path_has_nul(root)) return out;
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(std::string(root).c_str(), nullptr), &std::free);
  if (!resolved) return out;
  const fl_base::MountTable mounts = fl_base::read_mount_table();
  const fl_base::MountEntry* holding = fl_base::mount_holding(mounts.entries, resolved.get());
  if (holding == nullptr) return out;
  std::string top = holding->mount_point;
  // Cleared so that the root mount gives "/.Trash-1000" and not "//.Trash-1000".
  if (top == "/") top.clear();
  const std::string uid = std::to_string(::getuid());
  // For user 1000 and a volume at /mnt/usb this gives /mnt/usb/.Trash/1000, and the next line
  // gives /mnt/usb/.Trash-1000. Both are listed without checking that they exist.
  add(top + "/.Trash/" + uid);
  add(top + "/.Trash-" + uid);
  return out;
}

// Completes the object that scan_start_facts began and leaves its start fields alone. It measures
// the space and the time at the moment of the call, so it belongs right after the scan.
void add_scan_end_facts(Provenance& facts, std::string_view root, const ScanResult& result) {
  facts.space_at_end = volume_space(std::string(root));
  facts.ended_unix_ms = unix_now_ms();
  facts.elapsed_ms = result.stats.elapsed_ms;
  // Copies just the ScanCounters part of the statistics. The elapsed time is taken separately
  // above.
  facts.counters = static_cast<const ScanCounters&>(result.stats);
  facts.canceled = result.canceled;
  facts.limited = result.limit_reached;
  facts.linked_files = result.linked_files;
}

}  // namespace fl_core
