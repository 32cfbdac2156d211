#include "fl_core/snapshot.hpp"

#include <fcntl.h>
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
#include <string>
#include <utility>

#include "fl_core/os_error.hpp"
#include "fl_core/pod_array.hpp"

namespace fl_core {
namespace {

// Up-front reservations per declared count: 1 MiB worth of elements at most, so a corrupt count
// cannot force a huge allocation; anything beyond grows as elements are actually decoded.
constexpr std::size_t RESERVE_NODES = 11915;
constexpr std::size_t RESERVE_NAME_BYTES = 1048576;
constexpr std::size_t RESERVE_CHILD_IDS = 262144;

constexpr std::size_t HEADER_SIZE = 6;
// Record size without name, children and time: tag 4, length 8, parent 4, count 8, sizes 16,
// flag 1, kind 4.
constexpr std::size_t RECORD_FIXED = 45;

// Below this, starting worker threads costs more than it saves.
constexpr std::size_t PARALLEL_COMPRESSION_MIN_BYTES = std::size_t{8} << 20;
constexpr int COMPRESSION_WORKERS = 2;
// Records encoded between two hand-overs to the compressor: about a megabyte of body.
constexpr std::size_t RECORDS_PER_CHUNK = 16384;
// Compressed output collected before it is handed on.
constexpr std::size_t OUTPUT_CHUNK = std::size_t{1} << 20;
// Decompressed body held at a time while loading.
constexpr std::size_t DECODE_WINDOW = std::size_t{256} << 10;

constexpr std::uint32_t NAME_FORM_RAW = 0;
constexpr std::uint32_t NAME_FORM_WIDE = 1;

SnapshotError io_error(std::string detail) { return {SnapshotErrorKind::Io, std::move(detail), 0}; }
SnapshotError decode_error(std::string detail) {
  return {SnapshotErrorKind::Decode, std::move(detail), 0};
}

// ---- encoding ----

class Writer {
 public:
  explicit Writer(char* out) : out_(out) {}
  void u8(std::uint8_t v) { *out_++ = static_cast<char>(v); }
  void u32(std::uint32_t v) { put(v); }
  void u64(std::uint64_t v) { put(v); }
  void i64(std::int64_t v) { put(static_cast<std::uint64_t>(v)); }
  // memcpy from a null pointer is undefined even for zero bytes, and empty lists have no data.
  void bytes(std::string_view b) {
    if (b.empty()) return;
    std::memcpy(out_, b.data(), b.size());
    out_ += b.size();
  }
  void ids(std::span<const NodeId> ids) {
    if (ids.empty()) return;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out_, ids.data(), ids.size() * sizeof(NodeId));
      out_ += ids.size() * sizeof(NodeId);
    } else {
      for (NodeId id : ids) u32(id);
    }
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

std::size_t body_size(const Tree& tree) {
  std::size_t size = 8;
  const std::size_t count = tree.node_count();
  for (std::size_t i = 0; i < count; ++i) {
    const auto id = static_cast<NodeId>(i);
    size += RECORD_FIXED + tree.name(id).size() + 4 * tree.children(id).size() +
            (tree.mtime_unix_secs(id) ? 8 : 0);
  }
  return size;
}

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
// faults one page at a time on first write cost more than the compression itself (about 300 ms
// against 20 ms for a 70 MB body, measured on the 2-core build machine).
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

  // Moves the content into a buffer of `capacity` bytes; false (content kept) when out of memory.
  bool grow(std::size_t capacity) {
    Buffer bigger(capacity);
    if (!bigger.ok()) return false;
    if (size != 0) std::memcpy(bigger.data_, data_, size);
    bigger.size = size;
    *this = std::move(bigger);
    return true;
  }

  std::size_t size = 0;  // bytes in use

 private:
  static constexpr std::size_t MAP_THRESHOLD = std::size_t{1} << 20;

