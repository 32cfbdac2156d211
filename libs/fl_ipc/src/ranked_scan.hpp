// The largest entries of a whole tree by item size, found by reading its nodes in id ranges on
// several threads (private to fl_ipc). In a tree that passes check_structure every node but the
// root lies below the root, so the nodes strictly below it are exactly ids 1 to node_count - 1,
// whatever the order a walk would take; equal sizes go by id, so the ranking does not depend on
// how the ranges are cut either.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "fl_core/arena.hpp"

namespace fl_ipc {

// An entry's item size and its id; ranked largest first, then by id ascending.
using Ranked = std::pair<std::uint64_t, fl_core::NodeId>;

inline bool ranks_before(const Ranked& a, const Ranked& b) noexcept {
  return a.first != b.first ? a.first > b.first : a.second < b.second;
}

// Keeps `candidate` among the best `limit` of `best`, a heap whose front is the weakest of them.
inline void keep_if_better(std::vector<Ranked>& best, std::uint32_t limit, const Ranked& candidate) {
  if (best.size() < limit) {
    best.push_back(candidate);
    std::push_heap(best.begin(), best.end(), ranks_before);
  } else if (ranks_before(candidate, best.front())) {
    std::pop_heap(best.begin(), best.end(), ranks_before);
    best.back() = candidate;
    std::push_heap(best.begin(), best.end(), ranks_before);
  }
}

// The outcome of a ranked scan: the best entries, largest first, and how many entries were taken.
struct RankedScan {
  std::vector<Ranked> best;
  std::uint64_t taken = 0;
};

// Nodes read as one piece of work: small enough that threads slowed down by others still finish
// together (each takes the next piece when done), large enough that taking one costs nothing.
inline constexpr std::size_t RANKED_SCAN_RANGE_NODES = 1 << 18;
inline constexpr unsigned RANKED_SCAN_MAX_THREADS = 8;

// Keeps `id` in `out` when `rank` takes it.
template <typename Rank>
void take_ranked(RankedScan& out, std::uint32_t limit, const Rank& rank, fl_core::NodeId id) {
  if (const std::optional<std::uint64_t> size = rank(id)) {
    ++out.taken;
    keep_if_better(out.best, limit, {*size, id});
  }
}

// Reads pieces 0 to `pieces` - 1 on up to RANKED_SCAN_MAX_THREADS threads, each piece once
// (`read_piece(piece, out)`, each thread taking the next piece when done), and merges what the
// threads kept.
template <typename ReadPiece>
RankedScan ranked_pieces(std::size_t pieces, std::uint32_t limit, const ReadPiece& read_piece) {
  const auto workers = static_cast<unsigned>(std::min<std::size_t>(
      {std::max<std::size_t>(1, pieces), RANKED_SCAN_MAX_THREADS, std::max(1u, std::thread::hardware_concurrency())}));
  std::atomic<std::size_t> next_piece{0};
  std::vector<RankedScan> parts(workers);
  const auto work = [&](unsigned worker) {
    // Gathered on the worker's own stack and stored once: the parts lie side by side, and a count
    // kept there would bounce its cache line between the threads on every hit.
    RankedScan out;
    out.best.reserve(limit);
    for (std::size_t piece; (piece = next_piece.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
      read_piece(piece, out);
    }
    parts[worker] = std::move(out);
  };
  std::vector<std::thread> threads;
  try {
    for (unsigned worker = 1; worker < workers; ++worker) threads.emplace_back(work, worker);
  } catch (const std::system_error&) {
    // Fewer threads than wished for: the pieces are shared by those there are.
  }
  work(0);
  for (std::thread& t : threads) t.join();

  RankedScan all;
  for (RankedScan& part : parts) {
    all.taken += part.taken;
    for (const Ranked& r : part.best) keep_if_better(all.best, limit, r);
  }
  std::sort_heap(all.best.begin(), all.best.end(), ranks_before);
  return all;
}

// Ranks every node strictly below the root of a tree that passes check_structure: `rank(id)` gives
// the entry's size when it is taken, nothing when it is not.
template <typename Rank>
RankedScan ranked_scan_below_root(const fl_core::Tree& tree, std::uint32_t limit, const Rank& rank) {
  const std::size_t count = tree.node_count();
  const std::size_t pieces = (count + RANKED_SCAN_RANGE_NODES - 1) / RANKED_SCAN_RANGE_NODES;
  return ranked_pieces(pieces, limit, [&](std::size_t piece, RankedScan& out) {
    const std::size_t begin = std::max<std::size_t>(1, piece * RANKED_SCAN_RANGE_NODES);
    const std::size_t end = std::min(count, (piece + 1) * RANKED_SCAN_RANGE_NODES);
    for (std::size_t i = begin; i < end; ++i) take_ranked(out, limit, rank, static_cast<fl_core::NodeId>(i));
  });
}

// Ranks every node strictly below `scope` in a tree that passes check_structure, as
// ranked_scan_below_root does for the root. The workers share the scope's children: each child
// folder, with its whole subtree, is one piece of work (the largest first, so that the last to
// start are small), and the other children come in runs.
template <typename Rank>
RankedScan ranked_walk_below(const fl_core::Tree& tree, fl_core::NodeId scope, std::uint32_t limit, const Rank& rank) {
  const auto children = tree.children(scope);
  std::vector<fl_core::NodeId> folders;
  for (const fl_core::NodeId child : children) {
    if (!tree.children(child).empty()) folders.push_back(child);
  }
  std::sort(folders.begin(), folders.end(),
            [&tree](fl_core::NodeId a, fl_core::NodeId b) { return tree.subtree_bytes(a) > tree.subtree_bytes(b); });
  const std::size_t count = children.size();
  const std::size_t runs = (count + RANKED_SCAN_RANGE_NODES - 1) / RANKED_SCAN_RANGE_NODES;
  return ranked_pieces(folders.size() + runs, limit, [&](std::size_t piece, RankedScan& out) {
    if (piece < folders.size()) {
      take_ranked(out, limit, rank, folders[piece]);
      std::vector<fl_core::NodeId> stack{folders[piece]};
      while (!stack.empty()) {
        const fl_core::NodeId parent = stack.back();
        stack.pop_back();
        for (const fl_core::NodeId child : tree.children(parent)) {
          take_ranked(out, limit, rank, child);
          if (!tree.children(child).empty()) stack.push_back(child);
        }
      }
      return;
    }
    const std::size_t begin = (piece - folders.size()) * RANKED_SCAN_RANGE_NODES;
    const std::size_t end = std::min(count, begin + RANKED_SCAN_RANGE_NODES);
    for (std::size_t i = begin; i < end; ++i) {
      if (tree.children(children[i]).empty()) take_ranked(out, limit, rank, children[i]);
    }
  });
}

}  // namespace fl_ipc
