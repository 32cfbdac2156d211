// System commands: scan roots, the desktop openers and the review fixture. Each runs its program
// through the backend's SystemRunner, so tests never launch a real file manager.
#include <unistd.h>

#include <array>
#include <climits>

#include "core/commands.hpp"
#include "fl_ipc/mock_tree.hpp"
#include "platform/desktop_open.hpp"
#include "platform/scan_roots.hpp"

namespace ferrolune_app {
namespace {

// False is a normal answer and goes out as JSON `false`; only a failed call becomes an error, with
// its text as an invalid-argument message.
Reply bool_or_error(const tl::expected<bool, std::string>& outcome) {
  if (!outcome) return error_reply(fl_ipc::invalid_argument(outcome.error()));
  return result_json(*outcome ? "true" : "false");
}

void write_optional(fl_ipc::JsonWriter& w, const std::optional<std::uint64_t>& value) {
  if (value)
    w.uint(*value);
  else
    w.null();
}

}  // namespace

Reply cmd_list_scan_roots(Core&, const ArgReader&) {
  std::string out;
  fl_ipc::JsonWriter w(out);
  w.begin_array();
  for (const platform::ScanRoot& root : platform::list_scan_roots()) {
    w.begin_object();
    w.key("id");
    w.string(root.id);
    w.key("label");
    w.string(root.label);
    w.key("path");
    w.string(root.path);
    w.key("kind");
    w.string(root.kind);
    w.key("filesystem");
    if (root.filesystem)
      w.string(*root.filesystem);
    else
      w.null();
    w.key("total_bytes");
    write_optional(w, root.total_bytes);
    w.key("available_bytes");
    write_optional(w, root.available_bytes);
    w.key("used_bytes");
    write_optional(w, root.used_bytes);
    w.key("is_system");
    w.boolean(root.is_system);
    w.key("is_removable");
    w.boolean(root.is_removable);
    w.key("is_network");
    w.boolean(root.is_network);
    w.end_object();
  }
  w.end_array();
  return result_json(std::move(out));
}

Reply cmd_open_full_disk_access_settings(Core&, const ArgReader&) {
  return bool_or_error(platform::open_full_disk_access_settings());
}

Reply cmd_reveal_path(Core& core, const ArgReader& args) {
  auto path = args.string("path");
  if (!path) return rejected(path.error());
  // A path of another host's scan names nothing of this computer's, whatever is there now.
  if (browsing_fleet_scan(core)) return error_reply(fl_ipc::invalid_argument(std::string(MSG_FLEET_READ_ONLY)));
  return bool_or_error(platform::reveal_path(*core.runner, *path));
}

Reply cmd_open_trash(Core& core, const ArgReader&) { return bool_or_error(platform::open_trash(*core.runner)); }

Reply cmd_get_link_target(Core& core, const ArgReader& args) {
  auto node = args.u32("nodeId");
  if (!node) return rejected(node.error());
  std::string path;
  {
    auto tree = core.state.tree.lock();
    if (!tree) return state_poisoned();
    if (!(*tree)->contains(*node) || (*tree)->kind(*node) != fl_core::NodeKind::Symlink) return result_json("null");
    path = (*tree)->path_of(*node);
  }
  // Read now, after the tree lock: what the link points to today, or nothing when it cannot be read.
  std::array<char, PATH_MAX> target{};
  const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
  if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return result_json("null");
  std::string out;
  fl_ipc::JsonWriter w(out);
  w.string(std::string_view(target.data(), static_cast<std::size_t>(length)));
  return result_json(std::move(out));
}

// The path goes through the writer because the result must be a JSON string; unlike `true` or
// `null`, it cannot be passed on as bare text.
Reply cmd_create_review_fixture(Core&, const ArgReader&) {
  auto path = fl_ipc::create_review_fixture();
  if (!path) return error_reply(path.error());
  std::string out;
  fl_ipc::JsonWriter w(out);
  w.string(*path);
  return result_json(std::move(out));
}

}  // namespace ferrolune_app
