#include "fl_core/snapshot.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fl_base/fd_io.hpp"
#include "fl_base/os_error.hpp"
#include "fl_base/replacing_file.hpp"
#include "fl_core/ncdu_export.hpp"
#include "fl_core/pod_array.hpp"

namespace fl_core {

using fl_base::os_error_text;

namespace {

// Up-front reservations per declared count: 1 MiB worth of elements at most, so a corrupt count
// cannot force a huge allocation; anything beyond grows as elements are actually decoded.
constexpr std::size_t RESERVE_NODES = 11915;
constexpr std::size_t RESERVE_NAME_BYTES = 1048576;

constexpr std::size_t HEADER_SIZE = 6;
// Record size without name, children and time: tag 4, length 8, parent 4, count 8, sizes 16,
// flag 1, kind 4.
constexpr std::size_t RECORD_FIXED = 45;

// Below this one thread compresses: the workers' buffers (about 50 MB with two) would be more than
// a tenth of the memory the tree itself takes, and a save must not cost as much as a second tree.
constexpr std::size_t PARALLEL_COMPRESSION_MIN_BYTES = std::size_t{512} << 20;
constexpr int COMPRESSION_WORKERS = 2;
// Records encoded between two hand-overs to the compressor: about 300 KB of body.
constexpr std::size_t RECORDS_PER_CHUNK = 4096;
// Compressed output collected before it is handed on.
constexpr std::size_t OUTPUT_CHUNK = std::size_t{256} << 10;
// Decompressed body held at a time while loading; small files get a smaller window, but never
// one too short for the longest field read whole, a name.
constexpr std::size_t DECODE_WINDOW = std::size_t{256} << 10;
constexpr std::size_t MIN_DECODE_WINDOW = std::size_t{64} << 10;
static_assert(SNAPSHOT_MAX_NAME_BYTES <= MIN_DECODE_WINDOW);
// Child ids taken from the body between two checks of a list, so that a list that is going wrong
// is refused before it holds much memory.
constexpr std::uint64_t CHILD_IDS_PER_READ = 16384;
// A list not stored in increasing order is sorted and checked for repeated ids each time it
// doubles from this length, so that repeats (which compress to almost nothing) are found early.
constexpr std::size_t REPEAT_CHECK_FIRST = 4096;
// The largest history window a frame may ask zstd to keep (32 MiB, where zstd's own default allows
// 128 MiB): part of the fixed memory a load may cost whatever the file. Our frames use 2 MiB (level
// 3), and so do other encoders up to level 19.
constexpr int ZSTD_WINDOW_LOG_MAX = 25;
// Body decompressed after the records only to learn whether the stream is sound; what lies beyond
// is not read, so trailing data cannot make a load take long.
constexpr std::uint64_t DRAIN_LIMIT = std::uint64_t{64} << 20;

constexpr std::uint32_t NAME_FORM_RAW = 0;
constexpr std::uint32_t NAME_FORM_WIDE = 1;

SnapshotError io_error(std::string detail) { return {SnapshotErrorKind::Io, std::move(detail), 0}; }
SnapshotError decode_error(std::string detail) { return {SnapshotErrorKind::Decode, std::move(detail), 0}; }

// ---- encoding ----

class Writer {
 public:
  explicit Writer(char* out) : out_(out) {}
  void u8(std::uint8_t v) { *out_++ = static_cast<char>(v); }
  void u32(std::uint32_t v) { put(v); }
  void u64(std::uint64_t v) { put(v); }
  void i64(std::int64_t v) { put(static_cast<std::uint64_t>(v)); }
  // memcpy from a null pointer is undefined even for zero bytes, and an empty name may have no data.
  void bytes(std::string_view b) {
    if (b.empty()) return;
    std::memcpy(out_, b.data(), b.size());
    out_ += b.size();
  }
  void ids(const ChildIds& ids) {
    for (NodeId id : ids) u32(id);
  }
  [[nodiscard]] const char* position() const { return out_; }

