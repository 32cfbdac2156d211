// libFuzzer target for reading snapshot files. The first input byte picks what the rest is:
// even, a whole file image (header and zstd body); odd, an uncompressed body that is compressed
// here first, so that mutations reach the node-list decoder instead of stopping at zstd.
// Whatever decodes must encode again to the same tree, and compare and render without trouble; the
// provenance reader takes every input too.
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fl_core/diff.hpp"
#include "fl_core/provenance.hpp"
#include "fl_core/report.hpp"
#include "fl_core/snapshot.hpp"

namespace {

std::string file_of_body(std::string_view body) {
  std::string file("FLS1\x01\x00", 6);
  std::string frame(ZSTD_compressBound(body.size()), '\0');
  const std::size_t n = ZSTD_compress(frame.data(), frame.size(), body.data(), body.size(), 1);
  if (ZSTD_isError(n)) std::abort();
  return file + frame.substr(0, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string file = (data[0] & 1) != 0 ? file_of_body(rest) : std::string(rest);
  // Whatever follows the body, its provenance is read without a crash, field by field.
  (void)fl_core::read_provenance_image(file);
  (void)fl_core::parse_provenance(rest);

  auto tree = fl_core::decode_snapshot(file);
  if (!tree) {
    if (fl_core::snapshot_error_message(tree.error()).empty()) std::abort();
    return 0;
  }
  auto again = fl_core::encode_snapshot(*tree);
  // The links checked while loading are check_structure's, which storing checks again.
  if (!again) std::abort();
  auto back = fl_core::decode_snapshot(*again);
  if (!back || back->node_count() != tree->node_count()) std::abort();
  for (fl_core::NodeId i = 0; i < tree->node_count(); ++i) {
    if (back->name(i) != tree->name(i) || back->parent(i) != tree->parent(i) ||
        back->subtree_bytes(i) != tree->subtree_bytes(i) || back->mtime_unix_secs(i) != tree->mtime_unix_secs(i) ||
        back->kind(i) != tree->kind(i) || back->children(i).size() != tree->children(i).size()) {
      std::abort();
    }
  }
  const fl_core::DiffReport report = fl_core::diff(*tree, fl_core::Tree::with_root("/", fl_core::NodeKind::Dir));
  if (fl_core::render_html(fl_core::report_input(report)).empty()) std::abort();
  return 0;
}
