/*
 * Checks that trees survive being written as snapshots and read back, and that damaged, oversized
 * or hostile input and unsuitable paths give exact error messages. Good input comes from trees
 * built in memory and passed through `encode_snapshot` or `save_snapshot`; bad input is mostly
 * written by hand with `Body`, compressed by `zstd` or `file_of_repeated` and put behind `HEADER`.
 * `expect_same_tree` compares what was loaded with what was built. Tests of memory use and
 * permissions run their work in a helper process and get the outcome back as a string, which the
 * parent then compares. Tests that touch files work in their own `TempDir`, and several list it
 * afterwards to show that no temporary file stayed behind.
 */
#include "fl_core/snapshot.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "fl_core/numeric.hpp"
#include "support/fixture_tree.hpp"

namespace fs = std::filesystem;
using ferrolune_test::TempDir;
using fl_core::NodeId;
using fl_core::NodeKind;
using fl_core::SnapshotErrorKind;
using fl_core::Tree;

namespace {

// The names in `folder`, sorted.
std::vector<std::string> sorted_names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so without the sort the exact comparisons in the
  // tests would depend on the file system. Names with a leading dot are listed too, which is how
  // leftover temporary files show up.
  std::sort(names.begin(), names.end());
  return names;
}

// Binary mode and stream iterators keep each byte, whitespace included. A file that cannot be
// opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces whatever the file held. The length comes from the view, so bytes after a NUL are
// written too.
void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Little-endian body bytes, written field by field like the snapshot encoder.
struct Body {
  // Grows at the end only; each method returns the same object, so the order of the chained calls
  // is the order of the bytes.
  std::string bytes;
  Body& u8(std::uint8_t v) {
    bytes.push_back(static_cast<char>(v));
    return *this;
  }
  Body& u32(std::uint32_t v) { return le(v, 4); }
  Body& u64(std::uint64_t v) { return le(v, 8); }
  // Appends the bytes without a length in front, so a test can declare one length and supply
  // another.
  Body& raw(std::string_view b) {
    bytes.append(b);
    return *this;
  }
  // A record with a raw name, no time, kind Dir unless given.
  Body& node(std::string_view name, std::uint32_t parent, std::vector<std::uint32_t> children, std::uint32_t kind = 1) {
    // The order is the record layout: name form (0 here), name length, name, parent id, child
    // count, child ids. The count is taken from `children`, so a test that needs a wrong count has
    // to spell the record out with `u32` and `u64`.
    u32(0).u64(name.size()).raw(name).u32(parent).u64(children.size());
    for (auto c : children) u32(c);
    // Both sizes are zero, and the zero time flag means that no time value follows before the
    // kind. With an empty child list this makes a record of 45 bytes plus the name.
    return u64(0).u64(0).u8(0).u32(kind);
  }
  // Writes the lowest `n` bytes of `v`, least significant first: `le(258, 4)` gives 02 01 00 00.
  // Shifting the value instead of copying its memory makes the result independent of the machine's
  // byte order.
  Body& le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return *this;
  }
};

std::string zstd(std::string_view raw) {
  // ZSTD_compressBound gives the worst-case size, so the output fits even when the input does not
  // compress; the string is then cut to the bytes really written.
  std::string out(ZSTD_compressBound(raw.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 3);
  out.resize(n);
  return out;
}

// The explicit length matters: the last byte is NUL, and a view made from the plain literal would
// stop before it with 5 bytes. The first four bytes are the magic, the other two the version, low
// byte first.
constexpr std::string_view HEADER("FLS1\x01\x00", 6);

std::string file_of_body(std::string_view body) { return std::string(HEADER) + zstd(body); }

// Relies on the frame recording its content size, so it suits images from `encode_snapshot` but
// not the frames that `file_of_repeated` streams.
std::string decompress_body(std::string_view image) {
  const std::string_view frame = image.substr(6);
  const auto size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  std::string out(size, '\0');
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
  // returns void.
  EXPECT_EQ(ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size()), size);
  return out;
}

// Every field of every node, names compared as raw bytes.
void expect_same_tree(const Tree& a, const Tree& b) {
  // The counts must match before the loop, which uses ids of `a` to index `b`. A fatal failure
  // leaves only this function; the calling test goes on.
  ASSERT_EQ(a.node_count(), b.node_count());
  for (NodeId i = 0; i < a.node_count(); ++i) {
    SCOPED_TRACE("node " + std::to_string(i));
    const auto x = a.node(i);
    const auto y = b.node(i);
    EXPECT_EQ(x.name, y.name);
    EXPECT_EQ(x.parent, y.parent);
    // Copied into vectors to be compared element by element, so a different order of the same
    // children counts as a difference.
    EXPECT_EQ(std::vector<NodeId>(x.children.begin(), x.children.end()),
              std::vector<NodeId>(y.children.begin(), y.children.end()));
    EXPECT_EQ(x.logical_size, y.logical_size);
    EXPECT_EQ(x.subtree_bytes, y.subtree_bytes);
    EXPECT_EQ(x.mtime_unix_secs, y.mtime_unix_secs);
    EXPECT_EQ(x.kind, y.kind);
  }
}

