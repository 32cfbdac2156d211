// The scanner's skip paths, matched component by component as the walk goes down, so a directory
// costs a look at the few skip paths still on its way and never a walk up its path.
//
//   SkipPaths skips(config.skip_dirs, root);
//   auto below = skips.narrow(skips.for_root(), depth, dir_name);   // the lists of a child
//   if (skips.names_child(here, depth, child_name)) ...              // leave that child out
//
// A list holds the indices of the skip paths whose leading components are the path of one
// directory. Both the one-thread walk and the read-ahead workers judge children with these
// functions, so they leave out exactly the same directories.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fl_core {

class SkipPaths {
 public:
  SkipPaths(const std::vector<std::string>& skip_dirs, std::string_view root);

  [[nodiscard]] bool empty() const noexcept { return components_.empty(); }

  // The skip paths that begin with the root's components: those that can match at all.
  [[nodiscard]] const std::vector<std::uint32_t>& for_root() const noexcept { return root_list_; }

  // The list of the directory `name` at `depth` (1 for a child of the root) whose parent's list is
  // `parent`.
  [[nodiscard]] std::vector<std::uint32_t> narrow(const std::vector<std::uint32_t>& parent, std::uint32_t depth,
                                                  std::string_view name) const;

  // True when a skip path names the child `name` of the directory at `depth` whose list is `here`.
  [[nodiscard]] bool names_child(const std::vector<std::uint32_t>& here, std::uint32_t depth,
                                 std::string_view name) const noexcept;

 private:
  // Below the root, component k of a path is the name of the directory at depth k - root count + 1.
  [[nodiscard]] std::size_t component_of_depth(std::uint32_t depth) const noexcept {
    return root_component_count_ + depth - 1;
  }

  std::vector<std::vector<std::string>> components_;
  std::size_t root_component_count_ = 0;
  std::vector<std::uint32_t> root_list_;
};

}  // namespace fl_core
