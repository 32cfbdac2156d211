// The generated asset table (written by tools/embed_assets at build time), sorted by path.
//
//   for (const Asset& a : ferrolune_app::assets::table()) std::puts(a.path.data());
//   // "/apple-touch-icon.png", "/assets/…", …, "/index.html", …
#pragma once

#include <span>

#include "assets/assets.hpp"

namespace ferrolune_app::assets {

// Every embedded asset in ascending path order; never empty (the build requires "/index.html").
std::span<const Asset> table();

}  // namespace ferrolune_app::assets