// A snapshot file whose body is `head`, then `repeat` written `times` times, then `tail`, compressed
// as a stream so that the body is never held whole: how a small file can hold a huge body.
std::string file_of_repeated(std::string_view head, std::string_view repeat, std::uint64_t times,
                             std::string_view tail = {}) {
  std::string chunk;
  while (chunk.size() < (std::size_t{1} << 20) && times > 0) chunk.append(repeat);
  // The chunk holds a whole number of repeats and is reused for each full piece. With an 8-byte
  // repeat it is exactly 1 MiB, or 131072 repeats, so 20000000 repeats are fed as 152 full chunks
  // and a last piece of 77056.
  const std::uint64_t per_chunk = repeat.empty() ? 1 : chunk.size() / repeat.size();
  std::string out(HEADER);
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, 1);
  std::string buffer(ZSTD_CStreamOutSize(), '\0');
  // Feeds one piece and empties the output buffer into `out` after each call, since one call may
  // neither take the whole input nor flush the whole output. In continue mode the piece is done
  // once its input is consumed; in end mode only a return value of 0 says that the frame is
  // completely written.
  const auto feed = [&](std::string_view piece, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{piece.data(), piece.size(), 0};
    for (;;) {
      ZSTD_outBuffer o{buffer.data(), buffer.size(), 0};
      const std::size_t left = ZSTD_compressStream2(ctx, &o, &in, mode);
      EXPECT_FALSE(ZSTD_isError(left));
      out.append(buffer.data(), o.pos);
      if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) return;
    }
  };
  feed(head, ZSTD_e_continue);
  for (std::uint64_t left = times; left > 0;) {
    const std::uint64_t n = std::min(left, per_chunk);
    // Cutting at a multiple of the repeat's size keeps the last piece from ending in the middle of
    // a record.
    feed(std::string_view(chunk).substr(0, n * repeat.size()), ZSTD_e_continue);
    left -= n;
  }
  // Needed even when `tail` is empty, because ZSTD_e_end is what closes the frame; without it the
  // loader would see data that ends early.
  feed(tail, ZSTD_e_end);
  ZSTD_freeCCtx(ctx);
  return out;
}

// The address space this process holds now (VmSize), in bytes.
std::size_t address_space_in_use() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The text after the 7 characters of the label is a number in kB: stoull skips the blanks
    // before it and stops at the unit. A value of 20480 thus becomes 20971520 bytes.
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// Decodes `file` in a child process whose address space may grow by `allowance` bytes and no more,
// and returns "loaded N nodes" or the error message. Past the allowance every allocation fails, so
// a loader that wanted more would report running out of memory (or die of it).
std::string decode_within(const std::string& file, std::size_t allowance) {
  // RLIMIT_AS caps the whole address space, not its growth, so what is already mapped is added to
  // the allowance. `file` is in memory by now and is therefore not charged to it.
  const std::size_t limit = address_space_in_use() + allowance;
  return ferrolune_test::run_unprivileged([&file, limit] {
    // The limit is set inside the child, so the test process itself stays unrestricted. Assertions
    // made there would not count in the parent, hence the plain string as the result.
    const rlimit cap{limit, limit};
    if (::setrlimit(RLIMIT_AS, &cap) != 0) return std::string("setrlimit failed");
    auto tree = fl_core::decode_snapshot(file);
    if (!tree) return fl_core::snapshot_error_message(tree.error());
    return "loaded " + std::to_string(tree->node_count()) + " nodes";
  });
}

constexpr std::size_t MiB = std::size_t{1} << 20;

// One tree with the values most likely to be lost: names that are not UTF-8, an empty name, a root
// ending in a slash, the largest size, times that are missing, zero, negative or at either end of
// the range, and all four kinds the tests use. The folder `bad` gets its children as ids 2, 5 and
// 7, so a child list is not a run of neighbouring ids.
Tree awkward_tree() {
  Tree tree = Tree::with_root("/srv/caf\xC3\xA9/", NodeKind::Dir);
  tree.set_mtime(0, -1);
  const NodeId bad = tree.push_child(0, "bad\xFF\xFEname", NodeKind::Dir, 0, std::nullopt);
  tree.push_child(bad, "\x80", NodeKind::File, fl_core::U64_MAX, std::numeric_limits<std::int64_t>::min());
  tree.push_child(0, "empty-dir", NodeKind::Dir, 0, 0);
  tree.push_child(0, "", NodeKind::Other, 7, std::numeric_limits<std::int64_t>::max());
  tree.push_child(bad, "link", NodeKind::Symlink, 12, -86400);
  tree.push_child(0, "late", NodeKind::File, 4096, 1700000000);
  tree.push_child(bad, "added after a sibling", NodeKind::File, 1, std::nullopt);
  // Has to come after the last `push_child`, which does not add a new node's size to its
  // ancestors.
  tree.recompute_subtree_bytes();
  return tree;
}

}  // namespace

TEST(Snapshot, RoundTripKeepsEveryField) {
  TempDir dir;
  const Tree tree = awkward_tree();
  ASSERT_TRUE(fl_core::save_snapshot(tree, dir / "a.fls"));
  auto loaded = fl_core::load_snapshot(dir / "a.fls");
  ASSERT_TRUE(loaded) << fl_core::snapshot_error_message(loaded.error());
  // Compares against the tree as built, so an error made in the same way by saving and loading
  // would still show.
  expect_same_tree(tree, *loaded);
  EXPECT_EQ(sorted_names(dir.path()), std::vector<std::string>{"a.fls"});  // no temporary file left
}

TEST(Snapshot, OneNodeTreeBodyByteByByte) {
  const Tree tree = Tree::with_root("/", NodeKind::Dir);
  auto image = fl_core::encode_snapshot(tree);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->substr(0, 6), HEADER);
  // One zstd frame fills the rest of the file.
  EXPECT_EQ(ZSTD_findFrameCompressedSize(image->data() + 6, image->size() - 6), image->size() - 6);
  // The 54 bytes are 8 for the node count, 4 + 8 + 1 for the name's form, length and text, 4 for
  // the parent, 8 for the child count, 8 + 8 for the two sizes, 1 for the time flag and 4 for the
  // kind. The root names itself, id 0, as its parent.
  const std::string expected = Body().u64(1).node("/", 0, {}).bytes;
  ASSERT_EQ(expected.size(), 54u);
  const std::string body = decompress_body(*image);
  // Fatal, because the loop below indexes `body` up to the expected length.
  ASSERT_EQ(body.size(), 54u);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(static_cast<unsigned char>(body[i]), static_cast<unsigned char>(expected[i])) << "byte " << i;
  }
}

