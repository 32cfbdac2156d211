// libFuzzer target for reading ncdu and gdu JSON exports. Whatever reads must write out again and
// read back to the same tree, and every refusal must come with a message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fl_core/ncdu_export.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto tree = fl_core::decode_ncdu_export(bytes);
  if (!tree) {
    if (!fl_core::snapshot_error_message(tree.error()).starts_with("snapshot decode error: ncdu export: ") &&
        tree.error().kind != fl_core::SnapshotErrorKind::Io) {
      std::abort();
    }
    return 0;
  }
  if (fl_core::check_structure(*tree)) std::abort();
  const auto back = fl_core::decode_ncdu_export(fl_core::encode_ncdu_export(*tree, "0", 0));
  if (!back || back->node_count() != tree->node_count()) std::abort();
  for (fl_core::NodeId i = 0; i < tree->node_count(); ++i) {
    if (back->name(i) != tree->name(i) || back->parent(i) != tree->parent(i) ||
        back->subtree_bytes(i) != tree->subtree_bytes(i) || back->kind(i) != tree->kind(i)) {
      std::abort();
    }
  }
  return 0;
}
