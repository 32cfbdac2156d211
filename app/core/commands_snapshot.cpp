// Snapshot slot and report commands. No command holds `tree` and `snapshot_slots` together: a
// copy of the tree is taken and the tree lock released before the slots are touched. A snapshot
// of the current tree, saved or put in a slot, carries its provenance (current_facts).
#include <cerrno>
#include <cstring>

#include "core/commands.hpp"
#include "fl_base/os_error.hpp"
#include "fl_base/replacing_file.hpp"
#include "fl_base/utf8.hpp"
#include "fl_core/report.hpp"
#include "fl_core/snapshot.hpp"
#include "product/version.hpp"

namespace ferrolune_app {
namespace {

Reply invalid(std::string message) { return error_reply(fl_ipc::invalid_argument(std::move(message))); }

// The path argument, trimmed and taken from the home folder (path_from_home); the refusal when it
// is empty or would be cut short by a NUL byte.
tl::expected<std::string, Reply> path_argument(const std::string& raw, std::string_view what) {
  const std::string_view path = fl_base::trim_unicode_space(raw);
  if (path.empty()) return tl::unexpected(invalid(std::string(what) + " path must not be empty"));
  if (fl_base::path_has_nul(path)) return tl::unexpected(invalid(std::string(fl_base::MSG_PATH_HAS_NUL)));
  return path_from_home(path);
}

// The facts a snapshot of the current tree carries: those of the scan that made it (none for the
// review tree), and every commit of this session with what of it is still in the Trash now. The
// comparison keeps the commits made between its two scans, so the record of an earlier one does
// no harm. Taken while `tree` is held, so the facts belong to the tree being saved.
fl_core::Provenance current_facts(Core& core) {
  fl_core::Provenance facts;
  if (auto provenance = core.state.tree_provenance.lock(); provenance && **provenance) facts = ***provenance;
  if (facts.program_version.empty()) facts.program_version = VERSION;
  std::vector<fl_core::BasketCommitRecord> commits;
  if (auto log = core.state.commit_log.lock()) {
    for (const CommitLogEntry& entry : **log) {
      commits.push_back(entry.record);
      commits.back().still_in_trash_bytes = bytes_still_in_trash(entry.entries);
    }
  }
  facts.commits = std::move(commits);
  return facts;
}

}  // namespace

Reply cmd_save_current_snapshot(Core& core, const ArgReader& args) {
  auto raw = args.string("path");
  if (!raw) return rejected(raw.error());
  auto path = path_argument(*raw, "snapshot");
  if (!path) return std::move(path.error());
  auto tree = core.state.tree.lock();
  if (!tree) return state_poisoned();
  auto meta = save_tree(**tree, *path, current_facts(core));
  if (!meta) return invalid(meta.error());
  return result_of(*meta);
}

Reply cmd_load_snapshot_into_slot(Core& core, const ArgReader& args) {
  auto raw = args.string("path");
  if (!raw) return rejected(raw.error());
  auto slot_text = args.string("slot");
  if (!slot_text) return rejected(slot_text.error());
  auto path = path_argument(*raw, "snapshot");
  if (!path) return std::move(path.error());
  // A file the page uploaded is loaded from where the server kept it: its own name is shown.
  auto source_name = args.optional_string("sourceName");
  if (!source_name) return rejected(source_name.error());
  auto slot = parse_slot_kind(*slot_text);
  if (!slot) return invalid(slot.error());
  auto loaded = load_from_path(*path);
  if (!loaded) return invalid(loaded.error());
  if (*source_name) loaded->meta.source = fl_base::lossy_utf8(**source_name);
  auto slots = core.state.snapshot_slots.lock();
  if (!slots) return state_poisoned();
  auto& target = slot_of(**slots, *slot);
  target = std::move(*loaded);
  return result_of(target->meta);
}

Reply cmd_snapshot_current_into_slot(Core& core, const ArgReader& args) {
  auto slot_text = args.string("slot");
  if (!slot_text) return rejected(slot_text.error());
  auto slot = parse_slot_kind(*slot_text);
  if (!slot) return invalid(slot.error());
  std::optional<fl_core::Tree> copy;
  fl_core::Provenance facts;
  {
    auto tree = core.state.tree.lock();
    if (!tree) return state_poisoned();
    copy = **tree;
    facts = current_facts(core);
  }
  SnapshotMeta meta = snapshot_meta_from_tree(std::string(CURRENT_TREE_SOURCE), *copy);
  meta.provenance = facts;
  auto slots = core.state.snapshot_slots.lock();
  if (!slots) return state_poisoned();
  auto& target = slot_of(**slots, *slot);
  target = LoadedSnapshot{std::move(*copy), std::move(meta), fl_core::ProvenanceRead{std::move(facts), {}}};
  return result_of(target->meta);
}

Reply cmd_clear_snapshot_slot(Core& core, const ArgReader& args) {
  auto slot_text = args.string("slot");
  if (!slot_text) return rejected(slot_text.error());
  auto slot = parse_slot_kind(*slot_text);
  if (!slot) return invalid(slot.error());
  auto slots = core.state.snapshot_slots.lock();
  if (!slots) return state_poisoned();
  slot_of(**slots, *slot).reset();
  return result_json("null");
}

Reply cmd_get_snapshot_slots(Core& core, const ArgReader&) {
  auto slots = core.state.snapshot_slots.lock();
  if (!slots) return state_poisoned();
  return result_of(**slots);
}

Reply cmd_generate_diff_report(Core& core, const ArgReader& args) {
  auto metadata_args = args.object("metadata");
  if (!metadata_args) return rejected(metadata_args.error());
  fl_core::ReportHeader header;
  const std::pair<std::string_view, std::string*> fields[] = {
      {"client_name", &header.client_name},           {"technician_name", &header.technician_name},
      {"company_name", &header.company_name},         {"scan_date", &header.scan_date},
      {"before_label", &header.before_label},         {"after_label", &header.after_label},
      {"technician_notes", &header.technician_notes},
  };
  for (const auto& [key, target] : fields) {
    auto value = metadata_args->string(key);
    if (!value) return rejected(value.error());
    *target = std::move(*value);
  }
  auto slots = core.state.snapshot_slots.lock();
  if (!slots) return state_poisoned();
  if (!(*slots)->before) return invalid("before snapshot slot is empty");
  if (!(*slots)->after) return invalid("after snapshot slot is empty");
  return reply_of(render_report(*(*slots)->before, *(*slots)->after, std::move(header), core.platform));
}

Reply cmd_save_report_html(Core&, const ArgReader& args) {
  auto raw = args.string("path");
  if (!raw) return rejected(raw.error());
  auto html = args.string("html");
  if (!html) return rejected(html.error());
  auto path = path_argument(*raw, "report");
  if (!path) return std::move(path.error());
  if (auto written = fl_base::write_file_replacing(*path, *html); !written) {
    return invalid("failed to write report: " + written.error());
  }
  return result_json("null");
}

}  // namespace ferrolune_app