TEST(Snapshot, BodyRecordsTimesAndChildren) {
  Tree tree = Tree::with_root("r", NodeKind::Dir);
  // Eight different bytes in the size make a swapped byte order visible, and the negative time
  // shows that it is stored as its 64-bit two's complement pattern.
  tree.push_child(0, "f", NodeKind::File, 0x0102030405060708ull, -2);
  // Written field by field rather than with `node`, which cannot give a record a time or sizes.
  // The root's subtree size is 0 although its child has bytes, since `recompute_subtree_bytes` was
  // not called; the file's own subtree size equals its logical size. Its time flag of 1 is
  // followed by 8 more bytes, which the root's flag of 0 is not.
  const std::string expected = Body()
                                   .u64(2)
                                   .u32(0)
                                   .u64(1)
                                   .raw("r")
                                   .u32(0)
                                   .u64(1)
                                   .u32(1)
                                   .u64(0)
                                   .u64(0)
                                   .u8(0)
                                   .u32(1)
                                   .u32(0)
                                   .u64(1)
                                   .raw("f")
                                   .u32(0)
                                   .u64(0)
                                   .u64(0x0102030405060708ull)
                                   .u64(0x0102030405060708ull)
                                   .u8(1)
                                   .u64(static_cast<std::uint64_t>(-2))
                                   .u32(0)
                                   .bytes;
  EXPECT_EQ(decompress_body(*fl_core::encode_snapshot(tree)), expected);
}

TEST(Snapshot, AcceptsAnyZstdStreamAndIgnoresTrailingBytes) {
  // The cut at byte 20 used below falls inside the first record: 8 bytes of count, 4 of name form
  // and 8 of name length end there, and the name starts in the second frame. A decoder that
  // expected whole records in each frame would fail.
  const std::string body = Body().u64(2).node("/", 0, {1}).node("x", 0, {}, 0).bytes;
  // Two frames plus a skippable frame, and a frame that does not record its content size.
  std::string split = zstd(std::string_view(body).substr(0, 20)) + zstd(std::string_view(body).substr(20));
  // A skippable frame is a magic number, a 32-bit little-endian length and that many bytes, so
  // `Body` can write it as well. A zstd decoder passes over it without producing output.
  std::string skippable = Body().u32(0x184D2A50).u32(3).raw("abc").bytes;
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
  std::string unsized(ZSTD_compressBound(body.size()), '\0');
  // ZSTD_compress2 honours the parameters set on the context, here the one that leaves out the
  // content size; the helper `zstd` would record it.
  unsized.resize(ZSTD_compress2(cctx, unsized.data(), unsized.size(), body.data(), body.size()));
  ZSTD_freeCCtx(cctx);
  // Makes sure the sample really lacks its size, as the case would otherwise test nothing new.
  ASSERT_EQ(ZSTD_getFrameContentSize(unsized.data(), unsized.size()), ZSTD_CONTENTSIZE_UNKNOWN);

  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"two frames", std::string(HEADER) + split},
      {"skippable frame", std::string(HEADER) + skippable + zstd(body)},
      {"no content size", std::string(HEADER) + unsized},
      {"trailing bytes in the body", file_of_body(body + "extra bytes")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = fl_core::decode_snapshot(c.file);
    ASSERT_TRUE(tree) << fl_core::snapshot_error_message(tree.error());
    ASSERT_EQ(tree->node_count(), 2u);
    EXPECT_EQ(tree->name(1), "x");
    EXPECT_EQ(tree->kind(1), NodeKind::File);
  }
}