 private:
  template <typename T>
  void put(T v) {
    if constexpr (std::endian::native != std::endian::little) {
      for (std::size_t i = 0; i < sizeof(T); ++i) out_[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    } else {
      std::memcpy(out_, &v, sizeof(T));
    }
    out_ += sizeof(T);
  }
  char* out_;
};

// Bytes of the records of the nodes [first, last).
std::size_t records_size(const Tree& tree, std::size_t first, std::size_t last) {
  std::size_t size = 0;
  for (std::size_t i = first; i < last; ++i) {
    const auto id = static_cast<NodeId>(i);
    size += RECORD_FIXED + tree.name(id).size() + 4 * tree.children(id).size() + (tree.mtime_unix_secs(id) ? 8 : 0);
  }
  return size;
}

// The node count and every record.
std::size_t body_size(const Tree& tree) { return 8 + records_size(tree, 0, tree.node_count()); }

// Records of the nodes [first, last) at the writer's position.
void encode_records(const Tree& tree, std::size_t first, std::size_t last, Writer& w) {
  for (std::size_t i = first; i < last; ++i) {
    const auto id = static_cast<NodeId>(i);
    const std::string_view name = tree.name(id);
    const auto children = tree.children(id);
    const auto mtime = tree.mtime_unix_secs(id);
    w.u32(NAME_FORM_RAW);
    w.u64(name.size());
    w.bytes(name);
    w.u32(tree.parent(id));
    w.u64(children.size());
    w.ids(children);
    w.u64(tree.logical_size(id));
    w.u64(tree.subtree_bytes(id));
    w.u8(mtime ? 1 : 0);
    if (mtime) w.i64(*mtime);
    w.u32(static_cast<std::uint32_t>(tree.kind(id)));
  }
}

struct FreeDeleter {
  void operator()(char* p) const noexcept { std::free(p); }
};

// A byte buffer for bodies, file images and the decompression window, each written whole right
// after it is made. Large ones are mapped with every page faulted in by that one call: taking the
// faults one page at a time on first write cost more than the compression itself (bench/NOTES.md
// has the figures).
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(std::size_t capacity) { allocate(capacity); }
  Buffer(Buffer&& other) noexcept { *this = std::move(other); }
  Buffer& operator=(Buffer&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      capacity_ = std::exchange(other.capacity_, 0);
      mapped_ = std::exchange(other.mapped_, false);
      size = std::exchange(other.size, 0);
    }
    return *this;
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { release(); }

  [[nodiscard]] bool ok() const noexcept { return data_ != nullptr; }
  [[nodiscard]] char* data() noexcept { return data_; }
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
  [[nodiscard]] std::string_view view() const noexcept { return {data_, size}; }

  std::size_t size = 0;  // bytes in use

 private:
  static constexpr std::size_t MAP_THRESHOLD = std::size_t{1} << 20;

  void allocate(std::size_t capacity) {
    if (capacity >= MAP_THRESHOLD) {
      void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
      if (p == MAP_FAILED) return;
      data_ = static_cast<char*>(p);
      mapped_ = true;
    } else {
      data_ = static_cast<char*>(std::malloc(capacity == 0 ? 1 : capacity));
      if (data_ == nullptr) return;
    }
    capacity_ = capacity;
  }
  void release() noexcept {
    if (data_ == nullptr) return;
    if (mapped_) {
      ::munmap(data_, capacity_);
    } else {
      std::free(data_);
    }
    data_ = nullptr;
  }

  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  bool mapped_ = false;
};

SnapshotError out_of_memory() { return io_error(os_error_text(ENOMEM)); }

// ---- decoding ----

// The bytes of a snapshot file, handed out a piece at a time: from memory all at once, or read from
// an open file in pieces small enough to stay in the processor's cache until zstd has taken them.
// A read failure ends the file and is kept in `failure()`.
class FileBytes {
 public:
  explicit FileBytes(std::string_view bytes) : rest_(bytes) {}
  explicit FileBytes(int fd) : fd_(fd), chunk_(READ_CHUNK) {
    if (!chunk_.ok()) failure_ = out_of_memory();
  }

  // The next piece, valid until the next call; empty at the end of the file.
  std::string_view next() {
    if (failure_) return {};
    if (fd_ < 0) return std::exchange(rest_, std::string_view());
    const ssize_t n = fl_base::retry_interrupted([&] { return ::read(fd_, chunk_.data(), chunk_.capacity()); });
    if (n >= 0) return {chunk_.data(), static_cast<std::size_t>(n)};
    failure_ = io_error(os_error_text(errno));
    return {};
  }

  [[nodiscard]] const std::optional<SnapshotError>& failure() const { return failure_; }

 private:
  static constexpr std::size_t READ_CHUNK = std::size_t{128} << 10;

  int fd_ = -1;
  std::string_view rest_;
  Buffer chunk_;
  std::optional<SnapshotError> failure_;
};

// The decompressed body, read front to back while zstd produces it. Only a window of it is in
// memory at a time, small enough to stay in the processor's cache between zstd writing it and the
// decoder reading it: zstd decompresses into this window about four times as fast as into one
// buffer of the whole body (bench/NOTES.md). The window never grows: no single field read whole is
// longer than a name, which is far shorter than the smallest window, and child lists are taken a
// run at a time.
//
// Reads past the end of the body fail without consuming anything; `failed_at()` is then the body
// offset where the failed read began. A zstd failure ends the body too and is kept in `failure()`.
class BodyReader {
 public:
  // `first` is the part of the body already taken from `input` with the header.
  BodyReader(FileBytes& input, std::string_view first, std::size_t window)
      : ctx_(ZSTD_createDCtx(), &ZSTD_freeDCtx), input_(input), in_{first.data(), first.size(), 0} {
    compressed_seen_ = !first.empty();
    window_ = Buffer(window);
    if (ctx_) (void)ZSTD_DCtx_setParameter(ctx_.get(), ZSTD_d_windowLogMax, ZSTD_WINDOW_LOG_MAX);
  }

