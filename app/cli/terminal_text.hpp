// Text from the file system made safe to print on a terminal, for both commands.
//
//   std::printf("%s\n", printable(tree.path_of(id)).c_str());   // "a\nb" prints as a\nb on one line
#pragma once

#include <string>
#include <string_view>

namespace ferrolune_app::cli {

// Invalid UTF-8 becomes U+FFFD and control characters are escaped ("\n", "\t", "\x1B"), so a name
// holding a newline stays on its line and one holding an escape sequence cannot drive the terminal.
[[nodiscard]] std::string printable(std::string_view raw);

}  // namespace ferrolune_app::cli