TEST(Snapshot, BadFilesGiveTheirMessages) {
  // Far beyond what could be allocated or indexed, so a count or length of this size has to be
  // refused before any memory is reserved for it.
  const std::uint64_t huge = std::uint64_t{1} << 63;
  // A complete image, cut 5 bytes short in one case so that its zstd frame never finishes.
  const std::string valid = *fl_core::encode_snapshot(awkward_tree());
  // Offsets in the messages count from the start of the decompressed body and name the start of
  // the item that did not fit. With three nodes declared and one record present, that is byte 54,
  // where the second record should begin; a 5-byte name with 3 bytes left fails at byte 20, where
  // the name starts. The version is read low byte first, so the bytes 02 01 give 258. When a file
  // has several defects, the expected message fixes which one is reported.
  const struct {
    const char* name;
    std::string file;
    SnapshotErrorKind kind;
    std::string message;  // exact, or a prefix when `prefix` is set
    bool prefix;
  } cases[] = {
      {"empty", "", SnapshotErrorKind::Truncated, "snapshot file truncated", false},
      {"five bytes with the magic", "FLS1\x01", SnapshotErrorKind::Truncated, "snapshot file truncated", false},
      {"bad magic", std::string("FLS2\x01\x00", 6) + "xyz", SnapshotErrorKind::BadMagic,
       "not a Ferrolune snapshot (bad magic)", false},
      {"version 2", std::string("FLS1\x02\x00", 6), SnapshotErrorKind::UnsupportedVersion,
       "unsupported snapshot version: 2", false},
      {"version 258", std::string("FLS1\x02\x01", 6), SnapshotErrorKind::UnsupportedVersion,
       "unsupported snapshot version: 258", false},
      {"not zstd", std::string(HEADER) + "plain text, not compressed", SnapshotErrorKind::Io,
       "snapshot io error: ", true},
      {"garbage zstd frame", std::string(HEADER) + "\x28\xB5\x2F\xFD" + std::string(40, '\x7F'), SnapshotErrorKind::Io,
       "snapshot io error: ", true},
      {"frame cut short", valid.substr(0, valid.size() - 5), SnapshotErrorKind::Io,
       "snapshot io error: incomplete zstd frame: the data ends early", false},
      // The stream is broken after records that are broken too: the stream's error is the one told.
      {"bad records, then a garbage frame",
       file_of_body(Body().u64(1).node("/", 0, {}, 7).bytes) + "\x28\xB5\x2F\xFD" + std::string(40, '\x7F'),
       SnapshotErrorKind::Io, "snapshot io error: ", true},
      {"empty body", std::string(HEADER), SnapshotErrorKind::Decode, "snapshot decode error: ", true},
      {"body shorter than the count", file_of_body("\x01\x00\x00"), SnapshotErrorKind::Decode,
       "snapshot decode error: unexpected end of data at byte 0", false},
      {"no nodes", file_of_body(Body().u64(0).bytes), SnapshotErrorKind::Decode,
       "snapshot decode error: tree has no nodes", false},
      {"node count 2^63", file_of_body(Body().u64(huge).node("/", 0, {}).bytes), SnapshotErrorKind::Decode,
       "snapshot decode error: node count 9223372036854775808 exceeds the id space", false},
      {"node count larger than the records", file_of_body(Body().u64(3).node("/", 0, {}).bytes),
       SnapshotErrorKind::Decode, "snapshot decode error: unexpected end of data at byte 54", false},
      {"name length 2^63", file_of_body(Body().u64(1).u32(0).u64(huge).raw("/").bytes), SnapshotErrorKind::Decode,
       "snapshot decode error: name of 9223372036854775808 bytes in node 0", false},
      {"name of 4097 bytes", file_of_body(Body().u64(1).node(std::string(4097, 'n'), 0, {}).bytes),
       SnapshotErrorKind::Decode, "snapshot decode error: name of 4097 bytes in node 0", false},
      {"name length past the end", file_of_body(Body().u64(1).u32(0).u64(5).raw("abc").bytes),
       SnapshotErrorKind::Decode, "snapshot decode error: unexpected end of data at byte 20", false},
      {"child count 2^63", file_of_body(Body().u64(1).u32(0).u64(1).raw("/").u32(0).u64(huge).bytes),
       SnapshotErrorKind::Decode, "snapshot decode error: unexpected end of data at byte 33", false},
      {"more child ids than nodes", file_of_body(Body().u64(2).node("/", 0, {1, 1}).node("a", 0, {}).bytes),
       SnapshotErrorKind::Decode, "snapshot decode error: more child ids than nodes in node 0", false},
      {"name form 1", file_of_body(Body().u64(1).u32(1).u64(1).raw("/").bytes), SnapshotErrorKind::Decode,
       "snapshot decode error: cannot deserialize Windows OS string on Unix", false},
      {"name form 9", file_of_body(Body().u64(1).u32(9).bytes), SnapshotErrorKind::Decode,
       "snapshot decode error: unknown name form 9 in node 0", false},
      {"kind 7", file_of_body(Body().u64(1).node("/", 0, {}, 7).bytes), SnapshotErrorKind::Decode,
       "snapshot decode error: invalid node kind 7 in node 0", false},
      {"time flag 2", file_of_body(Body().u64(1).u32(0).u64(1).raw("/").u32(0).u64(0).u64(0).u64(0).u8(2).u32(1).bytes),
       SnapshotErrorKind::Decode, "snapshot decode error: invalid modification-time flag 2 in node 0", false},
      {"time cut off", file_of_body(Body().u64(1).u32(0).u64(1).raw("/").u32(0).u64(0).u64(0).u64(0).u8(1).bytes),
       SnapshotErrorKind::Decode, "snapshot decode error: unexpected end of data at byte 50", false},
      {"parent larger than own id",
       file_of_body(Body().u64(3).node("/", 0, {2}).node("a", 2, {}).node("b", 0, {1}).bytes),
       SnapshotErrorKind::Decode, "snapshot decode error: node 1 has parent 2 that does not come before it", false},
      {"cycle", file_of_body(Body().u64(3).node("/", 0, {}).node("a", 2, {2}).node("b", 1, {1}).bytes),
       SnapshotErrorKind::Decode, "snapshot decode error: node 1 has parent 2 that does not come before it", false},
      {"child id out of range", file_of_body(Body().u64(2).node("/", 0, {9}).node("a", 0, {}).bytes),
       SnapshotErrorKind::Decode, "snapshot decode error: node 0 lists child 9 out of range", false},
      {"child missing from its parent", file_of_body(Body().u64(2).node("/", 0, {}).node("a", 0, {}).bytes),
       SnapshotErrorKind::Decode, "snapshot decode error: node 1 is missing from its parent's children", false},
      {"child listed by its parent and another node",
       file_of_body(Body()
                        .u64(5)
                        .node("/", 0, {1})
                        .node("a", 0, {2, 3})
                        .node("b", 1, {3})
                        .node("c", 2, {})
                        .node("d", 1, {})
                        .bytes),
       SnapshotErrorKind::Decode, "snapshot decode error: node 1 lists child 3 whose parent is another node", false},
      {"child listed twice, out of order",
       file_of_body(Body().u64(4).node("/", 0, {2, 1, 2}).node("a", 0, {}).node("b", 0, {}).bytes),
       SnapshotErrorKind::Decode, "snapshot decode error: node 2 is listed twice", false},
      {"child listed before its parent",
       file_of_body(Body().u64(3).node("/", 0, {1}).node("a", 0, {0}).node("b", 0, {}).bytes),
       SnapshotErrorKind::Decode, "snapshot decode error: node 1 lists child 0 whose parent is another node", false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Through the file path too, as the application uses it.
    write_file(dir / "case.fls", c.file);
    // Both ways in must agree on the kind and the text, whether the bytes come from memory or from
    // a file.
    for (const auto& result : {fl_core::decode_snapshot(c.file), fl_core::load_snapshot(dir / "case.fls")}) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, c.kind);
      const std::string message = fl_core::snapshot_error_message(result.error());
      if (c.prefix) {
        // Searching backwards from position 0 can only match at the very start, so this is a test
        // for the prefix.
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        EXPECT_GT(message.size(), c.message.size()) << "the underlying error's text is missing";
      } else {
        EXPECT_EQ(message, c.message);
      }
    }
  }
}

