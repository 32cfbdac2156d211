#include "fl_core/ncdu_export.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fl_base/fd_io.hpp"
#include "fl_base/os_error.hpp"
#include "inode_key.hpp"

namespace fl_core {
namespace {

using fl_base::os_error_text;

constexpr std::uint64_t FORMAT_MAJOR = 1;
constexpr std::uint64_t FORMAT_MINOR = 2;
constexpr std::size_t READ_CHUNK = 64 * 1024;
constexpr std::string_view NOT_THE_LAYOUT = "not the layout [1, minor, {metadata}, [root, ...]]";

// ncdu writes names as their raw bytes, which need not be UTF-8, and the JSON parser takes only
// UTF-8. So while reading, each such byte b stands in a string as the code point U+10FF80 + (b - 0x80)
// (UTF-8: F4 8F BE/BF xx, from the last private-use plane), and names are turned back into bytes.
constexpr std::array<unsigned char, 3> RAW_BYTE_LEAD = {0xF4, 0x8F, 0xBE};

std::string raw_name_bytes(std::string&& text) {
  if (text.find(static_cast<char>(RAW_BYTE_LEAD[0])) == std::string::npos) return std::move(text);
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    if (i + 3 < text.size() && at(0) == RAW_BYTE_LEAD[0] && at(1) == RAW_BYTE_LEAD[1] && at(2) >= RAW_BYTE_LEAD[2]) {
      bytes += static_cast<char>(at(2) == RAW_BYTE_LEAD[2] ? at(3) : at(3) + 0x40);
      i += 4;
    } else {
      bytes += text[i++];
    }
  }
  return bytes;
}

// ---- Writing ----

void append_name(std::string& out, std::string_view name) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += HEX[byte >> 4];
      out += HEX[byte & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

void append_field(std::string& out, std::string_view key, std::uint64_t value) {
  out += ",\"";
  out += key;
  out += "\":";
  out += std::to_string(value);
}

std::string header(std::string_view program_version, std::int64_t timestamp) {
  std::string out = "[" + std::to_string(FORMAT_MAJOR) + "," + std::to_string(FORMAT_MINOR) +
                    ",{\"progname\":\"ferrolune\",\"progver\":";
  append_name(out, program_version);
  out += ",\"timestamp\":" + std::to_string(timestamp) + "},\n";
  return out;
}

void append_mtime(std::string& out, std::optional<std::int64_t> mtime) {
  if (mtime && *mtime >= 0) append_field(out, "mtime", static_cast<std::uint64_t>(*mtime));
}

constexpr std::size_t STREAM_PIECE_BYTES = std::size_t{64} << 10;

}  // namespace

std::string encode_ncdu_export(const Tree& tree, std::string_view program_version, std::int64_t timestamp) {
  std::string out = header(program_version, timestamp);
  if (tree.node_count() == 0) return out + "[{\"name\":\"\"}]]\n";

  const auto append_entry = [&](NodeId id) {
    const NodeKind kind = tree.kind(id);
    out += "{\"name\":";
    append_name(out, tree.name(id));
    append_field(out, "asize", tree.logical_size(id));
    append_field(out, "dsize", tree.logical_size(id));
    if (kind == NodeKind::Symlink || kind == NodeKind::Other) out += ",\"notreg\":true";
    append_mtime(out, tree.mtime_unix_secs(id));
    out += '}';
  };

  // Depth first in stored order; each open folder remembers the next child to write.
  struct Open {
    NodeId dir;
    std::size_t next;
  };
  std::vector<Open> open;
  const auto begin = [&](NodeId id) {
    if (tree.kind(id) == NodeKind::Dir) {
      out += '[';
      append_entry(id);
      open.push_back(Open{id, 0});
    } else {
      append_entry(id);
    }
  };
  // A root that is not a folder is written as a folder entry alone, the only layout ncdu reads.
  if (tree.kind(0) == NodeKind::Dir) {
    begin(0);
  } else {
    out += '[';
    append_entry(0);
    out += ']';
  }
  while (!open.empty()) {
    Open& top = open.back();
    const ChildIds children = tree.children(top.dir);
    if (top.next == children.size()) {
      out += ']';
      open.pop_back();
      continue;
    }
    const NodeId child = children[top.next++];
    out += ",\n";
    begin(child);
  }
  out += "]\n";
  return out;
}

namespace {

// The fields of one entry after its name.
void append_facts(std::string& out, NodeKind kind, const ExportFacts& f, bool with_device) {
  append_field(out, "asize", f.apparent_bytes);
  append_field(out, "dsize", f.disk_bytes);
  if (with_device) append_field(out, "dev", f.device);
  if (kind == NodeKind::File && f.link_count > 1) {
    append_field(out, "ino", f.inode);
    out += ",\"hlnkc\":true";
    append_field(out, "nlink", f.link_count);
  }
  if (kind == NodeKind::Symlink || kind == NodeKind::Other) out += ",\"notreg\":true";
  append_mtime(out, f.mtime);
}

}  // namespace

NcduExportStream::NcduExportStream(Writer write, std::string root_name, std::string_view program_version,
                                   std::int64_t timestamp)
    : write_(std::move(write)), root_name_(std::move(root_name)), out_(header(program_version, timestamp)) {}

void NcduExportStream::folder(std::uint32_t depth, std::string_view name, const ExportFacts* facts) {
  if (pending_) folder_done(false);
  // Folders at this depth or deeper are finished: the walk has gone back up past them.
  while (!open_.empty() && open_.back().depth >= depth) {
    out_ += ']';
    open_.pop_back();
  }
  pending_ = Pending{depth, depth == 0 ? root_name_ : std::string(name),
                     facts != nullptr ? std::optional<ExportFacts>(*facts) : std::nullopt};
}

void NcduExportStream::entry(std::string_view name, NodeKind kind, const ExportFacts* facts) {
  std::string& out = listing_out();
  out += ",\n{\"name\":";
  append_name(out, name);
  if (facts != nullptr) {
    append_facts(out, kind, *facts, false);
  } else {
    out += ",\"read_error\":true";
  }
  out += '}';
  after_listing_entry();
}

void NcduExportStream::excluded(std::string_view name, ExportExclusion why, bool is_folder, const ExportFacts* facts) {
  std::string& out = listing_out();
  const bool as_folder = is_folder && why == ExportExclusion::OtherFileSystem;
  out += as_folder ? ",\n[{\"name\":" : ",\n{\"name\":";
  append_name(out, name);
  if (facts != nullptr && why == ExportExclusion::OtherFileSystem) append_field(out, "dev", facts->device);
  out += why == ExportExclusion::Pattern ? ",\"excluded\":\"pattern\"}" : ",\"excluded\":\"othfs\"}";
  if (as_folder) out += ']';
  after_listing_entry();
}

std::string& NcduExportStream::listing_out() { return header_written_ ? out_ : listing_; }

void NcduExportStream::after_listing_entry() {
  if (header_written_) {
    flush_if_full();
  } else if (listing_.size() >= STREAM_PIECE_BYTES) {
    // A large folder is not held whole: its entry goes out now, so a listing that fails later
    // than this can no longer mark it (the scan still counts that error).
    write_folder_entry(false);
    flush_if_full();
  }
}

void NcduExportStream::write_folder_entry(bool read_error) {
  if (!open_.empty()) out_ += ",\n";
  out_ += "[{\"name\":";
  append_name(out_, pending_->name);
  const std::uint64_t parent_device = open_.empty() ? 0 : open_.back().device;
  const std::uint64_t device = pending_->facts ? pending_->facts->device : parent_device;
  if (pending_->facts) append_facts(out_, NodeKind::Dir, *pending_->facts, open_.empty() || device != parent_device);
  if (read_error) out_ += ",\"read_error\":true";
  out_ += '}';
  out_ += listing_;
  listing_.clear();
  if (listing_.capacity() > 2 * STREAM_PIECE_BYTES) listing_.shrink_to_fit();
  open_.push_back(Open{pending_->depth, device});
  header_written_ = true;
}

void NcduExportStream::folder_done(bool read_error) {
  if (!pending_) return;
  if (!header_written_) write_folder_entry(read_error);
  pending_.reset();
  header_written_ = false;
  flush_if_full();
}

void NcduExportStream::flush_if_full() {
  if (out_.size() < STREAM_PIECE_BYTES) return;
  if (!failure_) {
    if (auto written = write_(out_); !written) failure_ = std::move(written.error());
  }
  out_.clear();
}

tl::expected<void, std::string> NcduExportStream::finish() {
  if (pending_) folder_done(false);
  if (open_.empty()) out_ += "[{\"name\":\"\"}]";
  for (; !open_.empty(); open_.pop_back()) out_ += ']';
  out_ += "]\n";
  if (!failure_) {
    if (auto written = write_(out_); !written) failure_ = std::move(written.error());
  }
  out_.clear();
  if (failure_) return tl::unexpected(*failure_);
  return {};
}

bool looks_like_ncdu_export(std::string_view first_bytes) noexcept {
  const std::size_t first = first_bytes.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && first_bytes[first] == '[';
}

namespace {

// ---- Reading ----

// The bytes of an export, from memory or from a file, ending early (as if the input ended) at a
// string or number longer than NCDU_MAX_TOKEN_BYTES, so that no single value grows the parser's
// memory without bound.
class ByteSource {
 public:
  explicit ByteSource(std::string_view bytes) : memory_(bytes) {}
  // `prefix`: bytes already taken from `fd`, read first.
  ByteSource(int fd, std::string prefix) : fd_(fd), buffer_(new char[READ_CHUNK]), prefix_(std::move(prefix)) {}