  void allocate(std::size_t capacity) {
    if (capacity >= MAP_THRESHOLD) {
      void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE,
                       -1, 0);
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
    for (;;) {
      const ssize_t n = ::read(fd_, chunk_.data(), chunk_.capacity());
      if (n >= 0) return {chunk_.data(), static_cast<std::size_t>(n)};
      if (errno != EINTR) {
        failure_ = io_error(os_error_text(errno));
        return {};
      }
    }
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
// decoder reading it: decompressing an 80 MB body into one buffer took zstd 300 ms, into this
// window 76 ms (2-core build machine). The window grows only when one field is longer than it and
// every byte it holds is real decompressed data, so a lying length cannot make it allocate beyond
// what the data expands to.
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
  // Reads `count` little-endian u32 ids into `out`, replacing its content. A long list is copied
  // as it is decompressed, so it never needs a window of its size.
  bool ids(std::uint64_t count, PodArray<NodeId>& out) {
    out.clear();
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

  // Decompresses whatever follows the records, so that a stream or file broken after them is
  // still reported; false when zstd or the read fails.
  bool drain() {
    while (!finished_ && failure_ == std::nullopt) {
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

  // True when `wanted` unread bytes are in the window, decompressing more as needed.
  bool available(std::uint64_t wanted) {
    if (end_ - pos_ >= wanted) return true;
    while (end_ - pos_ < wanted) {
      if (finished_ || failure_ != std::nullopt) {
        failed_at_ = offset();
        return false;
      }
      refill();
    }
    return true;
  }

  // Makes room (moving the unread bytes to the front, or doubling a window that holds nothing
  // else) and decompresses into it until it is full or the stream ends.
  void refill() {
    if (pos_ > 0) {
      std::memmove(window_.data(), window_.data() + pos_, end_ - pos_);
      consumed_ += pos_;
      end_ -= pos_;
      pos_ = 0;
    }
    if (end_ == window_.capacity()) {
      window_.size = end_;
      if (window_.capacity() > SIZE_MAX / 2 || !window_.grow(window_.capacity() * 2)) {
        failure_ = out_of_memory();
        return;
      }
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
      if (in_.pos == in_.size && input_done_) {
        if (hint == 0) {  // the last frame is complete and flushed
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

  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx_;
  FileBytes& input_;
  ZSTD_inBuffer in_;
  bool input_done_ = false;      // the file has no more bytes for in_
  bool compressed_seen_ = false;
  bool frame_complete_ = false;  // the last call ended a frame and flushed it
  Buffer window_;
  std::size_t pos_ = 0;         // next unread byte in the window
  std::size_t end_ = 0;         // end of the decompressed bytes in the window
  std::uint64_t consumed_ = 0;  // body bytes that went through the window before its first byte
  std::uint64_t failed_at_ = 0;
  bool finished_ = false;
  std::optional<SnapshotError> failure_;
};

std::string at_node(std::uint64_t k) { return " in node " + std::to_string(k); }

// The node records, as stored; the caller checks the stream's end and the tree's structure.
tl::expected<Tree, SnapshotError> decode_records(BodyReader& r) {
  const auto end_of_data = [&r] {
    return decode_error("unexpected end of data at byte " + std::to_string(r.failed_at()));
  };
  std::uint64_t count = 0;
  if (!r.u64(count)) return tl::unexpected(end_of_data());
  if (count >= NO_NODE) {
    return tl::unexpected(decode_error("node count " + std::to_string(count) + " exceeds the id space"));
  }

  Tree tree;
  tree.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, RESERVE_NODES)),
               std::min(r.buffered(), RESERVE_NAME_BYTES));
  PodArray<NodeId> children;
  // A sound tree lists every node but the root exactly once; more ids than that cannot pass the
  // structure check, and stopping here keeps the child-id arena far from its 32-bit limit.
  std::uint64_t child_ids_total = 0;
  std::uint64_t name_bytes_total = 0;
  // The name's bytes in the window are overwritten by the reads that follow it.
  std::string name;

  for (std::uint64_t k = 0; k < count; ++k) {
    std::uint32_t tag = 0;
    if (!r.u32(tag)) return tl::unexpected(end_of_data());
    if (tag == NAME_FORM_WIDE) return tl::unexpected(decode_error(std::string(MSG_SNAPSHOT_WIDE_NAME)));
    if (tag != NAME_FORM_RAW) {
      return tl::unexpected(decode_error("unknown name form " + std::to_string(tag) + at_node(k)));
    }
    std::uint64_t name_length = 0;
    std::string_view stored_name;
    if (!r.u64(name_length) || !r.bytes(name_length, stored_name)) return tl::unexpected(end_of_data());
    name.assign(stored_name);
    if (name_length > UINT32_MAX) {
      return tl::unexpected(decode_error("name of " + std::to_string(name_length) + " bytes" + at_node(k)));
    }
    // The tree keeps all names of one tree below 4 GiB.
    name_bytes_total += name_length;
    if (name_bytes_total > UINT32_MAX) {
      return tl::unexpected(decode_error("names of more than 4 GiB in all" + at_node(k)));
    }
    std::uint32_t parent = 0;
    std::uint64_t child_count = 0;
    if (!r.u32(parent) || !r.u64(child_count)) return tl::unexpected(end_of_data());
    children.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(child_count, RESERVE_CHILD_IDS)));
    if (!r.ids(child_count, children)) return tl::unexpected(end_of_data());
    child_ids_total += child_count;
    if (child_ids_total >= count) {
      return tl::unexpected(decode_error("more child ids than nodes" + at_node(k)));
    }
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
      return tl::unexpected(
          decode_error("invalid modification-time flag " + std::to_string(flag) + at_node(k)));
    }
    std::uint32_t kind = 0;
    if (!r.u32(kind)) return tl::unexpected(end_of_data());
    if (kind > static_cast<std::uint32_t>(NodeKind::Other)) {
      return tl::unexpected(decode_error("invalid node kind " + std::to_string(kind) + at_node(k)));
    }
    const NodeId id = tree.append_unlinked(name, parent, static_cast<NodeKind>(kind), logical_size,
                                           subtree_bytes, mtime);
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

  const std::size_t window = std::min(DECODE_WINDOW, std::min(size_hint, SIZE_MAX / 8) * 4 + (std::size_t{1} << 16));
  BodyReader reader(input, piece, window);
  if (auto failed = reader.setup_error()) return tl::unexpected(std::move(*failed));
  auto tree = decode_records(reader);
  // A broken zstd stream or file is reported as such, even where the records before the break are
  // broken too or complete.
  if (!reader.drain()) return tl::unexpected(*reader.failure());
  if (!tree) return tree;
  if (auto broken = check_structure(*tree)) return tl::unexpected(decode_error(std::move(*broken)));
  return tree;
}

// A file written beside its target under a temporary name and renamed over it once complete, so
// that a failed write never leaves the target half written. Writeback of what has been written is
// started every few megabytes, so the final fsync waits only for the tail. A file neither
// committed nor moved from is removed when it goes out of scope.
class ReplacingFile {
 public:
  static tl::expected<ReplacingFile, std::string> open(const std::string& path) {
    if (path.empty()) return tl::unexpected(os_error_text(ENOENT));
    std::string target = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      // Replace the file the link points to, keeping the link.
      std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
      if (!resolved) return tl::unexpected(os_error_text(errno));
      target = resolved.get();
    }
    ReplacingFile file;
    if (::stat(target.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return tl::unexpected(os_error_text(EISDIR));
      if (!S_ISREG(st.st_mode)) return tl::unexpected(os_error_text(EINVAL));
      if (::access(target.c_str(), W_OK) != 0) return tl::unexpected(os_error_text(errno));
      file.mode_ = st.st_mode & 07777;
      file.keep_mode_ = true;
    } else if (errno != ENOENT) {
      return tl::unexpected(os_error_text(errno));
    }

    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty()) return tl::unexpected(os_error_text(EISDIR));

    static std::atomic<unsigned> sequence{0};
    for (int attempt = 0; attempt < 16 && file.fd_ < 0; ++attempt) {
      const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
      file.temp_ = folder + "." + base.substr(0, 96) + ".tmp-" + std::to_string(::getpid()) + "-" +
                   std::to_string(sequence++) + "-" + std::to_string(static_cast<unsigned long long>(stamp) % 1000000);
      file.fd_ = ::open(file.temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (file.fd_ < 0 && errno != EEXIST) return tl::unexpected(os_error_text(errno));
    }
    if (file.fd_ < 0) return tl::unexpected(os_error_text(EEXIST));
    file.target_ = std::move(target);
    return file;
  }

  ReplacingFile(ReplacingFile&& other) noexcept { *this = std::move(other); }
  ReplacingFile& operator=(ReplacingFile&& other) noexcept {
    if (this != &other) {
      discard();
      fd_ = std::exchange(other.fd_, -1);
      temp_ = std::move(other.temp_);
      target_ = std::move(other.target_);
      mode_ = other.mode_;
      keep_mode_ = other.keep_mode_;
      written_ = other.written_;
      flushed_ = other.flushed_;
    }
    return *this;
  }
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile() { discard(); }

  tl::expected<void, std::string> write(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return tl::unexpected(os_error_text(errno));
      }
      done += static_cast<std::size_t>(n);
    }
    written_ += bytes.size();
    if (written_ - flushed_ >= WRITEBACK_STEP) {
      // Only a head start for the fsync in commit(); a refusal here changes nothing.
      (void)::sync_file_range(fd_, static_cast<off_t>(flushed_), static_cast<off_t>(written_ - flushed_),
                              SYNC_FILE_RANGE_WRITE);
      flushed_ = written_;
    }
    return {};
  }

  // Makes the content durable and puts it in place of the target.
  tl::expected<void, std::string> commit() {
    if (keep_mode_ && ::fchmod(fd_, mode_) != 0) return tl::unexpected(os_error_text(errno));
    if (::fsync(fd_) != 0) return tl::unexpected(os_error_text(errno));
    const int closed = ::close(std::exchange(fd_, -1));
    if (closed != 0) return tl::unexpected(os_error_text(errno));
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return tl::unexpected(os_error_text(errno));
    temp_.clear();
    return {};
  }

 private:
  static constexpr std::size_t WRITEBACK_STEP = std::size_t{4} << 20;

  ReplacingFile() = default;
  void discard() noexcept {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
  }

  int fd_ = -1;
  std::string temp_;  // empty once renamed into place
  std::string target_;
  mode_t mode_ = 0;
  bool keep_mode_ = false;
  std::size_t written_ = 0;
  std::size_t flushed_ = 0;
};

// Header and one zstd frame of the body, handed to `sink` a piece at a time as they come out of
// the compressor; the first error the sink returns stops the encoding and is passed on. The
// caller has checked the tree's structure.
template <typename Sink>
tl::expected<void, SnapshotError> encode_image(const Tree& tree, Sink&& sink) {
  const std::size_t size = body_size(tree);
  Buffer body(size);
  if (!body.ok()) return tl::unexpected(out_of_memory());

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

  Writer w(body.data());
  const std::size_t count = tree.node_count();
  w.u64(count);
  std::size_t first = 0;
  std::size_t fed = 0;
  for (;;) {
    const std::size_t last = std::min(count, first + RECORDS_PER_CHUNK);
    encode_records(tree, first, last, w);
    first = last;
    const auto encoded = static_cast<std::size_t>(w.position() - body.data());
    ZSTD_inBuffer in{body.data() + fed, encoded - fed, 0};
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
    fed = encoded;
    if (first == count) break;
  }
  return {};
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

tl::expected<std::string, SnapshotError> encode_snapshot(const Tree& tree) {
  if (auto broken = check_structure(tree)) return tl::unexpected(decode_error(std::move(*broken)));
  std::string image;
  auto encoded = encode_image(tree, [&image](std::string_view piece) -> tl::expected<void, SnapshotError> {
    image.append(piece);
    return {};
  });
  if (!encoded) return tl::unexpected(std::move(encoded.error()));
  return image;
}

tl::expected<Tree, SnapshotError> decode_snapshot(std::string_view file_bytes) {
  FileBytes input(file_bytes);
  return decode_file(input, file_bytes.size());
}

tl::expected<void, SnapshotError> save_snapshot(const Tree& tree, const std::string& path) {
  // A tree that cannot be encoded is refused before any file is made.
  if (auto broken = check_structure(tree)) return tl::unexpected(decode_error(std::move(*broken)));
  auto file = ReplacingFile::open(path);
  if (!file) return tl::unexpected(io_error(std::move(file.error())));
  // The file is written while the tree is still being compressed.
  auto encoded = encode_image(tree, [&file](std::string_view piece) -> tl::expected<void, SnapshotError> {
    if (auto written = file->write(piece); !written) return tl::unexpected(io_error(std::move(written.error())));
    return {};
  });
  if (!encoded) return encoded;
  if (auto committed = file->commit(); !committed) return tl::unexpected(io_error(std::move(committed.error())));
  return {};
}

tl::expected<Tree, SnapshotError> load_snapshot(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(io_error(os_error_text(errno)));
  struct stat st {};
  std::size_t size_hint = DECODE_WINDOW;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) size_hint = static_cast<std::size_t>(st.st_size);
  FileBytes input(fd);
  auto tree = decode_file(input, size_hint);
  ::close(fd);
  return tree;
}

tl::expected<void, std::string> write_file_replacing(const std::string& path, std::string_view bytes) {
  auto file = ReplacingFile::open(path);
  if (!file) return tl::unexpected(std::move(file.error()));
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

}  // namespace fl_core