TEST(Snapshot, OnlyARegularFileIsLoaded) {
  TempDir dir;
  ferrolune_test::make_fifo(dir / "pipe");
  ferrolune_test::make_symlink("missing-target", dir / "dangling");
  // The system's own wording, with its error number, is expected where opening or reading fails;
  // the other rows are refusals the loader words itself. The explicit length 5 in the last row
  // keeps the NUL in the string. Passed on to a C call, that path would end at the NUL and name
  // another file.
  const struct {
    const char* name;
    std::string path;
    std::string message;
  } cases[] = {
      {"missing", dir / "missing.fls", "snapshot io error: No such file or directory (os error 2)"},
      {"a folder", dir.path(), "snapshot io error: Is a directory (os error 21)"},
      // Opened without waiting for a writer, then refused unread.
      {"a FIFO", dir / "pipe", "snapshot io error: not a regular file (a pipe)"},
      {"a device", "/dev/null", "snapshot io error: not a regular file (a character device)"},
      {"an endless device", "/dev/zero", "snapshot io error: not a regular file (a character device)"},
      {"a link to nothing", dir / "dangling",
       "snapshot io error: symbolic link to a file that does not exist (missing-target)"},
      {"a NUL byte in the path", dir / "missing.fls" + std::string("\0.txt", 5),
       "snapshot io error: path must not contain a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = fl_core::load_snapshot(c.path);
    // Fatal, because the next line reads the error, which exists only when loading failed.
    ASSERT_FALSE(loaded);
    EXPECT_EQ(fl_core::snapshot_error_message(loaded.error()), c.message);
  }
}

TEST(Snapshot, AHugeFileIsRefusedUnread) {
  // Reading either of these whole would take minutes: the one at the cap is refused on its first
  // bytes, the one past it on its size alone.
  TempDir dir;
  // A sparse file has its full size but no stored data, and reads as zeros. Its size is exactly
  // the cap and therefore allowed, so the error comes from the first bytes, which are not the
  // magic.
  ferrolune_test::make_sparse_file(dir / "at-the-cap", fl_core::SNAPSHOT_MAX_FILE_BYTES);
  auto refused = fl_core::load_snapshot(dir / "at-the-cap");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, SnapshotErrorKind::BadMagic);

  // 2^40 is 1099511627776, the number in the message. It is past the cap, so the size is reported
  // and not the bad magic, although these bytes are zeros too.
  ferrolune_test::make_sparse_file(dir / "huge", std::uint64_t{1} << 40);
  refused = fl_core::load_snapshot(dir / "huge");
  ASSERT_FALSE(refused);
  EXPECT_EQ(fl_core::snapshot_error_message(refused.error()),
            "snapshot io error: larger than the 16 GiB a snapshot may be: 1099511627776 bytes");
}