  // The next byte for the parser, or -1 at the end, on a read error or at an overlong value.
  int next() {
    const int c = take();
    if (c < 0) return c;
    ++offset_;
    const bool was_in_string = in_string_;
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
      }
    } else if (c == '"') {
      in_string_ = true;
    }
    const bool separator = !was_in_string && (c == '[' || c == ']' || c == '{' || c == '}' || c == ',' || c == ':' ||
                                              c == ' ' || c == '\n' || c == '\t' || c == '\r');
    if (separator || c == '"') {
      run_ = 0;
    } else if (++run_ > NCDU_MAX_TOKEN_BYTES) {
      too_long_ = true;
      return -1;
    }
    return c;
  }

  [[nodiscard]] bool too_long() const noexcept { return too_long_; }
  [[nodiscard]] int read_error() const noexcept { return read_error_; }
  // Whether the input ran out (not an error, not an overlong value).
  [[nodiscard]] bool ended() const noexcept { return ended_; }
  [[nodiscard]] std::uint64_t offset() const noexcept { return offset_; }

 private:
  // The next byte as the parser is to see it: a byte of a string that is not part of well-formed
  // UTF-8 becomes a code point of its own (see RAW_BYTE_LEAD).
  int take() {
    if (spelled_at_ < spelled_.size()) return spelled_[spelled_at_++];
    const int c = pull();
    if (c < 0x80 || !in_string_ || escaped_) return c;
    pass_on_high_byte(static_cast<unsigned char>(c));
    return spelled_[spelled_at_++];
  }

