/*
 * Compares two scans of a folder and accounts for the bytes that left, appeared or moved into a
 * Trash between them. compare_scans runs the whole path: it filters both trees by the same
 * patterns, pairs their paths once, derives the diff and the byte flow from that pairing, and
 * reconciles the flow with the free space and commits each snapshot recorded. Byte sums saturate
 * instead of wrapping. A figure the snapshots cannot support stays an unset optional, which the
 * text lines at the end print as not recorded instead of as zero.
 */
#include "fl_core/reconcile.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <unordered_map>

#include "fl_base/utf8.hpp"
#include "fl_core/byte_format.hpp"
#include "fl_core/numeric.hpp"
#include "inode_key.hpp"

namespace fl_core {
namespace {

// Clamps before the cast, because a value above INT64_MAX would come out negative.
std::int64_t to_signed(std::uint64_t value) {
  return value > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(value);
}

// a - b for two unsigned amounts, saturating at the ends of int64_t.
std::int64_t signed_difference(std::uint64_t a, std::uint64_t b) {
  // Subtracts the smaller from the larger, so the unsigned difference cannot wrap: 3 - 10 is
  // worked out as 7 and negated to -7. Negating is fine because to_signed returns at most
  // INT64_MAX; a larger gap gives INT64_MIN directly.
  return a >= b ? to_signed(a - b) : (b - a > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MIN : -to_signed(b - a));
}

// A subtraction overflows only when the operands differ in sign, so the sign of b tells which end
// was passed: taking away a negative b runs off the top, a positive one off the bottom.
std::int64_t sat_sub_signed(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? INT64_MAX : INT64_MIN;
  return out;
}

std::string quoted(std::string_view text) { return "\"" + fl_base::lossy_utf8(text) + "\""; }

// "before, after" for one volume field recorded on both sides and different, or nothing.
void add_if_different(std::vector<std::string>& out, std::string_view what, const std::string& before,
                      const std::string& after) {
  // An empty text means the side did not record the field, and that never counts as a difference.
  if (!before.empty() && !after.empty() && before != after) {
    out.push_back(std::string(what) + " " + before + " before, " + after + " after");
  }
}

// What tells the two volumes apart, one phrase per field both files record; empty for one volume
// (or when too little is recorded to tell).
std::vector<std::string> volume_differences(const Provenance& b, const Provenance& a) {
  std::vector<std::string> out;
  // An empty field must stay empty: quoted, it would become a pair of quote marks, which
  // add_if_different would take for a recorded value.
  const auto text = [](const std::string& t) { return t.empty() ? t : quoted(t); };
  add_if_different(out, "UUID", text(b.volume_uuid), text(a.volume_uuid));
  if (b.fsid && a.fsid && *b.fsid != *a.fsid) {
    // Sixteen hex digits and the terminating NUL take 17 of the 20 bytes.
    char before[20], after[20];
    std::snprintf(before, sizeof before, "%016llx", static_cast<unsigned long long>(*b.fsid));
    std::snprintf(after, sizeof after, "%016llx", static_cast<unsigned long long>(*a.fsid));
    add_if_different(out, "file-system id", before, after);
  }
  if (b.device && a.device) add_if_different(out, "device", device_text(*b.device), device_text(*a.device));
  add_if_different(out, "type", text(b.file_system), text(a.file_system));
  // The size of the volume when the before scan ended and when the after scan started.
  if (b.space_at_end && a.space_at_start && b.space_at_end->total != a.space_at_start->total) {
    // add_if_different compares the finished texts, so the exact byte count has to be in them: two
    // totals that format alike would otherwise be dropped as equal.
    add_if_different(
        out, "size", format_bytes(b.space_at_end->total) + " (" + std::to_string(b.space_at_end->total) + " bytes)",
        format_bytes(a.space_at_start->total) + " (" + std::to_string(a.space_at_start->total) + " bytes)");
  }
  add_if_different(out, "mount source", text(b.mount_source), text(a.mount_source));
  return out;
}

// Keeps the order the snapshot recorded, even though the caller compares sorted copies.
std::string listed_patterns(const std::vector<std::string>& patterns) {
  if (patterns.empty()) return "none";
  std::string out;
  for (const std::string& p : patterns) out += (out.empty() ? "" : ", ") + quoted(p);
  return out;
}

// Both sides' exclude patterns, each once, in the order met.
std::vector<std::string> all_patterns(const ProvenanceRead& before, const ProvenanceRead& after) {
  std::vector<std::string> out;
  for (const ProvenanceRead* side : {&before, &after}) {
    if (!side->provenance) continue;
    for (const std::string& p : side->provenance->options.excludes) {
      if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
    }
  }
  return out;
}

// Whether a file records more of its volume than the device number, which alone cannot tell two
// volumes apart.
bool volume_identity_recorded(const Provenance& f) {
  // The file-system type and the size do not count here, although volume_differences compares
  // them, since two separate volumes can easily share both.
  return !f.volume_uuid.empty() || f.fsid.has_value() || !f.mount_source.empty();
}

}  // namespace

// For callers without a pairing at hand; compare_scans passes the one it has already built for the
// diff.
TreeFlow tree_flow(FlowTree before_side, FlowTree after_side, std::span<const std::vector<std::string>> trash_folders) {
  return tree_flow(before_side, after_side, trash_folders, match_paths(before_side.tree, after_side.tree));
}

// Splits the change into bytes that left and bytes that grew, path by path, with two exceptions: a
// Trash is compared by its total, and a hard-linked file by its inode. `match` must come from
// these same two trees, before first, because its keys and node ids index straight into them.
TreeFlow tree_flow(FlowTree before_side, FlowTree after_side, std::span<const std::vector<std::string>> trash_folders,
                   const PathMatch& match) {
  const Tree& before = before_side.tree;
  const Tree& after = after_side.tree;
  TreeFlow flow;
  // An empty tree has no root node to read below. Everything the other side holds then counts as
  // left or grown, node by node, without regard to links, and the Trash figures stay as they were
  // initialized.
  if (before.node_count() == 0 || after.node_count() == 0) {
    for (std::size_t i = 0; i < before.node_count(); ++i) {
      flow.bytes_left = sat_add(flow.bytes_left, before.logical_size(static_cast<NodeId>(i)));
    }
    for (std::size_t i = 0; i < after.node_count(); ++i) {
      flow.bytes_grown = sat_add(flow.bytes_grown, after.logical_size(static_cast<NodeId>(i)));
    }
    return flow;
  }
  // A path that went from 10 to 4 bytes adds 6 to bytes_left, one from 4 to 10 adds 6 to
  // bytes_grown. The two totals are never netted against each other.
  const auto account = [&flow](std::uint64_t was, std::uint64_t is) {
    if (is < was)
      flow.bytes_left = sat_add(flow.bytes_left, was - is);
    else
      flow.bytes_grown = sat_add(flow.bytes_grown, is - was);
  };
  // The root's own size is settled here because the loops over keys start at 1.
  account(before.logical_size(0), after.logical_size(0));

  const PathIndex& in_before = match.before;
  const PathIndex& in_after = match.after;
  // Keys inside a Trash folder (the folder's own key included); what they hold is measured as
  // the Trash's total, not path by path.
  const auto trash_keys = [&trash_folders](const PathIndex& index) {
    std::vector<std::uint8_t> inside(index.key_count(), 0);
    for (const std::vector<std::string>& names : trash_folders) {
      const std::vector<std::string_view> views(names.begin(), names.end());
      const PathKeyId key = index.find(views);
      // The root is never marked, since the pass below would then spread the mark to the whole
      // tree.
      if (key != NO_KEY && key != ROOT_KEY) inside[key] = 1;
    }
    // One forward pass is enough only because a parent's key is smaller than its children's. With
    // key 5 marked, key 7 below it is marked next, and then key 9 below 7.
    for (PathKeyId key = 1; key < index.key_count(); ++key) {
      if (inside[index.parent_key(key)] != 0) inside[key] = 1;
    }
    return inside;
  };
  const std::vector<std::uint8_t> trash_in_before = trash_keys(in_before);
  const std::vector<std::uint8_t> trash_in_after = trash_keys(in_after);
  // True when either tree really contains one of the Trash folders, even an empty one; without
  // any, the Trash figures are left unset at the end.
  const bool has_trash = std::find(trash_in_before.begin(), trash_in_before.end(), 1) != trash_in_before.end() ||
                         std::find(trash_in_after.begin(), trash_in_after.end(), 1) != trash_in_after.end();

  // Hard-linked files, one group per (device, inode) across both trees. A linked node's own size
  // is taken out of the path-by-path comparison; its group carries the file's size instead.
  struct GroupSide {
    // The largest size any link of the file shows on this side.
    std::uint64_t size = 0;
    bool outside_trash = false;
    bool in_trash = false;
  };
  struct Group {
    // Index 0 is the before tree and 1 the after tree, as in the arrays below.
    GroupSide side[2];
  };
  std::vector<Group> groups;
  // Holds positions in `groups`, not pointers, because the vector moves its elements as it grows.
  std::unordered_map<InodeKey, std::size_t, InodeKeyHash> group_of_inode;
  std::vector<bool> grouped_node[2];  // by node id: the node is one of a group's links (a bit each)
  const FlowTree* sides[2] = {&before_side, &after_side};
  const PathIndex* indexes[2] = {&in_before, &in_after};
  const std::vector<std::uint8_t>* trash_of[2] = {&trash_in_before, &trash_in_after};
  for (int k = 0; k < 2; ++k) {
    const Tree& tree = sides[k]->tree;
    // Without link records grouped_node[k] stays empty, and `own` then gives each node of this
    // side its full size.
    if (sides[k]->links == nullptr) continue;
    grouped_node[k].assign(tree.node_count(), false);
    for (const LinkedFile& f : *sides[k]->links) {
      // Records of a file that does not match its tree are ignored.
      if (f.node == 0 || f.node >= tree.node_count() || tree.kind(f.node) != NodeKind::File) continue;
      const PathKeyId key = indexes[k]->key_of(f.node);
      // The loops below visit only the node a key stands for. Another node with the same key would
      // add its size through the group without ever having been part of the path comparison.
      if (key == NO_KEY || indexes[k]->entry(key).id != f.node) continue;
      // The position offered is used only if the inode is new. A link found in both trees lands in
      // one group, so a file whose link was merely renamed compares with itself and adds nothing.
      const auto [at, added] = group_of_inode.emplace(InodeKey{f.device, f.inode}, groups.size());
      if (added) groups.emplace_back();
      GroupSide& g = groups[at->second].side[k];
      // The links of one file can show different sizes, as the walk keeps the size on just the
      // first link it meets. The maximum finds the link that carries it, whatever the order.
      g.size = std::max(g.size, tree.logical_size(f.node));
      ((*trash_of[k])[key] != 0 ? g.in_trash : g.outside_trash) = true;
      grouped_node[k][f.node] = true;
    }
  }
  // A grouped node counts as 0 here because its group adds the file's size once further down;
  // counting both would double it.
  const auto own = [&](int k, NodeId id) -> std::uint64_t {
    const bool grouped = !grouped_node[k].empty() && grouped_node[k][id];
    return grouped ? 0 : sides[k]->tree.logical_size(id);
  };

  std::vector<bool> matched(in_after.key_count(), false);
  std::uint64_t trash_before = 0, trash_after = 0;
  for (PathKeyId key = 1; key < in_before.key_count(); ++key) {
    const PathKeyId other = match.in_after[key];
    // Marked before any of the early exits, so the second loop does not take this path for a new
    // one.
    if (other != NO_KEY) matched[other] = true;
    const std::uint64_t was = own(0, in_before.entry(key).id);
    if (trash_in_before[key] != 0) {
      trash_before = sat_add(trash_before, was);
      continue;
    }
    // The path now lies in a Trash, so all it held has left the rest of the tree. Its present size
    // reaches trash_after in the next loop.
    if (other != NO_KEY && trash_in_after[other] != 0) {
      flow.bytes_left = sat_add(flow.bytes_left, was);
      continue;
    }
    if (other == NO_KEY) {
      flow.bytes_left = sat_add(flow.bytes_left, was);
      continue;
    }
    account(was, own(1, in_after.entry(other).id));
  }
  // Sums the Trash of the after tree and picks up paths with no counterpart before; paths that
  // were paired have been compared already.
  for (PathKeyId key = 1; key < in_after.key_count(); ++key) {
    const std::uint64_t is = own(1, in_after.entry(key).id);
    if (trash_in_after[key] != 0) {
      trash_after = sat_add(trash_after, is);
    } else if (!matched[key]) {
      flow.bytes_grown = sat_add(flow.bytes_grown, is);
    }
  }
  std::uint64_t shared_in_trash = 0;
  for (const Group& g : groups) {
    const GroupSide& b = g.side[0];
    const GroupSide& a = g.side[1];
    // Only a link outside the Trash keeps a file in the rest of the tree. When a 100-byte file
    // loses its last outside link to the Trash, 100 goes to bytes_left here and 100 to trash_after
    // below, and the final step offsets the two.
    account(b.outside_trash ? b.size : 0, a.outside_trash ? a.size : 0);
    // A file whose every link is in the Trash is the Trash's; one with a link outside is not.
    if (b.in_trash && !b.outside_trash) trash_before = sat_add(trash_before, b.size);
    if (a.in_trash && !a.outside_trash) trash_after = sat_add(trash_after, a.size);
    // Emptying the Trash would not free these bytes, because a link elsewhere in the tree still
    // holds the file.
    if (a.in_trash && a.outside_trash) shared_in_trash = sat_add(shared_in_trash, a.size);
  }
  if (!has_trash) return flow;
  // Left unset without link records: the amount is then unknown, not zero.
  if (after_side.links != nullptr) flow.shared_in_trash = shared_in_trash;
  // What the Trash gained came from what left the rest of the tree, as far as that goes (the rest
  // came from outside the root: it grew the tree); what it lost was emptied, so it left the tree.
  if (trash_after >= trash_before) {
    // If 50 bytes left and the Trash gained 80, 50 count as moved, bytes_left drops to 0 and the
    // other 30 are added to bytes_grown. The minimum also keeps the subtraction from wrapping.
    const std::uint64_t moved = std::min(flow.bytes_left, trash_after - trash_before);
    flow.into_trash = moved;
    flow.emptied_trash = 0;
    flow.bytes_left -= moved;
    flow.bytes_grown = sat_add(flow.bytes_grown, trash_after - trash_before - moved);
  } else {
    flow.into_trash = 0;
    flow.emptied_trash = trash_before - trash_after;
    // Only the net loss of the Trash is visible. If it held 100, took in 20 and had 90 emptied, it
    // ends at 30: the 20 is already in bytes_left, and the 70 added here brings it to the 90 that
    // really left.
    flow.bytes_left = sat_add(flow.bytes_left, trash_before - trash_after);
  }
  return flow;
}

// Returns the Trash folders below the root, each as a list of names to look up in a path index.
// Folders and roots of both sides are combined, so a folder that one snapshot records is found in
// both trees.
std::vector<std::vector<std::string>> trash_below_root(const Tree& before, const Tree& after,
                                                       const ProvenanceRead& before_read,
                                                       const ProvenanceRead& after_read) {
  std::vector<std::string> roots;
  std::vector<std::string> folders;
  const auto add = [](std::vector<std::string>& list, std::string value) {
    if (!value.empty() && std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
  };
  const std::pair<const Tree*, const ProvenanceRead*> sides[] = {{&before, &before_read}, {&after, &after_read}};
  for (const auto& [tree, read] : sides) {
    const Provenance* p = read->provenance ? &*read->provenance : nullptr;
    // Without a recorded root path, the name of the root node stands in for it.
    std::string root = p != nullptr && p->root_path ? *p->root_path
                       : tree->node_count() != 0    ? std::string(tree->name(0))
                                                    : std::string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // Trash folders are matched by absolute path, so a root known only by a relative name, or not
    // at all, cannot be placed and the side is passed over.
    if (root.empty() || root.front() != '/') continue;
    add(roots, root);
    // A file that does not record its Trash folders: this system's, for its root.
    const std::vector<std::string> recorded =
        p != nullptr && p->trash_folders ? *p->trash_folders : trash_folders_for(root);
    for (const std::string& folder : recorded) add(folders, folder);
  }
  std::vector<std::vector<std::string>> out;
  for (const std::string& folder : folders) {
    for (const std::string& root : roots) {
      // The closing slash stops a root "/data/a" from claiming "/data/ab/x". The root "/" already
      // ends in one.
      const std::string prefix = root == "/" ? root : root + "/";
      if (folder.size() <= prefix.size() || !folder.starts_with(prefix)) continue;
      std::vector<std::string> names;
      // Splits what follows the prefix at slashes and skips empty pieces: "/a//b" below "/" gives
      // "a" and "b". After the last slash `find` returns npos, which the minimum turns into the
      // end of the text.
      for (std::size_t at = prefix.size(); at < folder.size();) {
        const std::size_t end = std::min(folder.find('/', at), folder.size());
        if (end > at) names.push_back(folder.substr(at, end - at));
        at = end + 1;
      }
      if (!names.empty() && std::find(out.begin(), out.end(), names) == out.end()) out.push_back(std::move(names));
    }
  }
  return out;
}

// Fills the figures in order of the evidence they need: the flow needs the trees alone, the
// free-space change needs one volume measured on both sides, and the Trash totals need recorded
// commits and both start times. Each step that lacks its evidence leaves its fields unset.
Reconciliation reconcile(const DiffReport& report, const TreeFlow& flow, const std::optional<Provenance>& before,
                         const std::optional<Provenance>& after) {
  Reconciliation r;
  r.left_tree = flow.bytes_left;
  r.new_or_grown = flow.bytes_grown;
  r.into_trash_in_root = flow.into_trash;
  r.emptied_trash_in_root = flow.emptied_trash;
  // Positive when the tree got smaller, the same direction in which free space grows.
  const std::int64_t tree_shrank = signed_difference(report.total_bytes_before, report.total_bytes_after);

  const bool same_device = before && after && before->device && after->device && *before->device == *after->device;
  // Testing same_device first also guarantees that both provenances are present when they are
  // dereferenced.
  const bool same_volume = same_device && volume_differences(*before, *after).empty();
  if (same_device) r.volume_identity_recorded = volume_identity_recorded(*before) && volume_identity_recorded(*after);
  if (same_volume && before->space_at_end && after->space_at_start) {
    // Measured across the gap between the scans, from the end of the first to the start of the
    // second; positive means space was gained.
    r.free_space_change = signed_difference(after->space_at_start->free, before->space_at_end->free);
    const bool same_root = before->root_path && after->root_path && *before->root_path == *after->root_path;
    // What the tree does not explain: if free space grew by 70 while the tree shrank by 100, the
    // result is -30, so 30 bytes were taken up outside the root. With different roots the two
    // totals would not be comparable.
    if (same_root) r.outside_root_change = sat_sub_signed(*r.free_space_change, tree_shrank);
  }

  // Without commit records, a Trash inside the root still shows the linked files in it.
  r.shared_links = flow.shared_in_trash;
  const bool window_known = before && after && before->started_unix_ms && after->started_unix_ms;
  const bool any_list = (before && before->commits) || (after && after->commits);
  // Returning here leaves the commit figures unset and keeps the shared links taken from the flow.
  if (!window_known || !any_list) return r;

  // The after file's records first, so that its later measurement of the Trash is the one kept.
  std::vector<const BasketCommitRecord*> window;
  for (const std::optional<Provenance>* side : {&after, &before}) {
    if (!(*side)->commits) continue;
    for (const BasketCommitRecord& c : *(*side)->commits) {
      // Counts commits from the start of the before scan to the start of the after scan, both ends
      // included.
      if (c.time_unix_ms < *before->started_unix_ms || c.time_unix_ms > *after->started_unix_ms) continue;
      bool seen = false;
      // Both snapshots can carry the same commit, which must be summed once; the record met first
      // wins.
      for (const BasketCommitRecord* w : window) seen = seen || same_commit(*w, c);
      if (!seen) window.push_back(&c);
    }
  }
  std::uint64_t moved = 0, shared = 0, still = 0;
  // One commit without a measurement makes the whole sum unknown, since a partial sum would read
  // as too little. With no commit in the window the totals are a known 0.
  bool still_known = true;
  for (const BasketCommitRecord* w : window) {
    moved = sat_add(moved, w->bytes_moved);
    shared = sat_add(shared, w->shared_link_bytes);
    if (w->still_in_trash_bytes)
      still = sat_add(still, *w->still_in_trash_bytes);
    else
      still_known = false;
  }
  r.moved_to_trash = moved;
  r.commits_counted = window.size();
  // With commit records at hand, their sum replaces the figure taken from the tree flow.
  r.shared_links = shared;
  if (still_known) r.still_in_trash = still;
  return r;
}

// Gathers the warnings in a fixed order: those of each file itself, missing provenance, then
// differences between the two scans, then partial trees. Comparisons need the field on both sides,
// so an unrecorded value raises no warning of its own.
std::vector<std::string> comparison_warnings(const ProvenanceRead& before, const ProvenanceRead& after) {
  std::vector<std::string> out;
  const std::pair<std::string_view, const ProvenanceRead*> sides[] = {{"before", &before}, {"after", &after}};
  for (const auto& [name, read] : sides) {
    for (const std::string& warning : read->warnings)
      out.push_back("The " + std::string(name) + " snapshot's " + warning + ".");
  }
  for (const auto& [name, read] : sides) {
    if (!read->provenance) {
      out.push_back("The " + std::string(name) +
                    " snapshot records no provenance (an older file or another tool's export): figures that need "
                    "it are not recorded.");
    }
  }
  if (before.provenance && after.provenance) {
    const Provenance& b = *before.provenance;
    const Provenance& a = *after.provenance;
    if (b.root_path && a.root_path && *b.root_path != *a.root_path) {
      out.push_back("The snapshots cover different roots: " + quoted(*b.root_path) + " before, " +
                    quoted(*a.root_path) + " after.");
    }
    if (const std::vector<std::string> differences = volume_differences(b, a); !differences.empty()) {
      std::string text = "The snapshots come from different volumes (";
      for (std::size_t i = 0; i < differences.size(); ++i) text += (i == 0 ? "" : "; ") + differences[i];
      out.push_back(text + "): the change in free space is not reconciled.");
    }
    if (!b.host.empty() && !a.host.empty() && b.host != a.host) {
      out.push_back("The snapshots come from different hosts: " + quoted(b.host) + " before, " + quoted(a.host) +
                    " after.");
    }
    // Options that change what a scan sees. The thread count does not.
    std::vector<std::string> before_patterns = b.options.excludes, after_patterns = a.options.excludes;
    // Sorted copies, so the same patterns given in another order raise no warning; the message
    // lists the originals.
    std::sort(before_patterns.begin(), before_patterns.end());
    std::sort(after_patterns.begin(), after_patterns.end());
    if (before_patterns != after_patterns) {
      out.push_back("The scans left out different patterns (" + listed_patterns(b.options.excludes) + " before, " +
                    listed_patterns(a.options.excludes) +
                    " after): what either left out is left out of both sides "
                    "here.");
    }
    if (b.options.one_file_system && a.options.one_file_system &&
        *b.options.one_file_system != *a.options.one_file_system) {
      const auto how = [](bool one) { return one ? "stayed on its file system" : "crossed file systems"; };
      out.push_back(std::string("The before scan ") + how(*b.options.one_file_system) + " and the after scan " +
                    how(*a.options.one_file_system) +
                    ": folders of other file systems mounted below the root count "
                    "on one side only.");
    }
  }
  for (const auto& [name, read] : sides) {
    if (!read->provenance) continue;
    // An unset flag counts as not stopped, so files that do not record it stay quiet.
    if (read->provenance->canceled.value_or(false)) {
      out.push_back("The " + std::string(name) + " scan was stopped early: its tree is partial.");
    }
    if (read->provenance->limited.value_or(false)) {
      out.push_back("The " + std::string(name) + " scan reached its node limit: its tree is partial.");
    }
  }
  return out;
}

// Applies the patterns of both scans to both trees. Otherwise a folder that only the after scan
// excluded would look deleted, and one that only the before scan excluded would look new.
LikeForLike like_for_like(const Tree& before, const Tree& after, const ProvenanceRead& before_read,
                          const ProvenanceRead& after_read) {
  LikeForLike out;
  out.patterns = all_patterns(before_read, after_read);
  if (out.patterns.empty()) return out;
  const ExcludePatterns patterns(out.patterns);
  const auto filter = [&patterns](const Tree& tree, const ProvenanceRead& read, std::uint64_t& left_out,
                                  std::optional<Tree>& kept, std::optional<std::vector<LinkedFile>>& links) {
    std::vector<NodeId> new_ids;
    Tree filtered = without_excluded(tree, patterns, &left_out, &new_ids);
    // With nothing left out the copy is discarded, and `kept` and `links` stay unset, which tells
    // compare_scans to use the original tree with the links from its file.
    if (left_out == 0) return;
    kept = std::move(filtered);
    if (!read.provenance || !read.provenance->linked_files) return;
    links.emplace();
    for (LinkedFile f : *read.provenance->linked_files) {
      // Filtering renumbers the nodes: if new_ids[7] is 5, a link recorded at node 7 now belongs
      // to node 5. Links whose node was filtered out, or that point past the tree, are dropped.
      if (f.node >= new_ids.size() || new_ids[f.node] == NO_NODE) continue;
      f.node = new_ids[f.node];
      links->push_back(f);
    }
  };
  filter(before, before_read, out.left_out_before, out.before, out.before_links);
  filter(after, after_read, out.left_out_after, out.after, out.after_links);
  return out;
}

ScanComparison compare_scans(const Tree& before, const Tree& after, const ProvenanceRead& before_read,
                             const ProvenanceRead& after_read) {
  ScanComparison c;
  c.same = like_for_like(before, after, before_read, after_read);
  // From here on only `b` and `a` may be used, because the pairing, the diff and the links all
  // rely on the node ids of these trees, which differ from the arguments' once a tree has been
  // filtered. They are references, into `c.same` or to the arguments.
  const Tree& b = c.same.before ? *c.same.before : before;
  const Tree& a = c.same.after ? *c.same.after : after;
  // A copied tree goes with its remapped links; otherwise the file's own, when recorded.
  const auto links_of = [](const std::optional<Tree>& copied, const std::optional<std::vector<LinkedFile>>& remapped,
                           const ProvenanceRead& read) -> const std::vector<LinkedFile>* {
    // A filtered tree without remapped links gets none at all: the file's own records hold the old
    // node ids and would point at the wrong nodes.
    if (copied) return remapped ? &*remapped : nullptr;
    return read.provenance && read.provenance->linked_files ? &*read.provenance->linked_files : nullptr;
  };
  const std::vector<LinkedFile>* before_links = links_of(c.same.before, c.same.before_links, before_read);
  const std::vector<LinkedFile>* after_links = links_of(c.same.after, c.same.after_links, after_read);
  // Paired once and shared by the diff and the flow, so both judge the same paths as kept, gone or
  // new.
  const PathMatch match = match_paths(b, a);
  c.report = diff_with(b, a, match, DIFF_LIST_LIMIT);
  c.warnings = comparison_warnings(before_read, after_read);
  const auto trash = trash_below_root(b, a, before_read, after_read);
  c.reconciliation = reconcile(c.report, tree_flow({b, before_links}, {a, after_links}, trash, match),
                               before_read.provenance, after_read.provenance);
  return c;
}

std::vector<Headline> headlines(std::uint64_t reclaimed_bytes, const std::optional<Reconciliation>& r) {
  std::vector<Headline> out;
  if (r && r->into_trash_in_root.value_or(0) > 0) {
    out.push_back({*r->into_trash_in_root, "moved to the Trash \xE2\x80\x94 empty the Trash to free it"});
    // The line about reclaimed bytes is dropped only when it would say 0 next to a Trash line; on
    // its own it appears even at 0.
    if (reclaimed_bytes == 0) return out;
  }
  out.push_back({reclaimed_bytes, "reclaimed"});
  return out;
}

// Lays the figures out in a fixed order. Most lines appear even when their figure is unset, with
// the not-recorded text in its place; the two about a Trash inside the root depend on there being
// one.
std::vector<ReconciliationLine> reconciliation_lines(const Reconciliation& r) {
  const auto amount = [](const std::optional<std::uint64_t>& v) {
    return v ? format_bytes(*v) : std::string(NOT_RECORDED);
  };
  const auto change = [](const std::optional<std::int64_t>& v) {
    return v ? format_signed_bytes(*v) : std::string(NOT_RECORDED);
  };
  std::string moved = amount(r.moved_to_trash);
  if (r.commits_counted) {
    moved += " (" + std::to_string(*r.commits_counted) + (*r.commits_counted == 1 ? " commit)" : " commits)");
  }
  std::vector<ReconciliationLine> lines = {
      {"left_tree", "Left the scanned tree", format_bytes(r.left_tree), false},
      {"moved_to_trash", "Moved to the Trash by recorded commits", std::move(moved), false},
  };
  // Only where a Trash lies inside the root: elsewhere these lines could only say "none".
  if (r.emptied_trash_in_root.value_or(0) > 0) {
    lines.push_back({"emptied_trash_in_root", "Emptied from the Trash inside the root (so it left)",
                     format_bytes(*r.emptied_trash_in_root), true});
  }
  // Shown at 0 too, unlike the emptied amount: being set at all means that a Trash was found
  // inside the root.
  if (r.into_trash_in_root) {
    lines.push_back({"into_trash_in_root", "Moved into the Trash inside the root (not yet freed)",
                     format_bytes(*r.into_trash_in_root), true});
  }
  lines.push_back({"still_in_trash", "Still in the Trash (moved, not yet freed)", amount(r.still_in_trash), true});
  lines.push_back({"shared_links", "Shared hard links that free nothing", amount(r.shared_links), true});
  lines.push_back({"new_or_grown", "New or grown files inside the root", format_bytes(r.new_or_grown), true});
  // The caveat appears only beside an actual figure, when the device numbers agreed but at least
  // one snapshot lacks a UUID, file-system id or mount source to back them up.
  lines.push_back({"free_space_change", "Change in the volume's free space",
                   change(r.free_space_change) + (r.free_space_change && !r.volume_identity_recorded
                                                      ? " (volume identity not recorded: same device number)"
                                                      : ""),
                   false});
  lines.push_back({"outside_root_change", "Unexplained: change outside the scanned root (a Trash there included)",
                   change(r.outside_root_change), true});
  return lines;
}

}  // namespace fl_core
