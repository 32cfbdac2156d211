#include "fl_ipc/mock_tree.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "fl_base/utf8.hpp"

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

// Writes `value` in decimal, zero-padded to at least `width` digits, at `out`; returns the end.
char* put_padded(char* out, std::uint64_t value, int width) noexcept {
  char digits[20];
  int length = 0;
  do {
    digits[length++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = length; i < width; ++i) *out++ = '0';
  while (length > 0) *out++ = digits[--length];
  return out;
}

// A counter kept as zero-padded decimal text and advanced in place: file names are made a million
// times for a large tree, and formatting each index from scratch was most of the build time.
class PaddedCounter {
 public:
  explicit PaddedCounter(int width) noexcept : length_(width) { std::memset(digits_, '0', sizeof digits_); }

  void advance() noexcept {
    int i = length_ - 1;
    while (i >= 0 && digits_[i] == '9') digits_[i--] = '0';
    if (i >= 0) {
      ++digits_[i];
      return;
    }
    std::memmove(digits_ + 1, digits_, static_cast<std::size_t>(length_));
    digits_[0] = '1';
    ++length_;
  }

  [[nodiscard]] std::string_view text() const noexcept { return {digits_, static_cast<std::size_t>(length_)}; }

 private:
  char digits_[24];
  int length_;
};

// Writes prefix, depth and "_" at `out`; returns the end.
char* put_prefix(char* out, std::string_view prefix, std::uint32_t depth) noexcept {
  out = std::copy(prefix.begin(), prefix.end(), out);
  out = put_padded(out, depth, 1);
  *out++ = '_';
  return out;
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

  char name[64];
  char* const file_index = put_prefix(name, "file_", depth);
  PaddedCounter index(4);
  for (std::uint64_t i = 0; i < files; ++i, index.advance()) {
    const std::uint64_t size = draw_file_size(rng);
    const std::int64_t mtime = draw_mtime(rng);
    char* end = std::copy(index.text().begin(), index.text().end(), file_index);
    end = std::copy_n(".dat", 4, end);
    tree.push_child(folder, std::string_view(name, static_cast<std::size_t>(end - name)), NodeKind::File, size, mtime);
  }
  if (depth >= DEEPEST_LEVEL || files == budget) return;

  const std::uint32_t sub_folders = rng.next() % 5 + 2;
  for (std::uint32_t k = 0; k < sub_folders; ++k) {
    if (rest == 0) break;
    const std::uint32_t left = sub_folders - k;
    const std::uint64_t share = left == 1 ? rest : rest / left;
    const std::int64_t mtime = draw_mtime(rng);
    char* const end = put_padded(put_prefix(name, "sub_", depth), k, 2);
    const NodeId sub =
        tree.push_child(folder, std::string_view(name, static_cast<std::size_t>(end - name)), NodeKind::Dir, 0, mtime);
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
  for (std::uint32_t i = 0; i < TOP_LEVEL_FOLDERS; ++i) {
    if (remaining == 0) break;
    char name[8] = {'d', 'i', 'r', '_'};
    const std::string_view folder_name(name, static_cast<std::size_t>(put_padded(name + 4, i, 2) - name));
    const NodeId folder = tree.push_child(0, folder_name, NodeKind::Dir, 0, draw_mtime(rng));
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
  if (!raw || !fl_base::is_valid_utf8(*raw)) return MOCK_DEFAULT_FILES;
  std::string_view text = fl_base::trim_unicode_space(*raw);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return MOCK_DEFAULT_FILES;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no sign, so "-5" and "+-5" fail here as they should.
  if (ec != std::errc{} || end != text.data() + text.size()) return MOCK_DEFAULT_FILES;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(value, MOCK_MIN_FILES, MOCK_MAX_FILES));
}

std::uint32_t mock_file_count_from_env() noexcept {
  const char* value = std::getenv(MOCK_FILES_ENV);
  if (value == nullptr) return mock_file_count(std::nullopt);
  return mock_file_count(std::string_view(value));
}

}  // namespace fl_ipc