  // Fills `spelled_` from a byte of 0x80 or more inside a string: a well-formed UTF-8 sequence as it
  // is, else that one byte spelled as U+10FF80 + (byte - 0x80), the bytes after it read again. A
  // well-formed U+10FF80..U+10FFFF is spelled byte by byte too, so every spelled code point stands
  // for a raw byte and nothing else.
  void pass_on_high_byte(unsigned char lead) {
    std::array<unsigned char, 4> sequence{lead};
    const int following = lead >= 0xC2 && lead <= 0xDF   ? 1
                          : lead >= 0xE0 && lead <= 0xEF ? 2
                          : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                         : -1;
    int held = 1;
    bool well_formed = following > 0;
    for (int i = 1; well_formed && i <= following; ++i) {
      const int c = pull();
      if (c < 0) {
        well_formed = false;
        break;
      }
      sequence[held++] = static_cast<unsigned char>(c);
      const bool in_range =
          (c & 0xC0) == 0x80 && (i > 1 || ((lead != 0xE0 || c >= 0xA0) && (lead != 0xED || c <= 0x9F) &&
                                           (lead != 0xF0 || c >= 0x90) && (lead != 0xF4 || c <= 0x8F)));
      well_formed = in_range;
    }
    const bool spelling_code_point =
        well_formed && lead == RAW_BYTE_LEAD[0] && sequence[1] == RAW_BYTE_LEAD[1] && sequence[2] >= RAW_BYTE_LEAD[2];
    spelled_.clear();
    spelled_at_ = 0;
    if (well_formed && !spelling_code_point) {
      spelled_.assign(sequence.begin(), sequence.begin() + held);
      return;
    }
    for (int i = held - 1; i >= 1; --i) pushed_back_.push_back(sequence[static_cast<std::size_t>(i)]);
    spelled_ = {RAW_BYTE_LEAD[0], RAW_BYTE_LEAD[1], static_cast<unsigned char>(lead < 0xC0 ? 0xBE : 0xBF),
                static_cast<unsigned char>(lead < 0xC0 ? lead : lead - 0x40)};
  }

