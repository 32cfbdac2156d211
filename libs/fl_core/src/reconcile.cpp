#include "fl_core/reconcile.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "fl_base/utf8.hpp"
#include "fl_core/byte_format.hpp"
#include "fl_core/numeric.hpp"

namespace fl_core {
namespace {

std::int64_t to_signed(std::uint64_t value) {
  return value > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(value);
}

// a - b for two unsigned amounts, saturating at the ends of int64_t.
std::int64_t signed_difference(std::uint64_t a, std::uint64_t b) {
  return a >= b ? to_signed(a - b) : (b - a > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MIN : -to_signed(b - a));
}

std::int64_t sat_sub_signed(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? INT64_MAX : INT64_MIN;
  return out;
}

std::string quoted(std::string_view text) { return "\"" + fl_base::lossy_utf8(text) + "\""; }

// "before, after" for one volume field recorded on both sides and different, or nothing.
void add_if_different(std::vector<std::string>& out, std::string_view what, const std::string& before,
                      const std::string& after) {
  if (!before.empty() && !after.empty() && before != after) {
    out.push_back(std::string(what) + " " + before + " before, " + after + " after");
  }
}

// What tells the two volumes apart, one phrase per field both files record; empty for one volume
// (or when too little is recorded to tell).
std::vector<std::string> volume_differences(const Provenance& b, const Provenance& a) {
  std::vector<std::string> out;
  const auto text = [](const std::string& t) { return t.empty() ? t : quoted(t); };
  add_if_different(out, "UUID", text(b.volume_uuid), text(a.volume_uuid));
  if (b.fsid && a.fsid && *b.fsid != *a.fsid) {
    char before[20], after[20];
    std::snprintf(before, sizeof before, "%016llx", static_cast<unsigned long long>(*b.fsid));
    std::snprintf(after, sizeof after, "%016llx", static_cast<unsigned long long>(*a.fsid));
    add_if_different(out, "file-system id", before, after);
  }
  if (b.device && a.device) add_if_different(out, "device", device_text(*b.device), device_text(*a.device));
  add_if_different(out, "type", text(b.file_system), text(a.file_system));
  // The size of the volume when the before scan ended and when the after scan started.
  if (b.space_at_end && a.space_at_start && b.space_at_end->total != a.space_at_start->total) {
    add_if_different(out, "size", format_bytes(b.space_at_end->total) + " (" + std::to_string(b.space_at_end->total) + " bytes)",
                     format_bytes(a.space_at_start->total) + " (" + std::to_string(a.space_at_start->total) + " bytes)");
  }
  add_if_different(out, "mount source", text(b.mount_source), text(a.mount_source));
  return out;
}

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
  return !f.volume_uuid.empty() || f.fsid.has_value() || !f.mount_source.empty();
}

}  // namespace

TreeFlow tree_flow(const Tree& before, const Tree& after) {
  TreeFlow flow;
  if (before.node_count() == 0 || after.node_count() == 0) {
    for (std::size_t i = 0; i < before.node_count(); ++i) {
      flow.bytes_left = sat_add(flow.bytes_left, before.logical_size(static_cast<NodeId>(i)));
    }
    for (std::size_t i = 0; i < after.node_count(); ++i) {
      flow.bytes_grown = sat_add(flow.bytes_grown, after.logical_size(static_cast<NodeId>(i)));
    }
    return flow;
  }
  const auto account = [&flow](std::uint64_t was, std::uint64_t is) {
    if (is < was)
      flow.bytes_left = sat_add(flow.bytes_left, was - is);
    else
      flow.bytes_grown = sat_add(flow.bytes_grown, is - was);
  };
  account(before.logical_size(0), after.logical_size(0));

  const PathIndex in_before = index_tree(before);
  const PathIndex in_after = index_tree(after);
  // The after key of each before key, found from the parent's (parents come first).
  std::vector<PathKeyId> matching(in_before.key_count(), NO_KEY);
  std::vector<bool> matched(in_after.key_count(), false);
  if (!matching.empty()) matching[ROOT_KEY] = ROOT_KEY;
  for (PathKeyId key = 1; key < in_before.key_count(); ++key) {
    const PathKeyId parent = matching[in_before.parent_key(key)];
    const PathKeyId other = parent == NO_KEY ? NO_KEY : in_after.child_key(parent, in_before.last_name(key));
    matching[key] = other;
    const std::uint64_t was = before.logical_size(in_before.entry(key).id);
    if (other == NO_KEY) {
      flow.bytes_left = sat_add(flow.bytes_left, was);
      continue;
    }
    matched[other] = true;
    account(was, after.logical_size(in_after.entry(other).id));
  }
  for (PathKeyId key = 1; key < in_after.key_count(); ++key) {
    if (!matched[key]) flow.bytes_grown = sat_add(flow.bytes_grown, after.logical_size(in_after.entry(key).id));
  }
  return flow;
}