  // Empty when the reader could not be set up.
  [[nodiscard]] std::optional<SnapshotError> setup_error() const {
    if (!ctx_) return io_error("cannot create a zstd decompression context");
    if (!window_.ok()) return out_of_memory();
    return std::nullopt;
  }
  [[nodiscard]] const std::optional<SnapshotError>& failure() const { return failure_; }
  [[nodiscard]] std::uint64_t failed_at() const { return failed_at_; }
  // Decompressed bytes available without waiting for more, as a guide for reservations.
  [[nodiscard]] std::size_t buffered() const { return end_ - pos_; }

  bool u8(std::uint8_t& v) {
    if (!available(1)) return false;
    v = static_cast<std::uint8_t>(window_.data()[pos_++]);
    return true;
  }
  bool u32(std::uint32_t& v) { return get(v); }
  bool u64(std::uint64_t& v) { return get(v); }
  bool i64(std::int64_t& v) {
    std::uint64_t u = 0;
    if (!get(u)) return false;
    v = static_cast<std::int64_t>(u);
    return true;
  }
  // A view into the window, valid until the next read.
  bool bytes(std::uint64_t length, std::string_view& out) {
    if (!available(length)) return false;
    out = std::string_view(window_.data() + pos_, static_cast<std::size_t>(length));
    pos_ += static_cast<std::size_t>(length);
    return true;
  }
  // Appends `count` little-endian u32 ids to `out`. A long list is copied as it is decompressed,
  // so it never needs a window of its size.
  bool ids(std::uint64_t count, PodArray<NodeId>& out) {
    if (count <= (end_ - pos_) / 4) {
      append_ids(out, static_cast<std::size_t>(count));
      return true;
    }
    const std::uint64_t start = offset();
    std::uint64_t left = count;
    while (left > 0) {
      if (!available(4)) {
        failed_at_ = start;
        return false;
      }
      const std::size_t run = static_cast<std::size_t>(std::min<std::uint64_t>(left, (end_ - pos_) / 4));
      append_ids(out, run);
      left -= run;
    }
    return true;
  }

  // Decompresses what follows the records, up to `limit` bytes of it, so that a stream or file
  // broken after them is still reported; false when zstd or the read fails.
  bool drain(std::uint64_t limit) {
    const std::uint64_t stop = offset() + limit;
    while (!finished_ && failure_ == std::nullopt && offset() < stop) {
      pos_ = end_;
      refill();
    }
    return failure_ == std::nullopt;
  }

 private:
  [[nodiscard]] std::uint64_t offset() const { return consumed_ + pos_; }