  // The next byte of the input itself, or -1.
  int pull() {
    if (!pushed_back_.empty()) {
      const int c = pushed_back_.back();
      pushed_back_.pop_back();
      return c;
    }
    if (position_ == length_ && !refill()) {
      if (!too_long_ && read_error_ == 0) ended_ = true;
      return -1;
    }
    return static_cast<unsigned char>(data_[position_++]);
  }

  bool refill() {
    if (too_long_ || read_error_ != 0) return false;
    if (!buffer_) {
      if (memory_.empty()) return false;
      data_ = memory_.data();
      length_ = memory_.size();
      memory_ = {};
      position_ = 0;
      return true;
    }
    if (!prefix_.empty()) {
      held_prefix_ = std::move(prefix_);
      prefix_.clear();
      data_ = held_prefix_.data();
      length_ = held_prefix_.size();
      position_ = 0;
      return true;
    }
    const ssize_t n = fl_base::retry_interrupted([&] { return ::read(fd_, buffer_.get(), READ_CHUNK); });
    if (n < 0) read_error_ = errno;
    if (n <= 0) return false;
    data_ = buffer_.get();
    length_ = static_cast<std::size_t>(n);
    position_ = 0;
    return true;
  }

  std::string_view memory_;
  int fd_ = -1;
  std::unique_ptr<char[]> buffer_;
  std::string prefix_;
  std::string held_prefix_;  // the prefix while it is being read
  const char* data_ = nullptr;
  std::size_t length_ = 0;
  std::size_t position_ = 0;
  std::uint64_t offset_ = 0;
  std::uint64_t run_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
  bool too_long_ = false;
  bool ended_ = false;
  int read_error_ = 0;
  std::vector<unsigned char> spelled_;  // what the parser sees next, before any new input
  std::size_t spelled_at_ = 0;
  std::vector<unsigned char> pushed_back_;  // input bytes to read again, the next one last
};

