/*
 * Checks that facts about a scan survive being stored as an extra frame behind a snapshot's
 * compressed body, and that such a frame does not stop the tree from loading. Helpers build a
 * small tree, a filled set of facts and hand-made frames; the tests pass these through the encoder
 * and the readers, either via files in a temporary folder or directly in memory. Damaged or
 * mistyped input must cost only the facts it touches and leave a warning. The last test takes its
 * facts from a real scan, gathered in two steps around it.
 */
#include "fl_core/provenance.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fl_core/snapshot.hpp"
#include "support/fixture_tree.hpp"

using ferrolune_test::TempDir;
using fl_core::BasketCommitRecord;
using fl_core::NodeKind;
using fl_core::Provenance;
using fl_core::ProvenanceRead;
using fl_core::Tree;
namespace fs = std::filesystem;

namespace {

// Parents are given by node index: 0 is the root, and push_child returns the index that the next
// level needs. The subtree totals are computed once all nodes are in; the two file sizes add up to
// 8192 + 4096 = 12288.
Tree small_tree() {
  Tree tree = Tree::with_root("/srv", NodeKind::Dir);
  const auto logs = tree.push_child(0, "logs", NodeKind::Dir, 0, std::nullopt);
  tree.push_child(logs, "a.log", NodeKind::File, 8192, 1700000000);
  tree.push_child(0, "b.bin", NodeKind::File, 4096, std::nullopt);
  tree.recompute_subtree_bytes();
  return tree;
}

// Every field set, the root's name not UTF-8.
Provenance full_facts() {
  Provenance f;
  f.program_version = "1.4.0";
  f.host = "build-host";
  f.user_id = 1000;
  // The byte 0xFF cannot occur in UTF-8, so plain JSON text cannot carry this path unchanged. It
  // ends the literal because a hex escape takes in every hex digit that follows it.
  f.root_path = "/srv/caf\xFF";
  // This gives 8 * 256 + 1 = 2049, the same device number as in the hand-written JSON of the first
  // test.
  f.device = (8u << 8) | 1u;
  f.file_system = "ext4";
  f.volume_uuid = "0f3c1e2a-5b6d-4c7e-8f90-a1b2c3d4e5f6";
  f.fsid = 0x6454dd15b72e6d4eull;
  f.mount_source = "/dev/sda1";
  f.space_at_start = fl_core::VolumeSpace{1'000'000, 600'000, 400'000, 350'000};
  f.space_at_end = fl_core::VolumeSpace{1'000'000, 610'000, 390'000, 340'000};
  f.started_unix_ms = 1'765'000'000'000;
  f.ended_unix_ms = 1'765'000'004'000;
  f.elapsed_ms = 4000;
  f.counters = fl_core::ScanCounters{3, 2, 12288, 1, 4, 5};
  f.canceled = false;
  f.limited = true;
  f.options = {8, true, {"*.o", "node_modules"}};
  f.trash_folders = std::vector<std::string>{"/home/u/.local/share/Trash", "/.Trash-1000"};
  // The last value needs 36 bits, so a reader or writer that cut it to 32 would bring back a
  // different number.
  f.linked_files = std::vector<fl_core::LinkedFile>{{1, (8u << 8) | 1u, 131}, {2, (8u << 8) | 1u, 0xFFFFFFFF0ull}};
  f.commits =
      std::vector<BasketCommitRecord>{{1'765'000'100'000, 3, 1, 9000, 4096, {"/home/u/.local/share/Trash"}, 8000},
                                      {1'765'000'200'000, 1, 0, 10, 0, {}, std::nullopt}};
  return f;
}

// The ASSERT lines keep an optional from being dereferenced when only one side has it. They end
// this helper alone, so the calling test runs on after a failure. Of each space record and of the
// counters one member is compared, as a sample of the whole. A fact added to Provenance is
// compared only once it gets a line here.
void expect_same_facts(const Provenance& a, const Provenance& b) {
  EXPECT_EQ(a.program_version, b.program_version);
  EXPECT_EQ(a.host, b.host);
  EXPECT_EQ(a.user_id, b.user_id);
  EXPECT_EQ(a.root_path, b.root_path);
  EXPECT_EQ(a.device, b.device);
  EXPECT_EQ(a.file_system, b.file_system);
  EXPECT_EQ(a.volume_uuid, b.volume_uuid);
  EXPECT_EQ(a.fsid, b.fsid);
  EXPECT_EQ(a.mount_source, b.mount_source);
  ASSERT_EQ(a.space_at_start.has_value(), b.space_at_start.has_value());
  if (a.space_at_start) {
    EXPECT_EQ(a.space_at_start->free, b.space_at_start->free);
  }
  ASSERT_EQ(a.space_at_end.has_value(), b.space_at_end.has_value());
  if (a.space_at_end) {
    EXPECT_EQ(a.space_at_end->available, b.space_at_end->available);
  }
  EXPECT_EQ(a.started_unix_ms, b.started_unix_ms);
  EXPECT_EQ(a.ended_unix_ms, b.ended_unix_ms);
  EXPECT_EQ(a.elapsed_ms, b.elapsed_ms);
  ASSERT_EQ(a.counters.has_value(), b.counters.has_value());
  if (a.counters) {
    EXPECT_EQ(a.counters->mounts_skipped, b.counters->mounts_skipped);
  }
  EXPECT_EQ(a.canceled, b.canceled);
  EXPECT_EQ(a.limited, b.limited);
  EXPECT_EQ(a.options.threads, b.options.threads);
  EXPECT_EQ(a.options.one_file_system, b.options.one_file_system);
  EXPECT_EQ(a.options.excludes, b.options.excludes);
  EXPECT_EQ(a.trash_folders, b.trash_folders);
  EXPECT_EQ(a.linked_files, b.linked_files);
  ASSERT_EQ(a.commits.has_value(), b.commits.has_value());
  // Both sides are known to agree by now, so one empty list of commits means neither can be
  // dereferenced.
  if (!a.commits) return;
  ASSERT_EQ(a.commits->size(), b.commits->size());
  for (std::size_t i = 0; i < a.commits->size(); ++i) {
    EXPECT_TRUE(fl_core::same_commit((*a.commits)[i], (*b.commits)[i]));
    EXPECT_EQ((*a.commits)[i].still_in_trash_bytes, (*b.commits)[i].still_in_trash_bytes);
  }
}

// Builds a zstd skippable frame: the magic number and the length, four little-endian bytes each,
// then the content. The length is the caller's claim and is not taken from the content, which lets
// a test declare too much. For example 5000 is 0x1388 and is written as 88 13 00 00.
std::string skippable(std::uint32_t magic, std::uint32_t declared_length, std::string_view content) {
  std::string frame;
  for (std::uint32_t v : {magic, declared_length}) {
    for (int i = 0; i < 4; ++i) frame += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  return frame + std::string(content);
}

}  // namespace

TEST(Provenance, WrittenAfterTheBodyAndReadBackWhileTheTreeLoadsAsBefore) {
  TempDir dir;
  const Tree tree = small_tree();
  const Provenance facts = full_facts();
  ASSERT_TRUE(fl_core::save_snapshot(tree, dir / "a.fls", &facts));
  ASSERT_TRUE(fl_core::save_snapshot(tree, dir / "plain.fls"));

  const ProvenanceRead read = fl_core::read_provenance(dir / "a.fls");
  // The message after << is evaluated only when the check fails, so front() is called only on a
  // list that has an element.
  EXPECT_TRUE(read.warnings.empty()) << read.warnings.front();
  ASSERT_TRUE(read.provenance);
  expect_same_facts(facts, *read.provenance);

  // The body is the one a file without facts holds; the frame only follows it.
  auto with = fl_core::encode_snapshot(tree, &facts);
  auto without = fl_core::encode_snapshot(tree);
  ASSERT_TRUE(with && without);
  EXPECT_EQ(with->substr(0, without->size()), *without);
  EXPECT_EQ(with->substr(without->size()), fl_core::provenance_frame(facts));

  auto loaded = fl_core::load_snapshot(dir / "a.fls");
  ASSERT_TRUE(loaded) << fl_core::snapshot_error_message(loaded.error());
  EXPECT_EQ(loaded->node_count(), tree.node_count());
  EXPECT_EQ(loaded->subtree_bytes(0), tree.subtree_bytes(0));

  // A plain zstd decoder, as an older reader uses, steps over the frame.
  const std::string_view frames = std::string_view(*with).substr(6);
  // The buffer must hold the whole decompressed body, here up to 65536 bytes, since
  // ZSTD_decompress returns an error when the output does not fit. A larger small_tree may need
  // more. The input view leaves out the first 6 bytes of the image, which come before the zstd
  // frames.
  std::string body(1 << 16, '\0');
  const std::size_t n = ZSTD_decompress(body.data(), body.size(), frames.data(), frames.size());
  // Errors come back in the same size_t as the decompressed size, so only ZSTD_isError can tell
  // the two apart.
  EXPECT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);

  // What an older program wrote (no volume identity, Trash folders or links) reads as not recorded.
  const ProvenanceRead older = fl_core::parse_provenance(
      R"({"format":"ferrolune-provenance/1","root":"/srv","device":2049,"file_system":"ext4","options":{"excludes":[]}})");
  ASSERT_TRUE(older.provenance);
  EXPECT_TRUE(older.warnings.empty());
  EXPECT_TRUE(older.provenance->volume_uuid.empty() && older.provenance->mount_source.empty());
  EXPECT_FALSE(older.provenance->fsid || older.provenance->trash_folders || older.provenance->linked_files);

  // An older file: no facts and nothing to warn about.
  const ProvenanceRead old = fl_core::read_provenance(dir / "plain.fls");
  EXPECT_FALSE(old.provenance);
  EXPECT_TRUE(old.warnings.empty());
}

TEST(Provenance, CommitsNotRecordedDifferFromNone) {
  Provenance facts = full_facts();
  for (const bool recorded : {false, true}) {
    // An empty vector states that there were no commits, while nullopt states that nobody knows.
    // The JSON has to keep the two apart.
    facts.commits = recorded ? std::optional(std::vector<BasketCommitRecord>{}) : std::nullopt;
    const ProvenanceRead read = fl_core::parse_provenance(fl_core::provenance_json(facts));
    ASSERT_TRUE(read.provenance);
    EXPECT_EQ(read.provenance->commits.has_value(), recorded);
  }
  // A list too long for the readers' cap is written as not recorded, never cut short.
  facts.commits = std::vector<BasketCommitRecord>(20'000, BasketCommitRecord{1, 1, 0, 1, 0, {std::string(60, 't')}, 1});
  // The folder names alone take 20,000 * 60 = 1,200,000 bytes, before any other member of the
  // records.
  const ProvenanceRead read = fl_core::read_provenance_image(*fl_core::encode_snapshot(small_tree(), &facts));
  ASSERT_TRUE(read.provenance);
  EXPECT_FALSE(read.provenance->commits);
  // Only the list is given up; the facts beside it still arrive.
  EXPECT_EQ(read.provenance->host, facts.host);
}

TEST(Provenance, HostileFramesAreIgnoredWithAWarning) {
  const auto body = fl_core::encode_snapshot(small_tree());
  ASSERT_TRUE(body);
  const std::string good = fl_core::provenance_json(full_facts());
  struct Case {
    const char* name;
    // A std::string with its own size, because the length bytes of a frame may be zero and would
    // end a C string early.
    std::string tail;
    std::string_view warning;  // a part of the one warning expected
  };
  // Where the frame itself is meant to be well formed, the declared length matches the content
  // exactly, such as 9 for the unfinished object and 2 for the array, so that the content is what
  // gets refused. The cut length field has its size given as 5: four bytes of magic and one of the
  // four length bytes.
  const Case cases[] = {
      {"length over the cap", skippable(fl_core::PROVENANCE_FRAME_MAGIC, 0xFFFFFFFF, "{}"), "larger than"},
      {"length past the end", skippable(fl_core::PROVENANCE_FRAME_MAGIC, 5000, good), "cut short"},
      {"length field cut", std::string("\x50\x2A\x4D\x18\x10", 5), "cut short"},
      {"not JSON", skippable(fl_core::PROVENANCE_FRAME_MAGIC, 9, "{\"format\""), "not a JSON object"},
      {"JSON array", skippable(fl_core::PROVENANCE_FRAME_MAGIC, 2, "[]"), "not a JSON object"},
      {"another format", skippable(fl_core::PROVENANCE_FRAME_MAGIC, 12, "{\"format\":1}"), "unknown format"},
      {"deep nesting",
       skippable(fl_core::PROVENANCE_FRAME_MAGIC, 200'000, std::string(100'000, '[') + std::string(100'000, ']')),
       "nests too deeply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = *body + c.tail;
    const ProvenanceRead read = fl_core::read_provenance_image(image);
    EXPECT_FALSE(read.provenance);
    // Exactly one warning, asserted because the next line reads element 0.
    ASSERT_EQ(read.warnings.size(), 1u);
    EXPECT_NE(read.warnings[0].find(c.warning), std::string::npos) << read.warnings[0];
    // The tree still loads whatever follows it.
    EXPECT_TRUE(fl_core::decode_snapshot(image));
  }

  // A hard-link frame that does not hold whole records, or ends early: the facts stay, the links
  // are not recorded.
  const std::string json_frame = fl_core::provenance_frame([] {
    // With the list unset, the frame built here brings no links of its own, so the tail appended
    // below is the only place they could come from.
    Provenance f = full_facts();
    f.linked_files.reset();
    return f;
  }());
  // The template arguments of std::pair are deduced, which turns both texts into const char*. The
  // two elements thus have one type, as a loop over a braced list requires, although the literals
  // differ in length.
  for (const auto& [tail, warning] : {std::pair{skippable(fl_core::LINKS_FRAME_MAGIC, 7, "1234567"), "partial record"},
                                      std::pair{skippable(fl_core::LINKS_FRAME_MAGIC, 4000, "x"), "cut short"}}) {
    const ProvenanceRead links = fl_core::read_provenance_image(*body + json_frame + tail);
    ASSERT_TRUE(links.provenance);
    EXPECT_FALSE(links.provenance->linked_files);
    ASSERT_EQ(links.warnings.size(), 1u);
    EXPECT_NE(links.warnings[0].find(warning), std::string::npos) << links.warnings[0];
  }

  // Another application's skippable frame is stepped over; ours after it is found.
  const std::string image = *body + skippable(0x184D2A5F, 3, "xyz") + fl_core::provenance_frame(full_facts());
  // The foreign frame is 8 header bytes and 3 of content, so the reader has to move on by 11 bytes
  // to reach the facts.
  const ProvenanceRead read = fl_core::read_provenance_image(image);
  EXPECT_TRUE(read.provenance);
  EXPECT_TRUE(fl_core::decode_snapshot(image));
}

TEST(Provenance, WrongTypesAreDroppedFieldByField) {
  // The damage comes in several kinds: a wrong JSON type, a negative number for an id, a fraction
  // for a time in milliseconds, and a single bad member inside an otherwise good object or list.
  const std::string text = R"({"format":"ferrolune-provenance/1","host":7,"user_id":-1,"device":"8:1",
    "root":"/srv","root_base64":"%%%","file_system":"ext4","space_at_start":{"total":1,"used":1,"free":"x","available":1},
    "space_at_end":{"total":10,"used":4,"free":6,"available":5},"started_unix_ms":1.5,"ended_unix_ms":20,
    "canceled":"no","limited":false,"options":{"threads":-3,"excludes":["a",2]},
    "commits":[{"time_unix_ms":1,"items_moved":1,"items_failed":0,"bytes_moved":"lots","shared_link_bytes":0,"trash_dirs":[]}]})";
  const ProvenanceRead read = fl_core::parse_provenance(text);
  ASSERT_TRUE(read.provenance);
  const Provenance& f = *read.provenance;
  // Kept: what had its type.
  EXPECT_EQ(f.root_path, "/srv");  // the text, since the raw bytes were not base64
  EXPECT_EQ(f.file_system, "ext4");
  ASSERT_TRUE(f.space_at_end);
  EXPECT_EQ(f.space_at_end->free, 6u);
  // The time is an optional, and an empty one never equals 20, so this also proves that the value
  // was kept.
  EXPECT_EQ(f.ended_unix_ms, 20);
  EXPECT_EQ(f.limited, false);
  // Dropped: everything else, each named.
  EXPECT_TRUE(f.host.empty());
  EXPECT_FALSE(f.user_id || f.device || f.space_at_start || f.started_unix_ms || f.canceled || f.options.threads);
  // The valid "a" goes too: one element of the wrong type drops the whole list.
  EXPECT_TRUE(f.options.excludes.empty());
  EXPECT_FALSE(f.commits);  // one bad record makes the whole list unknown, never an undercount
  for (const char* field :
       {"\"host\"", "\"user_id\"", "\"device\"", "\"root_base64\"", "\"space_at_start\"", "\"started_unix_ms\"",
        "\"canceled\"", "\"options.threads\"", "\"options.excludes\"", "\"commits\""}) {
    bool named = false;
    // The quotes are part of the text searched for, so a field counts as named only by its full
    // name and not as a piece of a longer one.
    for (const std::string& w : read.warnings) named = named || w.find(field) != std::string::npos;
    EXPECT_TRUE(named) << field;
  }
}

TEST(Provenance, ScanFactsComeFromTheSystem) {
  TempDir dir;
  fl_core::Provenance facts = fl_core::scan_start_facts(dir.path(), "9.9.9");
  // Compared with the canonical path, since the temporary folder may be reached through a symbolic
  // link.
  EXPECT_EQ(facts.root_path, fs::canonical(dir.path()).string());
  EXPECT_EQ(facts.device, fl_core::device_of(dir.path()));
  EXPECT_FALSE(facts.file_system.empty());
  EXPECT_FALSE(facts.mount_source.empty());
  EXPECT_TRUE(facts.fsid);
  EXPECT_FALSE(facts.host.empty());
  ASSERT_TRUE(facts.space_at_start);
  // Free space can include blocks reserved for the superuser, which available space leaves out.
  // Equality is allowed because a file system may reserve nothing.
  EXPECT_GE(facts.space_at_start->total, facts.space_at_start->free);
  EXPECT_GE(facts.space_at_start->free, facts.space_at_start->available);

  fl_core::Scanner scanner;
  auto result = scanner.scan(dir.path());
  ASSERT_TRUE(result);
  // Completes the same object that the start facts were put in, so it has to run after the scan,
  // with the result already checked.
  fl_core::add_scan_end_facts(facts, dir.path(), *result);
  EXPECT_TRUE(facts.space_at_end && facts.counters && facts.ended_unix_ms);
  // A scan of an empty folder can start and end within the same millisecond, so equal times pass.
  EXPECT_GE(*facts.ended_unix_ms, *facts.started_unix_ms);
  EXPECT_EQ(facts.canceled, false);
}