  template <typename T>
  bool get(T& v) {
    if (!available(sizeof(T))) return false;
    const char* src = window_.data() + pos_;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&v, src, sizeof(T));
    } else {
      v = 0;
      for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<unsigned char>(src[i])) << (8 * i);
    }
    pos_ += sizeof(T);
    return true;
  }

  void append_ids(PodArray<NodeId>& out, std::size_t count) {
    if (count == 0) return;
    const char* src = window_.data() + pos_;
    if constexpr (std::endian::native == std::endian::little) {
      out.append(reinterpret_cast<const NodeId*>(src), count);
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        const auto* b = reinterpret_cast<const unsigned char*>(src + 4 * i);
        out.push_back(static_cast<NodeId>(b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24)));
      }
    }
    pos_ += count * 4;
  }

  // True when `wanted` unread bytes are in the window, decompressing more as needed. `wanted` is
  // never more than the window holds (see MAX_FIELD_READ).
  bool available(std::uint64_t wanted) {
    if (end_ - pos_ >= wanted) return true;
    if (wanted > window_.capacity()) {
      failed_at_ = offset();
      return false;
    }
    while (end_ - pos_ < wanted) {
      if (finished_ || failure_ != std::nullopt) {
        failed_at_ = offset();
        return false;
      }
      refill();
    }
    return true;
  }

  // Makes room, moving the unread bytes to the front, and decompresses into the window until it is
  // full or the stream ends.
  void refill() {
    if (pos_ > 0) {
      std::memmove(window_.data(), window_.data() + pos_, end_ - pos_);
      consumed_ += pos_;
      end_ -= pos_;
      pos_ = 0;
    }
    ZSTD_outBuffer out{window_.data(), window_.capacity(), end_};
    while (out.pos < out.size) {
      if (in_.pos == in_.size && !input_done_) {
        const std::string_view piece = input_.next();
        if (input_.failure()) {
          failure_ = input_.failure();
          break;
        }
        input_done_ = piece.empty();
        in_ = ZSTD_inBuffer{piece.data(), piece.size(), 0};
        compressed_seen_ = compressed_seen_ || !piece.empty();
      }
      // Nothing after the header is an empty body; a frame completed by the last piece of the file
      // ends the stream.
      if (input_done_ && (!compressed_seen_ || frame_complete_)) {
        finished_ = true;
        break;
      }
      const std::size_t hint = ZSTD_decompressStream(ctx_.get(), &out, &in_);
      if (ZSTD_isError(hint)) {
        failure_ = io_error(ZSTD_getErrorName(hint));
        break;
      }
      frame_complete_ = hint == 0;
      if (frame_complete_) skippable_next_ = skippable_at(in_);
      if (in_.pos == in_.size && input_done_) {
        if (hint == 0) {  // the last frame is complete and flushed
          finished_ = true;
          break;
        }
        // A skippable frame (a provenance record) cut short after the last body frame hides
        // nothing of the tree: the file's reader is told so by read_provenance, not here.
        if (out.pos < out.size && skippable_next_) {
          finished_ = true;
          break;
        }
        // All input taken and room to spare, yet the frame is still open: it was cut short.
        if (out.pos < out.size) {
          failure_ = io_error("incomplete zstd frame: the data ends early");
          break;
        }
      }
    }
    end_ = out.pos;
  }

  // True when `in` continues with the magic of a skippable frame (all four bytes at hand).
  static bool skippable_at(const ZSTD_inBuffer& in) {
    if (in.size - in.pos < 4) return false;
    const auto* p = static_cast<const unsigned char*>(in.src) + in.pos;
    const std::uint32_t magic = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    return (magic & 0xFFFFFFF0u) == PROVENANCE_FRAME_MAGIC;
  }

  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx_;
  FileBytes& input_;
  ZSTD_inBuffer in_;
  bool input_done_ = false;  // the file has no more bytes for in_
  bool compressed_seen_ = false;
  bool frame_complete_ = false;  // the last call ended a frame and flushed it
  bool skippable_next_ = false;  // the last frame ended was followed by a skippable frame's magic
  Buffer window_;
  std::size_t pos_ = 0;         // next unread byte in the window
  std::size_t end_ = 0;         // end of the decompressed bytes in the window
  std::uint64_t consumed_ = 0;  // body bytes that went through the window before its first byte
  std::uint64_t failed_at_ = 0;
  bool finished_ = false;
  std::optional<SnapshotError> failure_;
};

std::string at_node(std::uint64_t k) { return " in node " + std::to_string(k); }

// The tree's links, checked while the records arrive in id order, so that a file whose tree is
// broken is refused at the first record that shows it, before the rest of the body costs memory.
//
// A parent comes before its children and lists them, so when node c arrives its parent's list is
// known. Children arrive in increasing id order, so the parent's list taken in increasing order
// must name them one after the other: each parent keeps how many of its children have arrived,
// and c must be the next one. Every arriving node thus matches one listed id of its own parent;
// since no more ids are listed than there are nodes besides the root, every listed id is matched
// once the last node has arrived, which is the whole of `check_structure`.
class LinkCheck {
 public:
  explicit LinkCheck(std::uint64_t count) : count_(count) {}

  // Node `id`, whose parent field says `parent`, arrives; its parent's list is complete.
  [[nodiscard]] std::optional<std::string> arrive(const Tree& tree, NodeId id, NodeId parent) {
    arrived_.push_back(0);
    if (id == 0) return std::nullopt;  // the root is its own parent and nobody's child
    if (parent >= id) {
      return "node " + std::to_string(id) + " has parent " + std::to_string(parent) + " that does not come before it";
    }
    const ChildIds siblings = in_order(tree, parent);
    std::uint32_t& next = arrived_[parent];
    if (next < siblings.size() && siblings[next] == id) {
      ++next;
      return std::nullopt;
    }
    if (next < siblings.size() && siblings[next] < id) {
      // Listed, not yet arrived under this parent, yet already arrived: it names another parent.
      return "node " + std::to_string(parent) + " lists child " + std::to_string(siblings[next]) +
             " whose parent is another node";
    }
    return "node " + std::to_string(id) + " is missing from its parent's children";
  }