// An input iterator over a ByteSource, the form the JSON parser reads from; the default one is
// the end.
class SourceIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  SourceIterator() = default;
  explicit SourceIterator(ByteSource& source) : source_(&source), current_(source.next()) {}

  char operator*() const noexcept { return static_cast<char>(current_); }
  SourceIterator& operator++() {
    current_ = source_->next();
    return *this;
  }
  SourceIterator operator++(int) {
    SourceIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const SourceIterator& other) const noexcept { return at_end() == other.at_end(); }

 private:
  [[nodiscard]] bool at_end() const noexcept { return source_ == nullptr || current_ < 0; }
  ByteSource* source_ = nullptr;
  int current_ = -1;
};

// One entry's fields as they are read.
struct Entry {
  std::optional<std::string> name;
  std::uint64_t dsize = 0;
  std::optional<std::uint64_t> device;
  std::optional<std::uint64_t> inode;
  std::uint64_t link_count = 0;
  bool hard_link = false;
  bool not_regular = false;
  bool excluded = false;
  std::optional<std::int64_t> mtime;
};

// Builds the tree from the parser's events. The top level is [major, minor, {metadata}, folder];
// a folder is [entry, children...]. Node ids are given in the order entries are read, which is a
// depth-first order, so every parent's id is below its children's; each folder's child list is set
// once, when its array closes.
class TreeBuilder {
 public:
  using json = nlohmann::json;

  bool null() { return scalar(Value{}); }
  bool boolean(bool value) { return scalar(Value{.boolean = value, .is_boolean = true}); }
  bool number_integer(json::number_integer_t value) {
    if (value >= 0) return number_unsigned(static_cast<std::uint64_t>(value));
    return scalar(Value{.negative = true, .is_number = true});
  }
  bool number_unsigned(json::number_unsigned_t value) { return scalar(Value{.number = value, .is_number = true}); }
  bool number_float(json::number_float_t, const std::string&) { return scalar(Value{.is_float = true}); }
  bool string(std::string& value) { return scalar(Value{.text = &value, .is_string = true}); }
  bool binary(json::binary_t&) { return fail("unexpected binary value"); }

  bool key(std::string& name) {
    if (skip_depth_ == 0 || in_metadata()) key_ = std::move(name);
    return true;
  }

  bool start_object(std::size_t) {
    if (skip_depth_ > 0 || entry_) return skip_value();
    if (stage_ == Stage::Metadata) {
      stage_ = Stage::Root;
      return skip_value();
    }
    if (stage_ != Stage::Tree || frames_.empty()) return fail(std::string(NOT_THE_LAYOUT));
    entry_.emplace();
    return true;
  }

