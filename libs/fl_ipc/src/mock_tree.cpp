#include "fl_ipc/mock_tree.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "fl_core/utf8.hpp"

namespace fl_ipc {
namespace {

using fl_core::NodeId;
using fl_core::NodeKind;
using fl_core::Tree;

constexpr std::uint32_t TOP_LEVEL_FOLDERS = 5;
constexpr std::uint32_t DEEPEST_LEVEL = 4;

std::int64_t draw_mtime(SplitMix64& rng) noexcept {
  return MOCK_MTIME_FIRST + static_cast<std::int64_t>(rng.next() % MOCK_MTIME_SPAN);
}

// Appends `value` in decimal, zero-padded to at least `width` digits.
void append_padded(std::string& out, std::uint64_t value, int width) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  const auto length = static_cast<int>(end - digits);
  if (length < width) out.append(static_cast<std::size_t>(width - length), '0');
  out.append(digits, end);
}

// "prefix" depth "_" index(padded) suffix, built into a reused buffer.
std::string_view child_name(std::string& buffer, std::string_view prefix, std::uint32_t depth,
                            std::uint64_t index, int width, std::string_view suffix) {
  buffer.assign(prefix);
  append_padded(buffer, depth, 1);
  buffer.push_back('_');
  append_padded(buffer, index, width);
  buffer.append(suffix);
  return buffer;
}

// Sizes spread over five orders of magnitude: 0 to 128 bytes three times in four, else 32 KiB to
// 512 KiB, so a few files carry most of the bytes as on a real disk.
std::uint64_t draw_file_size(SplitMix64& rng) noexcept {
  const std::uint32_t e = rng.next() % 20;
  const std::uint64_t power = std::uint64_t{1} << e;
  return e < 15 ? power / 128 : power;
}

}  // namespace

void fill_dir(Tree& tree, NodeId folder, std::uint64_t budget, std::uint32_t depth, SplitMix64& rng) {
  if (budget == 0) return;
  std::uint64_t files = budget;
  if (depth < DEEPEST_LEVEL) {
    const std::uint64_t percent = rng.next() % 40 + 40;
    files = percent * budget / 100;  // budget fits in 32 bits, so the product cannot wrap
  }
  std::uint64_t rest = budget - files;

  std::string name;
  for (std::uint64_t i = 0; i < files; ++i) {
    const std::uint64_t size = draw_file_size(rng);
    const std::int64_t mtime = draw_mtime(rng);
    tree.push_child(folder, child_name(name, "file_", depth, i, 4, ".dat"), NodeKind::File, size, mtime);
  }
  if (depth >= DEEPEST_LEVEL || files == budget) return;

  const std::uint32_t sub_folders = rng.next() % 5 + 2;
  for (std::uint32_t k = 0; k < sub_folders; ++k) {
    if (rest == 0) break;
    const std::uint32_t left = sub_folders - k;
    const std::uint64_t share = left == 1 ? rest : rest / left;
    const std::int64_t mtime = draw_mtime(rng);
    const NodeId sub =
        tree.push_child(folder, child_name(name, "sub_", depth, k, 2, ""), NodeKind::Dir, 0, mtime);
    fill_dir(tree, sub, share, depth + 1, rng);
    rest -= std::min(rest, share);
  }
}

Tree build_mock_tree(std::uint32_t file_count) {
  Tree tree = Tree::with_root(MOCK_ROOT_NAME, NodeKind::Dir);
  // About one folder per 600 files at the largest counts and one per 6 at the smallest; names are
  // 15 bytes for most files.
  const std::size_t expected_nodes = std::size_t{file_count} + std::size_t{file_count} / 5 + 64;
  tree.reserve(expected_nodes, expected_nodes * 16);

  SplitMix64 rng;
  std::uint64_t remaining = file_count;
  std::string name;
  for (std::uint32_t i = 0; i < TOP_LEVEL_FOLDERS; ++i) {
    if (remaining == 0) break;
    name.assign("dir_");
    append_padded(name, i, 2);
    const NodeId folder = tree.push_child(0, name, NodeKind::Dir, 0, draw_mtime(rng));
    std::uint64_t budget = remaining;
    if (i + 1 < TOP_LEVEL_FOLDERS) {
      const std::uint64_t share = remaining / (TOP_LEVEL_FOLDERS - i);
      const std::uint64_t jitter = rng.next() % std::max<std::uint64_t>(share, 1) / 4;
      budget = std::min(share + jitter, remaining);
    }
    fill_dir(tree, folder, budget, 0, rng);
    remaining -= std::min(remaining, budget);
  }
  tree.recompute_subtree_bytes();
  return tree;
}

std::uint32_t mock_file_count(std::optional<std::string_view> raw) noexcept {
  if (!raw || !fl_core::is_valid_utf8(*raw)) return MOCK_DEFAULT_FILES;
  std::string_view text = fl_core::trim_unicode_space(*raw);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return MOCK_DEFAULT_FILES;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no sign, so "-5" and "+-5" fail here as they should.
  if (ec != std::errc{} || end != text.data() + text.size()) return MOCK_DEFAULT_FILES;
  return static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(value, MOCK_MIN_FILES, MOCK_MAX_FILES));
}

std::uint32_t mock_file_count_from_env() noexcept {
  const char* value = std::getenv(MOCK_FILES_ENV);
  if (value == nullptr) return mock_file_count(std::nullopt);
  return mock_file_count(std::string_view(value));
}

}  // namespace fl_ipc
