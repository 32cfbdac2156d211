// Until the UI build is embedded, the table is empty.
#include "assets/assets.hpp"

namespace ferrolune_app::assets {

const Asset* find(std::string_view) { return nullptr; }
std::span<const Asset> all() { return {}; }
std::string decompress(const Asset&) { return {}; }

}  // namespace ferrolune_app::assets