  // The ids `run` just appended to node `owner`'s list `list` (the whole list so far).
  [[nodiscard]] std::optional<std::string> listed(NodeId owner, std::span<const NodeId> list, std::size_t run) {
    for (std::size_t i = list.size() - run; i < list.size(); ++i) {
      const NodeId child = list[i];
      if (child >= count_) {
        return "node " + std::to_string(owner) + " lists child " + std::to_string(child) + " out of range";
      }
      // Every node up to `owner` has arrived with an earlier parent: none of them is owner's child.
      if (child <= owner) {
        return "node " + std::to_string(owner) + " lists child " + std::to_string(child) +
               " whose parent is another node";
      }
      if (i > 0 && list[i - 1] >= child) unordered_ = true;
    }
    if (unordered_ && list.size() >= repeat_check_at_) {
      repeat_check_at_ = list.size() * 2;
      return sort_unordered(list);
    }
    return std::nullopt;
  }

  // Node `owner`'s list is complete. A list not in increasing order is kept sorted beside the tree.
  [[nodiscard]] std::optional<std::string> list_done(NodeId owner, std::span<const NodeId> list) {
    std::optional<std::string> repeat;
    if (unordered_) {
      repeat = sort_unordered(list);
      sorted_at_.push_back({owner, sorted_.size()});
      sorted_.append(scratch_.data(), scratch_.size());
    }
    unordered_ = false;
    repeat_check_at_ = REPEAT_CHECK_FIRST;
    return repeat;
  }

 private:
  struct SortedList {
    NodeId owner;
    std::size_t begin;  // in sorted_; the length is the owner's child count
  };

  // Node `parent`'s children in increasing id order.
  [[nodiscard]] ChildIds in_order(const Tree& tree, NodeId parent) const {
    const ChildIds stored = tree.children(parent);
    // Lists were recorded in owner order, so the owners are sorted.
    const auto it = std::lower_bound(sorted_at_.begin(), sorted_at_.end(), parent,
                                     [](const SortedList& l, NodeId id) { return l.owner < id; });
    if (it == sorted_at_.end() || it->owner != parent) return stored;
    return ChildIds::list(sorted_.data() + it->begin, stored.size());
  }

  // Sorts a copy of `list` into scratch_; the text for the first id it repeats, if any.
  [[nodiscard]] std::optional<std::string> sort_unordered(std::span<const NodeId> list) {
    scratch_.clear();
    scratch_.append(list.data(), list.size());
    std::sort(scratch_.data(), scratch_.data() + scratch_.size());
    const NodeId* begin = scratch_.data();
    const NodeId* end = begin + scratch_.size();
    const NodeId* repeat = std::adjacent_find(begin, end);
    if (repeat == end) return std::nullopt;
    return "node " + std::to_string(*repeat) + " is listed twice";
  }

  std::uint64_t count_;
  PodArray<std::uint32_t> arrived_;  // per node: how many of its children have arrived
  PodArray<NodeId> sorted_;
  std::vector<SortedList> sorted_at_;
  // The list being read: whether it is out of order so far, and when to look for repeats next.
  bool unordered_ = false;
  std::size_t repeat_check_at_ = REPEAT_CHECK_FIRST;
  PodArray<NodeId> scratch_;
};

