// Exclude patterns, as `ferrolune scan --exclude` takes them: shell patterns (fnmatch without
// flags, so "*" also matches a leading dot and '/'), kept exactly as typed.
//
//   const fl_core::ExcludePatterns patterns({"*.o", "[xy]", "cache/*.tmp"});
//   patterns.excludes("src", "main.o");        // true: a name pattern, at any depth
//   patterns.excludes("a/cache", "x.tmp");     // true: "cache/x.tmp" is a tail of "a/cache/x.tmp"
//
// A pattern without '/' is matched against the entry's name. A pattern holding a '/' is matched
// against the entry's path below the scanned root ("a/cache/x.tmp") and against every tail of
// it that starts after a '/' ("cache/x.tmp", "x.tmp"), as ncdu matches its patterns, so it too
// applies at any depth. A folder that matches is left out with everything in it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fl_core/arena.hpp"

namespace fl_core {

class ExcludePatterns {
 public:
  ExcludePatterns() = default;
  explicit ExcludePatterns(std::vector<std::string> patterns);

  [[nodiscard]] bool empty() const noexcept { return names_.empty() && paths_.empty(); }
  // Whether some pattern needs the path of an entry's folder, not only its name.
  [[nodiscard]] bool has_path_patterns() const noexcept { return !paths_.empty(); }

  // True when the entry `name` of the folder `folder` (its path below the root, "" for the root
  // itself) matches a pattern. `folder` is read only when has_path_patterns().
  [[nodiscard]] bool excludes(std::string_view folder, std::string_view name) const;

 private:
  std::vector<std::string> names_;
  std::vector<std::string> paths_;
};

// The folder path below the root of node `id` ("" for the root), as ExcludePatterns reads it.
[[nodiscard]] std::string path_below_root(const Tree& tree, NodeId id);

// `tree` without the nodes `patterns` leave out (and everything below them), sizes rolled up
// again; the same tree when nothing matches. Used to compare two scans as if both had been made
// with the same patterns. `left_out` receives how many nodes were dropped, `new_ids` (when given)
// each old node's id in the result, NO_NODE for a dropped one.
[[nodiscard]] Tree without_excluded(const Tree& tree, const ExcludePatterns& patterns,
                                    std::uint64_t* left_out = nullptr, std::vector<NodeId>* new_ids = nullptr);

}  // namespace fl_core