TEST(Snapshot, FailedSaveTouchesNothing) {
  TempDir dir;
  const Tree tree = awkward_tree();
  // The content is compared at the end, after several attempts that name this file directly,
  // through a path below it or through a NUL byte.
  write_file(dir / "keep.fls", "previous content");
  fs::create_directory(dir / "folder");
  write_file(dir / "folder/inside", "x");
  ferrolune_test::make_fifo(dir / "pipe");
  // The link's target does not exist; if a save followed the link and created it, `missing.fls`
  // would appear in the final listing.
  ferrolune_test::make_symlink("missing.fls", dir / "dangling");

  const struct {
    const char* name;
    std::string path;
    std::string message;
  } cases[] = {
      {"a folder", dir / "folder", "snapshot io error: Is a directory (os error 21)"},
      {"a missing folder", dir / "nope/a.fls", "snapshot io error: No such file or directory (os error 2)"},
      {"below a file", dir / "keep.fls/a.fls", "snapshot io error: Not a directory (os error 20)"},
      {"an empty path", "", "snapshot io error: No such file or directory (os error 2)"},
      // Neither waits for a reader nor replaces the FIFO.
      {"a FIFO", dir / "pipe", "snapshot io error: not a regular file (a pipe)"},
      {"a device", "/dev/null", "snapshot io error: not a regular file (a character device)"},
      {"a link to nothing", dir / "dangling",
       "snapshot io error: symbolic link to a file that does not exist (missing.fls)"},
      // Would otherwise replace keep.fls.
      {"a NUL byte in the path", dir / "keep.fls" + std::string("\0.txt", 5),
       "snapshot io error: path must not contain a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = fl_core::save_snapshot(tree, c.path);
    ASSERT_FALSE(saved);
    EXPECT_EQ(fl_core::snapshot_error_message(saved.error()), c.message);
  }
  // A tree that could not be loaded again is refused before any file is touched.
  auto empty = fl_core::save_snapshot(Tree(), dir / "keep.fls");
  ASSERT_FALSE(empty);
  EXPECT_EQ(fl_core::snapshot_error_message(empty.error()), "snapshot decode error: tree has no nodes");

  EXPECT_EQ(read_file(dir / "keep.fls"), "previous content");
  // The exact list shows two things at once: the four entries are still there, and no failed save
  // left a temporary file or a new target.
  EXPECT_EQ(sorted_names(dir.path()), (std::vector<std::string>{"dangling", "folder", "keep.fls", "pipe"}));
  EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
  // The file inside the folder shows that the folder was not replaced by a snapshot of the same
  // name.
  EXPECT_EQ(read_file(dir / "folder/inside"), "x");
}

TEST(Snapshot, UnwritableFolderOrFileIsRefused) {
  // Permission bits do not bind root: as root, the check runs as an unprivileged user.
  const std::string outcome = ferrolune_test::run_unprivileged([] {
    // Created inside the callback so that the folder belongs to the user the check runs as; the
    // permission bits set below then apply to its owner.
    TempDir dir;
    fs::create_directory(dir / "ro");
    write_file(dir / "ro/old.fls", "old");
    ::chmod((dir / "ro/old.fls").c_str(), 0444);
    ::chmod((dir / "ro").c_str(), 0555);
    const Tree tree = awkward_tree();
    std::string report;
    // The first path needs a new entry in a folder without write permission, the second names an
    // existing read-only file in it. Both outcomes go into the report, one per line.
    for (const std::string& path : {dir / "ro/new.fls", dir / "ro/old.fls"}) {
      auto saved = fl_core::save_snapshot(tree, path);
      report += (saved ? std::string("saved") : fl_core::snapshot_error_message(saved.error())) + "\n";
    }
    ::chmod((dir / "ro").c_str(), 0755);
    // The folder has its write bit back by now, since entries cannot be removed from a folder
    // without it. The old file's content ends the report and must still be `old`.
    return report + read_file(dir / "ro/old.fls");
  });
  EXPECT_EQ(outcome,
            "snapshot io error: Permission denied (os error 13)\n"
            "snapshot io error: Permission denied (os error 13)\n"
            "old");
}

TEST(Snapshot, SaveReplacesAnExistingFileThroughItsLink) {
  TempDir dir;
  write_file(dir / "real.fls", "old");
  ::chmod((dir / "real.fls").c_str(), 0640);
  // The link's target is relative, so it is resolved from the link's folder and not from the
  // working directory.
  fs::create_symlink("real.fls", dir / "link.fls");
  const Tree tree = awkward_tree();
  ASSERT_TRUE(fl_core::save_snapshot(tree, dir / "link.fls"));
  // A save that renamed its new file over the given path would turn the link into a regular file.
  EXPECT_TRUE(fs::is_symlink(dir / "link.fls"));
  // The mode 0640 set before the save: the new content has to take over the old file's
  // permissions, not the defaults for a new file.
  EXPECT_EQ(fs::status(dir / "real.fls").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  expect_same_tree(tree, *fl_core::load_snapshot(dir / "real.fls"));
  EXPECT_EQ(sorted_names(dir.path()), (std::vector<std::string>{"link.fls", "real.fls"}));
}

TEST(Snapshot, SavesKilledOnTheWayLeaveNothingForLong) {
  const Tree tree = awkward_tree();
  // A process id that is certainly gone.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  // Waiting is needed, not just the exit: an ended child keeps its process id until its parent has
  // collected it.
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone), alive = std::to_string(::getpid());

  // Temporary files by our naming, left by killed saves (dead process) or being written (live one),
  // beside files that only look alike.
  TempDir dir;
  const std::vector<std::string> kept = {
      "." + std::string("keep.fls.tmp-") + alive + "-7-123",  // a save of this process, still running
      ".notes.tmp-draft",                                     // not our naming
      "data.fls.tmp-" + dead + "-1-1",                        // no leading dot
      "report.fls",
  };
  for (const std::string& name : kept) write_file(dir / name, "x");
  // One leftover belongs to the snapshot saved next and the other to a different one. Both must
  // go, so the cleanup covers the folder and not only temporary files of the name being saved.
  write_file(dir / (".report.fls.tmp-" + dead + "-3-123456"), "half a snapshot");
  write_file(dir / (".other.fls.tmp-" + dead + "-0-1"), "half a snapshot");
  ASSERT_TRUE(fl_core::save_snapshot(tree, dir / "report.fls"));
  // `kept` already contains `report.fls`, whose placeholder content the save has replaced, so the
  // sorted list is exactly what may remain.
  std::vector<std::string> expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted_names(dir.path()), expected);
  expect_same_tree(tree, *fl_core::load_snapshot(dir / "report.fls"));

  // A process killed while it saves over and over: whatever it left, the next save leaves only
  // the snapshot.
  Tree big = Tree::with_root("/", NodeKind::Dir);
  // 200000 entries make each save take long enough for the parent to catch one under way.
  for (int i = 0; i < 200000; ++i) big.push_child(0, "f" + std::to_string(i), NodeKind::File, i, i);
  big.recompute_subtree_bytes();
  TempDir killed;
  // The child gets a copy of any output still buffered, so flushing before the fork keeps it from
  // being printed twice.
  std::fflush(nullptr);
  const pid_t saver = ::fork();
  // The child stays in this loop until it is killed, so it does not return into the test framework
  // and run the remaining tests a second time.
  if (saver == 0) {
    for (;;) (void)fl_core::save_snapshot(big, killed / "big.fls");
  }
  // Checked before the kill, because a failed fork returns -1 and a signal sent to -1 goes to
  // every process the user may signal. The wait looks once per millisecond, up to 3000 times, and
  // then goes on even if two names were not seen.
  ASSERT_GT(saver, 0);
  // Killed while a save is under way: the finished snapshot and the next one's temporary file are
  // both there.
  for (int waited = 0; waited < 3000 && sorted_names(killed.path()).size() < 2; ++waited) ::usleep(1000);
  ::kill(saver, SIGKILL);
  // Collecting the child frees its process id, so that the next save finds the owner of the
  // leftover gone.
  ASSERT_EQ(::waitpid(saver, nullptr, 0), saver);
  ASSERT_TRUE(fl_core::save_snapshot(tree, killed / "big.fls"));
  EXPECT_EQ(sorted_names(killed.path()), std::vector<std::string>{"big.fls"});
}

TEST(Snapshot, IncompressibleNamesRoundTrip) {
  // Random name bytes compress to more than the third of the body first set aside for the image.
  Tree tree = Tree::with_root("/", NodeKind::Dir);
  std::uint64_t state = 42;
  for (int i = 0; i < 3000; ++i) {
    std::string name(200, '\0');
    for (char& c : name) {
      // A multiplicative generator that wraps at 64 bits, with a fixed start so that each run
      // builds the same tree. The byte is taken from the top because the low bits of such a
      // sequence repeat after short periods.
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      c = static_cast<char>(state >> 56);
    }
    // The shift keeps each size below 2^44, so 3000 of them add up without overflow. The time uses
    // the whole state and may be negative.
    tree.push_child(0, name, NodeKind::File, state >> 20, static_cast<std::int64_t>(state));
  }
  tree.recompute_subtree_bytes();
  auto image = fl_core::encode_snapshot(tree);
  ASSERT_TRUE(image);
  // The names alone are 600000 bytes, so the image must exceed 540000. This proves that the data
  // really did not compress and that the output had to grow.
  EXPECT_GT(image->size(), 3000u * 200u * 9 / 10);
  auto back = fl_core::decode_snapshot(*image);
  ASSERT_TRUE(back);
  expect_same_tree(tree, *back);
}