// The node records, as stored, with the tree's links checked as they arrive; the caller checks
// the stream's end.
tl::expected<Tree, SnapshotError> decode_records(BodyReader& r) {
  const auto end_of_data = [&r] {
    return decode_error("unexpected end of data at byte " + std::to_string(r.failed_at()));
  };
  std::uint64_t count = 0;
  if (!r.u64(count)) return tl::unexpected(end_of_data());
  if (count == 0) return tl::unexpected(decode_error("tree has no nodes"));
  if (count >= NO_NODE) {
    return tl::unexpected(decode_error("node count " + std::to_string(count) + " exceeds the id space"));
  }

  Tree tree;
  tree.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, RESERVE_NODES)),
               std::min(r.buffered(), RESERVE_NAME_BYTES));
  LinkCheck links(count);
  PodArray<NodeId> children;
  // A sound tree lists every node but the root exactly once; more ids than that cannot be sound,
  // and stopping here keeps the child-id arena far from its 32-bit limit.
  std::uint64_t child_ids_total = 0;
  std::uint64_t name_bytes_total = 0;
  // The name's bytes in the window are overwritten by the reads that follow it.
  std::string name;

  for (std::uint64_t k = 0; k < count; ++k) {
    const auto id = static_cast<NodeId>(k);
    std::uint32_t tag = 0;
    if (!r.u32(tag)) return tl::unexpected(end_of_data());
    if (tag == NAME_FORM_WIDE) return tl::unexpected(decode_error(std::string(MSG_SNAPSHOT_WIDE_NAME)));
    if (tag != NAME_FORM_RAW) {
      return tl::unexpected(decode_error("unknown name form " + std::to_string(tag) + at_node(k)));
    }
    std::uint64_t name_length = 0;
    if (!r.u64(name_length)) return tl::unexpected(end_of_data());
    if (name_length > SNAPSHOT_MAX_NAME_BYTES) {
      return tl::unexpected(decode_error("name of " + std::to_string(name_length) + " bytes" + at_node(k)));
    }
    std::string_view stored_name;
    if (!r.bytes(name_length, stored_name)) return tl::unexpected(end_of_data());
    name.assign(stored_name);
    // The tree keeps all names of one tree below 4 GiB.
    name_bytes_total += name_length;
    if (name_bytes_total > UINT32_MAX) {
      return tl::unexpected(decode_error("names of more than 4 GiB in all" + at_node(k)));
    }
    std::uint32_t parent = 0;
    if (!r.u32(parent)) return tl::unexpected(end_of_data());
    if (auto broken = links.arrive(tree, id, parent)) return tl::unexpected(decode_error(std::move(*broken)));
    std::uint64_t child_count = 0;
    if (!r.u64(child_count)) return tl::unexpected(end_of_data());
    children.clear();
    for (std::uint64_t left = child_count; left > 0;) {
      const std::uint64_t run = std::min(left, CHILD_IDS_PER_READ);
      if (!r.ids(run, children)) return tl::unexpected(end_of_data());
      left -= run;
      child_ids_total += run;
      if (child_ids_total >= count) {
        return tl::unexpected(decode_error("more child ids than nodes" + at_node(k)));
      }
      if (auto broken = links.listed(id, children.span(), static_cast<std::size_t>(run))) {
        return tl::unexpected(decode_error(std::move(*broken)));
      }
    }
    if (auto broken = links.list_done(id, children.span())) return tl::unexpected(decode_error(std::move(*broken)));
    std::uint64_t logical_size = 0, subtree_bytes = 0;
    std::uint8_t flag = 0;
    if (!r.u64(logical_size) || !r.u64(subtree_bytes) || !r.u8(flag)) {
      return tl::unexpected(end_of_data());
    }
    std::optional<std::int64_t> mtime;
    if (flag == 1) {
      std::int64_t secs = 0;
      if (!r.i64(secs)) return tl::unexpected(end_of_data());
      mtime = secs;
    } else if (flag != 0) {
      return tl::unexpected(decode_error("invalid modification-time flag " + std::to_string(flag) + at_node(k)));
    }
    std::uint32_t kind = 0;
    if (!r.u32(kind)) return tl::unexpected(end_of_data());
    if (kind > static_cast<std::uint32_t>(NodeKind::Other)) {
      return tl::unexpected(decode_error("invalid node kind " + std::to_string(kind) + at_node(k)));
    }
    tree.append_unlinked(name, parent, static_cast<NodeKind>(kind), logical_size, subtree_bytes, mtime);
    tree.set_children(id, children.span());
  }

  return tree;
}

// The whole file: header, body and the tree's structure. `size_hint` is the file's size where known;
// a small file gets a small window.
tl::expected<Tree, SnapshotError> decode_file(FileBytes& input, std::size_t size_hint) {
  char header[HEADER_SIZE];
  std::size_t have = 0;
  std::string_view piece;
  while (have < HEADER_SIZE) {
    piece = input.next();
    if (piece.empty()) break;
    const std::size_t take = std::min(HEADER_SIZE - have, piece.size());
    std::memcpy(header + have, piece.data(), take);
    have += take;
    piece.remove_prefix(take);
  }
  if (input.failure()) return tl::unexpected(*input.failure());
  // A file that is not a snapshot is refused on its first bytes: the rest of what may be a large
  // file picked by mistake is not read.
  if (have < HEADER_SIZE) return tl::unexpected(SnapshotError{SnapshotErrorKind::Truncated, {}, 0});
  if (std::string_view(header, 4) != SNAPSHOT_MAGIC) {
    return tl::unexpected(SnapshotError{SnapshotErrorKind::BadMagic, {}, 0});
  }
  const auto version =
      static_cast<std::uint16_t>(static_cast<unsigned char>(header[4]) | (static_cast<unsigned char>(header[5]) << 8));
  if (version != SNAPSHOT_VERSION) {
    return tl::unexpected(SnapshotError{SnapshotErrorKind::UnsupportedVersion, {}, version});
  }

  const std::size_t window = std::min(DECODE_WINDOW, std::min(size_hint, SIZE_MAX / 8) * 4 + MIN_DECODE_WINDOW);
  BodyReader reader(input, piece, window);
  if (auto failed = reader.setup_error()) return tl::unexpected(std::move(*failed));
  auto tree = decode_records(reader);
  // A broken zstd stream or file is reported as such, even where the records before the break are
  // broken too or complete.
  if (!reader.drain(DRAIN_LIMIT)) return tl::unexpected(*reader.failure());
  return tree;
}

