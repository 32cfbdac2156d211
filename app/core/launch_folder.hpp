// The folder the program was started on (`ferrolune FOLDER`, `ferrolune serve FOLDER`) travels to
// the page in its address, as the parameter the page's bridge takes once (takeLaunchFolder).
//
//   INDEX_URI + "?" + launch_folder_query("/srv")   // ...index.html?folder=/srv
#pragma once

#include <string>
#include <string_view>

#include "fl_safety/trash.hpp"

namespace ferrolune_app {

// "folder=" and the path with every byte but letters, digits, "-._~" and "/" percent-encoded.
[[nodiscard]] inline std::string launch_folder_query(std::string_view folder) {
  return "folder=" + fl_safety::percent_encode_path(folder);
}

}  // namespace ferrolune_app