TEST(Snapshot, LongestNamesAndListsLongerThanTheReadWindowRoundTrip) {
  // Names of the longest length allowed and a child list larger than the part of the body decoded
  // at a time, in a file read in pieces.
  Tree tree = Tree::with_root(std::string(fl_core::SNAPSHOT_MAX_NAME_BYTES, '/'), NodeKind::Dir);
  // Random bytes, so that the file spans several reads.
  std::uint64_t state = 7;
  for (int i = 0; i < 200; ++i) {
    // 200 names of 4096 random bytes are 819200 bytes that hardly compress, which accounts for
    // most of the file's size.
    std::string long_name(fl_core::SNAPSHOT_MAX_NAME_BYTES, '\0');
    for (char& c : long_name) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      c = static_cast<char>(state >> 56);
    }
    tree.push_child(0, long_name, NodeKind::File, 1, 7);
  }
  // Together with the 200 long names the root lists 150200 children, or 600800 bytes of ids in a
  // single record.
  for (int i = 0; i < 150000; ++i) tree.push_child(0, "f" + std::to_string(i), NodeKind::File, 2, std::nullopt);
  tree.recompute_subtree_bytes();
  TempDir dir;
  ASSERT_TRUE(fl_core::save_snapshot(tree, dir / "long.fls"));
  // Guards the purpose of the test: a smaller file might be read in one piece.
  ASSERT_GT(fs::file_size(dir / "long.fls"), 600u * 1024);
  auto loaded = fl_core::load_snapshot(dir / "long.fls");
  ASSERT_TRUE(loaded) << fl_core::snapshot_error_message(loaded.error());
  expect_same_tree(tree, *loaded);

  // One byte more could not be loaded again, so it is not saved.
  tree.push_child(0, std::string(fl_core::SNAPSHOT_MAX_NAME_BYTES + 1, 'n'), NodeKind::File, 0, std::nullopt);
  tree.recompute_subtree_bytes();
  const auto refused = fl_core::save_snapshot(tree, dir / "long.fls");
  ASSERT_FALSE(refused);
  // The offending node was pushed last, so its id is the node count minus one.
  EXPECT_EQ(fl_core::snapshot_error_message(refused.error()),
            "snapshot decode error: name of 4097 bytes in node " + std::to_string(tree.node_count() - 1));
  EXPECT_FALSE(fl_core::encode_snapshot(tree));
  // The refused save went to the path of the good snapshot, which must still hold the tree without
  // the extra node.
  expect_same_tree(*loaded, *fl_core::load_snapshot(dir / "long.fls"));
}

TEST(Snapshot, TreeLinksAreCheckedLikeTheWholeTreeCheck) {
  // Small random trees, sound ones and ones with one link broken: the links checked as records
  // arrive accept exactly the trees that check_structure accepts, whatever the order of the ids in
  // the child lists.
  std::uint64_t state = 11;
  // Returns a number from 0 to `n` - 1, so `n` must not be 0. The shift leaves the upper 31 bits
  // of the state, which are better mixed than the lower ones.
  const auto next = [&state](std::uint64_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>((state >> 33) % n);
  };
  int sound = 0;
  int broken = 0;
  for (int round = 0; round < 20000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::uint32_t count = 1 + next(7);
    std::vector<std::uint32_t> parents(count, 0);
    std::vector<std::vector<std::uint32_t>> lists(count);
    for (std::uint32_t id = 1; id < count; ++id) {
      // A parent is picked from the smaller ids, so each node starts out with a parent that comes
      // before it and appears in exactly one list.
      parents[id] = next(id);
      lists[parents[id]].push_back(id);
    }
    for (auto& list : lists) {
      // A Fisher-Yates shuffle: the last open place is swapped with a random one up to and
      // including itself, then the range shrinks by one. Lists of one id or none are left alone.
      for (std::size_t i = list.size(); i > 1; --i) std::swap(list[i - 1], list[next(static_cast<std::uint64_t>(i))]);
    }
    // One change a corrupt or hand-made file could hold, in half of the rounds.
    const std::uint32_t node = next(count);
    // Values 0 to 3 change a link and 4 to 7 change nothing. `next(count + 1)` may give `count`,
    // the first id out of range. A change can also leave the tree as it was, for instance by
    // picking the same parent again, so soundness is not assumed from the case taken.
    switch (next(8)) {
      case 0: parents[node] = next(count + 1); break;
      case 1: lists[node].push_back(next(count + 1)); break;
      case 2:
        if (!lists[node].empty()) lists[node].pop_back();
        break;
      case 3:
        if (!lists[node].empty()) lists[node].back() = next(count + 1);
        break;
      default: break;
    }

    Tree built;
    Body body;
    body.u64(count);
    // An id out of range cannot be stored in `built`, and more ids than nodes besides the root
    // cannot make a sound tree: the loader refuses both as it reads the lists.
    bool refused_in_advance = false;
    std::size_t listed = 0;
    for (std::uint32_t id = 0; id < count; ++id) {
      // Each record goes into the encoded body and into `built` with the same links, so that both
      // checks judge the same tree.
      body.node("n", parents[id], lists[id]);
      built.append_unlinked("n", parents[id], NodeKind::Dir, 0, 0, std::nullopt);
      listed += lists[id].size();
      const bool in_range = std::all_of(lists[id].begin(), lists[id].end(), [count](auto c) { return c < count; });
      if (in_range) built.set_children(id, lists[id]);
      refused_in_advance = refused_in_advance || !in_range;
    }
    // Each node but the root is listed once in a sound tree, which makes `count` - 1 ids in total;
    // `count` or more must include a duplicate or a wrong entry.
    refused_in_advance = refused_in_advance || listed >= count;
    const auto whole_tree_check = fl_core::check_structure(built);
    const auto decoded = fl_core::decode_snapshot(file_of_body(body.bytes));
    // Such rounds skip the comparison, as `built` may lack a list that could not be stored.
    if (refused_in_advance) {
      ASSERT_FALSE(decoded);
      ++broken;
      continue;
    }
    // `check_structure` returns a text when it finds a fault and nothing when the tree is sound,
    // so the loader must succeed exactly when that result is empty.
    ASSERT_EQ(decoded.has_value(), !whole_tree_check)
        << (decoded ? "loaded" : fl_core::snapshot_error_message(decoded.error())) << " / "
        << whole_tree_check.value_or("sound");
    if (decoded) {
      ++sound;
      expect_same_tree(built, *decoded);
    } else {
      ++broken;
    }
  }
  // Both sides of the comparison were really exercised.
  EXPECT_GT(sound, 5000);
  EXPECT_GT(broken, 3000);
}