// Header and one zstd frame of the body, handed to `sink` a piece at a time as they come out of
// the compressor; the first error the sink returns stops the encoding and is passed on. The
// caller has checked the tree's structure. The body is never whole in memory: each chunk of
// records is encoded into one reused buffer, which zstd has copied from when it returns, so
// saving a tree costs the compressor's buffers and the largest chunk, not a second tree.
template <typename Sink>
tl::expected<void, SnapshotError> encode_image(const Tree& tree, Sink&& sink) {
  const std::size_t size = body_size(tree);

  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> ctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  if (!ctx) return tl::unexpected(io_error("cannot create a zstd compression context"));
  const std::size_t set = ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_compressionLevel, SNAPSHOT_ZSTD_LEVEL);
  if (ZSTD_isError(set)) return tl::unexpected(io_error(ZSTD_getErrorName(set)));
  // The size is known, so the frame header records it, as when the body is compressed in one call.
  const std::size_t pledged = ZSTD_CCtx_setPledgedSrcSize(ctx.get(), size);
  if (ZSTD_isError(pledged)) return tl::unexpected(io_error(ZSTD_getErrorName(pledged)));
  // Large bodies are compressed by zstd worker threads while this thread encodes the next records:
  // still one standard frame at level 3, which any decoder reads. A zstd built without threads
  // refuses the setting and compresses on this thread, chunk by chunk.
  if (size >= PARALLEL_COMPRESSION_MIN_BYTES) {
    (void)ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_nbWorkers, COMPRESSION_WORKERS);
  }

  Buffer staging(OUTPUT_CHUNK);
  if (!staging.ok()) return tl::unexpected(out_of_memory());
  std::memcpy(staging.data(), SNAPSHOT_MAGIC.data(), 4);
  staging.data()[4] = static_cast<char>(SNAPSHOT_VERSION & 0xFF);
  staging.data()[5] = static_cast<char>(SNAPSHOT_VERSION >> 8);
  ZSTD_outBuffer out{staging.data(), staging.capacity(), HEADER_SIZE};

  const std::size_t count = tree.node_count();
  Buffer chunk;
  std::size_t first = 0;
  for (;;) {
    const std::size_t last = std::min(count, first + RECORDS_PER_CHUNK);
    const std::size_t chunk_size = (first == 0 ? 8 : 0) + records_size(tree, first, last);
    if (chunk.capacity() < chunk_size) {
      chunk = Buffer(std::max(chunk_size, 2 * chunk.capacity()));
      if (!chunk.ok()) return tl::unexpected(out_of_memory());
    }
    Writer w(chunk.data());
    if (first == 0) w.u64(count);
    encode_records(tree, first, last, w);
    first = last;
    ZSTD_inBuffer in{chunk.data(), chunk_size, 0};
    const ZSTD_EndDirective mode = first == count ? ZSTD_e_end : ZSTD_e_continue;
    for (;;) {
      const std::size_t left = ZSTD_compressStream2(ctx.get(), &out, &in, mode);
      if (ZSTD_isError(left)) return tl::unexpected(io_error(ZSTD_getErrorName(left)));
      if (out.pos > 0) {
        if (auto taken = sink(std::string_view(staging.data(), out.pos)); !taken) return taken;
        out.pos = 0;
      }
      if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) break;
    }
    if (first == count) break;
  }
  return {};
}

// Why `tree` cannot be stored so that it loads again, if it cannot.
std::optional<SnapshotError> unstorable(const Tree& tree) {
  if (auto broken = check_structure(tree)) return decode_error(std::move(*broken));
  for (std::size_t i = 0; i < tree.node_count(); ++i) {
    const std::size_t length = tree.name(static_cast<NodeId>(i)).size();
    if (length > SNAPSHOT_MAX_NAME_BYTES) {
      return decode_error("name of " + std::to_string(length) + " bytes" + at_node(i));
    }
  }
  return std::nullopt;
}

}  // namespace

std::string snapshot_error_message(const SnapshotError& error) {
  switch (error.kind) {
    case SnapshotErrorKind::Io: return std::string(MSG_SNAPSHOT_IO) + error.detail;
    case SnapshotErrorKind::Decode: return std::string(MSG_SNAPSHOT_DECODE) + error.detail;
    case SnapshotErrorKind::BadMagic: return std::string(MSG_SNAPSHOT_BAD_MAGIC);
    case SnapshotErrorKind::UnsupportedVersion:
      return std::string(MSG_SNAPSHOT_VERSION) + std::to_string(error.version);
    case SnapshotErrorKind::Truncated: return std::string(MSG_SNAPSHOT_TRUNCATED);
  }
  return std::string(MSG_SNAPSHOT_DECODE) + error.detail;
}

