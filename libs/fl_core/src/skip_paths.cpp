/*
 * Splits the skip paths and the scan root into lowered components once, so that judging a
 * directory later compares one name per remaining path. The constructor keeps the indices of paths
 * lying below the root, narrow carries the survivors down a level, and names_child looks for one
 * ending at the child. Earlier components are not compared again, so a list must come from
 * narrowing at every level above.
 */
#include "skip_paths.hpp"

#include <algorithm>

#include "fl_base/ascii.hpp"

namespace fl_core {
namespace {

// Splits a path into components for matching: "/" for the root marker, "." only as the first
// component of a relative path, ".." kept, names lowered to ASCII lower case; repeated separators
// and interior "." components vanish.
std::vector<std::string> path_components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const bool rooted = !path.empty() && path.front() == '/';
  if (rooted) out.emplace_back("/");
  bool first = true;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    const std::size_t end = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, end - i);
    if (part == ".") {
      if (first && !rooted) out.emplace_back(".");
    } else {
      out.push_back(fl_base::ascii_lowered(part));
    }
    first = false;
    i = end;
  }
  return out;
}

}  // namespace

SkipPaths::SkipPaths(const std::vector<std::string>& skip_dirs, std::string_view root) {
  if (skip_dirs.empty()) return;
  for (const std::string& skip : skip_dirs) components_.push_back(path_components(skip));
  const std::vector<std::string> root_components = path_components(root);
  root_component_count_ = root_components.size();
  for (std::uint32_t s = 0; s < components_.size(); ++s) {
    const std::vector<std::string>& skip = components_[s];
    // The strict size test keeps std::equal within the skip path and drops a path equal to the
    // root itself.
    if (skip.size() > root_components.size() &&
        std::equal(root_components.begin(), root_components.end(), skip.begin())) {
      root_list_.push_back(s);
    }
  }
}

std::vector<std::uint32_t> SkipPaths::narrow(const std::vector<std::uint32_t>& parent, std::uint32_t depth,
                                             std::string_view name) const {
  std::vector<std::uint32_t> out;
  const std::size_t own = component_of_depth(depth);
  for (const std::uint32_t s : parent) {
    const std::vector<std::string>& skip = components_[s];
    // A path that ends at this directory is dropped, as it can name nothing below it.
    if (skip.size() > own + 1 && fl_base::equals_ignoring_ascii_case(name, skip[own])) out.push_back(s);
  }
  return out;
}

bool SkipPaths::names_child(const std::vector<std::uint32_t>& here, std::uint32_t depth,
                            std::string_view name) const noexcept {
  const std::size_t child = component_of_depth(depth + 1);
  for (const std::uint32_t s : here) {
    const std::vector<std::string>& skip = components_[s];
    // With root /a (two components) and depth 0, child is 2: /a/b has three components and matches
    // b, while /a/b/c waits for depth 1.
    if (skip.size() == child + 1 && fl_base::equals_ignoring_ascii_case(name, skip.back())) return true;
  }
  return false;
}

}  // namespace fl_core