TEST(Snapshot, OutOfOrderChildListsLoadAsStored) {
  // No writer of ours lists children out of id order, but such a tree is sound and loads as it is.
  constexpr std::uint32_t CHILDREN = 10000;
  Body body;
  // The count covers the root, the folder with id 1 and the 10000 files with ids 2 to 10001.
  body.u64(CHILDREN + 2);
  std::vector<std::uint32_t> listed;
  // Counts down from 10001 to 2, while the records below are written in rising order.
  for (std::uint32_t c = CHILDREN + 1; c >= 2; --c) listed.push_back(c);
  body.node("/", 0, {1}).node("d", 0, listed);
  for (std::uint32_t c = 2; c <= CHILDREN + 1; ++c) body.node("f", 1, {}, 0);
  const auto tree = fl_core::decode_snapshot(file_of_body(body.bytes));
  ASSERT_TRUE(tree) << fl_core::snapshot_error_message(tree.error());
  // Compared with the reversed list itself: a loader that sorted the ids would also give a sound
  // tree, but not the stored one.
  EXPECT_EQ(std::vector<NodeId>(tree->children(1).begin(), tree->children(1).end()), listed);
}

TEST(Snapshot, BombsAreRefusedWithinAFixedMemoryAllowance) {
  // Small files whose bodies would once have cost far more memory than the tree they hold. Each is
  // now refused within 64 MiB of address space on top of what the process holds (RLIMIT_AS).
  const std::string record = Body().node("x", 0, {}, 0).bytes;
  // Ends right after a child count of 40 million, so the repeated ids that follow are read as the
  // root's list. The node count is made larger than that, as the list would otherwise be refused
  // for its length alone. The ids take 160 MB, which the loader must not collect before it notices
  // the repetition.
  const Body root_with_ids = Body().u64(0xFFFFFFFEu).u32(0).u64(1).raw("/").u32(0).u64(40000000);
  const struct {
    const char* name;
    std::string file;
    std::string message;
  } cases[] = {
      {"2 million nodes declared, none listed",
       file_of_repeated(Body().u64(2000000).node("/", 0, {}).bytes, record, 1999999),
       "snapshot decode error: node 1 is missing from its parent's children"},
      {"a 64 MiB name", file_of_repeated(Body().u64(1).u32(0).u64(64 * MiB).bytes, "n", 64 * MiB),
       "snapshot decode error: name of 67108864 bytes in node 0"},
      {"a 1 GiB name", file_of_repeated(Body().u64(1).u32(0).u64(1024 * MiB).bytes, "n", 1024 * MiB),
       "snapshot decode error: name of 1073741824 bytes in node 0"},
      {"40 million ids repeating two nodes",
       file_of_repeated(root_with_ids.bytes, Body().u32(2).u32(1).bytes, 20000000),
       "snapshot decode error: node 1 is listed twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Shows that the input itself is small, so the cost being limited is that of the decompressed
    // body.
    EXPECT_LT(c.file.size(), 200u * 1024);
    EXPECT_EQ(decode_within(c.file, 64 * MiB), c.message);
  }
}

TEST(Snapshot, ASoundTreeLoadsWithinTwiceItsSizeAndOutOfMemoryIsAnError) {
  std::string file;
  std::size_t tree_bytes = 0;
  {
    // The block ends the tree's life before memory is measured, so only the encoded file and one
    // number are carried on to the checks below.
    Tree tree = Tree::with_root("/", NodeKind::Dir);
    for (NodeId i = 0; i < 1000000; ++i) {
      // The first 1000 entries are folders below the root and get ids 1 to 1000, one more than
      // `i`. After that `i / 1000` picks the folder: entries 1000 to 1999 go into id 1, and the
      // last thousand into id 999.
      const NodeId parent = i < 1000 ? 0 : i / 1000;
      tree.push_child(parent, "entry-" + std::to_string(i), i < 1000 ? NodeKind::Dir : NodeKind::File, i, i);
    }
    tree.recompute_subtree_bytes();
    file = *fl_core::encode_snapshot(tree);
    // Measured on a decoded tree, as that is what the loader has to hold; the temporary is
    // released at the end of the statement.
    tree_bytes = fl_core::decode_snapshot(file)->memory_bytes();
  }
  // The fixed 64 MiB leaves room for costs that do not grow with the tree, such as decompression
  // buffers. The count is the million entries and the root.
  EXPECT_EQ(decode_within(file, 2 * tree_bytes + 64 * MiB), "loaded 1000001 nodes");
  // Too little room for the tree: a message, not a crash.
  EXPECT_EQ(decode_within(file, tree_bytes / 4), "snapshot io error: Cannot allocate memory (os error 12)");
}