tl::expected<std::string, SnapshotError> encode_snapshot(const Tree& tree, const Provenance* provenance) {
  if (auto refused = unstorable(tree)) return tl::unexpected(std::move(*refused));
  try {
    std::string image;
    auto encoded = encode_image(tree, [&image](std::string_view piece) -> tl::expected<void, SnapshotError> {
      image.append(piece);
      return {};
    });
    if (!encoded) return tl::unexpected(std::move(encoded.error()));
    if (provenance != nullptr) image += provenance_frame(*provenance);
    return image;
  } catch (const std::bad_alloc&) {
    return tl::unexpected(out_of_memory());
  }
}

tl::expected<Tree, SnapshotError> decode_snapshot(std::string_view file_bytes) {
  try {
    FileBytes input(file_bytes);
    return decode_file(input, file_bytes.size());
  } catch (const std::bad_alloc&) {
    return tl::unexpected(out_of_memory());
  }
}

tl::expected<void, SnapshotError> save_snapshot(const Tree& tree, const std::string& path,
                                                const Provenance* provenance) {
  // A tree that cannot be encoded is refused before any file is made.
  if (auto refused = unstorable(tree)) return tl::unexpected(std::move(*refused));
  try {
    auto file = fl_base::ReplacingFile::open(path);
    if (!file) return tl::unexpected(io_error(std::move(file.error())));
    // The file is written while the tree is still being compressed.
    auto encoded = encode_image(tree, [&file](std::string_view piece) -> tl::expected<void, SnapshotError> {
      if (auto written = file->write(piece); !written) return tl::unexpected(io_error(std::move(written.error())));
      return {};
    });
    if (!encoded) return encoded;
    if (provenance != nullptr) {
      if (auto written = file->write(provenance_frame(*provenance)); !written) {
        return tl::unexpected(io_error(std::move(written.error())));
      }
    }
    if (auto committed = file->commit(); !committed) return tl::unexpected(io_error(std::move(committed.error())));
    return {};
  } catch (const std::bad_alloc&) {
    return tl::unexpected(out_of_memory());
  }
}

tl::expected<Tree, SnapshotError> load_snapshot(const std::string& path) {
  if (fl_base::path_has_nul(path)) return tl::unexpected(io_error(std::string(fl_base::MSG_PATH_HAS_NUL)));
  // Without O_NONBLOCK, opening a FIFO waits for a writer, for ever if none comes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int code = errno;
    if (code == ENOENT) {
      if (auto dangling = fl_base::dangling_link_text(path)) return tl::unexpected(io_error(std::move(*dangling)));
    }
    return tl::unexpected(io_error(os_error_text(code)));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int code = errno;
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return tl::unexpected(io_error(os_error_text(EISDIR)));
    return tl::unexpected(io_error(st.st_mode != 0 ? fl_base::not_regular_file_text(st.st_mode) : os_error_text(code)));
  }
  if (static_cast<std::uint64_t>(st.st_size) > SNAPSHOT_MAX_FILE_BYTES) {
    ::close(fd);
    return tl::unexpected(io_error(std::string(MSG_SNAPSHOT_TOO_LARGE) + std::to_string(st.st_size) + " bytes"));
  }
  // An ncdu or gdu export is told apart by its first bytes, which a snapshot's magic never starts.
  char first[64];
  const ssize_t peeked = ::pread(fd, first, sizeof first, 0);
  if (peeked > 0 && looks_like_ncdu_export(std::string_view(first, static_cast<std::size_t>(peeked)))) {
    auto tree = read_ncdu_export(fd);
    ::close(fd);
    return tree;
  }
  try {
    FileBytes input(fd);
    auto tree = decode_file(input, static_cast<std::size_t>(st.st_size));
    ::close(fd);
    return tree;
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return tl::unexpected(out_of_memory());
  }
}

tl::expected<Tree, SnapshotError> load_export_stream(int fd) {
  // Leading white space says nothing yet; what follows it decides, and is handed on to the reader.
  std::string first;
  char chunk[4096];
  for (;;) {
    const ssize_t n = fl_base::retry_interrupted([&] { return ::read(fd, chunk, sizeof chunk); });
    if (n < 0) return tl::unexpected(io_error(os_error_text(errno)));
    if (n == 0) break;
    first.append(chunk, static_cast<std::size_t>(n));
    if (first.find_first_not_of(" \t\r\n") != std::string::npos) break;
    if (first.size() > NCDU_MAX_TOKEN_BYTES) break;
  }
  if (first.empty()) return tl::unexpected(SnapshotError{SnapshotErrorKind::Truncated, {}, 0});
  if (!looks_like_ncdu_export(first)) {
    return tl::unexpected(io_error(std::string(MSG_SNAPSHOT_NEEDS_FILE)));
  }
  try {
    return read_ncdu_export(fd, std::move(first));
  } catch (const std::bad_alloc&) {
    return tl::unexpected(out_of_memory());
  }
}

}  // namespace fl_core