  bool end_object() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    Entry entry = std::move(*entry_);
    entry_.reset();
    if (!entry.name) return fail("an entry without a name");
    if (entry.name->size() > SNAPSHOT_MAX_NAME_BYTES) return fail("a name longer than 4096 bytes");
    const bool root = frames_.size() == 1 && !frames_.back().has_entry;
    if (!root && (entry.name->empty() || entry.name->find('/') != std::string::npos ||
                  entry.name->find('\0') != std::string::npos)) {
      return fail("a name that is empty or holds '/' or a NUL byte");
    }
    Frame& frame = frames_.back();
    return frame.has_entry ? add_child(frame, std::move(entry)) : open_folder(std::move(entry));
  }

  bool start_array(std::size_t) {
    if (skip_depth_ > 0 || entry_) return skip_value();
    switch (stage_) {
      case Stage::Start: stage_ = Stage::Major; return true;
      case Stage::Root:
        stage_ = Stage::Tree;
        frames_.emplace_back();
        return true;
      case Stage::Tree:
        if (frames_.empty() || !frames_.back().has_entry) return fail("a folder that does not start with its entry");
        frames_.emplace_back();
        return true;
      default: return fail(std::string(NOT_THE_LAYOUT));
    }
  }

  bool end_array() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    if (stage_ == Stage::Tree && !frames_.empty()) {
      Frame frame = std::move(frames_.back());
      frames_.pop_back();
      if (!frame.has_entry) return fail("a folder without its entry");
      if (frame.id != NO_NODE) tree_.set_children(frame.id, frame.children);
      if (frames_.empty()) stage_ = Stage::End;
      return true;
    }
    if (stage_ == Stage::End) {
      stage_ = Stage::Done;
      return true;
    }
    return fail(std::string(NOT_THE_LAYOUT));
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    if (!error_.empty()) return false;
    if (source_->too_long()) {
      error_ = "a value longer than " + std::to_string(NCDU_MAX_TOKEN_BYTES) + " bytes";
    } else if (source_->read_error() != 0) {
      error_ = os_error_text(source_->read_error());
    } else if (source_->ended() && position > source_->offset()) {
      // The parser asked for a byte past the last one (the source reads one byte ahead, so
      // `ended` alone is also true at an error in the very last byte).
      error_ = "the file ends too early";
    } else {
      error_ = "not valid JSON near byte " + std::to_string(position);
    }
    return false;
  }

  explicit TreeBuilder(const ByteSource& source) : source_(&source) {}

  // The finished tree, or the reason there is none.
  tl::expected<Tree, SnapshotError> finish(bool parsed) {
    if (error_.empty() && (!parsed || stage_ != Stage::Done)) error_ = "the file ends too early";
    if (error_.empty()) {
      if (auto broken = check_structure(tree_)) error_ = *broken;
    }
    if (!error_.empty()) {
      return tl::unexpected(SnapshotError{SnapshotErrorKind::Decode, std::string(MSG_NCDU_PREFIX) + error_, 0});
    }
    tree_.recompute_subtree_bytes();
    return std::move(tree_);
  }

 private:
  enum class Stage : std::uint8_t { Start, Major, Minor, Metadata, Root, Tree, End, Done };

  struct Value {
    std::string* text = nullptr;
    std::uint64_t number = 0;
    bool boolean = false;
    bool negative = false;
    bool is_boolean = false;
    bool is_number = false;
    bool is_float = false;
    bool is_string = false;
  };

  struct Frame {
    NodeId id = NO_NODE;  // NO_NODE: the folder is left out, and so is everything in it
    std::uint64_t device = 0;
    bool has_entry = false;
    std::vector<NodeId> children;
  };

  bool fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    return false;
  }

  bool skip_value() {
    ++skip_depth_;
    return true;
  }

  // Inside the metadata object, at its own level.
  [[nodiscard]] bool in_metadata() const noexcept { return stage_ == Stage::Root && skip_depth_ == 1; }

  bool scalar(const Value& v) {
    if (in_metadata() && key_ == "progname") from_gdu_ = v.is_string && *v.text == "gdu";
    if (skip_depth_ > 0) return true;
    if (entry_) return field(v);
    switch (stage_) {
      case Stage::Major:
        if (!v.is_number || v.negative || v.number != FORMAT_MAJOR) {
          return fail("format version " + (v.is_number ? std::to_string(v.number) : std::string("?")) +
                      " is not supported (1 is)");
        }
        stage_ = Stage::Minor;
        return true;
      case Stage::Minor:
        if (!v.is_number || v.negative) return fail("the minor version is not a number");
        stage_ = Stage::Metadata;
        return true;
      default: return fail(std::string(NOT_THE_LAYOUT));
    }
  }

  bool field(const Value& v) {
    Entry& e = *entry_;
    const auto count = [&](std::uint64_t& target) {
      if (!v.is_number || v.negative) return fail("\"" + key_ + "\" is not a whole number of 0 or more");
      target = v.number;
      return true;
    };
    if (key_ == "name") {
      if (!v.is_string) return fail("a name that is not a string");
      e.name = raw_name_bytes(std::move(*v.text));
      return true;
    }
    if (key_ == "dsize") return count(e.dsize);
    if (key_ == "nlink") return count(e.link_count);
    if (key_ == "ino" || key_ == "dev") {
      std::uint64_t value = 0;
      if (!count(value)) return false;
      (key_ == "ino" ? e.inode : e.device) = value;
      return true;
    }
    if (key_ == "mtime") {
      std::uint64_t value = 0;
      if (!count(value)) return false;
      if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        e.mtime = static_cast<std::int64_t>(value);
      }
      return true;
    }
    if (key_ == "hlnkc") e.hard_link = v.is_boolean && v.boolean;
    if (key_ == "notreg") e.not_regular = v.is_boolean && v.boolean;
    // ncdu names why ("pattern", "otherfs", "kernfs", "frmlnk"); any value but false leaves it out.
    if (key_ == "excluded") e.excluded = !(v.is_boolean && !v.boolean) && !(v.is_string && v.text->empty());
    return true;
  }

  bool room_for_a_node() {
    // Ids are 32 bits and NO_NODE is never one.
    if (tree_.node_count() >= NO_NODE - 1) return fail("more entries than a tree can hold");
    return true;
  }

  bool open_folder(Entry entry) {
    Frame& frame = frames_.back();
    frame.has_entry = true;
    if (frames_.size() == 1) {
      frame.device = entry.device.value_or(0);
      frame.id = tree_.append_unlinked(*entry.name, 0, NodeKind::Dir, 0, 0, entry.mtime);
      return true;
    }
    const Frame& parent = frames_[frames_.size() - 2];
    frame.device = entry.device.value_or(parent.device);
    if (parent.id == NO_NODE || entry.excluded) return true;
    if (!room_for_a_node()) return false;
    frame.id = tree_.append_unlinked(*entry.name, parent.id, NodeKind::Dir, 0, 0, entry.mtime);
    frames_[frames_.size() - 2].children.push_back(frame.id);
    return true;
  }

  bool add_child(Frame& folder, Entry entry) {
    if (folder.id == NO_NODE || entry.excluded) return true;
    if (!room_for_a_node()) return false;
    std::uint64_t size = entry.dsize;
    if (from_gdu_) {
      // gdu marks only the links after the first one it met, and gives those no count of links.
      if (entry.hard_link) size = 0;
    } else if ((entry.hard_link || entry.link_count > 1) && entry.inode &&
               !linked_.insert(InodeKey{entry.device.value_or(folder.device), *entry.inode}).second) {
      size = 0;
    }
    const NodeKind kind = entry.not_regular ? NodeKind::Other : NodeKind::File;
    folder.children.push_back(tree_.append_unlinked(*entry.name, folder.id, kind, size, size, entry.mtime));
    return true;
  }

  const ByteSource* source_;
  Stage stage_ = Stage::Start;
  std::uint64_t skip_depth_ = 0;
  std::string key_;
  std::optional<Entry> entry_;
  std::vector<Frame> frames_;
  std::unordered_set<InodeKey, InodeKeyHash> linked_;
  bool from_gdu_ = false;  // the metadata's "progname" is "gdu"
  Tree tree_;
  std::string error_;
};

tl::expected<Tree, SnapshotError> read_from(ByteSource& source) {
  try {
    TreeBuilder builder(source);
    const bool parsed = nlohmann::json::sax_parse(SourceIterator(source), SourceIterator(), &builder);
    return builder.finish(parsed);
  } catch (const std::bad_alloc&) {
    return tl::unexpected(SnapshotError{SnapshotErrorKind::Io, os_error_text(ENOMEM), 0});
  }
}

}  // namespace

tl::expected<Tree, SnapshotError> decode_ncdu_export(std::string_view bytes) {
  ByteSource source(bytes);
  return read_from(source);
}

tl::expected<Tree, SnapshotError> read_ncdu_export(int fd, std::string already_read) {
  ByteSource source(fd, std::move(already_read));
  return read_from(source);
}

}  // namespace fl_core