Reconciliation reconcile(const DiffReport& report, const TreeFlow& flow, const std::optional<Provenance>& before,
                         const std::optional<Provenance>& after) {
  Reconciliation r;
  r.left_tree = flow.bytes_left;
  r.new_or_grown = flow.bytes_grown;
  const std::int64_t tree_shrank = signed_difference(report.total_bytes_before, report.total_bytes_after);

  const bool same_device = before && after && before->device && after->device && *before->device == *after->device;
  const bool same_volume = same_device && volume_differences(*before, *after).empty();
  if (same_device) r.volume_identity_recorded = volume_identity_recorded(*before) && volume_identity_recorded(*after);
  if (same_volume && before->space_at_end && after->space_at_start) {
    r.free_space_change = signed_difference(after->space_at_start->free, before->space_at_end->free);
    const bool same_root = before->root_path && after->root_path && *before->root_path == *after->root_path;
    if (same_root) r.outside_root_change = sat_sub_signed(*r.free_space_change, tree_shrank);
  }

  const bool window_known = before && after && before->started_unix_ms && after->started_unix_ms;
  const bool any_list = (before && before->commits) || (after && after->commits);
  if (!window_known || !any_list) return r;

  // The after file's records first, so that its later measurement of the Trash is the one kept.
  std::vector<const BasketCommitRecord*> window;
  for (const std::optional<Provenance>* side : {&after, &before}) {
    if (!(*side)->commits) continue;
    for (const BasketCommitRecord& c : *(*side)->commits) {
      if (c.time_unix_ms < *before->started_unix_ms || c.time_unix_ms > *after->started_unix_ms) continue;
      bool seen = false;
      for (const BasketCommitRecord* w : window) seen = seen || same_commit(*w, c);
      if (!seen) window.push_back(&c);
    }
  }
  std::uint64_t moved = 0, shared = 0, still = 0;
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
  r.shared_links = shared;
  if (still_known) r.still_in_trash = still;
  return r;
}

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
    std::sort(before_patterns.begin(), before_patterns.end());
    std::sort(after_patterns.begin(), after_patterns.end());
    if (before_patterns != after_patterns) {
      out.push_back("The scans left out different patterns (" + listed_patterns(b.options.excludes) + " before, " +
                    listed_patterns(a.options.excludes) + " after): what either left out is left out of both sides "
                    "here.");
    }
    if (b.options.one_file_system && a.options.one_file_system && *b.options.one_file_system != *a.options.one_file_system) {
      const auto how = [](bool one) { return one ? "stayed on its file system" : "crossed file systems"; };
      out.push_back(std::string("The before scan ") + how(*b.options.one_file_system) + " and the after scan " +
                    how(*a.options.one_file_system) + ": folders of other file systems mounted below the root count "
                    "on one side only.");
    }
  }
  for (const auto& [name, read] : sides) {
    if (!read->provenance) continue;
    if (read->provenance->canceled.value_or(false)) {
      out.push_back("The " + std::string(name) + " scan was stopped early: its tree is partial.");
    }
    if (read->provenance->limited.value_or(false)) {
      out.push_back("The " + std::string(name) + " scan reached its node limit: its tree is partial.");
    }
  }
  return out;
}

LikeForLike like_for_like(const Tree& before, const Tree& after, const ProvenanceRead& before_read,
                          const ProvenanceRead& after_read) {
  LikeForLike out;
  out.patterns = all_patterns(before_read, after_read);
  if (out.patterns.empty()) return out;
  const ExcludePatterns patterns(out.patterns);
  Tree filtered_before = without_excluded(before, patterns, &out.left_out_before);
  Tree filtered_after = without_excluded(after, patterns, &out.left_out_after);
  if (out.left_out_before != 0) out.before = std::move(filtered_before);
  if (out.left_out_after != 0) out.after = std::move(filtered_after);
  return out;
}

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
  return {
      {"left_tree", "Left the scanned tree", format_bytes(r.left_tree), false},
      {"moved_to_trash", "Moved to the Trash by recorded commits", std::move(moved), false},
      {"free_space_change", "Change in the volume's free space",
       change(r.free_space_change) +
           (r.free_space_change && !r.volume_identity_recorded ? " (volume identity not recorded: same device number)"
                                                               : ""),
       false},
      {"still_in_trash", "Still in the Trash (moved, not yet freed)", amount(r.still_in_trash), true},
      {"new_or_grown", "New or grown files inside the root", format_bytes(r.new_or_grown), true},
      {"outside_root_change", "Change outside the scanned root (the Trash included)", change(r.outside_root_change),
       true},
      {"shared_links", "Shared hard links that free nothing", amount(r.shared_links), true},
  };
}

}  // namespace fl_core
